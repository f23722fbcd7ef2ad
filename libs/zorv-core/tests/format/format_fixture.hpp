#pragma once
// A complete vault image laid out the way creation lays one out, with known keys and no key derivation
// (the slot keys are random key-encryption keys), for the format tests.

#include <cstdint>
#include <span>
#include <vector>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/crypto/keys.hpp"

namespace format_test {

namespace fmt = zorv_core::format;
namespace keys = zorv_crypto::keys;

// The size of a region in the fixture vault (and of the bucket a vault starts in).
inline constexpr std::uint64_t R = fmt::SMALLEST_BUCKET;

inline fmt::HeaderBytes make_header(std::uint64_t bucket = fmt::SMALLEST_BUCKET) {
    fmt::Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    return fmt::build_header({131'072, 4, 8}, salt, bucket).value();
}

// A copy of some bytes, for comparing spans and arrays in assertions.
inline std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

inline std::vector<std::uint8_t> bytes_of(const char* text) {
    std::vector<std::uint8_t> out;
    for (const char* p = text; *p != 0; ++p)
        out.push_back(static_cast<std::uint8_t>(*p));
    return out;
}

struct Vault {
    fmt::HeaderBytes header;
    keys::Kek password_kek = keys::random_key<keys::Kek>();
    keys::Kek duress_kek = keys::random_key<keys::Kek>();
    keys::Kek recovery_kek = keys::random_key<keys::Kek>();
    keys::Dek main_key = keys::random_key<keys::Dek>();
    keys::Dek decoy_key = keys::random_key<keys::Dek>();
    // A layout in which no role sits at its "natural" position.
    std::uint8_t password_slot = 2, duress_slot = 0, recovery_slot = 3, filler_slot = 1;
    std::uint8_t main_region = 1, decoy_region = 3, filler_regions[2] = {0, 2};
    fmt::Generation generation = fmt::random_generation();
    std::vector<std::uint8_t> main_payload = bytes_of("main payload: the real items");
    std::vector<std::uint8_t> decoy_payload = bytes_of("decoy");
    std::vector<std::uint8_t> image;

    explicit Vault(std::uint64_t bucket = fmt::SMALLEST_BUCKET) : header(make_header(bucket)) {
        auto w = fmt::ImageWriter::create(header).value();
        const auto maintainer = fmt::maintainer_plaintext(main_key, main_region, decoy_key, decoy_region,
                                                          password_slot, recovery_slot)
                                    .value();
        const auto duress = fmt::single_region_plaintext(decoy_key, decoy_region).value();
        put(w.slot(password_slot), fmt::seal_slot(password_kek, header, password_slot, maintainer));
        put(w.slot(duress_slot), fmt::seal_slot(duress_kek, header, duress_slot, duress));
        put(w.slot(recovery_slot), fmt::seal_slot(recovery_kek, header, recovery_slot, maintainer));
        put(w.slot(filler_slot), fmt::filler_slot());
        const auto main_pt = fmt::build_region_plaintext(bucket, main_payload).value();
        const auto decoy_pt = fmt::build_region_plaintext(bucket, decoy_payload).value();
        fmt::seal_region(w.region(main_region), header, main_key, main_region, generation, main_pt);
        fmt::seal_region(w.region(decoy_region), header, decoy_key, decoy_region, generation, decoy_pt);
        for (const auto f : filler_regions)
            fmt::fill_filler_region(w.region(f), generation);
        image = std::move(w).finish();
    }

    std::uint64_t bucket() const { return fmt::parse_header(header).value().bucket; }
    fmt::HeaderView file_header() const { return fmt::HeaderView(image.data(), fmt::HEADER_BYTES); }

private:
    static void put(std::span<std::uint8_t, fmt::SLOT_BYTES> dst, const fmt::SlotBytes& src) {
        std::copy(src.begin(), src.end(), dst.begin());
    }
};

} // namespace format_test
