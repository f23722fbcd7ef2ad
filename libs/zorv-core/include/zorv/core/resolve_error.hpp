#pragma once
// The core's one error about items and payload records. The command layer reports the first three
// kinds, in this order, as "not_found", "no_such_field" and "kind_mismatch"; `ReadOnly` is a refusal
// of its own, which the command boundaries map for themselves.

namespace zorv_core {

enum class ResolveError {
    NotFound,     // the item, entry, vault or key named does not exist (or no single one matches)
    NoSuchField,  // the item has no single field of that name that the caller may read
    KindMismatch, // a refused change or read: wrong value kind, undecoded payload, a vault that cannot be
                  // opened, an invalid or taken name, a change that could not be encoded
    ReadOnly,     // a change to a payload written by a later format (schema_version above 2): it can be
                  // read, but this program never changes it
};

} // namespace zorv_core
