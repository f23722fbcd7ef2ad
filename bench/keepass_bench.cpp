// Opening a KeePass database through the parse entry next to `keepassxc-cli ls` of the same file:
// KDBX 4 with Argon2d as pykeepass writes it, KDBX 4 with Argon2id and ChaCha20, and KDBX 3.1 made by
// keepassxc-cli with -t 100. Three repetitions each; compare the medians.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../libs/zorv-core/tests/test_process.hpp"
#include "import/parse.hpp"

namespace {

namespace fs = std::filesystem;

const char* NAMES[] = {"kdbx4-argon2d", "kdbx4-argon2id-chacha20", "kdbx3-t100"};

const fs::path& fixtures() {
    static zorv_core::test::ScratchDir dir;
    static const bool made = [] {
        const auto r = zorv_core::test::run_shell(std::string("/usr/bin/python3 '") + ZORV_SOURCE_DIR +
                                                  "/apps/desktop/tests/kdbx_fixtures.py' '" + dir.path().string() +
                                                  "' quick 2>&1");
        return r.status == 0;
    }();
    static const fs::path none;
    return made ? dir.path() : none;
}

std::string password_of(const std::string& name) {
    return nlohmann::json::parse(zorv_core::test::read_file((fixtures() / (name + ".json")).string()))["password"];
}

void BM_parse_bytes(benchmark::State& state) {
    const std::string name = NAMES[state.range(0)];
    state.SetLabel(name);
    if (fixtures().empty()) return state.SkipWithError("fixtures failed");
    const auto file = zorv_core::test::read_file((fixtures() / (name + ".kdbx")).string());
    const std::optional<zorv_crypto::SecretString> password(zorv_crypto::SecretString(password_of(name)));
    for (auto _ : state) {
        auto out = zorv_app::import::parse_bytes(
            zorv_app::import::ImportFormat::Keepass,
            std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), password, std::nullopt);
        if (!out || out->records.empty()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(out);
    }
}

void BM_keepassxc_ls(benchmark::State& state) {
    const std::string name = NAMES[state.range(0)];
    state.SetLabel(name);
    if (fixtures().empty()) return state.SkipWithError("fixtures failed");
    const auto pw = fixtures() / (name + ".pw");
    zorv_core::test::write_file(pw.string(), password_of(name) + "\n");
    const std::string command = "QT_QPA_PLATFORM=offscreen keepassxc-cli ls -q -R '" +
                                (fixtures() / (name + ".kdbx")).string() + "' < '" + pw.string() + "' >/dev/null";
    for (auto _ : state) {
        if (zorv_core::test::run_shell(command).status != 0) state.SkipWithError("keepassxc-cli failed");
    }
}

BENCHMARK(BM_parse_bytes)->DenseRange(0, 2)->Repetitions(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_keepassxc_ls)->DenseRange(0, 2)->Repetitions(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
