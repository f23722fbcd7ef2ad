// libFuzzer target for the command-argument path: the bounded JSON reader, then every decoder the
// commands use, over the whole value and over each member of an object. Nothing may crash, and a
// refusal must be a sentence, never an empty text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.hpp"
#include "commands/decoders.hpp"

namespace {

using zorv_app::args::Json;

template <class T> void try_decode(const Json& v) {
    auto decoded = zorv_app::args::decode<T>(v);
    if (!decoded && decoded.error().empty()) std::abort();
}

void decode_all(const Json& v) {
    namespace payload = zorv_core::payload;
    try_decode<bool>(v);
    try_decode<std::string>(v);
    try_decode<zorv_crypto::SecretString>(v);
    try_decode<double>(v);
    try_decode<std::uint8_t>(v);
    try_decode<std::uint16_t>(v);
    try_decode<std::uint32_t>(v);
    try_decode<std::uint64_t>(v);
    try_decode<std::int64_t>(v);
    try_decode<std::optional<std::string>>(v);
    try_decode<std::vector<std::string>>(v);
    try_decode<std::vector<zorv_crypto::SecretString>>(v);
    try_decode<zorv_app::items::ItemDraftDto>(v);
    try_decode<std::vector<zorv_app::items::FieldDraftDto>>(v);
    try_decode<zorv_app::generate::Request>(v);
    try_decode<payload::ItemKind>(v);
    try_decode<payload::Phosphor>(v);
    try_decode<payload::Typeface>(v);
    try_decode<payload::TextSize>(v);
    (void)zorv_app::args::describe(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = zorv_app::args::parse_bounded(text);
    if (!parsed) return 0;
    decode_all(*parsed);
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            decode_all(value);
        }
    }
    zorv_app::args::wipe_strings(*parsed);
    return 0;
}
