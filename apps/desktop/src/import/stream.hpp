#pragma once
// The ciphers of KeePass databases: the rounds of AES-KDF, the payload cipher (AES-256-CBC with the
// PKCS#7 check, or ChaCha20) and our own ChaCha20 (RFC 8439) and Salsa20/20 keystreams for the payload
// and the protected values of the inner document.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "import/stream_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import {
struct ParseControl;
}

namespace zorv_app::import::stream {

using Uuid = std::array<std::uint8_t, 16>;

// True when `id` is `uuid` in RFC 4122 byte order, or the same with its first three groups
// byte-reversed (the order some writers use).
[[nodiscard]] bool uuid_matches(std::span<const std::uint8_t> id, const Uuid& uuid) noexcept;

inline constexpr Uuid CIPHER_AES256 = {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
                                       0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
inline constexpr Uuid CIPHER_CHACHA20 = {0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
                                         0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};

// A keystream consumed from the front, generated one 64-byte block at a time as it is used, so
// there is no bound on how much of it a document may need.
class KeyStream {
public:
    virtual ~KeyStream();
    // XORs `bytes` with the next bytes of the keystream, consuming them.
    void apply(std::span<std::uint8_t> bytes) noexcept;

protected:
    KeyStream() = default;
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;
    virtual void next_block(std::array<std::uint8_t, 64>& out) noexcept = 0;
    std::array<std::uint32_t, 16> state_{};

private:
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 64;
};

// ChaCha20 (RFC 8439): 32-byte key, 12-byte nonce, 32-bit block counter.
class ChaCha20 final : public KeyStream {
public:
    ChaCha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
             std::uint32_t counter = 0) noexcept;
    ~ChaCha20() override;

private:
    void next_block(std::array<std::uint8_t, 64>& out) noexcept override;
};

// Salsa20 with 20 rounds: 32-byte key, 8-byte nonce, 64-bit block counter from 0.
class Salsa20 final : public KeyStream {
public:
    Salsa20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 8> nonce) noexcept;
    ~Salsa20() override;

private:
    void next_block(std::array<std::uint8_t, 64>& out) noexcept override;
};

// Who runs the rounds of AES-KDF: the processor's AES instructions when it has them (else OpenSSL),
// or OpenSSL in any case. Both give the same bytes.
enum class AesEngine : std::uint8_t { Fastest, Library };

// Whether this processor has AES instructions that `AesEngine::Fastest` uses.
[[nodiscard]] bool has_aes_instructions() noexcept;

// AES-KDF's rounds in place: each 16-byte half of `block` encrypted `rounds` times with AES-256 under
// `key`. Every round waits for the one before, so the instructions' latency sets the pace: the two
// halves are interleaved on the instructions, and the library is called once per round over both.
// False only when the library fails (the block is then undefined).
[[nodiscard]] bool aes_kdf_rounds(std::span<std::uint8_t, 32> block, std::span<const std::uint8_t, 32> key,
                                  std::uint64_t rounds, AesEngine engine = AesEngine::Fastest) noexcept;

// The bytes XORed with the ChaCha20 keystream from block counter 0.
[[nodiscard]] zorv_crypto::SecretBytes chacha20(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> bytes);

// Decrypts a KeePass payload. AES-256: CBC under a 16-byte IV with the PKCS#7 padding checked and
// removed. ChaCha20: the first 12 bytes of the IV are the nonce. Given the reader's control, it asks
// whether to stop by the `STOP_BULK_BYTES` decrypted, and fails as `Stopped` when told to.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, StreamError>
decrypt_payload(std::span<const std::uint8_t> cipher_id, std::span<const std::uint8_t, 32> key,
                std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext,
                const ParseControl* control = nullptr);

// The first `n` bytes of the payload (fewer when it is shorter), decrypted without any padding check:
// enough to test a key on the start of a payload before decrypting it all.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, StreamError>
decrypt_head(std::span<const std::uint8_t> cipher_id, std::span<const std::uint8_t, 32> key,
             std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext, std::size_t n);

} // namespace zorv_app::import::stream
