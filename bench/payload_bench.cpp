// Payload codec speed on typical vaults of 1,000 and 20,000 items, and the memory decode takes.
//
// Counters: bytes_per_second (of encoded payload), payload_bytes, and for decode
// peak_alloc_ratio = the most heap bytes live at once during one decode (above what was live before
// it) divided by the payload size. Heap use is counted by replacing the global allocation functions
// of this program; secret blocks, which live on pages of their own, are added from their own count
// (the two peaks summed: an upper bound). secret_lock_fallbacks counts the secret mappings that
// stayed unlocked because the memory-lock limit was reached.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

#include "zorv/core/payload/codec.hpp"
#include "zorv/crypto/secret.hpp"

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
    if (p == nullptr) return;
    const std::size_t now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace zorv_core::payload;
using zorv_crypto::SecretBytes;
using zorv_crypto::SecretString;

Field text(std::string name, std::string v, std::string branch = {}) {
    Field f;
    f.name = std::move(name);
    f.value = FieldValue::text(std::move(v));
    f.branch = std::move(branch);
    return f;
}
Field secret(std::string name, std::string v, std::string branch = {}) {
    Field f;
    f.name = std::move(name);
    f.value = FieldValue::secret(SecretString(v));
    f.branch = std::move(branch);
    return f;
}

// A mix of the kinds people keep most: logins, API tokens, notes, env files and the odd SSH key.
VaultPayload typical(std::size_t n) {
    VaultPayload p = empty_payload(1700000000);
    p.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ItemWire it;
        for (std::size_t b = 0; b < it.id.size(); ++b) it.id[b] = static_cast<std::uint8_t>(i * 31 + b * 7);
        it.created_at = 1700000000 + static_cast<std::int64_t>(i);
        it.modified_at = it.created_at + 3600;
        const std::string num = std::to_string(i);
        switch (i % 5) {
        case 0:
        case 1:
            it.kind = ItemKind::Login;
            it.title = "Site " + num;
            it.fields.push_back(text("username", "user" + num));
            it.fields.push_back(secret("password", "Pw-" + num + "-x7Qa9!zL"));
            if (i % 2 == 0) it.tags.push_back("work");
            break;
        case 2:
            it.kind = ItemKind::ApiKey;
            it.title = "API " + num;
            it.fields.push_back(secret("token", "sk_live_" + num + "_abcdefgh"));
            it.version = 2;
            break;
        case 3:
            it.kind = ItemKind::Note;
            it.title = "Note " + num;
            it.fields.push_back(text("body", "Door code 4711."));
            break;
        default:
            it.kind = ItemKind::Env;
            it.title = "env " + num;
            it.fields.push_back(secret("DB_URL", "pg://u:p@h/" + num, "prod"));
            it.expires_at = 1800000000;
        }
        p.items.push_back(std::move(it));
    }
    return p;
}

const SecretBytes& encoded_of(std::size_t n) {
    static SecretBytes small = encode(typical(1000)).value();
    static SecretBytes large = encode(typical(20000)).value();
    return n == 1000 ? small : large;
}

void BM_Encode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const VaultPayload p = typical(n);
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = encode(p);
        size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * size));
    state.counters["payload_bytes"] = static_cast<double>(size);
}

void BM_Decode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const SecretBytes& in = encoded_of(n);

    const std::size_t before = g_live.load();
    g_peak.store(before);
    zorv_crypto::reset_secret_peak();
    const std::size_t secret_before = zorv_crypto::secret_memory_stats().in_use_bytes;
    {
        auto once = decode(in);
        if (!once || once->items.size() != n) state.SkipWithError("decode failed");
    }
    const std::size_t peak =
        g_peak.load() - before + (zorv_crypto::secret_memory_stats().peak_in_use_bytes - secret_before);

    for (auto _ : state) {
        auto p = decode(in);
        benchmark::DoNotOptimize(p->items.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * in.size()));
    state.counters["payload_bytes"] = static_cast<double>(in.size());
    state.counters["peak_alloc_bytes"] = static_cast<double>(peak);
    state.counters["peak_alloc_ratio"] = static_cast<double>(peak) / static_cast<double>(in.size());
    state.counters["secret_lock_fallbacks"] =
        static_cast<double>(zorv_crypto::secret_memory_stats().lock_fallbacks);
}

// A 13-byte input whose item list claims 4,294,967,295 entries: decode must fail without reserving
// on the header's word.
void BM_DecodeLyingHeader(benchmark::State& state) {
    const std::uint8_t in[] = {0x81, 0xa5, 'i', 't', 'e', 'm', 's', 0xdd, 0xff, 0xff, 0xff, 0xff, 0x80};
    const std::size_t before = g_live.load();
    g_peak.store(before);
    for (auto _ : state) {
        auto p = decode(in);
        benchmark::DoNotOptimize(p.has_value());
    }
    state.counters["peak_alloc_bytes"] = static_cast<double>(g_peak.load() - before);
}

} // namespace

BENCHMARK(BM_Encode)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLyingHeader);
