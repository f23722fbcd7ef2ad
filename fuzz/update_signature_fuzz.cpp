// libFuzzer target for the signature and key texts: any bytes must parse or fail cleanly, and a
// signature that parses never verifies against a fixed key over the input itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto sig = zorv_app::update::parse_signature_text(text)) {
        if (sig->trusted_comment.find('\n') != std::string::npos) std::abort();
        zorv_app::update::PublicKey key;
        key.key_id = sig->key_id;
        key.key.fill(0x5a);
        if (zorv_app::update::verify(key, *sig, std::span(data, size))) std::abort();
    }
    [[maybe_unused]] auto key = zorv_app::update::parse_public_key(text);
    [[maybe_unused]] auto decoded = zorv_app::update::decode_signature(text);
    return 0;
}
