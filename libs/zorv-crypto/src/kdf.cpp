#include "zorv/crypto/kdf.hpp"

#include <argon2.h>

#include <limits>

#include "zorv/crypto/secret.hpp"

namespace zorv_crypto::kdf {

namespace {
constexpr std::uint32_t MAX_LANES = 0xFFFFFF;
constexpr std::uint32_t MIN_MEMORY_KIB_PER_LANE = 8;
} // namespace

std::expected<keys::Kek, KdfError> derive_kek(std::span<const std::uint8_t> secret,
                                              std::span<const std::uint8_t, SALT_BYTES> salt,
                                              const KdfParams& params) noexcept {
    if (params.lanes < 1 || params.lanes > MAX_LANES || params.passes < 1 ||
        params.memory_kib < MIN_MEMORY_KIB_PER_LANE ||
        std::uint64_t{params.memory_kib} < std::uint64_t{MIN_MEMORY_KIB_PER_LANE} * params.lanes) {
        return std::unexpected(KdfError::Derivation);
    }
    if (secret.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(KdfError::Derivation);
    }

    // Argon2 takes non-const pointers but only reads the password and salt (no clear-password flag).
    keys::Kek kek;
    argon2_context ctx{};
    ctx.out = kek.mutable_bytes().data();
    ctx.outlen = static_cast<std::uint32_t>(keys::KEY_BYTES);
    ctx.pwd = const_cast<std::uint8_t*>(secret.data());
    ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(SALT_BYTES);
    ctx.t_cost = params.passes;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.lanes;
    // One thread: the lanes are filled one after another on the calling thread.
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int derived = argon2_ctx(&ctx, Argon2_id);
    // Argon2's frames held the key and the blocks it came from.
    wipe_stack_below();
    if (derived != ARGON2_OK) {
        return std::unexpected(KdfError::Derivation); // `kek` wipes whatever was written
    }
    return kek;
}

} // namespace zorv_crypto::kdf
