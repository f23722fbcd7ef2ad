// libFuzzer target for the token verifier and the key reader over JWK, PEM and raw keys: the first
// byte picks the key format and the base64url flag, the rest is a token and a key split at the first
// NUL. Every outcome must be one of the status words.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::string_view formats[] = {"jwk", "pem", "secret"};
    const std::string_view format = formats[data[0] % 3];
    const bool b64url = (data[0] & 0x80) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view token = rest.substr(0, nul);
    const std::string_view key = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    [[maybe_unused]] const auto material = zorv_app::jwt::parse_key(key, format, b64url);
    const auto outcome = zorv_app::jwt::verify(token, key, format, b64url);
    constexpr std::string_view words[] = {"valid", "invalid", "malformed", "need_key", "unsupported"};
    bool known = false;
    for (const auto w : words)
        known = known || outcome.status == w;
    if (!known) std::abort();
    return 0;
}
