#pragma once
// Vault files for the session tests, assembled from the format's own building blocks the way creation
// lays them out (creation itself is not used here), an unlock seam that counts the expensive steps
// and can stand in a cheap derivation for Argon2id, and such a vault stored in memory.

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zorv/core/bucket_slots.hpp"
#include "zorv/core/clock.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/core/vaults.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"

namespace session_test {

namespace fmt = zorv_core::format;
namespace keys = zorv_crypto::keys;
namespace kdf = zorv_crypto::kdf;
namespace pl = zorv_core::payload;
using zorv_crypto::SecretBytes;

// BLAKE2b over the secret, salt and costs: as sensitive to every input as Argon2id, at no cost.
inline keys::Kek cheap_kek(std::span<const std::uint8_t> secret, std::span<const std::uint8_t, 16> salt,
                           const kdf::KdfParams& p) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, keys::KEY_BYTES);
    crypto_generichash_update(&st, secret.data(), secret.size());
    crypto_generichash_update(&st, salt.data(), salt.size());
    const std::uint32_t costs[3] = {p.memory_kib, p.passes, p.lanes};
    crypto_generichash_update(&st, reinterpret_cast<const std::uint8_t*>(costs), sizeof costs);
    keys::Kek k;
    crypto_generichash_final(&st, k.mutable_bytes().data(), keys::KEY_BYTES);
    return k;
}

// Counts derivations, slot opens and region opens; derives with `cheap_kek` unless told to run the
// real derivation.
// Holds a thread at one point until the test opens it; the test can wait for the thread to get there.
class Gate {
public:
    void arrive_and_wait() {
        std::unique_lock held(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(held, [&] { return open_; });
    }
    void wait_for_arrival() {
        std::unique_lock held(mutex_);
        changed_.wait(held, [&] { return arrived_; });
    }
    void open() {
        std::lock_guard held(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

class CountingWork final : public zorv_core::unlock::UnlockWork {
public:
    explicit CountingWork(bool real_derivation = false) : real_(real_derivation) {}

    std::expected<keys::Kek, kdf::KdfError> derive_kek(std::span<const std::uint8_t> secret,
                                                       std::span<const std::uint8_t, 16> salt,
                                                       const kdf::KdfParams& params) const override {
        if (before_derivation) before_derivation();
        ++derivations;
        last_params = params;
        std::copy(salt.begin(), salt.end(), last_salt.begin());
        if (real_) return UnlockWork::derive_kek(secret, salt, params);
        return cheap_kek(secret, salt, params);
    }
    zorv_crypto::ct::Choice open_slot(const keys::Kek& kek, fmt::HeaderView header, std::uint8_t index,
                                      std::span<const std::uint8_t, fmt::SLOT_BYTES> slot,
                                      fmt::SlotPlaintext& out) const override {
        ++slot_opens;
        return UnlockWork::open_slot(kek, header, index, slot, out);
    }
    zorv_crypto::ct::Choice open_region(std::span<const std::uint8_t> file, std::uint64_t bucket,
                                        fmt::HeaderView header, const keys::Dek& key, std::uint8_t index,
                                        const fmt::Generation& generation,
                                        std::span<std::uint8_t> out) const override {
        ++region_opens;
        return UnlockWork::open_region(file, bucket, header, key, index, generation, out);
    }

    // Runs at the start of every derivation, on the deriving thread (set it before any runs).
    std::function<void()> before_derivation;
    mutable int derivations = 0;
    mutable int slot_opens = 0;
    mutable int region_opens = 0;
    mutable kdf::KdfParams last_params{};
    mutable fmt::Salt last_salt{};

private:
    bool real_;
};

inline SecretBytes encoded(const pl::VaultPayload& p) {
    return pl::encode(p).value();
}
inline SecretBytes empty_encoded() {
    return encoded(pl::empty_payload(zorv_core::clock::now_unix_secs()));
}

inline const char* const PASSWORD = "correct horse battery staple";
inline const char* const DURESS = "under duress";

struct BuiltVault;

struct VaultRecipe {
    std::uint64_t bucket = fmt::SMALLEST_BUCKET;
    kdf::KdfParams costs = fmt::KDF_FLOOR;
    std::string password = PASSWORD;
    std::optional<std::string> duress = std::string(DURESS);
    bool real_derivation = false;
    // A layout in which no role sits at its natural position.
    std::uint8_t password_slot = 2, duress_slot = 0, recovery_slot = 3, filler_slot = 1;
    std::uint8_t main_region = 1, decoy_region = 3;
    std::array<std::uint8_t, 2> filler_regions = {0, 2};
    SecretBytes main_payload = empty_encoded();
    SecretBytes decoy_payload = empty_encoded();
    // When set, sealed as the main region plaintext as it is (for plaintexts the builder would refuse).
    std::optional<SecretBytes> raw_main_plaintext;
    // When set, makes the main payload once the header and the keys exist (for named vaults, whose
    // keys and seals are bound to them).
    std::function<pl::VaultPayload(const BuiltVault&)> main_payload_of;
    // Keep the key slots sealed for every larger bucket in the main payload, as creation does, so that
    // the vault can grow. Off: a vault as made before they were kept.
    bool bucket_slots = false;
};

struct BuiltVault {
    std::vector<std::uint8_t> image;
    fmt::HeaderBytes header{};
    keys::Dek main_key = keys::random_key<keys::Dek>();
    keys::Dek decoy_key = keys::random_key<keys::Dek>();
    keys::RecoverySecret recovery = keys::random_key<keys::RecoverySecret>();
    std::uint8_t main_region = 0, decoy_region = 0;
    fmt::Generation generation = fmt::random_generation();
};

inline BuiltVault build_vault(const VaultRecipe& recipe) {
    BuiltVault v;
    v.main_region = recipe.main_region;
    v.decoy_region = recipe.decoy_region;
    fmt::Salt salt{};
    zorv_crypto::rng::fill(salt);
    v.header = fmt::build_header(recipe.costs, salt, recipe.bucket).value();
    auto w = fmt::ImageWriter::create(v.header).value();

    const auto derive = [&](std::span<const std::uint8_t> secret) {
        return recipe.real_derivation ? kdf::derive_kek(secret, salt, recipe.costs).value()
                                      : cheap_kek(secret, salt, recipe.costs);
    };
    const auto text = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const auto put = [](std::span<std::uint8_t, fmt::SLOT_BYTES> dst, const fmt::SlotBytes& src) {
        std::copy(src.begin(), src.end(), dst.begin());
    };
    const auto maintainer =
        fmt::maintainer_plaintext(v.main_key, recipe.main_region, v.decoy_key, recipe.decoy_region,
                                  recipe.password_slot, recipe.recovery_slot)
            .value();
    const auto single = fmt::single_region_plaintext(v.decoy_key, recipe.decoy_region).value();
    const keys::Kek password_kek = derive(text(recipe.password));
    const keys::Kek recovery_kek = derive(v.recovery.bytes());
    std::optional<keys::Kek> duress_kek;
    if (recipe.duress) duress_kek = derive(text(*recipe.duress));
    put(w.slot(recipe.password_slot), fmt::seal_slot(password_kek, v.header, recipe.password_slot, maintainer));
    put(w.slot(recipe.recovery_slot), fmt::seal_slot(recovery_kek, v.header, recipe.recovery_slot, maintainer));
    if (recipe.duress) {
        put(w.slot(recipe.duress_slot), fmt::seal_slot(*duress_kek, v.header, recipe.duress_slot, single));
    } else {
        put(w.slot(recipe.duress_slot), fmt::filler_slot());
    }
    put(w.slot(recipe.filler_slot), fmt::filler_slot());

    SecretBytes main_payload = recipe.main_payload_of ? encoded(recipe.main_payload_of(v)) : recipe.main_payload;
    if (recipe.bucket_slots) {
        std::array<zorv_core::bucket_slots::SlotSeal, fmt::SLOT_COUNT> seals{};
        seals[recipe.password_slot] = {&password_kek, &maintainer};
        seals[recipe.recovery_slot] = {&recovery_kek, &maintainer};
        if (duress_kek) seals[recipe.duress_slot] = {&*duress_kek, &single};
        auto sets = zorv_core::bucket_slots::seal_all(v.header, seals);
        const auto& own = sets.front().slots;
        std::copy(own.begin(), own.end(), w.slot_area().begin());
        auto decoded = pl::decode(main_payload).value();
        decoded.bucket_slots = std::move(sets);
        main_payload = encoded(decoded);
    }
    const auto main_pt = recipe.raw_main_plaintext
                             ? *recipe.raw_main_plaintext
                             : fmt::build_region_plaintext(recipe.bucket, main_payload).value();
    const auto decoy_pt = fmt::build_region_plaintext(recipe.bucket, recipe.decoy_payload).value();
    fmt::seal_region(w.region(recipe.main_region), v.header, v.main_key, recipe.main_region, v.generation,
                     main_pt);
    fmt::seal_region(w.region(recipe.decoy_region), v.header, v.decoy_key, recipe.decoy_region, v.generation,
                     decoy_pt);
    for (const auto f : recipe.filler_regions)
        fmt::fill_filler_region(w.region(f), v.generation);
    v.image = std::move(w).finish();
    return v;
}

inline const std::filesystem::path PATH = "vault.zorv";

// A built vault stored alone in an in-memory store at PATH, opened through the counting seam.
struct Stored {
    BuiltVault v;
    zorv_core::storage::MemStorage storage;
    explicit Stored(VaultRecipe recipe = {}) : v(build_vault(recipe)) { storage.put(PATH, v.image); }
    std::vector<std::uint8_t> file() const { return storage.get(PATH).value(); }
    zorv_core::session::Session open(const char* password = PASSWORD) {
        CountingWork work;
        return zorv_core::save::Vault::open(storage, PATH, zorv_core::unlock::Credential::password(password),
                                            work)
            .value();
    }
};

// The bytes of region `i` of an image.
inline std::span<const std::uint8_t> region_of(const std::vector<std::uint8_t>& image, std::uint64_t bucket,
                                               std::size_t i) {
    return std::span<const std::uint8_t>(image).subspan(
        static_cast<std::size_t>(fmt::region_offset(bucket, i)), static_cast<std::size_t>(bucket));
}

inline pl::ItemWire item(std::uint8_t tag, std::string title) {
    pl::ItemWire i;
    i.id.fill(tag);
    i.kind = pl::ItemKind::Login;
    i.title = std::move(title);
    pl::Field user;
    user.name = "username";
    user.value = pl::FieldValue::text("alice");
    pl::Field pass;
    pass.name = "password";
    pass.value = pl::FieldValue::secret(zorv_crypto::SecretString("s3cret"));
    i.fields.push_back(std::move(user));
    i.fields.push_back(std::move(pass));
    return i;
}

// A named-vault entry as adding one makes it: the key wrapped under `region_key`, `inner` sealed.
inline pl::VaultEntry named_entry(const BuiltVault& v, const keys::Dek& region_key, std::string name,
                                  bool listed, const pl::VaultPayload& inner, const keys::Dek& inner_key) {
    const auto id = zorv_core::vaults::random_vault_id();
    pl::VaultEntry e;
    e.id = zorv_core::vaults::vault_id_hex(id);
    e.name = std::move(name);
    e.duress_visible = listed;
    e.wrapped_dek = zorv_core::vaults::wrap_dek(region_key, id, inner_key);
    e.sealed = zorv_core::vaults::seal_inner(inner_key, id, v.header, encoded(inner));
    return e;
}

inline zorv_core::session::Session open_session(const BuiltVault& v, const char* password = PASSWORD) {
    CountingWork work;
    return zorv_core::unlock::unlock(v.image, zorv_core::unlock::Credential::password(password), work)
        .value();
}

inline SecretBytes copy_of(std::span<const std::uint8_t> b) {
    return SecretBytes(b.begin(), b.end());
}

} // namespace session_test
