#include "zorv/core/recovery/share_codec_error.hpp"

namespace zorv_core::recovery {

std::string_view to_string(ShareCodecError e) noexcept {
    switch (e) {
    case ShareCodecError::BadLength:
        return "BadLength";
    case ShareCodecError::BadCrc:
        return "BadCrc";
    case ShareCodecError::BadThreshold:
        return "BadThreshold";
    case ShareCodecError::DuplicateIndex:
        return "DuplicateIndex";
    case ShareCodecError::WrongVaultHint:
        return "WrongVaultHint";
    }
    return "ShareCodecError(?)";
}

} // namespace zorv_core::recovery
