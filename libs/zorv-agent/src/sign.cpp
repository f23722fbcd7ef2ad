#include "zorv/agent/sign.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "wire.hpp"
#include "zorv/core/base64.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_agent::sign {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::size_t kPublicKeyOffset = 4 + 11 + 4;

static_assert(crypto_sign_SEEDBYTES == kSeedBytes && crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes &&
              crypto_sign_BYTES == kSignatureBytes);

[[nodiscard]] bool is_public_blob(std::span<const std::uint8_t> blob) noexcept {
    return blob.size() == kPublicBlobBytes && wire::read_u32(blob.data()) == kKeyType.size() &&
           std::memcmp(blob.data() + 4, kKeyType.data(), kKeyType.size()) == 0 &&
           wire::read_u32(blob.data() + 4 + kKeyType.size()) == kPublicKeyBytes;
}

// Signs with the libsodium secret key (seed followed by public key), which is wiped on every path.
void signature_blob(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> public_key,
                    std::span<const std::uint8_t> data, SignatureBlob& out) {
    zorv_crypto::SecretArray<crypto_sign_SECRETKEYBYTES> sk;
    std::memcpy(sk.data(), seed.data(), kSeedBytes);
    std::memcpy(sk.data() + kSeedBytes, public_key.data(), kPublicKeyBytes);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    const int rc = crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
    sk.wipe(); // before a failure ends the process, which runs no destructor
    // Ed25519 signing cannot fail once the key is in place; a failure is a broken library.
    if (rc != 0) std::abort();

    std::uint8_t* p = out.data();
    wire::write_u32(p, static_cast<std::uint32_t>(kKeyType.size()));
    std::memcpy(p + 4, kKeyType.data(), kKeyType.size());
    wire::write_u32(p + 4 + kKeyType.size(), static_cast<std::uint32_t>(sig.size()));
    std::memcpy(p + 8 + kKeyType.size(), sig.data(), sig.size());
    static_assert(8 + kKeyType.size() + crypto_sign_BYTES == kSignatureBlobBytes);
}

std::vector<std::uint8_t> signature_vector(std::span<const std::uint8_t> seed,
                                           std::span<const std::uint8_t> public_key,
                                           std::span<const std::uint8_t> data) {
    SignatureBlob blob{};
    signature_blob(seed, public_key, data, blob);
    return {blob.begin(), blob.end()};
}

// The public key of a 32-byte seed; the expanded secret key is wiped.
std::array<std::uint8_t, kPublicKeyBytes> derive_public(std::span<const std::uint8_t> seed) {
    std::array<std::uint8_t, kPublicKeyBytes> pk{};
    zorv_crypto::SecretArray<crypto_sign_SECRETKEYBYTES> sk;
    const int rc = crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    sk.wipe(); // before a failure ends the process, which runs no destructor
    if (rc != 0) std::abort();
    return pk;
}

std::vector<std::uint8_t> blob_of(std::span<const std::uint8_t> public_key) {
    std::vector<std::uint8_t> blob;
    blob.reserve(kPublicBlobBytes);
    wire::put_string(blob, kKeyType);
    wire::put_string(blob, public_key);
    return blob;
}

} // namespace

std::optional<std::vector<std::uint8_t>> ed25519(std::span<const std::uint8_t> seed,
                                                 std::span<const std::uint8_t> data) {
    if (seed.size() != kSeedBytes) return std::nullopt;
    const auto pk = derive_public(seed);
    return signature_vector(seed, pk, data);
}

std::optional<std::vector<std::uint8_t>> ed25519_checked_pair(std::span<const std::uint8_t> seed,
                                                              std::span<const std::uint8_t> public_blob,
                                                              std::span<const std::uint8_t> data) {
    SignatureBlob blob{};
    if (!ed25519_checked_pair_into(seed, public_blob, data, blob)) return std::nullopt;
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

bool ed25519_checked_pair_into(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> public_blob,
                               std::span<const std::uint8_t> data, SignatureBlob& out) {
    if (seed.size() != kSeedBytes || !is_public_blob(public_blob)) return false;
    // The key hashed into the signature must be the seed's own: two signatures of one seed under two
    // different public keys give its secret scalar away. No caller's earlier check is relied on.
    const auto derived = derive_public(seed);
    if (sodium_memcmp(derived.data(), public_blob.data() + kPublicKeyOffset, kPublicKeyBytes) != 0) return false;
    signature_blob(seed, derived, data, out);
    return true;
}

std::optional<std::vector<std::uint8_t>> public_blob_of(std::span<const std::uint8_t> seed) {
    if (seed.size() != kSeedBytes) return std::nullopt;
    const auto pk = derive_public(seed);
    return blob_of(pk);
}

std::optional<std::string> public_line(std::span<const std::uint8_t> seed, std::string_view comment) {
    const auto blob = public_blob_of(seed);
    if (!blob) return std::nullopt;
    std::string line = "ssh-ed25519 ";
    line += zorv_core::base64::encode(*blob, zorv_core::base64::Alphabet::Standard, true);
    if (!comment.empty()) {
        line += ' ';
        line += comment;
    }
    return line;
}

} // namespace zorv_agent::sign
