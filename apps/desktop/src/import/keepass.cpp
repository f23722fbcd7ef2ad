// The KeePass container: header, keys, key derivation, integrity checks, payload cipher and blocks.

#include "import/keepass.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <argon2.h>
#include <sodium.h>

#include "import/inflate.hpp"
#include "import/kdf_child.hpp"
#include "import/stream.hpp"
#include "import/util.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::import::keepass {

namespace {

using zorv_core::le::read_u16;
using zorv_core::le::read_u32;
using zorv_core::le::read_u64;
using zorv_crypto::SecretBytes;
using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t SIGNATURE_1 = 0x9AA2D903;
constexpr std::uint32_t SIGNATURE_2 = 0xB54BFB67;

constexpr stream::Uuid KDF_AES = {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                                  0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
// The identifier 4.x writers put in the parameters of AES-KDF.
constexpr stream::Uuid KDF_AES_KDBX4 = {0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
                                        0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
constexpr stream::Uuid KDF_ARGON2D = {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                                      0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
constexpr stream::Uuid KDF_ARGON2ID = {0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
                                       0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};

// The digest of the parts in turn, in secret memory; the hash state is wiped after.
template <class State, auto Init, auto Update, auto Final, std::size_t Size>
SecretBytes digest_of(std::initializer_list<Bytes> parts) {
    State st;
    Init(&st);
    for (auto p : parts) Update(&st, p.data(), p.size());
    SecretBytes out(Size);
    Final(&st, out.data());
    sodium_memzero(&st, sizeof(st));
    return out;
}

SecretBytes sha256(std::initializer_list<Bytes> parts) {
    return digest_of<crypto_hash_sha256_state, crypto_hash_sha256_init, crypto_hash_sha256_update,
                     crypto_hash_sha256_final, crypto_hash_sha256_BYTES>(parts);
}

SecretBytes sha512(std::initializer_list<Bytes> parts) {
    return digest_of<crypto_hash_sha512_state, crypto_hash_sha512_init, crypto_hash_sha512_update,
                     crypto_hash_sha512_final, crypto_hash_sha512_BYTES>(parts);
}

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::array<std::uint8_t, 8> le64(std::uint64_t v) {
    std::array<std::uint8_t, 8> b{};
    zorv_core::le::write_u64(b, 0, v);
    return b;
}

// Hexadecimal text with every white-space character left out; none unless it is exactly 64 digits.
std::optional<std::expected<SecretBytes, KdbxError>> hex_key(std::string_view text) {
    zorv_crypto::SecretString digits;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') digits.push_back(c);
    }
    if (digits.size() != 64) return std::nullopt;
    SecretBytes key(32);
    if (!zorv_core::hex::decode(digits.view(), key, zorv_core::hex::Case::Any)) {
        return std::unexpected(KdbxError::KeyFile);
    }
    return key;
}

// The <Data> element of an XML key file: Base64 in version 1.0, hexadecimal with a Hash attribute (the
// first 4 bytes of the key's SHA-256) in version 2.0. None when the file has no such element or its
// Base64 payload is not 32 bytes long.
std::optional<std::expected<SecretBytes, KdbxError>> xml_key(std::string_view text) {
    const auto open = text.find("<Data");
    if (open == std::string_view::npos) return std::nullopt;
    const auto gt = text.find('>', open);
    if (gt == std::string_view::npos) return std::nullopt;
    const auto close = text.find("</Data>", gt);
    if (close == std::string_view::npos) return std::nullopt;
    const auto attributes = text.substr(open + 5, gt - open - 5);
    const auto content = text.substr(gt + 1, close - gt - 1);
    if (attributes.empty()) {
        auto decoded = util::base64_decode(content);
        if (!decoded) return std::unexpected(KdbxError::KeyFile);
        if (decoded->size() != 32) return std::nullopt;
        return std::move(*decoded);
    }
    const auto hash_at = attributes.find("Hash=\"");
    if (attributes.front() != ' ' || hash_at == std::string_view::npos) return std::nullopt;
    const auto hash_end = attributes.find('"', hash_at + 6);
    if (hash_end == std::string_view::npos) return std::unexpected(KdbxError::KeyFile);
    const auto hash = attributes.substr(hash_at + 6, hash_end - hash_at - 6);
    auto key = hex_key(content);
    if (!key || !*key) return std::unexpected(KdbxError::KeyFile);
    const auto digest = sha256({**key});
    if (hash.size() != 8) return std::unexpected(KdbxError::KeyFile);
    for (std::size_t i = 0; i < 4; ++i) {
        const int b = zorv_core::hex::byte_value(hash[2 * i], hash[2 * i + 1], zorv_core::hex::Case::Any);
        if (b < 0 || digest[i] != b) return std::unexpected(KdbxError::KeyFile);
    }
    return key;
}

} // namespace

std::expected<KdbxHeader, KdbxError> read_header(Bytes file) {
    if (file.size() < 12 || read_u32(file, 0) != SIGNATURE_1 || read_u32(file, 4) != SIGNATURE_2) {
        return std::unexpected(KdbxError::NotKdbx);
    }
    KdbxHeader h;
    h.major = read_u16(file, 10);
    const bool v4 = h.major >= 4;
    const std::size_t length_size = v4 ? 4 : 2;
    std::size_t at = 12;
    for (;;) {
        if (file.size() - at < 1 + length_size) return std::unexpected(KdbxError::Truncated);
        const std::uint8_t id = file[at];
        const std::size_t len = v4 ? read_u32(file, at + 1) : read_u16(file, at + 1);
        at += 1 + length_size;
        if (file.size() - at < len) return std::unexpected(KdbxError::Truncated);
        const Bytes data = file.subspan(at, len);
        at += len;
        switch (id) {
        case 0:
            h.header_end = at;
            return h;
        case 2: h.cipher_id = data; break;
        case 3: h.compression = len >= 4 ? read_u32(data, 0) : 0; break;
        case 4: h.master_seed = data; break;
        case 5: h.transform_seed = data; break;
        case 6: h.transform_rounds = len >= 8 ? read_u64(data, 0) : len >= 4 ? read_u32(data, 0) : 0; break;
        case 7: h.iv = data; break;
        case 8: h.stream_key = data; break;
        case 9: h.stream_start = data; break;
        case 10: h.inner_stream_id = len >= 4 ? read_u32(data, 0) : 2; break;
        case 11: h.kdf_params = data; break;
        default: break;
        }
    }
}

std::expected<VariantDictionary, KdbxError> read_dictionary(Bytes bytes) {
    if (bytes.size() < 2) return std::unexpected(KdbxError::MissingField);
    VariantDictionary d;
    std::size_t at = 2;
    for (;;) {
        if (at >= bytes.size()) return std::unexpected(KdbxError::Truncated);
        const std::uint8_t type = bytes[at++];
        if (type == 0) return d;
        if (bytes.size() - at < 4) return std::unexpected(KdbxError::Truncated);
        const std::size_t name_len = read_u32(bytes, at);
        at += 4;
        if (bytes.size() - at < name_len) return std::unexpected(KdbxError::Truncated);
        const auto name = bytes.subspan(at, name_len);
        at += name_len;
        if (bytes.size() - at < 4) return std::unexpected(KdbxError::Truncated);
        const std::size_t value_len = read_u32(bytes, at);
        at += 4;
        if (bytes.size() - at < value_len) return std::unexpected(KdbxError::Truncated);
        const auto value = bytes.subspan(at, value_len);
        at += value_len;
        // Names are only compared with ASCII names, so a name that is not UTF-8 can never match one:
        // keeping its raw bytes gives the same lookups as replacing its bad sequences.
        d.insert_or_assign(std::string(name.begin(), name.end()), std::vector<std::uint8_t>(value.begin(), value.end()));
    }
}

std::optional<std::uint64_t> dict_u64(const VariantDictionary& d, std::string_view name) {
    const auto* v = dict_entry(d, name);
    if (!v) return std::nullopt;
    if (v->size() >= 8) return read_u64(*v, 0);
    if (v->size() >= 4) return read_u32(*v, 0);
    return std::nullopt;
}

const std::vector<std::uint8_t>* dict_entry(const VariantDictionary& d, std::string_view name) {
    const auto it = d.find(std::string(name));
    return it == d.end() ? nullptr : &it->second;
}

std::expected<SecretBytes, KdbxError> key_file_key(Bytes file) {
    if (zorv_core::utf8::is_valid(file)) {
        const std::string_view text =
            zorv_core::text::trim_unicode({reinterpret_cast<const char*>(file.data()), file.size()});
        if (auto key = xml_key(text)) return std::move(*key);
        if (auto key = hex_key(text)) return std::move(*key);
    }
    if (file.size() == 32) return SecretBytes(file.begin(), file.end());
    return sha256({file});
}

std::expected<SecretBytes, KdbxError> key_file_key(const KeyFile& file) {
    if (const auto* digest = std::get_if<KeyFileDigest>(&file)) {
        return SecretBytes(digest->sha256.begin(), digest->sha256.end());
    }
    return key_file_key(std::get<KeyFileBytes>(file).contents);
}

std::expected<SecretBytes, KdbxError> composite_key(std::string_view password, const std::optional<KeyFile>& key_file) {
    const auto h = sha256({bytes_of(password)});
    if (!key_file) return sha256({h});
    auto k = key_file_key(*key_file);
    if (!k) return std::unexpected(k.error());
    return sha256({h, *k});
}

std::expected<std::vector<SecretBytes>, KdbxError> composite_keys(std::string_view password,
                                                                  const std::optional<KeyFile>& key_file) {
    std::vector<SecretBytes> keys;
    const auto h = sha256({bytes_of(password)});
    if (!key_file) {
        keys.push_back(sha256({h}));
        return keys;
    }
    auto k = key_file_key(*key_file);
    if (!k) return std::unexpected(k.error());
    std::vector<SecretBytes> file_keys;
    file_keys.push_back(std::move(*k));
    // 64 hexadecimal digits with white space around them are decoded, but writers that take only a
    // file of exactly 64 bytes as hexadecimal hash such a file instead: that key is tried next.
    if (const auto* bytes = std::get_if<KeyFileBytes>(&*key_file); bytes && bytes->contents.size() != 64) {
        auto hashed = sha256({bytes->contents});
        if (bytes->contents.size() != 32 && hashed != file_keys.front()) file_keys.push_back(std::move(hashed));
    }
    for (const auto& fk : file_keys) {
        keys.push_back(sha256({h, fk}));
        // A database protected by the key file alone is opened with an empty password.
        if (password.empty()) keys.push_back(sha256({fk}));
    }
    return keys;
}

namespace {

void tell(const ParseControl* control, std::uint64_t done, std::uint64_t total) {
    if (control != nullptr && control->progress) control->progress(done, total);
}

// How many AES-KDF rounds run between two looks at the control.
constexpr std::uint64_t AES_ROUNDS_PER_STEP = 1'000'000;

} // namespace

std::expected<SecretBytes, KdbxError> aes_kdf(Bytes key, Bytes seed, std::uint64_t rounds, const ParseControl* control) {
    if (rounds > MAX_AES_KDF_ROUNDS) return std::unexpected(KdbxError::TooCostly);
    if (seed.size() != 32 || rounds < 1 || key.size() != 32) return std::unexpected(KdbxError::Parameters);
    SecretBytes block(key.begin(), key.end());
    const std::span<std::uint8_t, 32> halves(block.data(), 32);
    const std::span<const std::uint8_t, 32> seed32(seed.data(), 32);
    for (std::uint64_t done = 0; done < rounds;) {
        const std::uint64_t step = std::min(AES_ROUNDS_PER_STEP, rounds - done);
        if (!stream::aes_kdf_rounds(halves, seed32, step)) return std::unexpected(KdbxError::Parameters);
        done += step;
        if (done < rounds && stop_asked(control)) return std::unexpected(KdbxError::Cancelled);
        if (rounds > AES_ROUNDS_PER_STEP) tell(control, done, rounds);
    }
    return sha256({block});
}

std::expected<Argon2Cost, KdbxError> argon2_cost(const VariantDictionary& params) {
    Argon2Cost cost;
    if (const auto* p = dict_entry(params, "P"); p && p->size() >= 4) cost.lanes = read_u32(*p, 0);
    cost.lanes = std::max<std::uint64_t>(cost.lanes, 1);
    if (auto m = dict_u64(params, "M")) {
        // A writer that asked for more than the cap derived with all of it: running the cap instead
        // could only fail, after a long derivation.
        if (*m > MAX_ARGON2_MEMORY_KIB * 1024) return std::unexpected(KdbxError::TooCostly);
        cost.memory_kib = *m / 1024;
    }
    cost.memory_kib = std::max<std::uint64_t>(cost.memory_kib, 8);
    if (auto i = dict_u64(params, "I")) {
        if (*i > MAX_ARGON2_PASSES) return std::unexpected(KdbxError::TooCostly);
        cost.passes = std::max<std::uint64_t>(*i, 1);
    }
    if (cost.lanes > MAX_ARGON2_LANES) return std::unexpected(KdbxError::TooCostly);
    if (cost.memory_kib * cost.passes > MAX_ARGON2_WORK_KIB_PASSES) return std::unexpected(KdbxError::TooCostly);
    if (cost.memory_kib < 8 * cost.lanes) return std::unexpected(KdbxError::Parameters);
    return cost;
}

namespace {

// Milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// About how long a derivation of this cost takes here, from a small one timed first (with its lanes).
std::uint64_t estimate_ms(const Argon2Cost& cost, argon2_type type, std::uint32_t threads) {
    constexpr std::uint32_t SAMPLE_KIB = 8192;
    std::array<std::uint8_t, 32> out{};
    std::array<std::uint8_t, 16> salt{};
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.salt = salt.data();
    ctx.saltlen = salt.size();
    ctx.t_cost = 1;
    ctx.m_cost = std::max<std::uint32_t>(SAMPLE_KIB, static_cast<std::uint32_t>(8 * cost.lanes));
    ctx.lanes = static_cast<std::uint32_t>(cost.lanes);
    ctx.threads = threads;
    ctx.version = ARGON2_VERSION_13;
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(argon2_ctx(&ctx, type));
    const double per_kib_pass =
        static_cast<double>(std::max<std::uint64_t>(elapsed_ms(start), 1)) / static_cast<double>(ctx.m_cost);
    return static_cast<std::uint64_t>(per_kib_pass * static_cast<double>(cost.memory_kib * cost.passes)) + 1;
}

// A derivation above this much work (KiB times passes) is watched: run in a worker process, its
// progress told and a stop heeded. Below it, it takes a fraction of a second.
constexpr std::uint64_t WATCHED_KIB_PASSES = 256ull * 1024;

} // namespace

std::expected<SecretBytes, KdbxError> argon2_kdf(const VariantDictionary& params, bool id_variant, Bytes key,
                                                 const ParseControl* control) {
    const auto* salt = dict_entry(params, "S");
    if (!salt) return std::unexpected(KdbxError::MissingField);
    auto cost = argon2_cost(params);
    if (!cost) return std::unexpected(cost.error());
    const auto version = dict_u64(params, "V");
    const argon2_type type = id_variant ? Argon2_id : Argon2_d;
    // Threads only split the work of the lanes; the output does not depend on them.
    const std::uint64_t hw = std::max(1u, std::thread::hardware_concurrency());
    const kdf_child::Argon2Input input{
        .type = static_cast<std::uint32_t>(type),
        .version = static_cast<std::uint32_t>(version == 16 ? ARGON2_VERSION_10 : ARGON2_VERSION_13),
        .passes = static_cast<std::uint32_t>(cost->passes),
        .memory_kib = static_cast<std::uint32_t>(cost->memory_kib),
        .lanes = static_cast<std::uint32_t>(cost->lanes),
        .threads = static_cast<std::uint32_t>(std::min(cost->lanes, hw)),
        .salt = *salt,
        .key = key,
    };

    // A long derivation runs in a worker process, which a stop kills with all its memory at once.
    if (control != nullptr && cost->memory_kib * cost->passes > WATCHED_KIB_PASSES) {
        const std::uint64_t total = estimate_ms(*cost, type, input.threads);
        const auto start = std::chrono::steady_clock::now();
        auto derived = kdf_child::derive(input, [&] {
            if (stop_asked(control)) return false;
            tell(control, std::min(elapsed_ms(start), total - 1), total);
            return true;
        });
        if (derived) return std::move(*derived);
        switch (derived.error()) {
        case kdf_child::Failure::Stopped: return std::unexpected(KdbxError::Cancelled);
        case kdf_child::Failure::Refused: return std::unexpected(KdbxError::Parameters);
        case kdf_child::Failure::Ended: return std::unexpected(KdbxError::KdfEnded);
        case kdf_child::Failure::NoChild: break;
        }
        // No worker to be had: the derivation runs here, unwatched (this process is not dumpable either).
        std::fprintf(stderr, "zorv: no process for the KeePass key derivation; it runs unwatched\n");
    }
    SecretBytes out(32);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = const_cast<std::uint8_t*>(key.data()); // read only: libargon2 clears it only when asked to
    ctx.pwdlen = static_cast<std::uint32_t>(key.size());
    ctx.salt = const_cast<std::uint8_t*>(salt->data());
    ctx.saltlen = static_cast<std::uint32_t>(salt->size());
    ctx.t_cost = input.passes;
    ctx.m_cost = input.memory_kib;
    ctx.lanes = input.lanes;
    ctx.threads = input.threads;
    ctx.version = input.version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, type) != ARGON2_OK) return std::unexpected(KdbxError::Parameters);
    return out;
}

std::expected<SecretBytes, KdbxError> derive_key(const KdbxHeader& header, Bytes composite, const ParseControl* control) {
    if (header.major < 4) {
        if (!header.transform_seed) return std::unexpected(KdbxError::MissingField);
        return aes_kdf(composite, *header.transform_seed, header.transform_rounds, control);
    }
    if (!header.kdf_params || header.kdf_params->size() < 2) return std::unexpected(KdbxError::MissingField);
    auto dict = read_dictionary(*header.kdf_params);
    if (!dict) return std::unexpected(dict.error());
    const auto* uuid = dict_entry(*dict, "$UUID");
    if (!uuid) return std::unexpected(KdbxError::MissingField);
    if (stream::uuid_matches(*uuid, KDF_AES) || stream::uuid_matches(*uuid, KDF_AES_KDBX4)) {
        const auto* seed = dict_entry(*dict, "S");
        const auto rounds = dict_u64(*dict, "R");
        if (!seed || !rounds) return std::unexpected(KdbxError::Parameters);
        return aes_kdf(composite, *seed, *rounds, control);
    }
    if (stream::uuid_matches(*uuid, KDF_ARGON2D)) return argon2_kdf(*dict, false, composite, control);
    if (stream::uuid_matches(*uuid, KDF_ARGON2ID)) return argon2_kdf(*dict, true, composite, control);
    return std::unexpected(KdbxError::Unsupported);
}

namespace {

// Feeds `data` to `update` by pieces of `STOP_BULK_BYTES`, asking the control before each: false when
// it says stop. A block of the payload may be the whole file.
template <class Update> bool feed(Bytes data, const ParseControl* control, Update update) {
    for (std::size_t at = 0; at < data.size(); at += STOP_BULK_BYTES) {
        if (stop_asked(control)) return false;
        update(data.subspan(at, std::min(STOP_BULK_BYTES, data.size() - at)));
    }
    return true;
}

// HMAC-SHA-256 of the parts in order, each fed as `feed` does: none when the control says stop.
std::optional<std::array<std::uint8_t, 32>> hmac_sha256_of(std::span<const std::uint8_t, 64> key,
                                                           std::span<const Bytes> parts,
                                                           const ParseControl* control) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    bool whole = true;
    for (auto p : parts) {
        whole = whole && feed(p, control, [&st](Bytes piece) {
                    crypto_auth_hmacsha256_update(&st, piece.data(), piece.size());
                });
    }
    std::array<std::uint8_t, 32> mac{};
    crypto_auth_hmacsha256_final(&st, mac.data());
    sodium_memzero(&st, sizeof(st));
    if (!whole) return std::nullopt;
    return mac;
}

} // namespace

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t, 64> key, std::span<const Bytes> parts) {
    return *hmac_sha256_of(key, parts, nullptr);
}

std::expected<SecretBytes, KdbxError> hmac_blocks(Bytes bytes, std::span<const std::uint8_t, 64> hmac_base_key,
                                                  const ParseControl* control) {
    SecretBytes out;
    out.reserve(bytes.size());
    // Blocks may be empty but for their headers: counted as units of work too.
    StopCheck stop(control);
    std::size_t at = 0;
    for (std::uint64_t index = 0;; ++index) {
        if (stop.step()) return std::unexpected(KdbxError::Cancelled);
        if (bytes.size() - at < 36) return std::unexpected(KdbxError::Truncated);
        const auto mac = bytes.subspan(at, 32);
        const auto len_bytes = bytes.subspan(at + 32, 4);
        const std::size_t len = read_u32(bytes, at + 32);
        at += 36;
        if (bytes.size() - at < len) return std::unexpected(KdbxError::Truncated);
        const auto data = bytes.subspan(at, len);
        at += len;
        const auto idx = le64(index);
        const auto block_key = sha512({idx, hmac_base_key});
        const std::array<Bytes, 3> parts = {Bytes(idx), len_bytes, data};
        const auto want = hmac_sha256_of(std::span<const std::uint8_t, 64>(block_key.data(), 64), parts, control);
        if (!want) return std::unexpected(KdbxError::Cancelled);
        if (sodium_memcmp(want->data(), mac.data(), 32) != 0) return std::unexpected(KdbxError::BlockMac);
        if (len == 0) return out;
        out.insert(out.end(), data.begin(), data.end());
    }
}

std::expected<SecretBytes, KdbxError> hashed_blocks(Bytes bytes, const ParseControl* control) {
    SecretBytes out;
    out.reserve(bytes.size());
    StopCheck stop(control);
    std::size_t at = 0;
    for (;;) {
        if (stop.step()) return std::unexpected(KdbxError::Cancelled);
        if (bytes.size() - at < 40) return std::unexpected(KdbxError::Truncated);
        const auto hash = bytes.subspan(at + 4, 32);
        const std::size_t len = read_u32(bytes, at + 36);
        at += 40;
        if (len == 0) return out;
        if (bytes.size() - at < len) return std::unexpected(KdbxError::Truncated);
        const auto data = bytes.subspan(at, len);
        at += len;
        crypto_hash_sha256_state st;
        crypto_hash_sha256_init(&st);
        const bool whole = feed(data, control, [&st](Bytes piece) {
            crypto_hash_sha256_update(&st, piece.data(), piece.size());
        });
        std::array<std::uint8_t, 32> digest{};
        crypto_hash_sha256_final(&st, digest.data());
        if (!whole) return std::unexpected(KdbxError::Cancelled);
        if (!std::equal(digest.begin(), digest.end(), hash.begin())) return std::unexpected(KdbxError::BlockHash);
        out.insert(out.end(), data.begin(), data.end());
    }
}

namespace {

KdbxError from_stream(stream::StreamError e) {
    switch (e) {
    case stream::StreamError::UnknownCipher: return KdbxError::Unsupported;
    case stream::StreamError::Stopped: return KdbxError::Cancelled;
    default: return KdbxError::Padding;
    }
}

KdbxError from_inflate(inflate::InflateError e) {
    switch (e) {
    case inflate::InflateError::OutputCap: return KdbxError::Cap;
    case inflate::InflateError::Stopped: return KdbxError::Cancelled;
    default: return KdbxError::Gzip;
    }
}

Bytes cipher_of(const KdbxHeader& h) { return h.cipher_id ? *h.cipher_id : Bytes(stream::CIPHER_AES256); }

std::expected<zorv_crypto::SecretString, KdbxError> open_v4(Bytes file, const KdbxHeader& h, Bytes cipher_key,
                                                            Bytes transformed, const ParseControl* control) {
    if (file.size() - h.header_end < 64) return std::unexpected(KdbxError::Truncated);
    const auto header = file.first(h.header_end);
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), header.data(), header.size());
    if (!std::equal(digest.begin(), digest.end(), file.begin() + static_cast<std::ptrdiff_t>(h.header_end))) {
        return std::unexpected(KdbxError::HeaderHash);
    }
    const std::uint8_t one = 1;
    const auto base = sha512({*h.master_seed, transformed, Bytes(&one, 1)});
    const std::array<std::uint8_t, 8> all_ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto header_key = sha512({all_ones, base});
    const std::array<Bytes, 1> parts = {header};
    const auto mac = hmac_sha256(std::span<const std::uint8_t, 64>(header_key.data(), 64), parts);
    if (sodium_memcmp(mac.data(), file.data() + h.header_end + 32, 32) != 0) return std::unexpected(KdbxError::Key);
    auto ciphertext = hmac_blocks(file.subspan(h.header_end + 64), std::span<const std::uint8_t, 64>(base.data(), 64),
                                  control);
    if (!ciphertext) return std::unexpected(ciphertext.error());
    auto plain = stream::decrypt_payload(cipher_of(h), std::span<const std::uint8_t, 32>(cipher_key.data(), 32), h.iv,
                                         *ciphertext, control);
    if (!plain) return std::unexpected(from_stream(plain.error()));
    if (stop_asked(control)) return std::unexpected(KdbxError::Cancelled);
    return read_inner(*plain, h.compression, h.inner_stream_id, h.stream_key, control);
}

std::expected<zorv_crypto::SecretString, KdbxError> open_v3(Bytes file, const KdbxHeader& h, Bytes cipher_key,
                                                            const ParseControl* control) {
    if (!h.stream_start) return std::unexpected(KdbxError::MissingField);
    const auto key = std::span<const std::uint8_t, 32>(cipher_key.data(), 32);
    const auto body = file.subspan(h.header_end);
    // The start bytes are checked on the first blocks before the padding, so a wrong key is always
    // told as such (and found without decrypting the whole file).
    const std::size_t start_len = h.stream_start->size();
    auto head = stream::decrypt_head(cipher_of(h), key, h.iv, body, start_len);
    if (!head) return std::unexpected(from_stream(head.error()));
    if (head->size() < start_len || !std::equal(h.stream_start->begin(), h.stream_start->end(), head->begin())) {
        return std::unexpected(KdbxError::Key);
    }
    auto plain = stream::decrypt_payload(cipher_of(h), key, h.iv, body, control);
    if (!plain) return std::unexpected(from_stream(plain.error()));
    auto blocks = hashed_blocks(Bytes(*plain).subspan(start_len), control);
    if (!blocks) return std::unexpected(blocks.error());
    if (stop_asked(control)) return std::unexpected(KdbxError::Cancelled);
    auto payload = inflate::gunzip(*blocks, h.compression, control);
    if (!payload) return std::unexpected(from_inflate(payload.error()));
    return document_text(*payload, h.inner_stream_id, h.stream_key, control);
}

} // namespace

std::expected<zorv_crypto::SecretString, KdbxError> open_with_transformed_key(Bytes file, const KdbxHeader& header,
                                                                              Bytes transformed_key,
                                                                              const ParseControl* control) {
    if (!header.master_seed) return std::unexpected(KdbxError::MissingField);
    const auto cipher_key = sha256({*header.master_seed, transformed_key});
    if (header.major >= 4) return open_v4(file, header, cipher_key, transformed_key, control);
    return open_v3(file, header, cipher_key, control);
}

std::expected<zorv_crypto::SecretString, KdbxError> open(Bytes file, std::string_view password,
                                                         const std::optional<KeyFile>& key_file,
                                                         const ParseControl* control) {
    auto header = read_header(file);
    if (!header) return std::unexpected(header.error());
    if (!header->master_seed) return std::unexpected(KdbxError::MissingField);
    auto keys = composite_keys(password, key_file);
    if (!keys) return std::unexpected(keys.error());
    std::expected<zorv_crypto::SecretString, KdbxError> result = std::unexpected(KdbxError::Key);
    for (const auto& composite : *keys) {
        auto transformed = derive_key(*header, composite, control);
        if (!transformed) return std::unexpected(transformed.error());
        result = open_with_transformed_key(file, *header, *transformed, control);
        if (result || result.error() != KdbxError::Key) return result;
    }
    return result;
}

std::expected<zorv_crypto::SecretString, KdbxError> read_inner(Bytes payload, std::uint32_t compression,
                                                               std::uint32_t stream_id,
                                                               std::optional<Bytes> stream_key,
                                                               const ParseControl* control) {
    auto plain = inflate::gunzip(payload, compression, control);
    if (!plain) return std::unexpected(from_inflate(plain.error()));
    const Bytes p(*plain);
    std::size_t at = 0;
    for (;;) {
        if (p.size() - at < 5) return std::unexpected(KdbxError::Truncated);
        const std::uint8_t id = p[at];
        const std::size_t len = read_u32(p, at + 1);
        at += 5;
        if (p.size() - at < len) return std::unexpected(KdbxError::Truncated);
        const auto data = p.subspan(at, len);
        at += len;
        if (id == 0) break;
        if (id == 1 && len >= 4) stream_id = read_u32(data, 0);
        if (id == 2) stream_key = data;
    }
    return document_text(p.subspan(at), stream_id, stream_key, control);
}

} // namespace zorv_app::import::keepass
