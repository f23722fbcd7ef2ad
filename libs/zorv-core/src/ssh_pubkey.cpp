#include "zorv/core/ssh_pubkey.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

namespace zorv_core::ssh_pubkey {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";

bool is_token_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Value of one character of the standard base64 alphabet, or -1.
int b64_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict decoding without padding: every character adds six bits, every full eight bits are a byte,
// and the bits left over at the end must all be zero.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() * 3 / 4);
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (char c : data) {
        const int v = b64_value(c);
        if (v < 0) return std::nullopt;
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xfffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xffu));
        }
    }
    if ((acc & ((1u << bits) - 1u)) != 0) return std::nullopt;
    return out;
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

    auto blob = decode_base64(data);
    if (!blob || blob->size() != kEd25519BlobBytes) return std::nullopt;
    const std::uint8_t* p = blob->data();
    if (read_be32(p) != kKeyType.size()) return std::nullopt;
    if (std::memcmp(p + 4, kKeyType.data(), kKeyType.size()) != 0) return std::nullopt;
    if (read_be32(p + 4 + kKeyType.size()) != 32) return std::nullopt;
    return blob;
}

std::string ssh_fingerprint(std::span<const std::uint8_t> blob) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), blob.data(), blob.size());
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, variant)> text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), variant);
    return "SHA256:" + std::string(text.data());
}

} // namespace zorv_core::ssh_pubkey
