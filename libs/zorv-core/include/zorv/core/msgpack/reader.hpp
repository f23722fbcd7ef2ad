#pragma once
// MessagePack reader: a cursor over a byte span. It never allocates on the word of a length
// header: every length is checked against the bytes actually left before anything is returned,
// and what it returns are views into the input. After any error the reader must be abandoned.
//
// Nesting: every array, map or extension value a caller enters (or the reader skips) counts one
// level while it is open; meeting one when `max_depth` levels are already open fails with TooDeep.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "zorv/core/msgpack/msgpack_error.hpp"

namespace zorv_core::msgpack {

// What kind of value comes next, judged by its first byte.
enum class Family : std::uint8_t { Nil, Boolean, Integer, Float, Str, Bin, Array, Map, Ext, Reserved };

// The encoding an integer was written in. Some peers give meaning to the form, not only the value
// (a field position is accepted from some unsigned forms and not others).
enum class IntForm : std::uint8_t {
    PositiveFixint, Uint8, Uint16, Uint32, Uint64, NegativeFixint, Int8, Int16, Int32, Int64
};

// A record key: a name (from a str or bin, not checked for UTF-8) or a field position.
struct Key {
    bool is_index = false;
    std::uint64_t index = 0;
    std::span<const std::uint8_t> name;
};

class Reader {
public:
    static constexpr std::size_t DEFAULT_MAX_DEPTH = 1023;

    explicit Reader(std::span<const std::uint8_t> input, std::size_t max_depth = DEFAULT_MAX_DEPTH) noexcept
        : p_(input.data()), begin_(input.data()), end_(input.data() + input.size()), max_depth_(max_depth) {}

    [[nodiscard]] std::size_t position() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
    [[nodiscard]] bool at_end() const noexcept { return p_ == end_; }
    [[nodiscard]] std::size_t depth() const noexcept { return depth_; }

    // The family of the next value, without consuming it. Truncated at the end of the input.
    [[nodiscard]] std::expected<Family, Error> peek() const noexcept;

    // The encoding of the integer that comes next, without consuming it. WrongType when the next
    // value is not an integer.
    [[nodiscard]] std::expected<IntForm, Error> peek_int_form() const noexcept;

    [[nodiscard]] std::expected<void, Error> read_nil() noexcept;
    // Consumes a nil if one comes next; says whether it did.
    [[nodiscard]] bool consume_nil() noexcept;
    [[nodiscard]] std::expected<bool, Error> read_bool() noexcept;

    // Any integer form (positive/negative fixint, uint8-64, int8-64) whose value fits.
    [[nodiscard]] std::expected<std::uint64_t, Error> read_u64() noexcept;
    [[nodiscard]] std::expected<std::int64_t, Error> read_i64() noexcept;
    template <class T>
        requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    [[nodiscard]] std::expected<T, Error> read_int() noexcept;
    // An integer in one of the unsigned forms only (positive fixint, uint8-64); a signed-marker
    // integer is WrongType even when its value is not negative. Used for positions.
    [[nodiscard]] std::expected<std::uint64_t, Error> read_unsigned_form() noexcept;

    // A str or bin whose bytes are well-formed UTF-8.
    [[nodiscard]] std::expected<std::string_view, Error> read_text() noexcept;
    // A bin only.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> read_bin() noexcept;
    // A byte string: a bin, or a str whose bytes are not UTF-8 (which cannot be text, so is bytes).
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> read_byte_string() noexcept;
    // A str or bin, its bytes unchecked.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> read_str_or_bin() noexcept;

    // Container headers: return the element (or entry) count and open one nesting level, which the
    // caller closes with leave() after the last element.
    [[nodiscard]] std::expected<std::uint32_t, Error> enter_array() noexcept;
    [[nodiscard]] std::expected<std::uint32_t, Error> enter_map() noexcept;
    void leave() noexcept {
        if (depth_ > 0) --depth_;
    }

    // A record key: str or bin (a name), or an integer in an unsigned form (a position). Any other
    // key is BadKey. Filled in place: this sits on the hottest path of every record.
    [[nodiscard]] std::expected<void, Error> read_key(Key& key) noexcept;

    // Skips one value of any type, with everything inside it. Strings are not checked for UTF-8;
    // only truncation, the byte 0xc1 and nesting past the limit fail.
    [[nodiscard]] std::expected<void, Error> skip();

private:
    struct Int {
        bool negative;
        std::uint64_t u; // the value when not negative
        std::int64_t i;  // the value when negative
    };
    [[nodiscard]] std::expected<Int, Error> read_integer() noexcept;
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> take(std::size_t n) noexcept;
    [[nodiscard]] std::expected<std::uint32_t, Error> container(std::uint8_t fix_base, std::uint8_t m16,
                                                                std::uint8_t m32) noexcept;
    // A str or bin; false with `err` set when the next value is neither or is cut short.
    [[nodiscard]] bool string_like(bool allow_str, bool allow_bin, std::span<const std::uint8_t>& out,
                                   Error& err) noexcept;

    const std::uint8_t* p_;
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool last_was_str_ = false; // set by string_like
};

template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::expected<T, Error> Reader::read_int() noexcept {
    if constexpr (std::is_unsigned_v<T>) {
        auto v = read_u64();
        if (!v) return std::unexpected(v.error());
        if (*v > std::numeric_limits<T>::max()) return std::unexpected(Error::OutOfRange);
        return static_cast<T>(*v);
    } else {
        auto v = read_i64();
        if (!v) return std::unexpected(v.error());
        if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
            return std::unexpected(Error::OutOfRange);
        }
        return static_cast<T>(*v);
    }
}

} // namespace zorv_core::msgpack
