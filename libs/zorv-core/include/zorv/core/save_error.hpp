#pragma once
// The failure of a save. The application reports the three kinds as "storage", "rebucket_required"
// and "payload_too_large".

#include <string>
#include <utility>

#include "zorv/core/storage_error.hpp"

namespace zorv_core::error {

enum class SaveErrorKind {
    Storage,          // the storage failed, or the file on disk no longer matches the session (`io`)
    RebucketRequired, // the payload is above the fill limit of the file's bucket, and this save cannot
                      // move the vault into a larger one (see save::save_growing)
    PayloadTooLarge,  // the payload (or a region plaintext built from it) fits no region
};

struct SaveError {
    SaveErrorKind kind = SaveErrorKind::Storage;
    storage::IoError io; // meaningful for Storage only

    [[nodiscard]] static SaveError storage(storage::IoError e) {
        return {SaveErrorKind::Storage, std::move(e)};
    }
    // The file on disk is not the file this session unlocked, or one of its regions does not open.
    [[nodiscard]] static SaveError invalid_data() {
        return storage(storage::IoError::make(storage::IoErrorKind::InvalidData,
                                              "vault file does not match the open session"));
    }
    // The file on disk is not the one this session last read or wrote: another program replaced or
    // rewrote it since.
    [[nodiscard]] static SaveError changed_on_disk() {
        return storage(storage::IoError::make(storage::IoErrorKind::Changed, storage::CHANGED_MESSAGE));
    }
    [[nodiscard]] static SaveError rebucket_required() { return {SaveErrorKind::RebucketRequired, {}}; }
    [[nodiscard]] static SaveError payload_too_large() { return {SaveErrorKind::PayloadTooLarge, {}}; }
};

} // namespace zorv_core::error
