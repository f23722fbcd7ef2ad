#pragma once
// Named inner vaults: their names and ids, the wrap of an inner vault's key under the key of the
// region that holds the outer payload, and the seal of an inner payload under its own key. Both
// seals bind their purpose and the vault id; the inner seal also binds the vault file's header, so an
// inner vault opens only inside the file it was sealed for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/format/header.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::vaults {

inline constexpr std::size_t ID_BYTES = 16;
inline constexpr std::size_t ID_HEX_CHARS = 2 * ID_BYTES;
// nonce, key, tag
inline constexpr std::size_t WRAPPED_DEK_BYTES =
    zorv_crypto::aead::NONCE_BYTES + zorv_crypto::keys::KEY_BYTES + zorv_crypto::aead::TAG_BYTES;
// nonce, tag
inline constexpr std::size_t INNER_OVERHEAD = zorv_crypto::aead::NONCE_BYTES + zorv_crypto::aead::TAG_BYTES;
// Stored in vault files: the derivations above must keep these numbers.
static_assert(WRAPPED_DEK_BYTES == 72 && INNER_OVERHEAD == 40);
inline constexpr std::size_t MAX_NAME_BYTES = 64;
inline constexpr std::string_view DEFAULT_NAME = "default";

using VaultId = std::array<std::uint8_t, ID_BYTES>;
using format::HeaderView;

// 1 to 64 ASCII bytes, folded to lower case; first a-z or 0-9, then a-z, 0-9 or '-'.
[[nodiscard]] std::expected<std::string, ResolveError> normalize_vault_name(std::string_view name);

// 32 lower-case hexadecimal digits, most significant half of each byte first.
[[nodiscard]] std::string vault_id_hex(std::span<const std::uint8_t, ID_BYTES> id);

// The id of a text of exactly 32 hexadecimal digits, either case; nothing for any other text.
[[nodiscard]] std::optional<VaultId> parse_vault_id(std::string_view text);

// 16 bytes from the random source.
[[nodiscard]] VaultId random_vault_id();

// The inner key sealed under the region key: nonce || ciphertext || tag, 72 bytes.
[[nodiscard]] std::vector<std::uint8_t> wrap_dek(const zorv_crypto::keys::Dek& region_key,
                                                 std::span<const std::uint8_t, ID_BYTES> id,
                                                 const zorv_crypto::keys::Dek& inner);

// The inner key, or nothing when `wrapped` is not 72 bytes or does not open for this key and id.
[[nodiscard]] std::optional<zorv_crypto::keys::Dek> unwrap_dek(const zorv_crypto::keys::Dek& region_key,
                                                               std::span<const std::uint8_t, ID_BYTES> id,
                                                               std::span<const std::uint8_t> wrapped);

// The encoded inner payload sealed under the inner key: nonce || ciphertext || tag (payload + 40 bytes).
[[nodiscard]] std::vector<std::uint8_t> seal_inner(const zorv_crypto::keys::Dek& inner,
                                                   std::span<const std::uint8_t, ID_BYTES> id,
                                                   HeaderView header, std::span<const std::uint8_t> encoded);

// The encoded inner payload, or nothing when the bytes are too short or do not open.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> open_inner(const zorv_crypto::keys::Dek& inner,
                                                                 std::span<const std::uint8_t, ID_BYTES> id,
                                                                 HeaderView header,
                                                                 std::span<const std::uint8_t> sealed);

// The names of all entries in list order, or the single name "default" when there are none.
[[nodiscard]] std::vector<std::string> names_in_use(const payload::VaultPayload& outer);

// The entry that stands for the outer payload: a random id, "default", listed, no key, no contents.
[[nodiscard]] payload::VaultEntry default_entry();

// Adds the default entry to a payload without entries, and raises schema_version to at least 2.
void promote_default(payload::VaultPayload& outer);

} // namespace zorv_core::vaults
