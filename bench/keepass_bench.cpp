// Opening a KeePass database through the parse entry (what an import's preview does with the file)
// next to `keepassxc-cli export` of the same file (which opens and writes out every entry): KDBX 4 with
// Argon2d as pykeepass writes it, KDBX 4 with Argon2id and ChaCha20, KDBX 3.1 made by keepassxc-cli
// with -t 100, and KDBX 3.1 made by keepassxc-cli with -t 1000 (AES-KDF tuned by keepassxc to one
// second on this machine, so most of its cost is the key derivation). Each figure is wall clock and,
// as "cpu_ms", the processor time of the one who opened it (our thread, or the child process), which
// moves far less with the machine's load.
//
// And AES-KDF's rounds alone beside their floor: the same rounds as a chain of AES instructions with
// nothing else in the loop (every round waits for the one before, so no implementation goes faster
// than the instructions' latency).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../libs/zorv-core/tests/test_process.hpp"
#include "import/keepass.hpp"
#include "import/parse.hpp"
#include "import/stream.hpp"

namespace {

namespace fs = std::filesystem;

const char* NAMES[] = {"kdbx4-argon2d", "kdbx4-argon2id-chacha20", "kdbx3-t100", "kdbx3-aes-1s"};
constexpr const char* AES_1S_PASSWORD = "one second of rounds";

const fs::path& fixtures() {
    static zorv_core::test::ScratchDir dir;
    static const bool made = [] {
        const std::string d = dir.path().string();
        const auto r = zorv_core::test::run_shell(std::string("/usr/bin/python3 '") + ZORV_SOURCE_DIR +
                                                  "/apps/desktop/tests/kdbx_fixtures.py' '" + d + "' quick 2>&1");
        if (r.status != 0) return false;
        // keepassxc-cli's own one-second database, one entry in it.
        const std::string pw = std::string(AES_1S_PASSWORD);
        const std::string db = "'" + d + "/kdbx3-aes-1s.kdbx'";
        const auto made_db = zorv_core::test::run_shell(
            "export QT_QPA_PLATFORM=offscreen; printf '%s\\n%s\\n' '" + pw + "' '" + pw +
            "' | keepassxc-cli db-create -q -p -t 1000 " + db + " >/dev/null 2>&1 && printf '%s\\n%s\\n' '" + pw +
            "' 'entry password' | keepassxc-cli add -q -u user -p " + db + " Entry >/dev/null 2>&1");
        if (made_db.status != 0) return false;
        zorv_core::test::write_file(d + "/kdbx3-aes-1s.json", nlohmann::json{{"password", pw}}.dump());
        return true;
    }();
    static const fs::path none;
    return made ? dir.path() : none;
}

std::string password_of(const std::string& name) {
    return nlohmann::json::parse(zorv_core::test::read_file((fixtures() / (name + ".json")).string()))["password"];
}

double cpu_ms(const rusage& u) {
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

void BM_parse_bytes(benchmark::State& state) {
    const std::string name = NAMES[state.range(0)];
    state.SetLabel(name);
    if (fixtures().empty()) return state.SkipWithError("fixtures failed");
    const auto file = zorv_core::test::read_file((fixtures() / (name + ".kdbx")).string());
    const std::optional<zorv_crypto::SecretString> password(zorv_crypto::SecretString(password_of(name)));
    double cpu = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        auto out = zorv_app::import::parse_bytes(
            zorv_app::import::ImportFormat::Keepass,
            std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), password, std::nullopt);
        ::getrusage(RUSAGE_SELF, &after);
        cpu += cpu_ms(after) - cpu_ms(before);
        if (!out || out->records.empty()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    const auto header = zorv_app::import::keepass::read_header(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    if (header && header->transform_rounds > 0)
        state.counters["aes_kdf_rounds"] = static_cast<double>(header->transform_rounds);
}

void BM_keepassxc_export(benchmark::State& state) {
    const std::string name = NAMES[state.range(0)];
    state.SetLabel(name);
    if (fixtures().empty()) return state.SkipWithError("fixtures failed");
    const auto pw = fixtures() / (name + ".pw");
    zorv_core::test::write_file(pw.string(), password_of(name) + "\n");
    const std::string command = "QT_QPA_PLATFORM=offscreen keepassxc-cli export -q '" +
                                (fixtures() / (name + ".kdbx")).string() + "' < '" + pw.string() + "' >/dev/null";
    double cpu = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        if (zorv_core::test::run_shell(command).status != 0) state.SkipWithError("keepassxc-cli failed");
        ::getrusage(RUSAGE_CHILDREN, &after);
        cpu += cpu_ms(after) - cpu_ms(before);
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_parse_bytes)->DenseRange(0, 3)->Repetitions(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_keepassxc_export)->DenseRange(0, 3)->Repetitions(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::uint64_t KDF_ROUNDS = 10'000'000;

void report_rounds(benchmark::State& state) {
    state.counters["ns_per_round"] =
        benchmark::Counter(static_cast<double>(KDF_ROUNDS) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::array<std::uint8_t, 32> pattern(std::uint8_t mul, std::uint8_t add) {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * mul + add);
    return b;
}

// AES-KDF as the import runs it (on the AES instructions where there are some), and the library's
// rounds, one call per round, as it ran before.
void BM_aes_kdf_rounds(benchmark::State& state) {
    const auto engine = static_cast<zorv_app::import::stream::AesEngine>(state.range(0));
    state.SetLabel(engine == zorv_app::import::stream::AesEngine::Fastest ? "import" : "library per round");
    const auto seed = pattern(7, 1);
    for (auto _ : state) {
        auto block = pattern(13, 5);
        if (!zorv_app::import::stream::aes_kdf_rounds(block, seed, KDF_ROUNDS, engine))
            state.SkipWithError("rounds failed");
        benchmark::DoNotOptimize(block);
    }
    report_rounds(state);
}
BENCHMARK(BM_aes_kdf_rounds)->DenseRange(0, 1)->Repetitions(3)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(__x86_64__)
// The floor: two chains of fourteen dependent AES instructions per round (the last round key stands
// in for every key: the latency does not depend on it), with nothing else in the loop.
__attribute__((target("aes,sse2"))) void BM_aes_instruction_floor(benchmark::State& state) {
    const auto seed = pattern(7, 1);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seed.data()));
    for (auto _ : state) {
        const auto block = pattern(13, 5);
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data()));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + 16));
        for (std::uint64_t i = 0; i < KDF_ROUNDS; ++i) {
            for (int r = 0; r < 13; ++r) {
                a = _mm_aesenc_si128(a, k);
                b = _mm_aesenc_si128(b, k);
            }
            a = _mm_aesenclast_si128(a, k);
            b = _mm_aesenclast_si128(b, k);
        }
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    report_rounds(state);
}
BENCHMARK(BM_aes_instruction_floor)->Repetitions(3)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
