#include "zorv/crypto/aead.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

#include "zorv/crypto/secret.hpp"

// XChaCha20-Poly1305 put together from libsodium's building blocks, so that the tag check is ours:
// libsodium's combined decrypt compares tags internally and we must make every byte comparison
// through the constant-time helpers and zero the output on any failure.
namespace zorv_crypto::aead {

namespace {

// libsodium picks its fastest ChaCha20/Poly1305 code in sodium_init; the reference code also works
// without it, so the result is deliberately ignored beyond being computed once.
void init_once() noexcept {
    static const int initialised = sodium_init();
    static_cast<void>(initialised);
}

// Keys and states that exist only for the length of one seal or open; wiped on every path.
struct Working {
    SecretArray<KEY_BYTES> key;
    SecretArray<crypto_core_hchacha20_OUTPUTBYTES> subkey;
    std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce12{};
    SecretArray<64> block0;
    crypto_onetimeauth_poly1305_state mac{};

    Working(std::span<const std::uint8_t, KEY_BYTES> k,
            std::span<const std::uint8_t, NONCE_BYTES> nonce) noexcept
        : key(k) {
        // HChaCha20 over the first 16 nonce bytes gives the subkey; the last 8 bytes become the
        // ChaCha20 nonce behind four zero bytes.
        const int rc = crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
        static_cast<void>(rc); // cannot fail: fixed-size inputs
        std::memcpy(nonce12.data() + 4, nonce.data() + 16, 8);
        crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce12.data(), subkey.data());
    }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;
    ~Working() { secure_wipe(&mac, sizeof mac); }

    // dst = src XOR keystream from block 1 on; dst and src are the same buffer or do not overlap.
    void xor_stream(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) noexcept {
        if (len != 0) {
            crypto_stream_chacha20_ietf_xor_ic(dst, src, len, nonce12.data(), 1, subkey.data());
        }
    }

    // Poly1305 over ad || pad16 || ciphertext || pad16 || le64(|ad|) || le64(|ciphertext|).
    std::array<std::uint8_t, TAG_BYTES> tag(std::span<const std::uint8_t> ad,
                                            std::span<const std::uint8_t> ciphertext) noexcept {
        static constexpr std::uint8_t ZERO_PAD[16] = {};
        crypto_onetimeauth_poly1305_init(&mac, block0.data());
        crypto_onetimeauth_poly1305_update(&mac, ad.data(), ad.size());
        crypto_onetimeauth_poly1305_update(&mac, ZERO_PAD, (16 - ad.size() % 16) % 16);
        crypto_onetimeauth_poly1305_update(&mac, ciphertext.data(), ciphertext.size());
        crypto_onetimeauth_poly1305_update(&mac, ZERO_PAD, (16 - ciphertext.size() % 16) % 16);
        std::uint8_t lengths[16];
        const std::uint64_t ad_len = ad.size();
        const std::uint64_t ct_len = ciphertext.size();
        for (int i = 0; i < 8; ++i) {
            lengths[i] = static_cast<std::uint8_t>(ad_len >> (8 * i));
            lengths[8 + i] = static_cast<std::uint8_t>(ct_len >> (8 * i));
        }
        crypto_onetimeauth_poly1305_update(&mac, lengths, sizeof lengths);
        std::array<std::uint8_t, TAG_BYTES> out{};
        crypto_onetimeauth_poly1305_final(&mac, out.data());
        return out;
    }
};

void zero_fill(std::span<std::uint8_t> out) noexcept {
    if (!out.empty()) std::memset(out.data(), 0, out.size());
}

bool disjoint(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len) noexcept {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    return pa + a_len <= pb || pb + b_len <= pa;
}

bool seal_here(std::span<const std::uint8_t, KEY_BYTES> key, std::span<const std::uint8_t, NONCE_BYTES> nonce,
               std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
               std::span<std::uint8_t> out) noexcept {
    if (out.size() != plaintext.size() + TAG_BYTES) {
        return false;
    }
    if (plaintext.size() >= MAX_PLAINTEXT_BYTES) {
        zero_fill(out);
        return false;
    }
    init_once();
    Working w(key, nonce);
    const std::size_t n = plaintext.size();
    if (disjoint(plaintext.data(), n, out.data(), out.size())) {
        w.xor_stream(out.data(), plaintext.data(), n);
    } else {
        // The caller seals in place (or with overlapping buffers): bring the plaintext to the
        // front of `out` first, then encrypt it there.
        if (n != 0 && out.data() != plaintext.data()) std::memmove(out.data(), plaintext.data(), n);
        w.xor_stream(out.data(), out.data(), n);
    }
    const auto t = w.tag(ad, out.first(n));
    std::memcpy(out.data() + n, t.data(), TAG_BYTES);
    return true;
}

ct::Choice open_here(std::span<const std::uint8_t, KEY_BYTES> key,
                     std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) noexcept {
    if (sealed.size() < TAG_BYTES || sealed.size() - TAG_BYTES != out.size()) {
        zero_fill(out);
        return ct::make(0);
    }
    init_once();
    Working w(key, nonce);
    const std::size_t n = out.size();
    // The stored tag is copied first: `out` may overlap `sealed` when a caller opens in place.
    std::array<std::uint8_t, TAG_BYTES> stored{};
    std::memcpy(stored.data(), sealed.data() + n, TAG_BYTES);
    // With separate buffers the ciphertext is authenticated where it lies and decrypted straight
    // into `out`; overlapping buffers get the ciphertext moved into `out` first.
    const bool separate = disjoint(sealed.data(), sealed.size(), out.data(), n);
    if (!separate && n != 0 && out.data() != sealed.data()) std::memmove(out.data(), sealed.data(), n);
    const std::uint8_t* ciphertext = separate ? sealed.data() : out.data();
    const auto expected = w.tag(ad, std::span<const std::uint8_t>(ciphertext, n));
    const ct::Choice ok = ct::bytes_eq(expected, stored);
    // The outcome is returned to the caller anyway, so branching on it here tells nothing new.
    if (ct::declassify(ok)) {
        w.xor_stream(out.data(), ciphertext, n);
    } else {
        zero_fill(out);
    }
    return ct::make(ok.value);
}

ct::Choice verify_here(std::span<const std::uint8_t, KEY_BYTES> key,
                       std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                       std::span<const std::uint8_t> sealed) noexcept {
    if (sealed.size() < TAG_BYTES) return ct::make(0);
    init_once();
    Working w(key, nonce);
    const std::size_t n = sealed.size() - TAG_BYTES;
    const auto expected = w.tag(ad, sealed.first(n));
    return ct::bytes_eq(expected, sealed.subspan(n));
}

} // namespace

// Each step runs in a frame of its own (whose `Working` wipes itself); what the stream and MAC code
// below it left on the stack goes once the step has returned.

bool seal(std::span<const std::uint8_t, KEY_BYTES> key, std::span<const std::uint8_t, NONCE_BYTES> nonce,
          std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
          std::span<std::uint8_t> out) noexcept {
    const bool done = seal_here(key, nonce, ad, plaintext, out);
    wipe_stack_below();
    return done;
}

ct::Choice open_into(std::span<const std::uint8_t, KEY_BYTES> key,
                     std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) noexcept {
    const ct::Choice opened = open_here(key, nonce, ad, sealed, out);
    wipe_stack_below();
    return opened;
}

ct::Choice verify(std::span<const std::uint8_t, KEY_BYTES> key,
                  std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                  std::span<const std::uint8_t> sealed) noexcept {
    const ct::Choice verified = verify_here(key, nonce, ad, sealed);
    wipe_stack_below();
    return verified;
}

} // namespace zorv_crypto::aead
