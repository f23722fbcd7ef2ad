#pragma once
// The error vocabulary of the vault file format. Unlock folds every one of them into its single
// failure; they exist so that builders, readers and tests can tell the rules apart.

#include <string_view>

namespace zorv_core::format {

enum class FormatError {
    BadMagic,             // header bytes 0..7 are not "ZORVVLT\0"
    BadVersion,           // header version is not 1
    NonZeroFlags,         // header flags are not 0
    ParamsBelowFloor,     // key-derivation costs below the floors, or above what creation can ever choose
    BadBucket,            // region size is not one of the four buckets
    BadLength,            // a file or region plaintext whose length the bucket does not allow
    BadRegionIndex,       // a slot plaintext naming a region 4 or above (or an unknown kind)
    LenPrefixOutOfBounds, // a payload longer than the region can hold
    PayloadDecode,        // non-zero padding after the payload, or a payload that does not decode
};

// The variant's name, used as its debug text.
[[nodiscard]] std::string_view to_string(FormatError e) noexcept;

} // namespace zorv_core::format
