#include "import/stream.hpp"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

#include "import/parse.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZORV_AES_INSTRUCTIONS 1
#endif

namespace zorv_app::import::stream {

namespace {

std::uint32_t load32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

constexpr std::uint32_t rotl(std::uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

// "expand 32-byte k"
constexpr std::array<std::uint32_t, 4> SIGMA = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

void chacha_quarter(std::array<std::uint32_t, 16>& x, std::size_t a, std::size_t b, std::size_t c,
                    std::size_t d) noexcept {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

void salsa_quarter(std::array<std::uint32_t, 16>& x, std::size_t a, std::size_t b, std::size_t c,
                   std::size_t d) noexcept {
    x[b] ^= rotl(x[a] + x[d], 7);
    x[c] ^= rotl(x[b] + x[a], 9);
    x[d] ^= rotl(x[c] + x[b], 13);
    x[a] ^= rotl(x[d] + x[c], 18);
}

void serialise(const std::array<std::uint32_t, 16>& x, const std::array<std::uint32_t, 16>& in,
               std::array<std::uint8_t, 64>& out) noexcept {
    for (std::size_t i = 0; i < 16; ++i) store32(out.data() + 4 * i, x[i] + in[i]);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

// CBC decryption of whole blocks, padding left in place, by pieces of `STOP_BULK_BYTES` (whole blocks:
// the chain goes on from one to the next) with the control asked before each.
std::expected<zorv_crypto::SecretBytes, StreamError> aes_cbc_raw(std::span<const std::uint8_t, 32> key,
                                                                 std::span<const std::uint8_t> iv,
                                                                 std::span<const std::uint8_t> ciphertext,
                                                                 const ParseControl* control = nullptr) {
    if (iv.size() != 16) return std::unexpected(StreamError::BadIv);
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::unexpected(StreamError::BadLength);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return std::unexpected(StreamError::BadLength);
    }
    zorv_crypto::SecretBytes out(ciphertext.size());
    for (std::size_t at = 0; at < ciphertext.size(); at += STOP_BULK_BYTES) {
        if (stop_asked(control)) return std::unexpected(StreamError::Stopped);
        const std::size_t n = std::min(STOP_BULK_BYTES, ciphertext.size() - at);
        int len = 0;
        if (EVP_DecryptUpdate(ctx.get(), out.data() + at, &len, ciphertext.data() + at, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(len) != n) {
            return std::unexpected(StreamError::BadLength);
        }
    }
    return out;
}

std::expected<zorv_crypto::SecretBytes, StreamError> aes_cbc(std::span<const std::uint8_t, 32> key,
                                                             std::span<const std::uint8_t> iv,
                                                             std::span<const std::uint8_t> ciphertext,
                                                             const ParseControl* control) {
    auto plain = aes_cbc_raw(key, iv, ciphertext, control);
    if (!plain) return plain;
    auto& out = *plain;
    const std::uint8_t p = out.back();
    if (p < 1 || p > 16 || p > out.size()) return std::unexpected(StreamError::BadPadding);
    for (std::size_t i = out.size() - p; i < out.size(); ++i) {
        if (out[i] != p) return std::unexpected(StreamError::BadPadding);
    }
    out.resize(out.size() - p);
    return plain;
}

// One call of the library per round, over both halves at once.
bool aes_kdf_rounds_library(std::span<std::uint8_t, 32> block, std::span<const std::uint8_t, 32> key,
                            std::uint64_t rounds) noexcept {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return false;
    }
    for (std::uint64_t i = 0; i < rounds; ++i) {
        int len = 0;
        if (EVP_EncryptUpdate(ctx.get(), block.data(), &len, block.data(), 32) != 1 || len != 32) return false;
    }
    return true;
}

#ifdef ZORV_AES_INSTRUCTIONS

// One step of the AES-256 key schedule (FIPS 197, 5.2) on the instructions: the next round key from
// the two before it. `assist` is the keygen-assist of the key before, broadcast from its word 3
// (RotWord, SubWord and the round constant) or word 2 (SubWord alone, every other step).
__attribute__((target("aes,sse2"))) __m128i next_round_key(__m128i two_before, __m128i assist) noexcept {
    __m128i shifted = _mm_slli_si128(two_before, 4);
    two_before = _mm_xor_si128(two_before, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    two_before = _mm_xor_si128(two_before, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    two_before = _mm_xor_si128(two_before, shifted);
    return _mm_xor_si128(two_before, assist);
}

template <int RCON>
__attribute__((target("aes,sse2"))) void expand_pair(__m128i* k, std::size_t i) noexcept {
    k[i] = next_round_key(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], RCON), 0xff));
    if (i + 1 < 15)
        k[i + 1] = next_round_key(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa));
}

__attribute__((target("aes,sse2"))) void aes_kdf_rounds_instructions(std::span<std::uint8_t, 32> block,
                                                                     std::span<const std::uint8_t, 32> key,
                                                                     std::uint64_t rounds) noexcept {
    // The round keys come from the seed, which the file holds in the clear.
    __m128i k[15];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + 16));
    expand_pair<0x01>(k, 2);
    expand_pair<0x02>(k, 4);
    expand_pair<0x04>(k, 6);
    expand_pair<0x08>(k, 8);
    expand_pair<0x10>(k, 10);
    expand_pair<0x20>(k, 12);
    expand_pair<0x40>(k, 14);
    // Round i+1 begins by adding the first round key to what round i's last instruction gives: that
    // addition is folded into the last round key, so each round is fourteen dependent instructions,
    // and the halves carry the first key added between rounds (taken off again at the end).
    const __m128i last = _mm_xor_si128(k[14], k[0]);
    __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data())), k[0]);
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + 16)), k[0]);
    for (std::uint64_t i = 0; i < rounds; ++i) {
        for (std::size_t r = 1; r < 14; ++r) {
            a = _mm_aesenc_si128(a, k[r]);
            b = _mm_aesenc_si128(b, k[r]);
        }
        a = _mm_aesenclast_si128(a, last);
        b = _mm_aesenclast_si128(b, last);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block.data()), _mm_xor_si128(a, k[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block.data() + 16), _mm_xor_si128(b, k[0]));
    a = b = _mm_setzero_si128();
    zorv_crypto::secure_wipe(k, sizeof k);
}

#endif

} // namespace

bool has_aes_instructions() noexcept {
#ifdef ZORV_AES_INSTRUCTIONS
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool aes_kdf_rounds(std::span<std::uint8_t, 32> block, std::span<const std::uint8_t, 32> key, std::uint64_t rounds,
                    AesEngine engine) noexcept {
#ifdef ZORV_AES_INSTRUCTIONS
    if (engine == AesEngine::Fastest && has_aes_instructions()) {
        aes_kdf_rounds_instructions(block, key, rounds);
        return true;
    }
#endif
    static_cast<void>(engine);
    return aes_kdf_rounds_library(block, key, rounds);
}

bool uuid_matches(std::span<const std::uint8_t> id, const Uuid& uuid) noexcept {
    if (id.size() != uuid.size()) return false;
    if (std::equal(id.begin(), id.end(), uuid.begin())) return true;
    Uuid swapped = uuid;
    std::reverse(swapped.begin(), swapped.begin() + 4);
    std::reverse(swapped.begin() + 4, swapped.begin() + 6);
    std::reverse(swapped.begin() + 6, swapped.begin() + 8);
    return std::equal(id.begin(), id.end(), swapped.begin());
}

KeyStream::~KeyStream() {
    zorv_crypto::secure_wipe(state_.data(), sizeof(state_));
    zorv_crypto::secure_wipe(block_.data(), block_.size());
}

void KeyStream::apply(std::span<std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (used_ == block_.size()) {
            next_block(block_);
            used_ = 0;
        }
        const std::size_t n = std::min(bytes.size() - i, block_.size() - used_);
        for (std::size_t k = 0; k < n; ++k) bytes[i + k] ^= block_[used_ + k];
        i += n;
        used_ += n;
    }
}

ChaCha20::ChaCha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                   std::uint32_t counter) noexcept {
    std::copy(SIGMA.begin(), SIGMA.end(), state_.begin());
    for (std::size_t i = 0; i < 8; ++i) state_[4 + i] = load32(key.data() + 4 * i);
    state_[12] = counter;
    for (std::size_t i = 0; i < 3; ++i) state_[13 + i] = load32(nonce.data() + 4 * i);
}

ChaCha20::~ChaCha20() = default;

void ChaCha20::next_block(std::array<std::uint8_t, 64>& out) noexcept {
    auto x = state_;
    for (int i = 0; i < 10; ++i) {
        chacha_quarter(x, 0, 4, 8, 12);
        chacha_quarter(x, 1, 5, 9, 13);
        chacha_quarter(x, 2, 6, 10, 14);
        chacha_quarter(x, 3, 7, 11, 15);
        chacha_quarter(x, 0, 5, 10, 15);
        chacha_quarter(x, 1, 6, 11, 12);
        chacha_quarter(x, 2, 7, 8, 13);
        chacha_quarter(x, 3, 4, 9, 14);
    }
    serialise(x, state_, out);
    zorv_crypto::secure_wipe(x.data(), sizeof(x));
    ++state_[12];
}

Salsa20::Salsa20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 8> nonce) noexcept {
    state_[0] = SIGMA[0];
    state_[5] = SIGMA[1];
    state_[10] = SIGMA[2];
    state_[15] = SIGMA[3];
    for (std::size_t i = 0; i < 4; ++i) {
        state_[1 + i] = load32(key.data() + 4 * i);
        state_[11 + i] = load32(key.data() + 16 + 4 * i);
    }
    state_[6] = load32(nonce.data());
    state_[7] = load32(nonce.data() + 4);
    state_[8] = 0;
    state_[9] = 0;
}

Salsa20::~Salsa20() = default;

void Salsa20::next_block(std::array<std::uint8_t, 64>& out) noexcept {
    auto x = state_;
    for (int i = 0; i < 10; ++i) {
        salsa_quarter(x, 0, 4, 8, 12);
        salsa_quarter(x, 5, 9, 13, 1);
        salsa_quarter(x, 10, 14, 2, 6);
        salsa_quarter(x, 15, 3, 7, 11);
        salsa_quarter(x, 0, 1, 2, 3);
        salsa_quarter(x, 5, 6, 7, 4);
        salsa_quarter(x, 10, 11, 8, 9);
        salsa_quarter(x, 15, 12, 13, 14);
    }
    serialise(x, state_, out);
    zorv_crypto::secure_wipe(x.data(), sizeof(x));
    if (++state_[8] == 0) ++state_[9];
}

namespace {

// ChaCha20 over a copy of `bytes`, the control asked before each `STOP_BULK_BYTES`.
std::expected<zorv_crypto::SecretBytes, StreamError> chacha20_stoppable(std::span<const std::uint8_t, 32> key,
                                                                        std::span<const std::uint8_t, 12> nonce,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        const ParseControl* control) {
    zorv_crypto::SecretBytes out(bytes.begin(), bytes.end());
    ChaCha20 cipher(key, nonce);
    for (std::size_t at = 0; at < out.size(); at += STOP_BULK_BYTES) {
        if (stop_asked(control)) return std::unexpected(StreamError::Stopped);
        cipher.apply(std::span(out).subspan(at, std::min(STOP_BULK_BYTES, out.size() - at)));
    }
    return out;
}

} // namespace

zorv_crypto::SecretBytes chacha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                                  std::span<const std::uint8_t> bytes) {
    return std::move(*chacha20_stoppable(key, nonce, bytes, nullptr));
}

std::expected<zorv_crypto::SecretBytes, StreamError> decrypt_payload(std::span<const std::uint8_t> cipher_id,
                                                                     std::span<const std::uint8_t, 32> key,
                                                                     std::span<const std::uint8_t> iv,
                                                                     std::span<const std::uint8_t> ciphertext,
                                                                     const ParseControl* control) {
    if (uuid_matches(cipher_id, CIPHER_AES256)) return aes_cbc(key, iv, ciphertext, control);
    if (uuid_matches(cipher_id, CIPHER_CHACHA20)) {
        if (iv.size() < 12) return std::unexpected(StreamError::BadIv);
        return chacha20_stoppable(key, iv.first<12>(), ciphertext, control);
    }
    return std::unexpected(StreamError::UnknownCipher);
}

std::expected<zorv_crypto::SecretBytes, StreamError> decrypt_head(std::span<const std::uint8_t> cipher_id,
                                                                  std::span<const std::uint8_t, 32> key,
                                                                  std::span<const std::uint8_t> iv,
                                                                  std::span<const std::uint8_t> ciphertext,
                                                                  std::size_t n) {
    if (uuid_matches(cipher_id, CIPHER_AES256)) {
        if (ciphertext.size() % 16 != 0) return std::unexpected(StreamError::BadLength);
        const std::size_t whole = std::min(ciphertext.size(), (n + 15) / 16 * 16);
        auto head = aes_cbc_raw(key, iv, ciphertext.first(whole));
        if (head) head->resize(std::min(head->size(), n));
        return head;
    }
    if (uuid_matches(cipher_id, CIPHER_CHACHA20)) {
        if (iv.size() < 12) return std::unexpected(StreamError::BadIv);
        return chacha20(key, iv.first<12>(), ciphertext.first(std::min(n, ciphertext.size())));
    }
    return std::unexpected(StreamError::UnknownCipher);
}

} // namespace zorv_app::import::stream
