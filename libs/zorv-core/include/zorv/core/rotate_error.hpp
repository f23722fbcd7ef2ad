#pragma once
// The failure of a credential change: a password change, a recovery reissue, the re-keying at the
// end of a recovery. The application shows `Unlock` as a failed unlock and maps `Save` as it maps
// any save failure.

#include <cstdint>

#include "zorv/core/save_error.hpp"

namespace zorv_core::error {

enum class RotateErrorKind : std::uint8_t {
    Unlock, // the credential or the shares do not open a suitable slot of the file on disk, the file
            // cannot be read, or a key derivation failed; never told apart
    Save,   // the final save failed (`save`)
};

struct RotateError {
    RotateErrorKind kind = RotateErrorKind::Unlock;
    SaveError save; // meaningful for Save only

    [[nodiscard]] static RotateError unlock() { return {RotateErrorKind::Unlock, {}}; }
    [[nodiscard]] static RotateError saving(SaveError e) { return {RotateErrorKind::Save, std::move(e)}; }
};

} // namespace zorv_core::error
