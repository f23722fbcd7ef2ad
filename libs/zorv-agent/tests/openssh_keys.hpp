#pragma once
// Ed25519 keys made by ssh-keygen, read back as seed and public line, so that the agent can serve the
// very key the OpenSSH tools know.

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_process.hpp"

namespace zorv_agent::test::openssh {

struct GeneratedKey {
    std::vector<std::uint8_t> seed; // the 32-byte Ed25519 seed
    std::string public_line;        // the .pub file's line without its newline
    std::string private_path;
};

namespace detail {

inline bool take_u32(const std::vector<std::uint8_t>& b, std::size_t& at, std::uint32_t& v) {
    if (at > b.size() || b.size() - at < 4) return false;
    v = (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
        b[at + 3];
    at += 4;
    return true;
}

inline bool take_string(const std::vector<std::uint8_t>& b, std::size_t& at, std::vector<std::uint8_t>& out) {
    std::uint32_t len = 0;
    if (!take_u32(b, at, len) || b.size() - at < len) return false;
    out.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    return true;
}

// The seed inside an unencrypted "openssh-key-v1" private key file holding one Ed25519 key.
inline std::optional<std::vector<std::uint8_t>> seed_of_private_file(const std::string& text) {
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const std::string end = "-----END OPENSSH PRIVATE KEY-----";
    const auto from = text.find(begin);
    const auto to = text.find(end);
    if (from == std::string::npos || to == std::string::npos) return std::nullopt;
    const std::string b64 = text.substr(from + begin.size(), to - from - begin.size());
    std::vector<std::uint8_t> raw(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(raw.data(), raw.size(), b64.data(), b64.size(), "\r\n", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    raw.resize(len);
    const std::string magic("openssh-key-v1\0", 15);
    if (raw.size() < magic.size() || std::string(raw.begin(), raw.begin() + 15) != magic) return std::nullopt;
    std::size_t at = 15;
    std::vector<std::uint8_t> s;
    std::uint32_t n = 0;
    // cipher "none", kdf "none", kdf options, one key, its public blob, then the private section.
    if (!take_string(raw, at, s) || std::string(s.begin(), s.end()) != "none") return std::nullopt;
    if (!take_string(raw, at, s) || !take_string(raw, at, s) || !take_u32(raw, at, n) || n != 1) return std::nullopt;
    if (!take_string(raw, at, s)) return std::nullopt;
    std::vector<std::uint8_t> priv;
    if (!take_string(raw, at, priv)) return std::nullopt;
    std::size_t p = 0;
    std::uint32_t check1 = 0, check2 = 0;
    if (!take_u32(priv, p, check1) || !take_u32(priv, p, check2) || check1 != check2) return std::nullopt;
    if (!take_string(priv, p, s) || std::string(s.begin(), s.end()) != "ssh-ed25519") return std::nullopt;
    std::vector<std::uint8_t> pub, secret;
    if (!take_string(priv, p, pub) || !take_string(priv, p, secret) || secret.size() != 64) return std::nullopt;
    return std::vector<std::uint8_t>(secret.begin(), secret.begin() + 32);
}

} // namespace detail

// Runs `ssh-keygen -t ed25519` for `name` in `dir` with the comment, and reads the key back.
inline std::optional<GeneratedKey> generate(const zorv_core::test::ScratchDir& dir, const std::string& name,
                                            const std::string& comment) {
    const std::string path = dir.file(name);
    const auto r = zorv_core::test::run_shell("ssh-keygen -q -t ed25519 -N '' -C '" + comment + "' -f '" + path +
                                              "' </dev/null");
    if (r.status != 0) return std::nullopt;
    auto seed = detail::seed_of_private_file(zorv_core::test::read_file(path));
    if (!seed) return std::nullopt;
    std::string line = zorv_core::test::read_file(path + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return GeneratedKey{std::move(*seed), std::move(line), path};
}

} // namespace zorv_agent::test::openssh
