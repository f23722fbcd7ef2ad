#pragma once
// What an unlocked vault may do with the file, decided by the kind of key slot that opened it.
// A `Maintainer` (password or recovery secret) holds the main and the decoy region keys and rewrites
// every region on save; a `SingleRegion` (duress password, or the biometric key over the main
// region) holds one region key and reseals only that region.

#include <cstdint>
#include <expected>

#include "zorv/core/save_error.hpp"
#include "zorv/core/save_plan.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::session {

class Authority {
public:
    virtual ~Authority() = default;

    // The new region plaintexts for the payload in `ctx`, after proving that the file still holds
    // this vault's region(s).
    [[nodiscard]] virtual std::expected<save::RegionPlaintexts, error::SaveError>
    gather(const save::SaveContext& ctx) const = 0;
    // The plan for `save::apply`. Refers to this authority's keys: it must not outlive the authority.
    [[nodiscard]] virtual save::SavePlan plan_save(save::RegionPlaintexts plaintexts) const = 0;

    // The key and index of the region that holds the outer payload; the named-vault keys are wrapped
    // under this key.
    [[nodiscard]] virtual const zorv_crypto::keys::Dek& region_key() const noexcept = 0;
    [[nodiscard]] virtual std::uint8_t region_index() const noexcept = 0;
};

class Maintainer final : public Authority {
public:
    Maintainer(zorv_crypto::keys::Dek main_key, std::uint8_t main_index, zorv_crypto::keys::Dek decoy_key,
               std::uint8_t decoy_index) noexcept
        : main_key_(std::move(main_key)), decoy_key_(std::move(decoy_key)), main_index_(main_index),
          decoy_index_(decoy_index) {}

    // Opens the main region (proof only), builds the new main plaintext and refreshes the decoy
    // payload's named vaults from the new payload (see authority.cpp).
    [[nodiscard]] std::expected<save::RegionPlaintexts, error::SaveError>
    gather(const save::SaveContext& ctx) const override;
    [[nodiscard]] save::SavePlan plan_save(save::RegionPlaintexts plaintexts) const override;

    [[nodiscard]] const zorv_crypto::keys::Dek& region_key() const noexcept override { return main_key_; }
    [[nodiscard]] std::uint8_t region_index() const noexcept override { return main_index_; }
    [[nodiscard]] const zorv_crypto::keys::Dek& decoy_key() const noexcept { return decoy_key_; }
    [[nodiscard]] std::uint8_t decoy_index() const noexcept { return decoy_index_; }

private:
    zorv_crypto::keys::Dek main_key_;
    zorv_crypto::keys::Dek decoy_key_;
    std::uint8_t main_index_;
    std::uint8_t decoy_index_;
};

class SingleRegion final : public Authority {
public:
    SingleRegion(zorv_crypto::keys::Dek key, std::uint8_t index) noexcept
        : key_(std::move(key)), index_(index) {}

    [[nodiscard]] std::expected<save::RegionPlaintexts, error::SaveError>
    gather(const save::SaveContext& ctx) const override;
    [[nodiscard]] save::SavePlan plan_save(save::RegionPlaintexts plaintexts) const override;

    [[nodiscard]] const zorv_crypto::keys::Dek& region_key() const noexcept override { return key_; }
    [[nodiscard]] std::uint8_t region_index() const noexcept override { return index_; }

private:
    zorv_crypto::keys::Dek key_;
    std::uint8_t index_;
};

} // namespace zorv_core::session
