// Our sealing and key derivation next to the bare library calls they are built on, so the cost of
// the constant-time tag check and of the wrappers shows as a ratio.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/kdf.hpp"

namespace {

using namespace zorv_crypto;

const std::array<std::uint8_t, 32> KEY = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::array<std::uint8_t, 24> NONCE = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                            9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
const std::array<std::uint8_t, 16> SALT = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const std::array<std::uint8_t, 40> AD = {};
constexpr char PASSWORD[] = "correct horse battery staple";

// The floor cost of every vault: 64 MiB, 3 passes, 4 lanes.
constexpr kdf::KdfParams FLOOR = kdf::FLOOR_PARAMS;

void BM_derive_kek(benchmark::State& state) {
    const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(PASSWORD),
                                           sizeof PASSWORD - 1);
    for (auto _ : state) {
        auto kek = kdf::derive_kek(pw, SALT, FLOOR);
        if (!kek) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(kek);
    }
}
BENCHMARK(BM_derive_kek)->Unit(benchmark::kMillisecond)->Iterations(5);

// libargon2 directly with the same single thread: the fair baseline.
void BM_argon2_ctx_one_thread(benchmark::State& state) {
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        argon2_context ctx{};
        ctx.out = out.data();
        ctx.outlen = 32;
        ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(PASSWORD));
        ctx.pwdlen = sizeof PASSWORD - 1;
        ctx.salt = const_cast<std::uint8_t*>(SALT.data());
        ctx.saltlen = 16;
        ctx.t_cost = FLOOR.passes;
        ctx.m_cost = FLOOR.memory_kib;
        ctx.lanes = FLOOR.lanes;
        ctx.threads = 1;
        ctx.version = ARGON2_VERSION_13;
        if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2 failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_argon2_ctx_one_thread)->Unit(benchmark::kMillisecond)->Iterations(5);

// libargon2's convenience call runs one thread per lane; shown for scale only.
void BM_argon2id_hash_raw_threaded(benchmark::State& state) {
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        if (argon2id_hash_raw(FLOOR.passes, FLOOR.memory_kib, FLOOR.lanes, PASSWORD, sizeof PASSWORD - 1,
                              SALT.data(), 16, out.data(), 32) != ARGON2_OK)
            state.SkipWithError("argon2 failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_argon2id_hash_raw_threaded)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_seal(benchmark::State& state) {
    const std::vector<std::uint8_t> pt(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<std::uint8_t> out(pt.size() + aead::TAG_BYTES);
    for (auto _ : state) {
        if (!aead::seal(KEY, NONCE, AD, pt, out)) state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_seal)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_sodium_encrypt(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    const std::vector<std::uint8_t> pt(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<std::uint8_t> out(pt.size() + aead::TAG_BYTES);
    for (auto _ : state) {
        unsigned long long clen = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &clen, pt.data(), pt.size(), AD.data(),
                                                   AD.size(), nullptr, NONCE.data(), KEY.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_sodium_encrypt)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_open_into(benchmark::State& state) {
    const std::vector<std::uint8_t> pt(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<std::uint8_t> sealed(pt.size() + aead::TAG_BYTES);
    if (!aead::seal(KEY, NONCE, AD, pt, sealed)) state.SkipWithError("seal failed");
    std::vector<std::uint8_t> out(pt.size());
    for (auto _ : state) {
        if (!ct::declassify(aead::open_into(KEY, NONCE, AD, sealed, out))) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_open_into)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_sodium_decrypt(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    const std::vector<std::uint8_t> pt(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<std::uint8_t> sealed(pt.size() + aead::TAG_BYTES);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &clen, pt.data(), pt.size(), AD.data(),
                                               AD.size(), nullptr, NONCE.data(), KEY.data());
    std::vector<std::uint8_t> out(pt.size());
    for (auto _ : state) {
        unsigned long long mlen = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, sealed.data(),
                                                       sealed.size(), AD.data(), AD.size(), NONCE.data(),
                                                       KEY.data()) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_sodium_decrypt)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
