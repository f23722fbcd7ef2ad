// libFuzzer target for the file inspector's report from bytes: the first bytes decide the path text
// (name and extension), the rest is the file's contents. Every input gives a report whose previews,
// entropy and verdicts stay inside their bounds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tools/file_inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t name_len = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
    const std::string_view path(reinterpret_cast<const char*>(data) + (size == 0 ? 0 : 1), name_len);
    const std::span<const std::uint8_t> bytes(data + (size == 0 ? 0 : 1 + name_len),
                                              size == 0 ? 0 : size - 1 - name_len);
    const auto r = zorv_app::file_inspect::report(path, bytes.size(), bytes);
    const std::size_t seen = std::min(bytes.size(), zorv_app::file_inspect::READ_LIMIT);
    if (r.preview.size() != std::min<std::size_t>(seen, 256)) std::abort();
    if (r.magic_ascii.size() != std::min<std::size_t>(seen, 16)) std::abort();
    if (r.magic_hex.size() != (r.magic_ascii.empty() ? 0 : 3 * r.magic_ascii.size() - 1)) std::abort();
    if (!(r.entropy >= 0 && r.entropy <= 8.0 + 1e-9) || std::isnan(r.entropy)) std::abort();
    if (r.match_status != "match" && r.match_status != "mismatch" && r.match_status != "unknown") std::abort();
    for (const char c : r.declared_ext) {
        if (c >= 'A' && c <= 'Z') std::abort();
    }
    return 0;
}
