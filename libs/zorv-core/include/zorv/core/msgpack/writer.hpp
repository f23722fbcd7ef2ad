#pragma once
// MessagePack writer. Always picks the shortest form of every header and integer. The output lives
// in secret memory (payloads and socket replies carry secrets), so every buffer it grows out of is
// wiped on release.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorv/crypto/secret.hpp"

namespace zorv_core::msgpack {

class Writer {
public:
    Writer() = default;
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

    void write_nil() { out_.push_back(0xc0); }
    void write_bool(bool v) { out_.push_back(v ? 0xc3 : 0xc2); }
    // Unsigned rule: positive fixint, then uint8/16/32/64.
    void write_uint(std::uint64_t v);
    // Signed rule: a non-negative value takes the unsigned forms; a negative one negative fixint,
    // then int8/16/32/64.
    void write_int(std::int64_t v);
    // fixstr, str8, str16, str32. Throws std::length_error beyond 2^32-1 bytes.
    void write_str(std::string_view s);
    // bin8, bin16, bin32. Throws std::length_error beyond 2^32-1 bytes.
    void write_bin(std::span<const std::uint8_t> b);
    // fixarray, array16, array32 / fixmap, map16, map32. Throw std::length_error beyond 2^32-1.
    void write_array_header(std::size_t n);
    void write_map_header(std::size_t n);
    // Bytes already in MessagePack form.
    void write_raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

    [[nodiscard]] std::size_t size() const noexcept { return out_.size(); }
    [[nodiscard]] const zorv_crypto::SecretBytes& bytes() const noexcept { return out_; }
    [[nodiscard]] zorv_crypto::SecretBytes take() noexcept { return std::move(out_); }
    // Wipes what was written (whole capacity) and starts again empty.
    void wipe() noexcept;

private:
    // The tags of a number's 2-, 3-, 5- and 9-byte forms.
    using NumberTags = std::array<std::uint8_t, 4>;
    void put(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
    // A number's `size` bytes: the one-byte form is its own low byte, the others a tag and the bits
    // big-endian.
    void put_number(std::uint64_t bits, std::size_t size, const NumberTags& tags);
    void header(std::size_t n, std::uint8_t fix_base, std::size_t fix_limit, std::uint8_t m8, std::uint8_t m16,
                std::uint8_t m32);

    zorv_crypto::SecretBytes out_;
};

// The bytes the writes of the same names take, for callers that must size an encoding before making
// it: `str_size` and `bin_size` count the header and the bytes, the others the header or number alone.
[[nodiscard]] std::size_t uint_size(std::uint64_t v) noexcept;
[[nodiscard]] std::size_t int_size(std::int64_t v) noexcept;
[[nodiscard]] std::size_t str_size(std::size_t length) noexcept;
[[nodiscard]] std::size_t bin_size(std::size_t length) noexcept;
[[nodiscard]] std::size_t array_header_size(std::size_t n) noexcept;
[[nodiscard]] std::size_t map_header_size(std::size_t n) noexcept;

} // namespace zorv_core::msgpack
