#pragma once
// Writing a session's payload back into its vault file, and opening a vault file. A save never edits
// the file: it reads it, checks that it is still the file the session unlocked, reseals the regions
// the session's authority may write and replaces the whole file atomically. A full (`Maintainer`)
// save rewrites all four regions under a new generation and refreshes the decoy region; a
// single-region save reseals only its own region and leaves every other byte as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "zorv/core/error.hpp"
#include "zorv/core/save_plan.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/unlock.hpp"

namespace zorv_core::save {

// The whole save, in this order: read the file; check its length, its header against the session's
// and its generations (Storage, invalid data); refuse a payload above R - 60 of the largest bucket
// (PayloadTooLarge) or above the fill limit of this bucket (RebucketRequired); gather, plan, apply;
// write atomically (Storage). The session is not changed.
[[nodiscard]] std::expected<void, error::SaveError> save(storage::Storage& storage, const std::filesystem::path& path,
                                                         const session::UnlockedVault& vault,
                                                         std::span<const std::uint8_t> payload,
                                                         std::span<const SlotWrite> slot_writes);

// The complete new file image: the session's header, the file's key slots with `slot_writes` laid over
// them in order, then the four regions as the plan says. Storage (invalid data) when a region is left
// unwritten or the image has the wrong size.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, error::SaveError>
apply(const SavePlan& plan, const SaveContext& ctx, std::span<const SlotWrite> slot_writes);

// A vault file on disk.
class Vault {
public:
    explicit Vault(std::filesystem::path path) : path_(std::move(path)) {}
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Reads the whole file and unlocks it. A read error is not told apart: the unlock runs on an empty
    // image and fails like a wrong password.
    [[nodiscard]] static std::expected<session::Session, unlock::UnlockError>
    open(storage::Storage& storage, const std::filesystem::path& path, const unlock::Credential& credential,
         const unlock::UnlockWork& work = unlock::system_work());

private:
    std::filesystem::path path_;
};

} // namespace zorv_core::save
