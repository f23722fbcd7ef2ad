#include "zorv/core/create.hpp"

#include <utility>

#include "zorv/core/bucket_slots.hpp"
#include "zorv/core/clock.hpp"
#include "zorv/core/fatal.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_core::save {

namespace kdf = zorv_crypto::kdf;
namespace keys = zorv_crypto::keys;

namespace {

class SystemCalibrator final : public Calibrator {
public:
    [[nodiscard]] std::expected<kdf::KdfParams, kdf::KdfError> calibrate(std::uint32_t lo_ms,
                                                                         std::uint32_t hi_ms) const override {
        return kdf::calibrate(lo_ms, hi_ms);
    }
};

std::uint8_t random_byte() {
    std::uint8_t b = 0;
    zorv_crypto::rng::fill(std::span<std::uint8_t>(&b, 1));
    return b;
}

// Every position of the permutation is used exactly once.
bool covers_all(const std::array<std::uint8_t, 4>& order) {
    std::array<bool, 4> seen{};
    for (const auto i : order) {
        if (i >= seen.size() || seen[i]) return false;
        seen[i] = true;
    }
    return true;
}

storage::IoError already_exists() {
    return storage::IoError::make(storage::IoErrorKind::AlreadyExists, "a file already exists at the vault path");
}

} // namespace

const Calibrator& system_calibrator() noexcept {
    static const SystemCalibrator calibrator;
    return calibrator;
}

std::expected<kdf::KdfParams, kdf::KdfError> ProbeCalibrator::calibrate(std::uint32_t lo_ms,
                                                                        std::uint32_t hi_ms) const {
    return kdf::calibrate_with(lo_ms, hi_ms, probe_, online_processors_);
}

std::array<std::uint8_t, 4> shuffle_four(const std::function<std::uint8_t()>& next_byte) {
    std::array<std::uint8_t, 4> order = {0, 1, 2, 3};
    std::swap(order[next_byte() & 3u], order[3]);
    std::uint8_t b = next_byte();
    while (b == 255)
        b = next_byte(); // 255 values left: 85 for each of the three choices
    std::swap(order[b % 3u], order[2]);
    std::swap(order[next_byte() & 1u], order[1]);
    return order;
}

std::array<std::uint8_t, 4> random_order() {
    return shuffle_four(random_byte);
}

std::expected<Created, CreateError> Vault::create(storage::Storage& storage,
                                                  const std::filesystem::path& path, CreateOptions options,
                                                  const Calibrator& calibrator) {
    if (options.weak_password) return std::unexpected(CreateError::weak_password());

    const auto params = calibrator.calibrate(CALIBRATION_LO_MS, CALIBRATION_HI_MS);
    if (!params) return std::unexpected(CreateError::calibration());

    // Only a path with nothing at it is created; this early look saves the derivations when the
    // answer is already known. The final write decides: it puts the file in place only if the path
    // is still free, so a vault made meanwhile by someone else is never replaced.
    if (auto existing = storage.exists(path); !existing) {
        return std::unexpected(CreateError::storage(std::move(existing.error())));
    } else if (*existing) {
        return std::unexpected(CreateError::storage(already_exists()));
    }

    format::Salt salt{};
    zorv_crypto::rng::fill(salt);
    // A calibrator can only return costs the format refuses if it is not the system's; treat that as
    // a failed calibration rather than write a file no reader would open.
    const auto header = format::build_header(*params, salt, format::SMALLEST_BUCKET);
    if (!header) return std::unexpected(CreateError::calibration());

    // Roles by position. Slots: password, duress, recovery, filler. Regions: main, decoy, two fillers.
    const auto slot_of = random_order();
    const auto region_of = random_order();
    if (!covers_all(slot_of)) fatal("π covers all four slots");
    if (!covers_all(region_of)) fatal("ρ plus filler covers all four regions");

    auto main_key = keys::random_key<keys::Dek>();
    auto decoy_key = keys::random_key<keys::Dek>();
    const auto recovery_secret = keys::random_key<keys::RecoverySecret>();
    auto shares =
        recovery::split(recovery_secret, format::vault_hint(salt), options.threshold, options.total);
    const format::Generation generation = format::random_generation();

    auto maintainer =
        format::maintainer_plaintext(main_key, region_of[0], decoy_key, region_of[1], slot_of[0], slot_of[2]);
    if (!maintainer) fatal("π covers all four slots");
    std::optional<format::SlotPlaintext> duress;
    if (options.duress_password) {
        auto single = format::single_region_plaintext(decoy_key, region_of[1]);
        if (!single) fatal("ρ plus filler covers all four regions");
        duress = std::move(*single);
    }

    auto writer = format::ImageWriter::create(*header);
    if (!writer) return std::unexpected(CreateError::calibration());
    const auto derive = [&](std::span<const std::uint8_t> credential) {
        return kdf::derive_kek(credential, salt, *params);
    };
    const auto password_kek = derive(options.password.bytes());
    if (!password_kek) return std::unexpected(CreateError::calibration());
    std::optional<keys::Kek> duress_kek;
    if (duress) {
        auto kek = derive(options.duress_password->bytes());
        if (!kek) return std::unexpected(CreateError::calibration());
        duress_kek = std::move(*kek);
    }
    const auto recovery_kek = derive(recovery_secret.bytes());
    if (!recovery_kek) return std::unexpected(CreateError::calibration());

    // The slots are sealed for this bucket and, while the keys are in hand, for every larger one: the
    // first set is the file's, the others let a save grow the vault later (bucket_slots.hpp). Slots
    // without a credential (the filler, and the duress slot without a duress password) are random.
    std::array<bucket_slots::SlotSeal, format::SLOT_COUNT> seals{};
    seals[slot_of[0]] = {&*password_kek, &*maintainer};
    if (duress) seals[slot_of[1]] = {&*duress_kek, &*duress};
    seals[slot_of[2]] = {&*recovery_kek, &*maintainer};
    auto sets = bucket_slots::seal_all(writer->header(), seals);
    if (sets.empty() || sets.front().bucket != format::SMALLEST_BUCKET) fatal("a new header seals its own slots");
    std::copy(sets.front().slots.begin(), sets.front().slots.end(), writer->slot_area().begin());

    // Both real regions start empty; the decoy is what a duress password shows. The main payload
    // alone carries the slot sets.
    const std::int64_t now = clock::now_unix_secs();
    auto main_payload = payload::empty_payload(now);
    main_payload.bucket_slots = std::move(sets);
    auto encoded = payload::encode(main_payload);
    auto decoy_encoded = payload::try_encode_empty(now);
    if (!encoded || !decoy_encoded) fatal("an empty payload encodes");
    const auto main_plaintext = format::build_region_plaintext(format::SMALLEST_BUCKET, *encoded);
    const auto decoy_plaintext = format::build_region_plaintext(format::SMALLEST_BUCKET, *decoy_encoded);
    if (!main_plaintext || !decoy_plaintext) fatal("an empty payload fits the smallest bucket");
    format::seal_region(writer->region(region_of[0]), writer->header(), main_key, region_of[0], generation,
                        *main_plaintext);
    format::seal_region(writer->region(region_of[1]), writer->header(), decoy_key, region_of[1], generation,
                        *decoy_plaintext);
    format::fill_filler_region(writer->region(region_of[2]), generation);
    format::fill_filler_region(writer->region(region_of[3]), generation);

    const auto image = std::move(*writer).finish();
    if (image.size() != format::file_size(format::SMALLEST_BUCKET)) {
        return std::unexpected(CreateError::storage(
            storage::IoError::make(storage::IoErrorKind::InvalidData, "vault image has the wrong size")));
    }
    const auto written = storage.write_new(path, image);
    if (!written) {
        if (written.error().kind == storage::IoErrorKind::AlreadyExists) {
            return std::unexpected(CreateError::storage(already_exists()));
        }
        return std::unexpected(CreateError::storage(std::move(written.error())));
    }

    // The session is built from what is in hand, exactly as an unlock would have built it.
    auto vault = session::UnlockedVault::build(
        *header, format::SMALLEST_BUCKET, *params,
        session::Maintainer(std::move(main_key), region_of[0], std::move(decoy_key), region_of[1]),
        std::move(*encoded));
    vault.note_file(*written, image);
    return Created{Vault(path), session::Session(std::move(vault)), std::move(shares),
                   storage::written_file(*written, image)};
}

} // namespace zorv_core::save
