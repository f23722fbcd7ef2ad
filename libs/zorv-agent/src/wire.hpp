#pragma once
// SSH wire encoding: uint32 big-endian, and strings as a uint32 length and that many bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_agent::wire {

[[nodiscard]] inline std::uint32_t read_u32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void write_u32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

template <class Buffer> void put_u32(Buffer& out, std::uint32_t v) {
    std::uint8_t b[4];
    write_u32(b, v);
    out.insert(out.end(), b, b + 4);
}

template <class Buffer> void put_string(Buffer& out, std::span<const std::uint8_t> bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

template <class Buffer> void put_string(Buffer& out, std::string_view text) {
    put_string(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace zorv_agent::wire
