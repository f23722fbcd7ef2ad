#include "zorv/core/recovery/shamir.hpp"

#include <array>

#include "zorv/core/fatal.hpp"
#include "zorv/core/recovery/gf256.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/recovery/words.hpp"
#include "zorv/crypto/rng.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

std::vector<Share> split_points(const zorv_crypto::keys::RecoverySecret& secret, std::uint8_t threshold,
                                std::uint8_t total) {
    if (threshold < MIN_THRESHOLD || threshold > total || total > MAX_SHARES) {
        zorv_core::fatal("K/N already validated");
    }
    std::vector<Share> shares;
    shares.reserve(total);
    for (std::uint8_t i = 1; i <= total; ++i)
        shares.push_back(Share{i, threshold, total, {}});

    // One polynomial per secret byte: the byte is the constant term, and the K-1 coefficients above
    // it are uniform random bytes, all drawn at once. A zero coefficient, the leading one included,
    // is as likely as any other value: excluding values would tell a holder of fewer than K shares
    // something about the secret.
    const auto s = secret.bytes();
    const std::size_t per_byte = threshold - 1u;
    zorv_crypto::SecretArray<32 * (MAX_SHARES - 1)> random;
    zorv_crypto::rng::fill(random.mutable_bytes().first(s.size() * per_byte));
    zorv_crypto::SecretArray<MAX_SHARES> coeffs;
    zorv_crypto::SecretArray<MAX_SHARES> points;
    for (std::size_t j = 0; j < s.size(); ++j) {
        coeffs[0] = s[j];
        for (std::size_t c = 1; c < threshold; ++c)
            coeffs[c] = random[j * per_byte + c - 1];
        for (std::uint8_t i = 0; i < total; ++i) {
            const std::uint8_t x = static_cast<std::uint8_t>(i + 1);
            std::uint8_t y = 0;
            for (std::size_t c = threshold; c-- > 0;)
                y = static_cast<std::uint8_t>(gf256::mul(y, x) ^ coeffs[c]);
            points[i] = y;
        }
        for (std::uint8_t i = 0; i < total; ++i)
            shares[i].value.mutable_bytes()[j] = points[i];
        points.wipe();
        coeffs.wipe();
    }
    return shares;
}

RenderedShares split(const zorv_crypto::keys::RecoverySecret& secret, std::uint32_t vault_hint,
                     std::uint8_t threshold, std::uint8_t total) {
    std::vector<Share> shares = split_points(secret, threshold, total);
    std::vector<zorv_crypto::SecretString> texts;
    texts.reserve(shares.size());
    for (const Share& share : shares) {
        const ShareRecord record = ShareRecord::build(share, vault_hint);
        texts.push_back(render_words(record.bytes()));
    }
    return RenderedShares(std::move(texts));
}

std::expected<zorv_crypto::keys::RecoverySecret, ShareCodecError> combine(std::span<const Share> shares) {
    if (shares.empty()) return std::unexpected(ShareCodecError::BadThreshold);
    const std::uint8_t k = shares.front().threshold;
    const std::uint8_t n = shares.front().total;
    if (n > MAX_SHARES || k < MIN_THRESHOLD || k > n) return std::unexpected(ShareCodecError::BadThreshold);
    for (const Share& share : shares) {
        if (share.threshold != k || share.total != n) return std::unexpected(ShareCodecError::BadThreshold);
    }
    if (shares.size() < k) return std::unexpected(ShareCodecError::BadThreshold);
    // With distinct indexes in 1..N there are at most N <= 10 shares past this loop.
    std::array<bool, MAX_SHARES + 1> seen{};
    for (const Share& share : shares) {
        if (share.index < 1 || share.index > n) return std::unexpected(ShareCodecError::BadThreshold);
        if (seen[share.index]) return std::unexpected(ShareCodecError::DuplicateIndex);
        seen[share.index] = true;
    }

    // Lagrange weights at x = 0: w_m = prod_{c != m} x_c / (x_m + x_c). They depend only on the
    // public indexes, so they are computed once rather than per byte.
    const std::size_t count = shares.size();
    std::array<std::uint8_t, MAX_SHARES> weights{};
    for (std::size_t m = 0; m < count; ++m) {
        std::uint8_t num = 1;
        std::uint8_t den = 1;
        for (std::size_t c = 0; c < count; ++c) {
            if (c == m) continue;
            num = gf256::mul(num, shares[c].index);
            den = gf256::mul(den, static_cast<std::uint8_t>(shares[m].index ^ shares[c].index));
        }
        weights[m] = gf256::mul(num, gf256::inv(den));
    }

    zorv_crypto::keys::RecoverySecret secret;
    auto out = secret.mutable_bytes();
    zorv_crypto::SecretArray<MAX_SHARES> points;
    for (std::size_t j = 0; j < out.size(); ++j) {
        for (std::size_t m = 0; m < count; ++m)
            points[m] = shares[m].value.bytes()[j];
        std::uint8_t acc = 0;
        for (std::size_t m = 0; m < count; ++m)
            acc = static_cast<std::uint8_t>(acc ^ gf256::mul(weights[m], points[m]));
        out[j] = acc;
        points.wipe();
    }
    return secret;
}

} // namespace zorv_core::recovery
