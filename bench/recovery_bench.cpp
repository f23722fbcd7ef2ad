// Recovery shares: splitting and combining the secret for ten shares, and the card text both ways.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/recovery/words.hpp"
#include "zorv/crypto/keys.hpp"

using namespace zorv_core::recovery;
using zorv_crypto::keys::random_key;
using zorv_crypto::keys::RecoverySecret;

namespace {

// Arg: the threshold K of a split into 10 shares.
void BM_SplitPoints10(benchmark::State& state) {
    const auto secret = random_key<RecoverySecret>();
    const auto k = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(split_points(secret, k, 10));
}
BENCHMARK(BM_SplitPoints10)->Arg(2)->Arg(5)->Arg(10);

// The whole split as vault creation runs it: points, records and the ten card texts.
void BM_SplitAndRender10(benchmark::State& state) {
    const auto secret = random_key<RecoverySecret>();
    const auto k = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(split(secret, 0x01020304u, k, 10));
}
BENCHMARK(BM_SplitAndRender10)->Arg(2)->Arg(5)->Arg(10);

// Arg: the number of shares given (all of one 10-share split with that threshold).
void BM_Combine(benchmark::State& state) {
    const auto k = static_cast<std::uint8_t>(state.range(0));
    const auto secret = random_key<RecoverySecret>();
    auto shares = split_points(secret, k, 10);
    shares.resize(k);
    for (auto _ : state)
        benchmark::DoNotOptimize(combine(shares));
}
BENCHMARK(BM_Combine)->Arg(2)->Arg(5)->Arg(10);

void BM_CardEncode(benchmark::State& state) {
    const auto shares = split_points(random_key<RecoverySecret>(), 3, 5);
    const ShareRecord record = ShareRecord::build(shares[0], 0x01020304u);
    for (auto _ : state)
        benchmark::DoNotOptimize(render_words(record.bytes()));
}
BENCHMARK(BM_CardEncode);

void BM_CardDecodeWords(benchmark::State& state) {
    const auto rendered = split(random_key<RecoverySecret>(), 0x01020304u, 3, 5);
    const std::string_view text = rendered.texts()[0].view();
    if (!decode(text)) state.SkipWithError("the card does not decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(text));
}
BENCHMARK(BM_CardDecodeWords);

void BM_CardDecodeSymbols(benchmark::State& state) {
    const auto shares = split_points(random_key<RecoverySecret>(), 3, 5);
    const ShareRecord record = ShareRecord::build(shares[0], 0x01020304u);
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string text;
    unsigned acc = 0, bits = 0;
    for (const std::uint8_t b : record.bytes()) {
        acc = (acc << 8) | b;
        for (bits += 8; bits >= 5; bits -= 5) {
            if (text.size() % 5 == 4) text.push_back('-'); // groups of four, as a user might type them
            text.push_back(alphabet[(acc >> (bits - 5)) & 31u]);
        }
        acc &= (1u << bits) - 1u;
    }
    if (!decode(text)) state.SkipWithError("the symbols do not decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(text));
}
BENCHMARK(BM_CardDecodeSymbols);

void BM_RenderedCards(benchmark::State& state) {
    const auto rendered = split(random_key<RecoverySecret>(), 0x01020304u, 3, 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(rendered.cards());
}
BENCHMARK(BM_RenderedCards);

} // namespace
