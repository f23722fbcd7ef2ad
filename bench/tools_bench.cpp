// The token inspector on what users paste (a 2 KiB certificate PEM, a signed token, 64 KiB of text
// that matches no format), each to stay under 1 ms on the main thread; and the vault health check
// over 1,000 logins with 128-character passwords through the state (session lock, estimator on every
// password, cache write), to stay under 1 s. The password generator with every class guaranteed and
// 3,000 characters of the user's own beside a plain draw of the same length: the guarantee must cost
// about what the plain draw does, since the command runs on the main thread.
//
// It runs on the programs' own heap (every freed block wiped: apps/desktop/src/runtime/wiping_heap.cpp);
// tools_bench_library_heap, built from this file without it, gives the same cases on the C library's
// heap alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "open_state.hpp"
#include "tools/generate.hpp"
#include "tools/inspect.hpp"
#include "tools/jwt.hpp"

namespace {

// A certificate PEM of about 2 KiB: RSA 2048 with a few names, as openssl writes it.
std::string certificate_pem() {
    const std::string dir = zorv_bench::fs::temp_directory_path() / ("zorv-bench-" + std::to_string(::getpid()));
    zorv_bench::fs::create_directories(dir);
    const std::string cmd = "openssl req -x509 -newkey rsa:4096 -nodes -keyout " + dir + "/k.pem -out " + dir +
                            "/c.pem -subj '/C=US/O=Example Org/OU=Bench/CN=bench.example.org' -days 365 "
                            "-addext 'subjectAltName=DNS:a.example.org,DNS:b.example.org,DNS:c.example.org' "
                            "2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::string pem;
    if (FILE* f = std::fopen((dir + "/c.pem").c_str(), "rb")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            pem.append(buf, n);
        std::fclose(f);
    }
    zorv_bench::fs::remove_all(dir);
    return pem;
}

void BM_inspect_certificate_pem(benchmark::State& state) {
    const std::string pem = certificate_pem();
    for (auto _ : state)
        benchmark::DoNotOptimize(zorv_app::inspect::inspect(pem));
    if (zorv_app::inspect::format_name(zorv_app::inspect::classify(pem)) != "x509")
        state.SkipWithError("the certificate was not read");
    state.counters["pem_bytes"] = static_cast<double>(pem.size());
}
BENCHMARK(BM_inspect_certificate_pem)->Unit(benchmark::kMicrosecond);

void BM_inspect_jwt(benchmark::State& state) {
    const auto made = zorv_app::jwt::encode(R"({"alg":"HS256","typ":"JWT"})",
                                            R"({"sub":"zorv-demo","role":"operator","scope":"local","iat":1700000000,"exp":1900000000})",
                                            "zorv-local-demo-key-secret", "secret", false);
    const std::string token(made.token.view());
    for (auto _ : state)
        benchmark::DoNotOptimize(zorv_app::inspect::inspect(token));
}
BENCHMARK(BM_inspect_jwt)->Unit(benchmark::kMicrosecond);

// Every class at the default length of 20, with or without the guarantee and 3,000 included
// characters that belong to no class (so each class is rare in the alphabet).
void BM_generate_password(benchmark::State& state) {
    const bool guarantee = state.range(0) != 0;
    zorv_app::generate::Request r;
    r.length = 20;
    r.uppercase = r.lowercase = r.digits = r.symbols = r.extended = true;
    r.guarantee_groups = guarantee;
    if (guarantee) {
        for (char32_t c = 0x4e00; c < 0x4e00 + 3000; ++c) {
            r.include.push_back(static_cast<char>(0xe0 | (c >> 12)));
            r.include.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            r.include.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    for (auto _ : state) {
        auto pw = zorv_app::generate::password(r);
        if (!pw) state.SkipWithError("no password");
        benchmark::DoNotOptimize(pw);
    }
    state.SetLabel(guarantee ? "guaranteed, 3000 included" : "plain");
}
BENCHMARK(BM_generate_password)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_inspect_unrecognised_64k(benchmark::State& state) {
    std::string text;
    for (std::size_t i = 0; text.size() < 64 * 1024; ++i)
        text += "line " + std::to_string(i) + ": nothing here is a token, a key or a hash!\n";
    text.resize(64 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(zorv_app::inspect::inspect(text));
}
BENCHMARK(BM_inspect_unrecognised_64k)->Unit(benchmark::kMicrosecond);

// A login whose password is 128 characters of mixed text.
zorv_bench::pl::ItemWire login_128(std::uint32_t n) {
    auto item = zorv_bench::bench_item(n);
    item.kind = zorv_bench::pl::ItemKind::Login;
    std::string password;
    for (std::uint32_t k = 0; password.size() < 128; ++k)
        password += std::to_string((n + 1) * 2654435761u + k * 40503u) + (k % 2 ? "-Qx" : "_zr");
    password.resize(128);
    item.fields.back().value = zorv_bench::pl::FieldValue::secret(zorv_crypto::SecretString(password));
    return item;
}

void BM_check_vault_health_1k(benchmark::State& state) {
    zorv_bench::OpenState s(1000, zorv_core::format::BUCKET_1_MIB, &login_128);
    for (auto _ : state) {
        auto found = s.app->check_vault_health();
        if (!found) {
            state.SkipWithError("the health check failed");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
}
// The check spreads over worker threads: the time column is the wall clock, the processor column the
// whole process's (on a loaded machine the steadier of the two).
BENCHMARK(BM_check_vault_health_1k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
