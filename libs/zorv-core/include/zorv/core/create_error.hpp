#pragma once
// The failure of making a new vault file. The application reports the kinds as "storage",
// "calibration" and "weak_password".

#include <cstdint>
#include <utility>

#include "zorv/core/storage_error.hpp"

namespace zorv_core::save {

enum class CreateErrorKind : std::uint8_t {
    Storage,      // a file is there already, the target cannot be read for a reason other than its
                  // absence, the image came out the wrong size (invalid data), or the write failed (`io`)
    Calibration,  // the calibration or one of the key derivations failed
    WeakPassword, // the caller judged the password too weak; nothing else was done
};

struct CreateError {
    CreateErrorKind kind = CreateErrorKind::Storage;
    storage::IoError io; // meaningful for Storage only

    [[nodiscard]] static CreateError storage(storage::IoError e) {
        return {CreateErrorKind::Storage, std::move(e)};
    }
    [[nodiscard]] static CreateError calibration() { return {CreateErrorKind::Calibration, {}}; }
    [[nodiscard]] static CreateError weak_password() { return {CreateErrorKind::WeakPassword, {}}; }
};

} // namespace zorv_core::save
