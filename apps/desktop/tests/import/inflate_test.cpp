// DEFLATE, gzip and CRC-32 against Python's zlib and the gzip program, and the table-driven decoder
// against a plain decoder that reads one bit at a time and searches the code list.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "import/inflate.hpp"
#include "import/parse.hpp"
#include "support/generated_fixtures.hpp"
#include "test_process.hpp"

namespace {

namespace inf = zorv_app::import::inflate;
using inf::InflateError;
using Bytes = std::vector<std::uint8_t>;
using zorv_core::test::read_file;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes plain(const zorv_crypto::SecretBytes& s) { return Bytes(s.begin(), s.end()); }

// The decoder as the format describes it: one bit at a time, a linear search for an entry of that
// length and code after each bit, the first in symbol order winning.
class Reference {
public:
    explicit Reference(const Bytes& in) : in_(in) {}

    std::optional<Bytes> run() {
        for (;;) {
            auto final_block = bits(1);
            auto type = bits(2);
            if (!final_block || !type) return std::nullopt;
            bool ok = false;
            if (*type == 0) {
                ok = stored();
            } else if (*type == 1) {
                std::vector<std::uint8_t> lit(288, 8);
                std::fill(lit.begin() + 144, lit.begin() + 256, 9);
                std::fill(lit.begin() + 256, lit.begin() + 280, 7);
                ok = block(codes(lit), codes(std::vector<std::uint8_t>(32, 5)));
            } else if (*type == 2) {
                ok = dynamic();
            }
            if (!ok) return std::nullopt;
            if (*final_block) return out_;
        }
    }

private:
    struct Entry {
        unsigned code, len, sym;
    };

    std::optional<unsigned> bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ / 8 >= in_.size()) return std::nullopt;
            v |= ((static_cast<unsigned>(in_[pos_ / 8]) >> (pos_ % 8)) & 1u) << i;
            ++pos_;
        }
        return v;
    }

    static std::vector<Entry> codes(const std::vector<std::uint8_t>& lengths) {
        unsigned count[16] = {};
        for (auto l : lengths) ++count[l];
        count[0] = 0;
        unsigned next[16] = {};
        unsigned code = 0;
        for (unsigned b = 1; b < 16; ++b) {
            code = (code + count[b - 1]) << 1;
            next[b] = code;
        }
        std::vector<Entry> e;
        for (unsigned s = 0; s < lengths.size(); ++s) {
            if (lengths[s]) e.push_back({next[lengths[s]]++, lengths[s], s});
        }
        return e;
    }

    std::optional<unsigned> symbol(const std::vector<Entry>& code) {
        unsigned v = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            auto b = bits(1);
            if (!b) return std::nullopt;
            v = (v << 1) | *b;
            for (const auto& e : code) {
                if (e.len == len && e.code == v) return e.sym;
            }
        }
        return std::nullopt;
    }

    bool stored() {
        pos_ = (pos_ + 7) / 8 * 8;
        auto len = bits(16);
        auto nlen = bits(16);
        if (!len || !nlen || (*len ^ 0xFFFFu) != *nlen) return false;
        if (out_.size() + *len > inf::OUTPUT_CAP || in_.size() - pos_ / 8 < *len) return false;
        out_.insert(out_.end(), in_.begin() + static_cast<long>(pos_ / 8), in_.begin() + static_cast<long>(pos_ / 8 + *len));
        pos_ += *len * 8;
        return true;
    }

    bool dynamic() {
        auto hlit = bits(5);
        auto hdist = bits(5);
        auto hclen = bits(4);
        if (!hlit || !hdist || !hclen || *hlit > 29) return false;
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<std::uint8_t> cl(19, 0);
        for (unsigned i = 0; i < *hclen + 4; ++i) {
            auto v = bits(3);
            if (!v) return false;
            cl[order[i]] = static_cast<std::uint8_t>(*v);
        }
        const auto clc = codes(cl);
        const unsigned total = *hlit + 257 + *hdist + 1;
        std::vector<std::uint8_t> lengths;
        while (lengths.size() < total) {
            auto s = symbol(clc);
            if (!s) return false;
            if (*s < 16) {
                lengths.push_back(static_cast<std::uint8_t>(*s));
                continue;
            }
            std::optional<unsigned> extra;
            unsigned run = 0;
            std::uint8_t value = 0;
            if (*s == 16) {
                if (lengths.empty()) return false;
                value = lengths.back();
                extra = bits(2);
                run = 3;
            } else if (*s == 17) {
                extra = bits(3);
                run = 3;
            } else {
                extra = bits(7);
                run = 11;
            }
            if (!extra) return false;
            run += *extra;
            if (lengths.size() + run > total) return false;
            lengths.insert(lengths.end(), run, value);
        }
        const std::vector<std::uint8_t> lit(lengths.begin(), lengths.begin() + *hlit + 257);
        const std::vector<std::uint8_t> dist(lengths.begin() + *hlit + 257, lengths.end());
        return block(codes(lit), codes(dist));
    }

    bool block(const std::vector<Entry>& lit, const std::vector<Entry>& dist) {
        static const unsigned lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (;;) {
            auto s = symbol(lit);
            if (!s) return false;
            if (*s < 256) {
                if (out_.size() >= inf::OUTPUT_CAP) return false;
                out_.push_back(static_cast<std::uint8_t>(*s));
                continue;
            }
            if (*s == 256) return true;
            if (*s > 285) return false;
            auto le = bits(lextra[*s - 257]);
            if (!le) return false;
            const unsigned length = lbase[*s - 257] + *le;
            auto d = symbol(dist);
            if (!d || *d > 29) return false;
            const unsigned dextra = *d < 4 ? 0 : *d / 2 - 1;
            const unsigned dbase = *d < 4 ? *d + 1 : ((2u + (*d & 1u)) << dextra) + 1;
            auto de = bits(dextra);
            if (!de) return false;
            const std::size_t distance = dbase + *de;
            if (distance > out_.size() || out_.size() + length > inf::OUTPUT_CAP) return false;
            for (unsigned i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
        }
    }

    const Bytes& in_;
    std::size_t pos_ = 0;
    Bytes out_;
};

// Writes bits least significant first, as DEFLATE reads them.
class BitWriter {
public:
    BitWriter& put(unsigned value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // A Huffman code is sent most significant bit first.
    BitWriter& code(unsigned value, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((value >> i) & 1u, 1);
        return *this;
    }
    BitWriter& align() {
        count_ = (count_ + 7) / 8 * 8;
        return *this;
    }
    BitWriter& raw(std::initializer_list<std::uint8_t> b) {
        align();
        bytes_.insert(bytes_.end(), b);
        count_ += 8 * b.size();
        return *this;
    }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

// Fixed-code literal: 0-143 are 8 bits from 0x30, 144-255 9 bits from 0x190.
BitWriter& fixed_literal(BitWriter& w, unsigned sym) {
    if (sym < 144) return w.code(0x30 + sym, 8);
    if (sym < 256) return w.code(0x190 + sym - 144, 9);
    if (sym < 280) return w.code(sym - 256, 7);
    return w.code(0xC0 + sym - 280, 8);
}

void expect_same_as_reference(const Bytes& in, const std::string& what) {
    auto ours = inf::inflate(in);
    auto ref = Reference(in).run();
    ASSERT_EQ(ours.has_value(), ref.has_value()) << what;
    if (ref) {
        EXPECT_TRUE(plain(*ours) == *ref) << what;
    }
}

class PythonFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = zorv_app::test_support::generated_fixtures("inflate_oracle.py"); }
    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "inflate_oracle.py failed"; }
    // Every case whose name starts with `prefix`: name, compressed bytes, expected bytes.
    static std::vector<std::tuple<std::string, Bytes, Bytes>> cases(const std::string& prefix) {
        std::vector<std::tuple<std::string, Bytes, Bytes>> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const auto name = e.path().stem().string();
            if (e.path().extension() != ".z" || name.rfind(prefix, 0) != 0) continue;
            out.emplace_back(name, bytes_of(read_file(e.path().string())),
                             bytes_of(read_file((dir_ / (name + ".raw")).string())));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static Bytes file(const std::string& name) { return bytes_of(read_file((dir_ / name).string())); }
    static inline std::filesystem::path dir_;
};

TEST_F(PythonFixtures, EveryZlibLevelAndStrategyInflatesByteIdentically) {
    const auto all = cases("deflate-");
    ASSERT_EQ(all.size(), 7u * 16u);
    for (const auto& [name, z, raw] : all) {
        auto out = inf::inflate(z);
        ASSERT_TRUE(out.has_value()) << name;
        EXPECT_TRUE(plain(*out) == raw) << name;
    }
}

TEST_F(PythonFixtures, GzipMembersWithEveryHeaderFlagReadAndTheirCrcIsChecked) {
    const auto all = cases("gzip-");
    ASSERT_EQ(all.size(), 10u);
    for (const auto& [name, z, raw] : all) {
        auto out = inf::gunzip(z, 1);
        ASSERT_TRUE(out.has_value()) << name;
        EXPECT_TRUE(plain(*out) == raw) << name;

        auto bad_crc = z;
        bad_crc[bad_crc.size() - 8] ^= 0x01;
        EXPECT_EQ(inf::gunzip(bad_crc, 1).error(), InflateError::BadCrc) << name;
        auto bad_length = z;
        bad_length[bad_length.size() - 1] ^= 0x40;
        EXPECT_TRUE(inf::gunzip(bad_length, 1).has_value()) << name;
    }
}

TEST_F(PythonFixtures, OutputCapAllowsExactly64MiBAndRefusesOneByteMore) {
    auto exact = inf::inflate(file("cap-exact.z"));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), inf::OUTPUT_CAP);
    EXPECT_EQ(inf::inflate(file("cap-over.z")).error(), InflateError::OutputCap);
}

TEST_F(PythonFixtures, TableDecoderAgreesWithBitByBitReferenceOnDamagedStreams) {
    // Flipped bits in real dynamic headers give over-subscribed and incomplete code sets, runs past
    // the end and bad distances; both decoders must give the same answer every time.
    std::mt19937 rng(7);
    int failures = 0;
    for (const auto& [name, z, raw] : cases("deflate-small")) {
        for (int i = 0; i < 40; ++i) {
            auto damaged = z;
            const std::size_t at = rng() % std::min<std::size_t>(damaged.size(), 120);
            damaged[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (i % 3 == 0) damaged.resize(rng() % damaged.size());
            expect_same_as_reference(damaged, name + " damaged at " + std::to_string(at));
            failures += !inf::inflate(damaged).has_value();
        }
    }
    EXPECT_GT(failures, 200);
}

TEST(Inflate, TableDecoderAgreesWithReferenceOnRandomBytes) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        Bytes in(1 + rng() % 300);
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        // Mostly dynamic blocks, the hardest header to get right.
        in[0] = static_cast<std::uint8_t>((in[0] & ~6u) | (i % 4 == 0 ? 2u : 4u));
        expect_same_as_reference(in, "random input " + std::to_string(i));
    }
}

TEST(Inflate, TableMatchesCanonicalSearchForOverSubscribedAndIncompleteCodes) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> lengths(2 + rng() % 40);
        for (auto& l : lengths) l = static_cast<std::uint8_t>(rng() % 16);
        auto table = inf::build_table(lengths);
        ASSERT_TRUE(table.has_value());
        for (int probe = 0; probe < 50; ++probe) {
            Bytes in(3);
            for (auto& b : in) b = static_cast<std::uint8_t>(rng());
            // Reference: first entry, in symbol order, of the shortest matching length.
            std::optional<unsigned> want;
            unsigned v = 0;
            for (unsigned len = 1; len <= 15 && !want; ++len) {
                v = (v << 1) | ((static_cast<unsigned>(in[(len - 1) / 8]) >> ((len - 1) % 8)) & 1u);
                for (const auto& e : table->entries()) {
                    if (e.length == len && e.code == v) {
                        want = e.symbol;
                        break;
                    }
                }
            }
            inf::BitReader r(in);
            auto got = table->decode(r);
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_EQ(*got, *want);
            }
        }
    }
    const std::vector<std::uint8_t> too_long = {16, 1};
    EXPECT_EQ(inf::build_table(too_long).error(), InflateError::BadCodeLengths);
}

TEST(Inflate, HandBuiltStreams) {
    struct Case {
        const char* name;
        Bytes in;
        std::optional<Bytes> out;
        InflateError error = InflateError::Truncated;
    };
    BitWriter pattern;
    fixed_literal(pattern.put(1, 1).put(1, 2), 'z');
    fixed_literal(pattern, 285);         // length 258
    pattern.code(0, 5);                  // distance 1
    fixed_literal(pattern, 256);
    BitWriter far;
    fixed_literal(far.put(1, 1).put(1, 2), 'a');
    fixed_literal(far, 257);
    far.code(1, 5); // distance 2 with one byte written
    BitWriter bad_literal;
    fixed_literal(bad_literal.put(1, 1).put(1, 2), 286);
    BitWriter bad_distance;
    fixed_literal(bad_distance.put(1, 1).put(1, 2), 'a');
    fixed_literal(bad_distance, 257);
    bad_distance.code(30, 5);
    BitWriter repeat_first;
    // Dynamic: HLIT 0, HDIST 0, four code-length code lengths.
    repeat_first.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4);
    repeat_first.put(1, 3).put(2, 3).put(2, 3).put(0, 3); // 16: code 0; 17: 10; 18: 11; 0 unused
    repeat_first.put(0, 8);                                   // first code-length symbol: 16
    BitWriter hlit30;
    hlit30.put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4);

    const std::vector<Case> table = {
        {"empty stored block", BitWriter().put(1, 1).put(0, 2).raw({0, 0, 0xFF, 0xFF}).bytes(), Bytes{}},
        {"stored block", BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}).bytes(),
         bytes_of("abc")},
        {"stored NLEN not the complement", BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'}).bytes(),
         std::nullopt, InflateError::BadStoredLength},
        {"stored block cut short", BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFF, 'a'}).bytes(), std::nullopt,
         InflateError::Truncated},
        {"block type 3", BitWriter().put(1, 1).put(3, 2).bytes(), std::nullopt, InflateError::BadBlockType},
        {"distance 1 length 258 after one literal", pattern.bytes(), Bytes(259, 'z')},
        {"distance beyond the output", far.bytes(), std::nullopt, InflateError::BadDistance},
        {"literal/length symbol 286", bad_literal.bytes(), std::nullopt, InflateError::BadSymbol},
        {"distance symbol 30", bad_distance.bytes(), std::nullopt, InflateError::BadSymbol},
        {"first code-length symbol is a repeat", repeat_first.bytes(), std::nullopt, InflateError::BadCodeLengths},
        {"HLIT above 29", hlit30.bytes(), std::nullopt, InflateError::BadCodeLengths},
        {"no final block", BitWriter().put(0, 1).put(0, 2).raw({0, 0, 0xFF, 0xFF}).bytes(), std::nullopt,
         InflateError::Truncated},
        {"empty input", Bytes{}, std::nullopt, InflateError::Truncated},
        {"bytes after the final block ignored",
         BitWriter().put(1, 1).put(0, 2).raw({1, 0, 0xFE, 0xFF, 'q', 0xDE, 0xAD}).bytes(), bytes_of("q")},
    };
    for (const auto& c : table) {
        auto got = inf::inflate(c.in);
        if (c.out) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_TRUE(plain(*got) == *c.out) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        }
        expect_same_as_reference(c.in, c.name);
    }
}

// A decoder given a control asks it by units of work wherever the work is: inside one block that writes
// megabytes from a few kilobytes, and across a long run of empty blocks that write nothing. Told to
// stop, it ends as `Stopped` there; never told, it gives what it gives without a control.
TEST(Inflate, AStopIsAskedByUnitsOfWorkInsideABlockAndAcrossEmptyBlocks) {
    constexpr std::size_t OUTPUT = std::size_t{8} << 20;
    BitWriter one_block;
    fixed_literal(one_block.put(1, 1).put(1, 2), 'z');
    for (std::size_t written = 1; written + 258 <= OUTPUT; written += 258) {
        fixed_literal(one_block, 285); // length 258
        one_block.code(0, 5);          // distance 1
    }
    fixed_literal(one_block, 256);
    constexpr std::size_t EMPTY_BLOCKS = 200'000;
    BitWriter empty_blocks;
    for (std::size_t i = 0; i < EMPTY_BLOCKS; ++i) empty_blocks.put(0, 1).put(0, 2).raw({0, 0, 0xFF, 0xFF});
    empty_blocks.put(1, 1).put(0, 2).raw({1, 0, 0xFE, 0xFF, 'q'});
    struct Case {
        const char* name;
        Bytes in;
        int at_least; // questions a whole read asks
    };
    const std::vector<Case> table = {
        // The first question comes once a unit has been written, the output stops short of 8 MiB.
        {"one block of long matches", one_block.bytes(),
         static_cast<int>(OUTPUT / zorv_app::import::STOP_BULK_BYTES) - 1},
        {"empty stored blocks", empty_blocks.bytes(), static_cast<int>(EMPTY_BLOCKS / zorv_app::import::STOP_CHECK_UNITS)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto alone = inf::inflate(c.in);
        ASSERT_TRUE(alone.has_value());
        int asked = 0;
        zorv_app::import::ParseControl go_on;
        go_on.cancelled = [&asked] { return ++asked, false; };
        const auto whole = inf::inflate(c.in, &go_on);
        ASSERT_TRUE(whole.has_value());
        EXPECT_TRUE(plain(*whole) == plain(*alone));
        EXPECT_GE(asked, c.at_least);

        int asked_before_stop = 0;
        zorv_app::import::ParseControl stop;
        stop.cancelled = [&asked_before_stop] { return ++asked_before_stop >= 3; };
        const auto stopped = inf::inflate(c.in, &stop);
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), InflateError::Stopped);
        EXPECT_EQ(asked_before_stop, 3);
    }
}

TEST(Gunzip, FlagsHeadersAndDamage) {
    const Bytes not_gzip = bytes_of("plain bytes, not compressed at all");
    for (std::uint32_t flag : {0u, 2u, 0xFFFFFFFFu}) {
        auto same = inf::gunzip(not_gzip, flag);
        ASSERT_TRUE(same.has_value());
        EXPECT_TRUE(plain(*same) == not_gzip);
    }
    EXPECT_EQ(inf::gunzip(not_gzip, 1).error(), InflateError::NotGzip);
    // A stored empty member: header, one empty stored block, CRC 0 and length 0.
    Bytes member = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(inf::gunzip(member, 1).has_value());
    EXPECT_TRUE(inf::gunzip(member, 1)->empty());
    auto method = member;
    method[2] = 7;
    EXPECT_EQ(inf::gunzip(method, 1).error(), InflateError::NotGzip);
    auto unterminated = member;
    unterminated[3] = 0x08;  // FNAME, but no zero byte before the end
    std::fill(unterminated.begin() + 10, unterminated.end(), 'n');
    EXPECT_EQ(inf::gunzip(unterminated, 1).error(), InflateError::Truncated);
    EXPECT_EQ(inf::gunzip(Bytes(member.begin(), member.begin() + 17), 1).error(), InflateError::NotGzip);
}

TEST(Crc32, CheckValueAndAgreementWithBitwiseDefinition) {
    EXPECT_EQ(inf::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(inf::crc32(Bytes{}), 0u);
    std::mt19937 rng(3);
    for (std::size_t n = 0; n < 80; ++n) {
        Bytes data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        std::uint32_t c = 0xFFFFFFFFu;
        for (auto b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        EXPECT_EQ(inf::crc32(data), ~c) << n;
        const std::size_t cut = n / 3;
        EXPECT_EQ(inf::crc32_update(inf::crc32(std::span(data).first(cut)), std::span(data).subspan(cut)), ~c);
    }
}

} // namespace
