// Our DEFLATE and gzip readers next to zlib's on the same streams: XML-like text, a gzip -9 tar of
// /usr/include, and random bytes. Rates are of decompressed bytes; the ratio of each pair is the figure.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../libs/zorv-core/tests/test_process.hpp"
#include "import/inflate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace inf = zorv_app::import::inflate;

struct Corpus {
    Bytes raw;     // decompressed
    Bytes deflate; // raw DEFLATE of `raw`
    Bytes gzip;    // a gzip member of `raw`
};

Bytes zlib_compress(const Bytes& raw, int level, int window_bits) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Corpus make(Bytes raw) {
    Corpus c;
    c.deflate = zlib_compress(raw, 9, -15);
    c.gzip = zlib_compress(raw, 9, 31);
    c.raw = std::move(raw);
    return c;
}

const Corpus& xml_text() {
    static const Corpus c = [] {
        std::mt19937 rng(1);
        const char* words[] = {"<Entry>", "<String><Key>Title</Key><Value>", "</Value></String>", "mail", "bank",
                               "https://example.org/login?id=", "\n\t\t\t", "&amp;", "</Entry>", "<Times>"};
        std::string s;
        s.reserve(64 << 20);
        while (s.size() < (64u << 20)) {
            s += words[rng() % 10];
            s += std::to_string(rng() % 100000);
        }
        s.resize(64u << 20);
        return make(Bytes(s.begin(), s.end()));
    }();
    return c;
}

const Corpus& include_tar() {
    static const Corpus c = [] {
        zorv_core::test::ScratchDir dir;
        const auto gz = dir.file("include.tar.gz");
        zorv_core::test::run_shell("tar cf - -C /usr include 2>/dev/null | head -c 67000000 | gzip -9 > '" + gz + "'");
        const auto member = zorv_core::test::read_file(gz);
        Corpus out;
        out.gzip = Bytes(member.begin(), member.end());
        auto raw = inf::gunzip(out.gzip, 1);
        if (raw) out.raw = Bytes(raw->begin(), raw->end());
        // The deflate stream inside the member, for the raw comparison.
        std::size_t pos = 10;
        if (out.gzip.size() > 3 && (out.gzip[3] & 0x08)) {
            while (pos < out.gzip.size() && out.gzip[pos] != 0) ++pos;
            ++pos;
        }
        if (out.gzip.size() >= pos + 8) out.deflate = Bytes(out.gzip.begin() + static_cast<long>(pos), out.gzip.end() - 8);
        return out;
    }();
    return c;
}

const Corpus& random_bytes() {
    static const Corpus c = [] {
        std::mt19937 rng(2);
        Bytes b(32u << 20);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return make(std::move(b));
    }();
    return c;
}

const Corpus& corpus(int which) {
    return which == 0 ? xml_text() : which == 1 ? include_tar() : random_bytes();
}

const char* NAMES[] = {"xml_text", "include_tar", "random"};

void BM_ours_inflate(benchmark::State& state) {
    const auto& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(NAMES[state.range(0)]);
    for (auto _ : state) {
        auto out = inf::inflate(c.deflate);
        if (!out || out->size() != c.raw.size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

int zlib_inflate(const Bytes& in, Bytes& out, int window_bits, bool crc) {
    z_stream z{};
    inflateInit2(&z, window_bits);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (crc) benchmark::DoNotOptimize(z.adler);
    return r;
}

void BM_zlib_inflate(benchmark::State& state) {
    const auto& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(NAMES[state.range(0)]);
    for (auto _ : state) {
        Bytes out(c.raw.size());
        if (zlib_inflate(c.deflate, out, -15, false) != Z_STREAM_END) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

void BM_ours_gunzip(benchmark::State& state) {
    const auto& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(NAMES[state.range(0)]);
    for (auto _ : state) {
        auto out = inf::gunzip(c.gzip, 1);
        if (!out) state.SkipWithError("gunzip failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

// zlib checks the gzip CRC-32 itself when it reads a gzip wrapper.
void BM_zlib_gunzip(benchmark::State& state) {
    const auto& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(NAMES[state.range(0)]);
    for (auto _ : state) {
        Bytes out(c.raw.size());
        if (zlib_inflate(c.gzip, out, 31, true) != Z_STREAM_END) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

void BM_ours_crc32(benchmark::State& state) {
    const auto& c = xml_text();
    for (auto _ : state) benchmark::DoNotOptimize(inf::crc32(c.raw));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

void BM_zlib_crc32(benchmark::State& state) {
    const auto& c = xml_text();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, c.raw.data(), static_cast<uInt>(c.raw.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

BENCHMARK(BM_ours_inflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_inflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_gunzip)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_gunzip)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);

} // namespace
