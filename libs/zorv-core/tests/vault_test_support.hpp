#pragma once
// Shared pieces of the creation, rotation, recovery and sidecar tests: creation at the floor costs,
// a suite fixture around one created vault, a count of Argon2 runs, a fake keychain, and independent
// looks into a vault file (slot by slot, region by region) through the format primitives.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/biometric.hpp"
#include "zorv/core/create.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/calibrate.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/secret.hpp"

namespace vault_test {

namespace core = zorv_core;
namespace fmt = zorv_core::format;
namespace kdf = zorv_crypto::kdf;
namespace keys = zorv_crypto::keys;
using Bytes = std::vector<std::uint8_t>;
using zorv_crypto::SecretString;
// The names every vault-file suite speaks of.
using zorv_core::error::RotateErrorKind;
using zorv_core::save::CreateErrorKind;
using zorv_core::save::Vault;
using zorv_core::storage::IoError;
using zorv_core::storage::IoErrorKind;
using zorv_core::storage::MemStorage;
using zorv_core::unlock::Credential;

// Every Argon2 computation of this test program so far (argon2_counter.cpp).
[[nodiscard]] std::uint64_t argon2_runs() noexcept;

// Counts the Argon2 runs from its construction on.
class Argon2Runs {
public:
    Argon2Runs() noexcept : start_(argon2_runs()) {}
    [[nodiscard]] std::uint64_t count() const noexcept { return argon2_runs() - start_; }

private:
    std::uint64_t start_;
};

// A machine on which every measurement takes the same time: the calibration search of the crypto
// module then stops at its first step, the floor costs (four lanes for one processor).
class ConstantProbe final : public kdf::CalibrationProbe {
public:
    explicit ConstantProbe(std::uint64_t ms) : ms_(ms) {}
    [[nodiscard]] std::expected<std::uint64_t, kdf::KdfError>
    time_derivation(const kdf::KdfParams&) override {
        ++calls;
        return ms_;
    }
    int calls = 0;

private:
    std::uint64_t ms_;
};

struct FloorCalibrator {
    ConstantProbe probe{1000};
    core::save::ProbeCalibrator calibrator{probe, 1};
};

inline const std::filesystem::path VAULT_PATH = "/vaults/vault.zorv";

inline core::save::CreateOptions options(std::string_view password,
                                         std::optional<std::string_view> duress = {}, std::uint8_t k = 3,
                                         std::uint8_t n = 5) {
    core::save::CreateOptions o;
    o.password = SecretString(password);
    if (duress) o.duress_password = SecretString(*duress);
    o.threshold = k;
    o.total = n;
    return o;
}

// A vault made by Vault::create at the floor costs in memory: its file image, its cards and the
// session creation returned.
struct MadeVault {
    Bytes image;
    std::vector<SecretString> cards;
    std::optional<core::session::Session> session;
};

inline MadeVault make_vault(std::string_view password, std::optional<std::string_view> duress = {},
                            std::uint8_t k = 3, std::uint8_t n = 5) {
    core::storage::MemStorage storage;
    FloorCalibrator floor;
    auto created =
        core::save::Vault::create(storage, VAULT_PATH, options(password, duress, k, n), floor.calibrator);
    if (!created) throw std::runtime_error("creation failed");
    MadeVault out;
    out.image = *storage.get(VAULT_PATH);
    for (const auto& text : created->shares.texts())
        out.cards.push_back(text);
    out.session.emplace(std::move(created->session));
    return out;
}

// A suite around one vault, made once for the whole suite by `Suite::make()` (creation runs Argon2
// several times) and put afresh into an in-memory store at VAULT_PATH before every test.
template <typename Suite> class MadeVaultSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { made_ = std::make_unique<MadeVault>(Suite::make()); }
    static void TearDownTestSuite() { made_.reset(); }
    void SetUp() override { storage.put(VAULT_PATH, made_->image); }

    static const MadeVault& made() { return *made_; }
    // The session creation returned, to save with (a save may move it into a larger bucket).
    static core::session::Session& made_session() { return *made_->session; }
    static const Bytes& image() { return made_->image; }
    static const std::vector<SecretString>& cards() { return made_->cards; }

    core::storage::MemStorage storage;

private:
    inline static std::unique_ptr<MadeVault> made_;
};

inline std::vector<SecretString> pick(const std::vector<SecretString>& cards,
                                      std::initializer_list<int> indexes) {
    std::vector<SecretString> out;
    for (const int i : indexes)
        out.push_back(cards.at(static_cast<std::size_t>(i)));
    return out;
}

// The recovery secret that the cards combine to, through the shares code.
inline std::optional<keys::RecoverySecret> combine_cards(std::span<const SecretString> cards) {
    std::vector<core::recovery::ShareRecord> records;
    for (const auto& c : cards) {
        auto r = core::recovery::decode(c.view());
        if (!r) return std::nullopt;
        records.push_back(std::move(*r));
    }
    const auto shares = core::recovery::to_shares(records);
    if (!shares) return std::nullopt;
    auto secret = core::recovery::combine(*shares);
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

inline fmt::HeaderView header_of(const Bytes& image) {
    return fmt::HeaderView(image.data(), fmt::HEADER_BYTES);
}

inline keys::Kek derive_for(const Bytes& image, std::span<const std::uint8_t> secret) {
    const auto header = fmt::parse_header(header_of(image)).value();
    return kdf::derive_kek(secret, header.salt, header.kdf).value();
}
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Which slots a key opens, position by position (through the plaintext check as well).
inline std::vector<int> slots_opened_by(const Bytes& image, const keys::Kek& kek) {
    std::vector<int> out;
    for (std::uint8_t i = 0; i < fmt::SLOT_COUNT; ++i) {
        fmt::SlotPlaintext p;
        const auto slot =
            std::span<const std::uint8_t>(image).subspan(fmt::slot_offset(i)).first<fmt::SLOT_BYTES>();
        if (zorv_crypto::ct::declassify(fmt::open_slot(kek, header_of(image), i, slot, p)) &&
            zorv_crypto::ct::declassify(fmt::slot_plaintext_check(p)))
            out.push_back(i);
    }
    return out;
}

inline fmt::SlotPlaintext open_slot_at(const Bytes& image, const keys::Kek& kek, std::uint8_t i) {
    fmt::SlotPlaintext p;
    const auto slot =
        std::span<const std::uint8_t>(image).subspan(fmt::slot_offset(i)).first<fmt::SLOT_BYTES>();
    if (!zorv_crypto::ct::declassify(fmt::open_slot(kek, header_of(image), i, slot, p)))
        throw std::runtime_error("slot does not open");
    return p;
}

inline std::span<const std::uint8_t> slot_bytes(const Bytes& image, std::size_t i) {
    return std::span<const std::uint8_t>(image).subspan(fmt::slot_offset(i), fmt::SLOT_BYTES);
}
inline std::span<const std::uint8_t> region_bytes(const Bytes& image, std::size_t i) {
    const auto r = fmt::parse_header(header_of(image)).value().bucket;
    return std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(fmt::region_offset(r, i)),
                                                        static_cast<std::size_t>(r));
}

// A keychain in memory. Failures can be set per operation.
class FakeKeychain final : public core::biometric::BioKeychain {
public:
    [[nodiscard]] std::expected<void, core::biometric::KeychainFailure>
    store_bio_kek(const keys::BioKek& key) override {
        ++stores;
        if (fail_store) return std::unexpected(core::biometric::KeychainFailure::Other);
        item.emplace(key.clone());
        return {};
    }
    [[nodiscard]] std::expected<keys::BioKek, core::biometric::KeychainFailure> fetch_bio_kek() override {
        ++fetches;
        if (fetch_failure) return std::unexpected(*fetch_failure);
        if (!item) return std::unexpected(core::biometric::KeychainFailure::NoItem);
        return item->clone();
    }
    void delete_bio_kek() override {
        ++deletes;
        item.reset();
    }

    std::optional<keys::BioKek> item;
    bool fail_store = false;
    std::optional<core::biometric::KeychainFailure> fetch_failure; // e.g. a cancelled prompt
    int stores = 0, fetches = 0, deletes = 0;
};

} // namespace vault_test
