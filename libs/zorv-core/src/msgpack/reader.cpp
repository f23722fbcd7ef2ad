#include "zorv/core/msgpack/reader.hpp"

#include <vector>

#include "zorv/core/utf8.hpp"

namespace zorv_core::msgpack {

namespace {

Family family_of(std::uint8_t b) noexcept {
    if (b <= 0x7f || b >= 0xe0) return Family::Integer;
    if (b <= 0x8f) return Family::Map;
    if (b <= 0x9f) return Family::Array;
    if (b <= 0xbf) return Family::Str;
    switch (b) {
    case 0xc0: return Family::Nil;
    case 0xc1: return Family::Reserved;
    case 0xc2:
    case 0xc3: return Family::Boolean;
    case 0xc4:
    case 0xc5:
    case 0xc6: return Family::Bin;
    case 0xc7:
    case 0xc8:
    case 0xc9: return Family::Ext;
    case 0xca:
    case 0xcb: return Family::Float;
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8: return Family::Ext;
    case 0xd9:
    case 0xda:
    case 0xdb: return Family::Str;
    case 0xdc:
    case 0xdd: return Family::Array;
    case 0xde:
    case 0xdf: return Family::Map;
    default: return Family::Integer; // 0xcc-0xd3
    }
}

// The error for a value of the wrong family: the reserved byte keeps its own error.
inline Error mismatch(std::uint8_t b) noexcept { return b == 0xc1 ? Error::ReservedByte : Error::WrongType; }

inline std::uint64_t be(const std::uint8_t* p, int n) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

} // namespace

std::expected<Family, Error> Reader::peek() const noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    return family_of(*p_);
}

std::expected<IntForm, Error> Reader::peek_int_form() const noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    if (b <= 0x7f) return IntForm::PositiveFixint;
    if (b >= 0xe0) return IntForm::NegativeFixint;
    switch (b) {
    case 0xcc: return IntForm::Uint8;
    case 0xcd: return IntForm::Uint16;
    case 0xce: return IntForm::Uint32;
    case 0xcf: return IntForm::Uint64;
    case 0xd0: return IntForm::Int8;
    case 0xd1: return IntForm::Int16;
    case 0xd2: return IntForm::Int32;
    case 0xd3: return IntForm::Int64;
    default: return std::unexpected(mismatch(b));
    }
}

std::expected<std::span<const std::uint8_t>, Error> Reader::take(std::size_t n) noexcept {
    if (remaining() < n) return std::unexpected(Error::Truncated);
    std::span<const std::uint8_t> s(p_, n);
    p_ += n;
    return s;
}

std::expected<void, Error> Reader::read_nil() noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    if (*p_ != 0xc0) return std::unexpected(mismatch(*p_));
    ++p_;
    return {};
}

bool Reader::consume_nil() noexcept {
    if (p_ != end_ && *p_ == 0xc0) {
        ++p_;
        return true;
    }
    return false;
}

std::expected<bool, Error> Reader::read_bool() noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    if (b != 0xc2 && b != 0xc3) return std::unexpected(mismatch(b));
    ++p_;
    return b == 0xc3;
}

std::expected<Reader::Int, Error> Reader::read_integer() noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    if (b <= 0x7f) {
        ++p_;
        return Int{false, b, 0};
    }
    if (b >= 0xe0) {
        ++p_;
        return Int{true, 0, static_cast<std::int8_t>(b)};
    }
    int n;
    bool is_signed;
    switch (b) {
    case 0xcc: n = 1, is_signed = false; break;
    case 0xcd: n = 2, is_signed = false; break;
    case 0xce: n = 4, is_signed = false; break;
    case 0xcf: n = 8, is_signed = false; break;
    case 0xd0: n = 1, is_signed = true; break;
    case 0xd1: n = 2, is_signed = true; break;
    case 0xd2: n = 4, is_signed = true; break;
    case 0xd3: n = 8, is_signed = true; break;
    default: return std::unexpected(mismatch(b));
    }
    if (remaining() < static_cast<std::size_t>(1 + n)) return std::unexpected(Error::Truncated);
    const std::uint64_t raw = be(p_ + 1, n);
    p_ += 1 + n;
    if (!is_signed) return Int{false, raw, 0};
    // Sign-extend the n-byte two's complement value.
    const int shift = 64 - 8 * n;
    const auto v = static_cast<std::int64_t>(raw << shift) >> shift;
    if (v >= 0) return Int{false, static_cast<std::uint64_t>(v), 0};
    return Int{true, 0, v};
}

std::expected<std::uint64_t, Error> Reader::read_u64() noexcept {
    auto v = read_integer();
    if (!v) return std::unexpected(v.error());
    if (v->negative) return std::unexpected(Error::OutOfRange);
    return v->u;
}

std::expected<std::int64_t, Error> Reader::read_i64() noexcept {
    auto v = read_integer();
    if (!v) return std::unexpected(v.error());
    if (v->negative) return v->i;
    if (v->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(Error::OutOfRange);
    }
    return static_cast<std::int64_t>(v->u);
}

std::expected<std::uint64_t, Error> Reader::read_unsigned_form() noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    if (b <= 0x7f || (b >= 0xcc && b <= 0xcf)) return read_u64();
    return std::unexpected(mismatch(b));
}

bool Reader::string_like(bool allow_str, bool allow_bin, std::span<const std::uint8_t>& out,
                         Error& err) noexcept {
    if (p_ == end_) {
        err = Error::Truncated;
        return false;
    }
    const std::uint8_t b = *p_;
    std::size_t len;
    std::size_t hdr;
    bool is_str = true;
    if (b >= 0xa0 && b <= 0xbf) {
        len = b & 0x1f;
        hdr = 1;
    } else {
        int n;
        switch (b) {
        case 0xd9: n = 1; break;
        case 0xda: n = 2; break;
        case 0xdb: n = 4; break;
        case 0xc4: n = 1, is_str = false; break;
        case 0xc5: n = 2, is_str = false; break;
        case 0xc6: n = 4, is_str = false; break;
        default: err = mismatch(b); return false;
        }
        if (remaining() < static_cast<std::size_t>(1 + n)) {
            err = Error::Truncated;
            return false;
        }
        len = static_cast<std::size_t>(be(p_ + 1, n));
        hdr = static_cast<std::size_t>(1 + n);
    }
    if ((is_str && !allow_str) || (!is_str && !allow_bin)) {
        err = Error::WrongType;
        return false;
    }
    if (remaining() - hdr < len) {
        err = Error::Truncated;
        return false;
    }
    out = std::span<const std::uint8_t>(p_ + hdr, len);
    p_ += hdr + len;
    last_was_str_ = is_str;
    return true;
}

std::expected<std::string_view, Error> Reader::read_text() noexcept {
    std::span<const std::uint8_t> s;
    Error err{};
    if (!string_like(true, true, s, err)) return std::unexpected(err);
    if (!utf8::is_valid(s)) return std::unexpected(Error::InvalidUtf8);
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

std::expected<std::span<const std::uint8_t>, Error> Reader::read_bin() noexcept {
    std::span<const std::uint8_t> s;
    Error err{};
    if (!string_like(false, true, s, err)) return std::unexpected(err);
    return s;
}

std::expected<std::span<const std::uint8_t>, Error> Reader::read_byte_string() noexcept {
    const std::uint8_t* const start = p_;
    std::span<const std::uint8_t> s;
    Error err{};
    if (!string_like(true, true, s, err)) return std::unexpected(err);
    if (last_was_str_ && utf8::is_valid(s)) {
        p_ = start;
        return std::unexpected(Error::WrongType);
    }
    return s;
}

std::expected<std::span<const std::uint8_t>, Error> Reader::read_str_or_bin() noexcept {
    std::span<const std::uint8_t> s;
    Error err{};
    if (!string_like(true, true, s, err)) return std::unexpected(err);
    return s;
}

std::expected<std::uint32_t, Error> Reader::container(std::uint8_t fix_base, std::uint8_t m16,
                                                      std::uint8_t m32) noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    std::uint32_t n;
    if (b >= fix_base && b <= fix_base + 0x0f) {
        n = b & 0x0f;
        ++p_;
    } else if (b == m16 || b == m32) {
        const int w = b == m16 ? 2 : 4;
        if (remaining() < static_cast<std::size_t>(1 + w)) return std::unexpected(Error::Truncated);
        n = static_cast<std::uint32_t>(be(p_ + 1, w));
        p_ += 1 + w;
    } else {
        return std::unexpected(mismatch(b));
    }
    if (depth_ >= max_depth_) return std::unexpected(Error::TooDeep);
    ++depth_;
    return n;
}

std::expected<std::uint32_t, Error> Reader::enter_array() noexcept { return container(0x90, 0xdc, 0xdd); }
std::expected<std::uint32_t, Error> Reader::enter_map() noexcept { return container(0x80, 0xde, 0xdf); }

std::expected<void, Error> Reader::read_key(Key& key) noexcept {
    if (p_ == end_) return std::unexpected(Error::Truncated);
    const std::uint8_t b = *p_;
    switch (family_of(b)) {
    case Family::Str:
    case Family::Bin: {
        Error err{};
        if (!string_like(true, true, key.name, err)) return std::unexpected(err);
        key.is_index = false;
        return {};
    }
    case Family::Integer: {
        if (!(b <= 0x7f || (b >= 0xcc && b <= 0xcf))) return std::unexpected(Error::BadKey);
        auto v = read_u64();
        if (!v) return std::unexpected(v.error());
        key.is_index = true;
        key.index = *v;
        return {};
    }
    case Family::Reserved: return std::unexpected(Error::ReservedByte);
    default: return std::unexpected(Error::BadKey);
    }
}

std::expected<void, Error> Reader::skip() {
    // Iterative, so that deep nesting costs heap (bounded by max_depth) and not stack.
    // `open` holds, for each container being skipped, how many values it still has.
    std::vector<std::uint64_t> open;
    std::uint64_t top = 1;
    const std::size_t base_depth = depth_;
    for (;;) {
        std::uint64_t* left;
        if (!open.empty()) {
            if (open.back() == 0) {
                open.pop_back();
                --depth_;
                continue;
            }
            left = &open.back();
        } else {
            if (top == 0) break;
            left = &top;
        }
        --*left;

        if (p_ == end_) return std::unexpected(Error::Truncated);
        const std::uint8_t b = *p_;
        std::size_t skip_bytes = 0; // after the first byte
        std::uint64_t children = 0;
        bool is_container = false;
        bool is_ext = false;
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
            skip_bytes = 0;
        } else if (b <= 0x8f) {
            is_container = true;
            children = 2ULL * (b & 0x0f);
        } else if (b <= 0x9f) {
            is_container = true;
            children = b & 0x0f;
        } else if (b <= 0xbf) {
            skip_bytes = b & 0x1f;
        } else {
            int lw = 0;     // width of a length field
            int fixed = 0;  // fixed payload size
            switch (b) {
            case 0xc1: return std::unexpected(Error::ReservedByte);
            case 0xc4: case 0xd9: lw = 1; break;
            case 0xc5: case 0xda: lw = 2; break;
            case 0xc6: case 0xdb: lw = 4; break;
            case 0xc7: lw = 1, fixed = 1, is_ext = true; break; // length, then the type byte
            case 0xc8: lw = 2, fixed = 1, is_ext = true; break;
            case 0xc9: lw = 4, fixed = 1, is_ext = true; break;
            case 0xca: fixed = 4; break;
            case 0xcb: fixed = 8; break;
            case 0xcc: case 0xd0: fixed = 1; break;
            case 0xcd: case 0xd1: fixed = 2; break;
            case 0xce: case 0xd2: fixed = 4; break;
            case 0xcf: case 0xd3: fixed = 8; break;
            case 0xd4: fixed = 2, is_ext = true; break;
            case 0xd5: fixed = 3, is_ext = true; break;
            case 0xd6: fixed = 5, is_ext = true; break;
            case 0xd7: fixed = 9, is_ext = true; break;
            case 0xd8: fixed = 17, is_ext = true; break;
            case 0xdc: lw = 2, is_container = true; break;
            case 0xdd: lw = 4, is_container = true; break;
            case 0xde: lw = 2, is_container = true; break;
            case 0xdf: lw = 4, is_container = true; break;
            default: return std::unexpected(Error::WrongType); // not reached: every byte is covered
            }
            if (lw != 0) {
                if (remaining() < static_cast<std::size_t>(1 + lw)) return std::unexpected(Error::Truncated);
                const std::uint64_t n = be(p_ + 1, lw);
                p_ += lw;
                if (is_container) {
                    children = (b == 0xde || b == 0xdf) ? 2 * n : n;
                } else {
                    skip_bytes = static_cast<std::size_t>(n);
                }
            }
            skip_bytes += static_cast<std::size_t>(fixed);
        }
        ++p_; // the first byte
        if (is_container || is_ext) {
            if (depth_ >= max_depth_) return std::unexpected(Error::TooDeep);
        }
        if (remaining() < skip_bytes) return std::unexpected(Error::Truncated);
        p_ += skip_bytes;
        if (is_container && children != 0) {
            ++depth_;
            open.push_back(children); // may move `left`; it is not used again this round
        }
    }
    depth_ = base_depth;
    return {};
}

} // namespace zorv_core::msgpack
