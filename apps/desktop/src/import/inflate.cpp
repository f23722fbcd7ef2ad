#include "import/inflate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "import/parse.hpp"

namespace zorv_app::import::inflate {

namespace {

constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DIST_BASE = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                     33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t reverse_bits(std::uint32_t code, unsigned len) noexcept {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

const HuffmanTable& fixed_literals() {
    static const HuffmanTable table = [] {
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        return *build_table(lengths);
    }();
    return table;
}

const HuffmanTable& fixed_distances() {
    static const HuffmanTable table = [] {
        std::array<std::uint8_t, 32> lengths{};
        lengths.fill(5);
        return *build_table(lengths);
    }();
    return table;
}

std::expected<void, InflateError> stored_block(BitReader& r, Output& out) {
    r.align();
    std::uint32_t len = 0;
    std::uint32_t nlen = 0;
    if (!r.take(16, len) || !r.take(16, nlen)) return std::unexpected(InflateError::Truncated);
    if ((len ^ 0xFFFFu) != nlen) return std::unexpected(InflateError::BadStoredLength);
    const std::size_t at = r.byte_position();
    const auto in = r.input();
    auto dst = out.reserve(len);
    if (!dst) return std::unexpected(dst.error());
    if (in.size() - at < len) return std::unexpected(InflateError::Truncated);
    if (len != 0) std::memcpy(*dst, in.data() + at, len);
    out.commit(len);
    r.seek(at + len);
    return {};
}

std::expected<std::pair<HuffmanTable, HuffmanTable>, InflateError> dynamic_tables(BitReader& r) {
    std::uint32_t hlit = 0;
    std::uint32_t hdist = 0;
    std::uint32_t hclen = 0;
    if (!r.take(5, hlit) || !r.take(5, hdist) || !r.take(4, hclen)) return std::unexpected(InflateError::Truncated);
    if (hlit > 29) return std::unexpected(InflateError::BadCodeLengths);
    std::array<std::uint8_t, 19> cl_lengths{};
    for (std::uint32_t i = 0; i < hclen + 4; ++i) {
        std::uint32_t v = 0;
        if (!r.take(3, v)) return std::unexpected(InflateError::Truncated);
        cl_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(v);
    }
    auto cl = build_table(cl_lengths);
    if (!cl) return std::unexpected(cl.error());

    const std::size_t nlit = hlit + 257;
    const std::size_t total = nlit + hdist + 1;
    std::array<std::uint8_t, 286 + 32> lengths{};
    std::size_t n = 0;
    while (n < total) {
        auto sym = cl->decode(r);
        if (!sym) return std::unexpected(sym.error());
        if (*sym < 16) {
            lengths[n++] = static_cast<std::uint8_t>(*sym);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t extra = 0;
        std::size_t run = 0;
        if (*sym == 16) {
            if (n == 0) return std::unexpected(InflateError::BadCodeLengths);
            value = lengths[n - 1];
            if (!r.take(2, extra)) return std::unexpected(InflateError::Truncated);
            run = 3 + extra;
        } else if (*sym == 17) {
            if (!r.take(3, extra)) return std::unexpected(InflateError::Truncated);
            run = 3 + extra;
        } else {
            if (!r.take(7, extra)) return std::unexpected(InflateError::Truncated);
            run = 11 + extra;
        }
        if (n + run > total) return std::unexpected(InflateError::BadCodeLengths);
        std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(n), run, value);
        n += run;
    }
    auto lit = build_table(std::span<const std::uint8_t>(lengths.data(), nlit));
    if (!lit) return std::unexpected(lit.error());
    auto dist = build_table(std::span<const std::uint8_t>(lengths.data() + nlit, hdist + 1));
    if (!dist) return std::unexpected(dist.error());
    return std::pair<HuffmanTable, HuffmanTable>{std::move(*lit), std::move(*dist)};
}

// The slicing-by-8 tables of the reflected CRC-32.
struct CrcTables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    CrcTables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t s = 1; s < 8; ++s) {
            for (std::size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
        }
    }
};

const CrcTables& crc_tables() {
    static const CrcTables tables;
    return tables;
}

} // namespace

std::expected<HuffmanTable, InflateError> build_table(std::span<const std::uint8_t> lengths) {
    HuffmanTable t;
    std::array<std::uint16_t, MAX_CODE_BITS + 1> count{};
    for (auto len : lengths) {
        if (len > MAX_CODE_BITS) return std::unexpected(InflateError::BadCodeLengths);
        ++count[len];
    }
    count[0] = 0;
    // Canonical codes (RFC 1951, 3.2.2). In an over-subscribed set the codes of a length may run
    // past what that many bits can hold; such entries can never match and stay out of the tables.
    std::array<std::uint32_t, MAX_CODE_BITS + 2> next{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    t.entries_.reserve(lengths.size());
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
        const unsigned len = lengths[sym];
        if (len == 0) continue;
        t.entries_.push_back(CodeEntry{static_cast<std::uint16_t>(next[len]), static_cast<std::uint8_t>(len),
                                       static_cast<std::uint16_t>(sym)});
        ++next[len];
    }

    // Fill by increasing length, never over a filled slot: a bit pattern then names the entry of the
    // shortest length that matches, as reading one bit at a time would find it.
    using HT = HuffmanTable;
    for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
        for (const auto& e : t.entries_) {
            if (e.length != len || e.code >= (1u << len)) continue;
            const std::uint32_t rev = reverse_bits(e.code, len);
            const std::uint32_t value = HT::KIND_SYMBOL | (len << 8) | (static_cast<std::uint32_t>(e.symbol) << 16);
            if (len <= HT::ROOT_BITS) {
                for (std::uint32_t i = rev; i < HT::ROOT_SIZE; i += (1u << len)) {
                    if ((t.root_[i] & HT::KIND_MASK) == HT::KIND_NONE) t.root_[i] = value;
                }
                continue;
            }
            const std::uint32_t slot = rev & (HT::ROOT_SIZE - 1);
            auto& root = t.root_[slot];
            if ((root & HT::KIND_MASK) == HT::KIND_SYMBOL) continue; // a shorter code owns this prefix
            if ((root & HT::KIND_MASK) == HT::KIND_NONE) {
                root = HT::KIND_SUB | (static_cast<std::uint32_t>(t.sub_.size()) << 16);
                t.sub_.resize(t.sub_.size() + HT::SUB_SIZE, HT::KIND_NONE);
            }
            const std::uint32_t base = root >> 16;
            const unsigned rest = len - HT::ROOT_BITS;
            for (std::uint32_t i = rev >> HT::ROOT_BITS; i < HT::SUB_SIZE; i += (1u << rest)) {
                auto& s = t.sub_[base + i];
                if ((s & HT::KIND_MASK) == HT::KIND_NONE) s = value;
            }
        }
    }
    return t;
}

Output::Output(std::size_t expect, const ParseControl* control)
    : control_(control), ask_at_(control != nullptr ? STOP_BULK_BYTES : SIZE_MAX) {
    buf_.resize(std::min(std::max<std::size_t>(expect, 4096), OUTPUT_CAP));
}

bool Output::stop_asked() {
    if (control_ == nullptr) return false;
    ask_at_ = len_ + STOP_BULK_BYTES;
    return import::stop_asked(control_);
}

std::expected<std::uint8_t*, InflateError> Output::reserve(std::size_t n) {
    if (n > OUTPUT_CAP - len_) return std::unexpected(InflateError::OutputCap);
    if (len_ + n > buf_.size()) {
        std::size_t cap = buf_.size();
        while (cap < len_ + n) cap = std::min(cap * 2, OUTPUT_CAP);
        zorv_crypto::SecretBytes bigger;
        bigger.resize(cap);
        if (len_ != 0) std::memcpy(bigger.data(), buf_.data(), len_);
        buf_.swap(bigger);
    }
    return buf_.data() + len_;
}

zorv_crypto::SecretBytes Output::take() && {
    buf_.resize(len_);
    return std::move(buf_);
}

namespace {

// The most bits one length/distance pair takes: a 15-bit length code, 5 extra bits, a 15-bit distance
// code and 13 extra bits. With this many visible the fast path reads a whole symbol with no input check.
constexpr unsigned FAST_BITS = 15 + 5 + 15 + 13;
// Output room that lets the fast path write the longest match in 8-byte steps (up to 7 bytes past its
// end) with no check of the buffer.
constexpr std::size_t FAST_ROOM = 258 + 8;

// Copies a match of `length` bytes from `distance` bytes back, byte order as DEFLATE defines it (an
// overlapping source repeats the last `distance` bytes). May write up to 7 bytes past `length`.
inline void copy_match(std::uint8_t* d, std::size_t distance, std::size_t length) noexcept {
    const std::uint8_t* src = d - distance;
    if (distance >= 8) {
        // Each 8-byte step reads only bytes written before it.
        for (std::size_t i = 0; i < length; i += 8) std::memcpy(d + i, src + i, 8);
    } else if (distance == 1) {
        std::memset(d, *src, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) d[i] = src[i];
    }
}

} // namespace

std::expected<void, InflateError> decode_block(BitReader& reader, const HuffmanTable& lit, const HuffmanTable& dist,
                                               Output& out) {
    using HT = HuffmanTable;
    // The reader and the output position live in locals for the loop: stores through the output's
    // byte pointer could otherwise alias them and force a reload after every byte.
    BitReader r = reader;
    std::size_t len = out.size();
    std::uint8_t* base = out.data();
    std::size_t end = len + out.room();
    const auto finish = [&](std::expected<void, InflateError> result) {
        out.commit(len - out.size());
        reader = r;
        return result;
    };
    // One block may write up to the whole cap: the control is asked as its output grows.
    std::size_t ask_at = out.next_question();
    for (;;) {
        if (len >= ask_at) {
            out.commit(len - out.size());
            if (out.stop_asked()) return finish(std::unexpected(InflateError::Stopped));
            ask_at = out.next_question();
        }
        // Room for the longest copy, so that neither a literal nor a copy checks the buffer again.
        if (end - len < FAST_ROOM) {
            out.commit(len - out.size());
            auto grown = out.reserve(std::min<std::size_t>(FAST_ROOM, OUTPUT_CAP - len));
            if (!grown) return finish(std::unexpected(grown.error()));
            base = out.data();
            end = len + out.room();
        }
        if (r.available() < FAST_BITS) r.refill();
        if (r.available() >= FAST_BITS && end - len >= FAST_ROOM) {
            // Fast path: every bit the symbol needs is visible and the output has room for any match
            // (the buffer never passes OUTPUT_CAP, so neither does the match).
            std::uint64_t bits = r.peek();
            std::uint32_t e = lit.lookup(bits);
            if (!HT::matched(e)) return finish(std::unexpected(InflateError::BadSymbol));
            unsigned used = HT::code_length(e);
            const std::uint32_t sym = HT::symbol(e);
            if (sym < 256) {
                r.consume(used);
                base[len++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            if (sym == 256) {
                r.consume(used);
                return finish({});
            }
            const std::uint32_t li = sym - 257u;
            if (li >= LENGTH_BASE.size()) return finish(std::unexpected(InflateError::BadSymbol));
            bits >>= used;
            unsigned extra_bits = LENGTH_EXTRA[li];
            const std::size_t length = LENGTH_BASE[li] + static_cast<std::size_t>(bits & ((1u << extra_bits) - 1u));
            bits >>= extra_bits;
            used += extra_bits;
            e = dist.lookup(bits);
            if (!HT::matched(e)) return finish(std::unexpected(InflateError::BadSymbol));
            const std::uint32_t dsym = HT::symbol(e);
            if (dsym >= DIST_BASE.size()) return finish(std::unexpected(InflateError::BadSymbol));
            bits >>= HT::code_length(e);
            used += HT::code_length(e);
            extra_bits = DIST_EXTRA[dsym];
            const std::size_t distance = DIST_BASE[dsym] + static_cast<std::size_t>(bits & ((1u << extra_bits) - 1u));
            used += extra_bits;
            r.consume(used);
            if (distance > len) return finish(std::unexpected(InflateError::BadDistance));
            copy_match(base + len, distance, length);
            len += length;
            continue;
        }

        // Slow path near the end of the input or of the output cap: every step checked.
        auto sym = lit.decode(r);
        if (!sym) return finish(std::unexpected(sym.error()));
        if (*sym < 256) {
            if (len >= end) return finish(std::unexpected(InflateError::OutputCap));
            base[len++] = static_cast<std::uint8_t>(*sym);
            continue;
        }
        if (*sym == 256) return finish({});
        const std::uint32_t li = *sym - 257u;
        if (li >= LENGTH_BASE.size()) return finish(std::unexpected(InflateError::BadSymbol));
        std::uint32_t extra = 0;
        if (!r.take(LENGTH_EXTRA[li], extra)) return finish(std::unexpected(InflateError::Truncated));
        const std::size_t length = LENGTH_BASE[li] + extra;
        auto dsym = dist.decode(r);
        if (!dsym) return finish(std::unexpected(dsym.error()));
        if (*dsym >= DIST_BASE.size()) return finish(std::unexpected(InflateError::BadSymbol));
        if (!r.take(DIST_EXTRA[*dsym], extra)) return finish(std::unexpected(InflateError::Truncated));
        const std::size_t distance = DIST_BASE[*dsym] + extra;
        if (distance > len) return finish(std::unexpected(InflateError::BadDistance));
        if (length > end - len) return finish(std::unexpected(InflateError::OutputCap));
        std::uint8_t* d = base + len;
        const std::uint8_t* src = d - distance;
        for (std::size_t i = 0; i < length; ++i) d[i] = src[i];
        len += length;
    }
}

std::expected<zorv_crypto::SecretBytes, InflateError> inflate(std::span<const std::uint8_t> in,
                                                               const ParseControl* control) {
    BitReader r(in);
    Output out(in.size() * 4, control);
    for (std::size_t blocks = 1;; ++blocks) {
        if (blocks % STOP_CHECK_UNITS == 0 && out.stop_asked()) return std::unexpected(InflateError::Stopped);
        std::uint32_t final_block = 0;
        std::uint32_t type = 0;
        if (!r.take(1, final_block) || !r.take(2, type)) return std::unexpected(InflateError::Truncated);
        std::expected<void, InflateError> done;
        if (type == 0) {
            done = stored_block(r, out);
        } else if (type == 1) {
            done = decode_block(r, fixed_literals(), fixed_distances(), out);
        } else if (type == 2) {
            auto tables = dynamic_tables(r);
            if (!tables) return std::unexpected(tables.error());
            done = decode_block(r, tables->first, tables->second, out);
        } else {
            return std::unexpected(InflateError::BadBlockType);
        }
        if (!done) return std::unexpected(done.error());
        if (final_block) return std::move(out).take();
    }
}

std::expected<zorv_crypto::SecretBytes, InflateError> gunzip(std::span<const std::uint8_t> in, std::uint32_t flag,
                                                              const ParseControl* control) {
    if (flag != 1) return zorv_crypto::SecretBytes(in.begin(), in.end());
    if (in.size() < 18 || in[0] != 0x1F || in[1] != 0x8B || in[2] != 8) return std::unexpected(InflateError::NotGzip);
    const std::uint8_t flags = in[3];
    std::size_t pos = 10;
    if (flags & 0x04) pos = 12 + (static_cast<std::size_t>(in[10]) | static_cast<std::size_t>(in[11]) << 8);
    for (std::uint8_t bit : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
        if (!(flags & bit)) continue;
        if (pos >= in.size()) return std::unexpected(InflateError::Truncated);
        const auto end = std::find(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end(), std::uint8_t{0});
        if (end == in.end()) return std::unexpected(InflateError::Truncated);
        pos = static_cast<std::size_t>(end - in.begin()) + 1;
    }
    if (flags & 0x02) pos += 2;
    if (pos > in.size() || in.size() - pos < 8) return std::unexpected(InflateError::Truncated);
    auto out = inflate(in.subspan(pos, in.size() - pos - 8), control);
    if (!out) return out;
    const std::size_t t = in.size() - 8;
    const std::uint32_t want = static_cast<std::uint32_t>(in[t]) | static_cast<std::uint32_t>(in[t + 1]) << 8 |
                               static_cast<std::uint32_t>(in[t + 2]) << 16 | static_cast<std::uint32_t>(in[t + 3]) << 24;
    if (crc32(*out) != want) return std::unexpected(InflateError::BadCrc);
    return out;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
    const auto& t = crc_tables().t;
    std::uint32_t c = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        const std::uint32_t lo = c ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
    return ~c;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept { return crc32_update(0, bytes); }

} // namespace zorv_app::import::inflate
