#include "zorv/core/ssh_pubkey.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

#include "zorv/core/base64.hpp"

namespace zorv_core::ssh_pubkey {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";

bool is_token_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::uint32_t read_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

std::optional<std::vector<std::uint8_t>> wire_blob(std::string_view line) {
    std::array<std::string_view, 2> tokens{};
    std::size_t found = 0;
    std::size_t i = 0;
    while (found < tokens.size()) {
        while (i < line.size() && is_token_space(line[i]))
            ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !is_token_space(line[i]))
            ++i;
        tokens[found++] = line.substr(start, i - start);
    }
    if (found < 1 || tokens[0] != kKeyType) return std::nullopt;
    if (found < 2) return std::nullopt;

    std::string_view data = tokens[1];
    while (!data.empty() && data.back() == '=')
        data.remove_suffix(1);
    if (data.empty()) return std::nullopt;

    // Strict decoding without padding: the bits left over at the end must all be zero.
    const auto decoded =
        base64::decode(data, {base64::Alphabet::Standard, base64::Spaces::Refused, base64::Padding::None});
    if (!decoded || decoded->size() != kEd25519BlobBytes) return std::nullopt;
    std::vector<std::uint8_t> blob(decoded->begin(), decoded->end());
    const std::uint8_t* p = blob.data();
    if (read_be32(p) != kKeyType.size()) return std::nullopt;
    if (std::memcmp(p + 4, kKeyType.data(), kKeyType.size()) != 0) return std::nullopt;
    if (read_be32(p + 4 + kKeyType.size()) != 32) return std::nullopt;
    return blob;
}

std::string ssh_fingerprint(std::span<const std::uint8_t> blob) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), blob.data(), blob.size());
    return "SHA256:" + base64::encode(digest, base64::Alphabet::Standard, false);
}

} // namespace zorv_core::ssh_pubkey
