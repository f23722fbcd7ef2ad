#include "zorv/core/format/format_error.hpp"

namespace zorv_core::format {

std::string_view to_string(FormatError e) noexcept {
    switch (e) {
    case FormatError::BadMagic:
        return "BadMagic";
    case FormatError::BadVersion:
        return "BadVersion";
    case FormatError::NonZeroFlags:
        return "NonZeroFlags";
    case FormatError::ParamsBelowFloor:
        return "ParamsBelowFloor";
    case FormatError::BadBucket:
        return "BadBucket";
    case FormatError::BadLength:
        return "BadLength";
    case FormatError::BadRegionIndex:
        return "BadRegionIndex";
    case FormatError::LenPrefixOutOfBounds:
        return "LenPrefixOutOfBounds";
    case FormatError::PayloadDecode:
        return "PayloadDecode";
    }
    return "FormatError(?)";
}

} // namespace zorv_core::format
