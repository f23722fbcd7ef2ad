#pragma once
// The failure of an unlock.

namespace zorv_core::unlock {

// The one unlock failure. It tells nothing: a wrong credential, a missing or unreadable file, a bad
// header, a wrong length, unequal generations, a failed derivation and a region that does not open all
// give this same value.
enum class UnlockError {
    Failed,
};

} // namespace zorv_core::unlock
