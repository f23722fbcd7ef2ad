#pragma once
// KeePass databases (KDBX 3.1 and 4.x): the outer header, the composite key, the key derivation, the
// integrity checks, the payload cipher, the block streams, the inner header and the document with its
// protected values decrypted. The layers mirror the file format, and every failure names its reason.
//
// A wrong password or key file is told apart from a damaged file only by `KdbxError::Key`; the import
// command answers "import_failed" for all of them alike.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/keepass_error.hpp"
#include "import/parse.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::keepass {

// The file's outer header. The spans point into the file bytes, which must outlive the header.
struct KdbxHeader {
    std::uint16_t major = 0;
    std::optional<std::span<const std::uint8_t>> cipher_id; // absent: AES-256
    std::uint32_t compression = 0;
    std::optional<std::span<const std::uint8_t>> master_seed;
    std::optional<std::span<const std::uint8_t>> transform_seed;
    std::uint64_t transform_rounds = 0;
    std::span<const std::uint8_t> iv;
    std::optional<std::span<const std::uint8_t>> stream_key;
    std::optional<std::span<const std::uint8_t>> stream_start;
    std::uint32_t inner_stream_id = 2;
    std::optional<std::span<const std::uint8_t>> kdf_params;
    std::size_t header_end = 0; // offset just after the end-of-header field
};

// A KDF parameter dictionary: names to value bytes, a later entry replacing an earlier one.
using VariantDictionary = std::map<std::string, std::vector<std::uint8_t>>;

// The most key-derivation work a database may ask for. KeePass tools tune the cost to a time they
// offer the user: the command-line tool at most 5 s, which on this kind of machine comes to some 330
// million AES-KDF rounds, or 64 MiB Argon2 with a pass count to match. The caps leave room for a
// database made on a machine a few times faster, and no more: a hostile file asking for 1 GiB and
// 100 passes (two minutes here) is refused before any derivation.
inline constexpr std::uint64_t MAX_AES_KDF_ROUNDS = 1'000'000'000;
inline constexpr std::uint64_t MAX_ARGON2_MEMORY_KIB = 1'048'576; // 1 GiB
inline constexpr std::uint64_t MAX_ARGON2_PASSES = 100;
inline constexpr std::uint64_t MAX_ARGON2_LANES = 256;
// Memory times passes: 16 GiB-passes (1 GiB for 16 passes, 64 MiB for the full 100).
inline constexpr std::uint64_t MAX_ARGON2_WORK_KIB_PASSES = 16ull * 1'048'576;

// The Argon2 cost a parameter dictionary asks for, with the readers' defaults (2 lanes, 64 KiB, 2
// passes); a cost beyond the caps is `TooCostly`, one Argon2 cannot run is `Parameters`.
struct Argon2Cost {
    std::uint64_t lanes = 2;
    std::uint64_t memory_kib = 64;
    std::uint64_t passes = 2;
};
[[nodiscard]] std::expected<Argon2Cost, KdbxError> argon2_cost(const VariantDictionary& params);

[[nodiscard]] std::expected<KdbxHeader, KdbxError> read_header(std::span<const std::uint8_t> file);
[[nodiscard]] std::expected<VariantDictionary, KdbxError> read_dictionary(std::span<const std::uint8_t> bytes);
// The value as a number: 8 bytes or more give 64 bits, 4 to 7 bytes 32 bits, anything shorter none.
[[nodiscard]] std::optional<std::uint64_t> dict_u64(const VariantDictionary& d, std::string_view name);
[[nodiscard]] const std::vector<std::uint8_t>* dict_entry(const VariantDictionary& d, std::string_view name);

// The 32-byte key a key file contributes (its <Data>, 64 hex digits, 32 raw bytes or its SHA-256).
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError> key_file_key(std::span<const std::uint8_t> file);
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError> key_file_key(const KeyFile& file);

// SHA-256(SHA-256(password) [|| key-file key]).
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError>
composite_key(std::string_view password, const std::optional<KeyFile>& key_file);

// The composite keys to try, in order: the one above; with an empty password, then the key file's key
// alone (a database protected by the key file only); and for a key file read as hexadecimal or XML
// that is not exactly 64 bytes long, the same again with the file's SHA-256 as its key (as writers
// that hash such files read them). Each costs one derivation, and only when the one before fails.
[[nodiscard]] std::expected<std::vector<zorv_crypto::SecretBytes>, KdbxError>
composite_keys(std::string_view password, const std::optional<KeyFile>& key_file);

// The derivations heed `control` (when given) while they run: AES-KDF between steps of a million
// rounds, Argon2 of more than a fraction of a second's work in a worker process that is killed, its
// memory with it, when told to stop. Both tell their progress; both answer `Cancelled` when stopped.
// A worker that ends without a result (killed from outside, out of memory) answers `KdfEnded`.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError>
aes_kdf(std::span<const std::uint8_t> key, std::span<const std::uint8_t> seed, std::uint64_t rounds,
        const ParseControl* control = nullptr);
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError>
argon2_kdf(const VariantDictionary& params, bool id_variant, std::span<const std::uint8_t> key,
           const ParseControl* control = nullptr);
// The transformed key of the header's KDF.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError>
derive_key(const KdbxHeader& header, std::span<const std::uint8_t> composite, const ParseControl* control = nullptr);

[[nodiscard]] std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t, 64> key,
                                                       std::span<const std::span<const std::uint8_t>> parts);
// 4.x block stream: MAC, length, data per block, up to a zero-length end block whose MAC checks too.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError>
hmac_blocks(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 64> hmac_base_key,
            const ParseControl* control = nullptr);
// 3.x block stream: index, SHA-256, length, data per block, up to a zero-length end block.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, KdbxError> hashed_blocks(std::span<const std::uint8_t> bytes,
                                                                             const ParseControl* control = nullptr);

// Everything after the key derivation: integrity checks, decryption, blocks, decompression, inner
// header and protected values. The result is the document text, wiped when dropped. A stop `control`
// asks for between the steps or while the protected values are decrypted answers `Cancelled`.
[[nodiscard]] std::expected<zorv_crypto::SecretString, KdbxError>
open_with_transformed_key(std::span<const std::uint8_t> file, const KdbxHeader& header,
                          std::span<const std::uint8_t> transformed_key, const ParseControl* control = nullptr);

// The whole container: the document text of the database under this password and key file.
[[nodiscard]] std::expected<zorv_crypto::SecretString, KdbxError>
open(std::span<const std::uint8_t> file, std::string_view password, const std::optional<KeyFile>& key_file,
     const ParseControl* control = nullptr);

// 4.x inner header and document: decompresses, applies the inner header's stream id and key, and
// returns the document text with its protected values decrypted.
[[nodiscard]] std::expected<zorv_crypto::SecretString, KdbxError>
read_inner(std::span<const std::uint8_t> payload, std::uint32_t compression, std::uint32_t stream_id,
           std::optional<std::span<const std::uint8_t>> stream_key, const ParseControl* control = nullptr);

// Document bytes (either layout) to text: a leading byte-order mark dropped, bad UTF-8 replaced, and
// every protected value replaced by its decrypted, XML-escaped text.
[[nodiscard]] std::expected<zorv_crypto::SecretString, KdbxError>
document_text(std::span<const std::uint8_t> document, std::uint32_t stream_id,
              std::optional<std::span<const std::uint8_t>> stream_key, const ParseControl* control = nullptr);

[[nodiscard]] std::expected<zorv_crypto::SecretString, KdbxError>
unprotect_values(std::string_view text, std::uint32_t stream_id,
                 std::optional<std::span<const std::uint8_t>> stream_key, const ParseControl* control = nullptr);

// A boolean of the document: "True" or "1" true, "False", "0" or nothing false, letters in any case;
// none for any other text ("yes", "2"). An element's text is passed trimmed.
[[nodiscard]] std::optional<bool> xml_boolean(std::string_view text) noexcept;

// Whether a boolean of the document reads true; any text `xml_boolean` cannot read counts as false,
// so a file with such a value is still read.
[[nodiscard]] bool xml_true(std::string_view text) noexcept;

// Whether the start tag `tag` (its text from '<' up to its '>') marks its value protected: a Protected
// attribute, in either kind of quotes, that reads true.
[[nodiscard]] bool protected_tag(std::string_view tag) noexcept;

// The XML-unescaped value of the string `key` in an entry's text; empty when absent. A self-closing
// value element is an empty value.
[[nodiscard]] zorv_crypto::SecretString string_value(std::string_view entry, std::string_view key);

} // namespace zorv_app::import::keepass
