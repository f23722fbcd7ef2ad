// A line-oriented front end to the sealing and key-derivation code, for tests that compare it with
// independent implementations in another language. Not installed; built with the tests only.
//
// Reads commands from standard input, one per line, fields in lower-case hex ("-" = empty):
//   seal   KEY NONCE AD PLAINTEXT        -> "ok SEALED" | "fail"
//   open   KEY NONCE AD SEALED           -> "ok PLAINTEXT" | "fail OUTPUT" (OUTPUT as left by open_into)
//   derive SECRET SALT MEMORY PASSES LANES -> "ok KEK" | "fail"
// and answers one line per command.

#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/kdf.hpp"

namespace {

std::optional<std::vector<std::uint8_t>> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    if (s == "-") return out;
    if (s.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = nib(s[i]);
        const int lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string hex(const std::vector<std::uint8_t>& b) {
    static constexpr char H[] = "0123456789abcdef";
    if (b.empty()) return "-";
    std::string s;
    for (const auto x : b) {
        s.push_back(H[x >> 4]);
        s.push_back(H[x & 15]);
    }
    return s;
}

std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    std::vector<std::string> f;
    in >> cmd;
    for (std::string w; in >> w;)
        f.push_back(w);

    using namespace zorv_crypto;
    if ((cmd == "seal" || cmd == "open") && f.size() == 4) {
        auto key = unhex(f[0]);
        auto nonce = unhex(f[1]);
        auto ad = unhex(f[2]);
        auto data = unhex(f[3]);
        if (!key || !nonce || !ad || !data || key->size() != aead::KEY_BYTES ||
            nonce->size() != aead::NONCE_BYTES)
            return "bad input";
        const std::span<const std::uint8_t, aead::KEY_BYTES> k(key->data(), aead::KEY_BYTES);
        const std::span<const std::uint8_t, aead::NONCE_BYTES> n(nonce->data(), aead::NONCE_BYTES);
        if (cmd == "seal") {
            std::vector<std::uint8_t> out(data->size() + aead::TAG_BYTES);
            return aead::seal(k, n, *ad, *data, out) ? "ok " + hex(out) : "fail";
        }
        if (data->size() < aead::TAG_BYTES) return "bad input";
        std::vector<std::uint8_t> out(data->size() - aead::TAG_BYTES, 0xA5);
        const bool ok = ct::declassify(aead::open_into(k, n, *ad, *data, out));
        return (ok ? "ok " : "fail ") + hex(out);
    }
    if (cmd == "derive" && f.size() == 5) {
        auto secret = unhex(f[0]);
        auto salt = unhex(f[1]);
        if (!secret || !salt || salt->size() != kdf::SALT_BYTES) return "bad input";
        const kdf::KdfParams p{static_cast<std::uint32_t>(std::stoul(f[2])),
                               static_cast<std::uint32_t>(std::stoul(f[3])),
                               static_cast<std::uint32_t>(std::stoul(f[4]))};
        auto kek =
            kdf::derive_kek(*secret, std::span<const std::uint8_t, kdf::SALT_BYTES>(salt->data(), 16), p);
        if (!kek) return "fail";
        return "ok " + hex(std::vector<std::uint8_t>(kek->bytes().begin(), kek->bytes().end()));
    }
    return "bad input";
}

} // namespace

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::string answer;
        try {
            answer = run(line);
        } catch (const std::exception&) {
            answer = "bad input";
        }
        std::cout << answer << '\n' << std::flush;
    }
    return 0;
}
