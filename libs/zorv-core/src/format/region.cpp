#include "zorv/core/format/region.hpp"

#include <algorithm>
#include <vector>

#include "zorv/core/fatal.hpp"
#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_core::format {

namespace ct = zorv_crypto::ct;
namespace aead = zorv_crypto::aead;

namespace {
using RegionAd = std::array<std::uint8_t, HEADER_BYTES + 1 + GENERATION_BYTES>;

RegionAd region_ad(HeaderView header, std::uint8_t index, const Generation& generation) noexcept {
    RegionAd ad{};
    std::copy(header.begin(), header.end(), ad.begin());
    ad[HEADER_BYTES] = index;
    std::copy(generation.begin(), generation.end(), ad.begin() + HEADER_BYTES + 1);
    return ad;
}
} // namespace

void seal_region(std::span<std::uint8_t> out, HeaderView header, const zorv_crypto::keys::Dek& key,
                 std::uint8_t index, const Generation& generation,
                 std::span<const std::uint8_t> plaintext) noexcept {
    if (out.size() != plaintext.size() + REGION_OVERHEAD) {
        zorv_core::fatal_size("sealed region", out.size(), plaintext.size() + REGION_OVERHEAD);
    }
    std::copy(generation.begin(), generation.end(), out.begin());
    const auto nonce = out.subspan<REGION_NONCE_OFFSET, aead::NONCE_BYTES>();
    zorv_crypto::rng::fill(nonce);
    const RegionAd ad = region_ad(header, index, generation);
    // aead::seal encrypts in place when the plaintext already starts where the ciphertext goes.
    const auto sealed = out.subspan(REGION_SEALED_OFFSET);
    if (!aead::seal(key.bytes(), nonce, ad, plaintext, sealed)) {
        zorv_core::fatal_size("sealed region ciphertext", sealed.size(), plaintext.size() + aead::TAG_BYTES);
    }
}

std::span<std::uint8_t> region_plaintext_area(std::span<std::uint8_t> region) noexcept {
    if (region.size() < REGION_OVERHEAD) {
        zorv_core::fatal_size("region shorter than its overhead", region.size(), REGION_OVERHEAD);
    }
    return region.subspan(REGION_SEALED_OFFSET, region.size() - REGION_OVERHEAD);
}

void seal_region_in_place(std::span<std::uint8_t> region, HeaderView header, const zorv_crypto::keys::Dek& key,
                          std::uint8_t index, const Generation& generation) noexcept {
    seal_region(region, header, key, index, generation, region_plaintext_area(region));
}

ct::Choice open_region(std::span<const std::uint8_t> file, std::uint64_t bucket, HeaderView header,
                       const zorv_crypto::keys::Dek& key, std::uint8_t index, const Generation& generation,
                       std::span<std::uint8_t> out) {
    // The bucket, the file length and the index are public: branching on them tells nothing.
    const std::uint64_t r = is_bucket(bucket) ? bucket : SMALLEST_BUCKET;
    const bool shaped = is_bucket(bucket) && out.size() == region_plaintext_size(r);
    const bool inside = shaped && index < REGION_COUNT && region_offset(r, index) + r <= file.size();
    const RegionAd ad = region_ad(header, index, generation);
    ct::Choice opened = ct::make(0);
    if (inside) {
        const auto region =
            file.subspan(static_cast<std::size_t>(region_offset(r, index)), static_cast<std::size_t>(r));
        opened = aead::open_into(key.bytes(), region.subspan<REGION_NONCE_OFFSET, aead::NONCE_BYTES>(), ad,
                                 region.subspan(REGION_SEALED_OFFSET), out);
    } else {
        const std::vector<std::uint8_t> substitute(static_cast<std::size_t>(r - REGION_SEALED_OFFSET), 0);
        const std::array<std::uint8_t, aead::NONCE_BYTES> zero_nonce{};
        std::vector<std::uint8_t> sink;
        std::span<std::uint8_t> target = out;
        if (!shaped) {
            sink.assign(static_cast<std::size_t>(region_plaintext_size(r)), 0);
            target = sink;
        }
        const ct::Choice discarded = aead::open_into(key.bytes(), zero_nonce, ad, substitute, target);
        opened = ct::ct_and(discarded, ct::make(0));
        std::fill(out.begin(), out.end(), std::uint8_t{0});
    }
    return opened;
}

ct::Choice region_verifies(std::span<const std::uint8_t> file, std::uint64_t bucket, HeaderView header,
                           const zorv_crypto::keys::Dek& key, std::uint8_t index, const Generation& generation) {
    // Public shape only, as in open_region.
    if (!is_bucket(bucket) || index >= REGION_COUNT || region_offset(bucket, index) + bucket > file.size()) {
        return ct::make(0);
    }
    const auto region =
        file.subspan(static_cast<std::size_t>(region_offset(bucket, index)), static_cast<std::size_t>(bucket));
    const RegionAd ad = region_ad(header, index, generation);
    return aead::verify(key.bytes(), region.subspan<REGION_NONCE_OFFSET, aead::NONCE_BYTES>(), ad,
                        region.subspan(REGION_SEALED_OFFSET));
}

std::span<std::uint8_t> stamp_filler_region(std::span<std::uint8_t> out, const Generation& generation) noexcept {
    if (out.size() < REGION_OVERHEAD) {
        zorv_core::fatal_size("filler region shorter than its overhead", out.size(), REGION_OVERHEAD);
    }
    std::copy(generation.begin(), generation.end(), out.begin());
    return out.subspan(GENERATION_BYTES);
}

void fill_filler_region(std::span<std::uint8_t> out, const Generation& generation) noexcept {
    zorv_crypto::rng::fill(stamp_filler_region(out, generation));
}

} // namespace zorv_core::format
