#pragma once
// The core's one error about items and payload records. The command layer reports the three kinds,
// in this order, as "not_found", "no_such_field" and "kind_mismatch".

namespace zorv_core {

enum class ResolveError {
    NotFound,     // the item, entry, vault or key named does not exist (or no single one matches)
    NoSuchField,  // the item has no single field of that name that the caller may read
    KindMismatch, // a refused change or read: wrong value kind, undecoded or read-only payload, a vault
                  // that cannot be opened, an invalid or taken name, a change that could not be encoded
};

} // namespace zorv_core
