#include "update/signature.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "zorv/core/base64.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a text: split at "\n", one "\r" before it dropped, an empty last part (a final line
// break) left out.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

template <std::size_t N> std::expected<std::array<std::uint8_t, N>, SignatureError> fixed_base64(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != N) return std::unexpected(SignatureError::Malformed);
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

std::expected<void, SignatureError> check_global(const PublicKey& key, const SignatureText& sig) {
    if (sig.key_id != key.key_id) return std::unexpected(SignatureError::KeyMismatch);
    std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
    signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(SignatureError::Invalid);
    }
    return {};
}

std::expected<void, SignatureError> check_message(const PublicKey& key, const SignatureText& sig,
                                                  const std::uint8_t* data, std::size_t size) {
    if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0) {
        return std::unexpected(SignatureError::Invalid);
    }
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string_view describe(SignatureError e) noexcept {
    switch (e) {
    case SignatureError::Base64: return "the signature or key is not valid base64";
    case SignatureError::NotUtf8: return "the signature text is not valid UTF-8";
    case SignatureError::Malformed: return "the signature or key text is malformed";
    case SignatureError::Algorithm: return "the signature algorithm is not supported";
    case SignatureError::KeyMismatch: return "the signature was made with another key";
    case SignatureError::Invalid: return "the signature does not verify";
    case SignatureError::Unreadable: return "the signed file cannot be read";
    }
    return "signature failure";
}

std::expected<std::string, SignatureError> decode_base64(std::string_view text) {
    namespace base64 = zorv_core::base64;
    const auto bytes =
        base64::decode(text, {base64::Alphabet::Standard, base64::Spaces::Refused, base64::Padding::Exact});
    if (!bytes) return std::unexpected(SignatureError::Base64);
    return std::string(bytes->begin(), bytes->end());
}

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return std::unexpected(SignatureError::Malformed);
    }
    auto blob = fixed_base64<42>(lines[1]);
    if (!blob) return std::unexpected(blob.error());
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd') return std::unexpected(SignatureError::Algorithm);
    PublicKey key;
    std::memcpy(key.key_id.data(), blob->data() + 2, 8);
    std::memcpy(key.key.data(), blob->data() + 10, 32);
    return key;
}

std::expected<PublicKey, SignatureError> decode_public_key(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text) return std::unexpected(text.error());
    return parse_public_key(*text);
}

std::expected<SignatureText, SignatureError> parse_signature_text(std::string_view text) {
    if (!zorv_core::utf8::is_valid(text)) return std::unexpected(SignatureError::NotUtf8);
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(SignatureError::Malformed);
    }
    auto first = fixed_base64<74>(lines[1]);
    if (!first) return std::unexpected(first.error());
    SignatureText sig;
    if ((*first)[0] != 'E' || ((*first)[1] != 'd' && (*first)[1] != 'D')) {
        return std::unexpected(SignatureError::Algorithm);
    }
    sig.prehashed = (*first)[1] == 'D';
    std::memcpy(sig.key_id.data(), first->data() + 2, 8);
    std::memcpy(sig.signature.data(), first->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = fixed_base64<64>(lines[3]);
    if (!global) return std::unexpected(global.error());
    sig.global_signature = *global;
    return sig;
}

std::expected<SignatureText, SignatureError> decode_signature(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text) return std::unexpected(text.error());
    return parse_signature_text(*text);
}

std::expected<void, SignatureError> verify(const PublicKey& key, const SignatureText& sig,
                                           std::span<const std::uint8_t> data) {
    if (auto ok = check_global(key, sig); !ok) return ok;
    if (!sig.prehashed) return check_message(key, sig, data.data(), data.size());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    return check_message(key, sig, hash.data(), hash.size());
}

static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);

PackageHash::PackageHash() {
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void PackageHash::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> PackageHash::final() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(), out.size());
    return out;
}

std::expected<void, SignatureError> verify_hashed(const PublicKey& key, const SignatureText& sig,
                                                  const std::array<std::uint8_t, 64>& hash) {
    if (!sig.prehashed) return std::unexpected(SignatureError::Invalid);
    if (auto ok = check_global(key, sig); !ok) return ok;
    return check_message(key, sig, hash.data(), hash.size());
}

std::expected<void, SignatureError> verify_file(const PublicKey& key, const SignatureText& sig,
                                                const std::filesystem::path& path) {
    if (auto ok = check_global(key, sig); !ok) return ok;
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(SignatureError::Unreadable);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<std::uint8_t> buffer(1 << 20);
        while (true) {
            const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(SignatureError::Unreadable);
            if (n == 0) break;
            crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
        }
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_final(&state, hash.data(), hash.size());
        return check_message(key, sig, hash.data(), hash.size());
    }
    if (size == 0) return check_message(key, sig, nullptr, 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(SignatureError::Unreadable);
    auto result = check_message(key, sig, static_cast<const std::uint8_t*>(mapped), size);
    ::munmap(mapped, size);
    return result;
}

} // namespace zorv_app::update
