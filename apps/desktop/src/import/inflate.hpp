#pragma once
// Decompression for the importers: raw DEFLATE (zip members), gzip (KeePass payloads) and the CRC-32
// that gzip carries. Nothing is ever compressed.
//
// Every output is capped at 67,108,864 bytes: a stream that would produce more fails as a whole, so a
// small hostile input cannot claim more memory than the largest import file. A failure never hands
// back part of the output. Outputs live in wiped memory because they hold exported secrets.
//
// Huffman decoding goes through lookup tables, but its answers are those of the plain canonical
// decoder that reads one bit at a time and takes the first entry, in symbol order, of the shortest
// length that matches: code sets that are over-subscribed or incomplete decode exactly like that.
//
// A decoder given the reader's control asks it whether to stop by units of work (`STOP_BULK_BYTES` of
// output, and `STOP_CHECK_UNITS` blocks, since a stream of empty blocks writes nothing) and fails as
// `Stopped` when told to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "import/inflate_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import {
struct ParseControl;
}

namespace zorv_app::import::inflate {

inline constexpr std::size_t OUTPUT_CAP = 67'108'864;
inline constexpr unsigned MAX_CODE_BITS = 15;

// Bits are taken least significant first within each byte. Reading past the end yields zero bits
// but is remembered, so a caller can tell a complete read from one that ran out.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

    // Makes at least 57 bits visible when the input still holds them.
    void refill() noexcept {
        if (pos_ + 8 <= in_.size()) {
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | in_[pos_ + static_cast<std::size_t>(i)];
            bits_ |= v << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && pos_ < in_.size()) {
            bits_ |= static_cast<std::uint64_t>(in_[pos_++]) << count_;
            count_ += 8;
        }
    }
    [[nodiscard]] std::uint64_t peek() const noexcept { return bits_; }
    [[nodiscard]] unsigned available() const noexcept { return count_; }
    void consume(unsigned n) noexcept {
        bits_ >>= n;
        count_ -= n;
    }
    // Up to 32 bits; false when the input does not hold them.
    [[nodiscard]] bool take(unsigned n, std::uint32_t& out) noexcept {
        if (count_ < n) refill();
        if (count_ < n) return false;
        out = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        consume(n);
        return true;
    }
    // Drops the bits up to the next byte boundary.
    void align() noexcept { consume(count_ & 7u); }
    // Position of the next unread byte once aligned; the visible whole bytes are given back first.
    [[nodiscard]] std::size_t byte_position() const noexcept { return pos_ - count_ / 8; }
    // Forgets the visible bits and continues reading at byte `pos`.
    void seek(std::size_t pos) noexcept {
        pos_ = pos;
        bits_ = 0;
        count_ = 0;
    }
    [[nodiscard]] std::span<const std::uint8_t> input() const noexcept { return in_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// One entry of a canonical code: `code` holds `length` bits, first bit read most significant.
struct CodeEntry {
    std::uint16_t code = 0;
    std::uint8_t length = 0;
    std::uint16_t symbol = 0;
};

// A canonical Huffman code with its lookup tables. The root table is indexed by the next ROOT_BITS
// input bits; longer codes continue in a 32-slot sub-table per root slot.
class HuffmanTable {
public:
    static constexpr unsigned ROOT_BITS = 10;

    // The entries of the code in symbol order (codes of one length are consecutive).
    [[nodiscard]] const std::vector<CodeEntry>& entries() const noexcept { return entries_; }

    // The next symbol; Truncated when the input runs out first, BadSymbol when no entry matches
    // within 15 bits (an empty code always fails here).
    [[nodiscard]] std::expected<std::uint16_t, InflateError> decode(BitReader& r) const noexcept {
        if (r.available() < MAX_CODE_BITS) r.refill();
        const std::uint32_t e = lookup(r.peek());
        if (!matched(e)) {
            return std::unexpected(r.available() < MAX_CODE_BITS ? InflateError::Truncated : InflateError::BadSymbol);
        }
        const unsigned len = code_length(e);
        if (len > r.available()) return std::unexpected(InflateError::Truncated);
        r.consume(len);
        return symbol(e);
    }

    // The entry the next bits (lowest bit first) name, for callers that know at least 15 bits are
    // visible; read it with `matched`, `code_length` and `symbol`.
    [[nodiscard]] std::uint32_t lookup(std::uint64_t bits) const noexcept {
        const std::uint32_t e = root_[bits & (ROOT_SIZE - 1)];
        if ((e & KIND_MASK) != KIND_SUB) return e;
        return sub_[(e >> 16) + ((bits >> ROOT_BITS) & (SUB_SIZE - 1))];
    }
    [[nodiscard]] static bool matched(std::uint32_t e) noexcept { return (e & KIND_MASK) == KIND_SYMBOL; }
    [[nodiscard]] static unsigned code_length(std::uint32_t e) noexcept { return (e >> 8) & 0xFFu; }
    [[nodiscard]] static std::uint16_t symbol(std::uint32_t e) noexcept { return static_cast<std::uint16_t>(e >> 16); }

private:
    friend std::expected<HuffmanTable, InflateError> build_table(std::span<const std::uint8_t> lengths);

    static constexpr std::uint32_t ROOT_SIZE = 1u << ROOT_BITS;
    static constexpr std::uint32_t SUB_SIZE = 1u << (MAX_CODE_BITS - ROOT_BITS);
    static constexpr std::uint32_t KIND_MASK = 0x3;
    static constexpr std::uint32_t KIND_NONE = 0;
    static constexpr std::uint32_t KIND_SYMBOL = 1;
    static constexpr std::uint32_t KIND_SUB = 2;

    std::vector<CodeEntry> entries_;
    std::array<std::uint32_t, ROOT_SIZE> root_{};
    std::vector<std::uint32_t> sub_;
};

// The canonical code for the given code lengths (index = symbol, 0 = unused). Lengths above 15 fail;
// completeness and over-subscription are not checked.
[[nodiscard]] std::expected<HuffmanTable, InflateError> build_table(std::span<const std::uint8_t> lengths);

// Output of a decoder: wiped memory, grown on demand, never past OUTPUT_CAP.
class Output {
public:
    explicit Output(std::size_t expect = 0, const ParseControl* control = nullptr);
    [[nodiscard]] std::size_t size() const noexcept { return len_; }
    // Room for `n` more bytes; OutputCap when the total would pass OUTPUT_CAP.
    [[nodiscard]] std::expected<std::uint8_t*, InflateError> reserve(std::size_t n);
    void commit(std::size_t n) noexcept { len_ += n; }
    [[nodiscard]] std::uint8_t* data() noexcept { return buf_.data(); }
    // Bytes that can be written past size() before the buffer must grow.
    [[nodiscard]] std::size_t room() const noexcept { return buf_.size() - len_; }
    [[nodiscard]] zorv_crypto::SecretBytes take() &&;
    // The size at which the decoder next asks whether to stop (never, without a control).
    [[nodiscard]] std::size_t next_question() const noexcept { return ask_at_; }
    // Asks the control whether to stop, and puts the next question `STOP_BULK_BYTES` past the size.
    [[nodiscard]] bool stop_asked();

private:
    zorv_crypto::SecretBytes buf_;
    std::size_t len_ = 0;
    const ParseControl* control_;
    std::size_t ask_at_;
};

// Decodes the symbols of one fixed or dynamic block into `out`, up to and including its end-of-block
// symbol.
[[nodiscard]] std::expected<void, InflateError> decode_block(BitReader& r, const HuffmanTable& lit,
                                                             const HuffmanTable& dist, Output& out);

// Raw DEFLATE (RFC 1951). Input after the final block is ignored.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, InflateError> inflate(std::span<const std::uint8_t> in,
                                                                            const ParseControl* control = nullptr);

// A gzip member (RFC 1952) when `flag` is 1; any other flag gives a copy of the input. The CRC-32 is
// checked, the recorded length is not, and header CRC, time, extra flags and system are skipped.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, InflateError> gunzip(std::span<const std::uint8_t> in,
                                                                           std::uint32_t flag,
                                                                           const ParseControl* control = nullptr);

// The CRC-32 of zip and gzip (reflected polynomial 0xEDB88320, initial and final complement).
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;
// Continues a CRC-32 over more bytes: crc32_update(crc32(a), b) == crc32(a || b).
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;

} // namespace zorv_app::import::inflate
