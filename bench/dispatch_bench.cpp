// In-process cost of one synchronous command call: from the command message to its answer, and the
// same with the shell's JSON parse of the request and serialisation of the answer around it. The
// `vault_status` call reads the application state (a file status of the vault path, the keychain
// port) and must stay under 50 microseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/app_handle.hpp"
#include "commands/register.hpp"
#include "commands/dispatcher.hpp"
#include "runtime/main_thread.hpp"
#include "platform/fake_clipboard.hpp"
#include "runtime/runtime.hpp"
#include "state/app.hpp"

namespace {

class NullSink final : public zorv_app::events::EventSink {
public:
    void emit(std::string_view, std::string_view) noexcept override {}
};

zorv_app::AppHandle make_app() {
    auto sink = std::make_shared<NullSink>();
    return zorv_app::AppHandle(zorv_app::AppPorts{
        .events = sink,
        .runtime =
            std::make_shared<zorv_app::runtime::SharedRuntime>(zorv_app::runtime::SharedRuntime::Sizes{1, 1}),
        .main_thread = std::make_shared<zorv_app::LoopMainThread>(),
        .clipboard = std::make_shared<zorv_app::platform::FakeClipboardHost>(sink),
    });
}

zorv_app::CommandTable program_table() {
    zorv_app::CommandTable table;
    zorv_app::commands::register_all(table);
    return table;
}

void BM_DispatchPlatformCaps(benchmark::State& state) {
    const auto app = make_app();
    const auto table = program_table();
    for (auto _ : state) {
        zorv_app::deliver(table, app,
                          zorv_app::CommandMessage{"platform_caps", zorv_app::Payload(),
                                                   zorv_app::Responder([](zorv_app::Answer a) {
                                                       benchmark::DoNotOptimize(a.value);
                                                   })});
    }
}
BENCHMARK(BM_DispatchPlatformCaps);

void BM_DispatchPlatformCapsWithJson(benchmark::State& state) {
    const auto app = make_app();
    const auto table = program_table();
    const std::string request = R"({"cmd":"platform_caps","args":{}})";
    std::string answer;
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(request);
        zorv_app::deliver(table, app,
                          zorv_app::CommandMessage{
                              parsed["cmd"].get<std::string>(), zorv_app::Payload(std::move(parsed["args"])),
                              zorv_app::Responder([&](zorv_app::Answer a) { answer = a.value.dump(); })});
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_DispatchPlatformCapsWithJson);

// An application handle that manages a state whose vault file exists, as after creation.
struct StatusFixture {
    StatusFixture() {
        std::FILE* f = std::fopen(vault.c_str(), "wb");
        if (f != nullptr) std::fclose(f);
        zorv_app::state::StatePorts ports;
        ports.runtime = runtime;
        app.manage(
            std::make_shared<zorv_app::state::ZorvApp>(zorv_app::state::ZorvApp::create_new(vault, ports)));
    }
    ~StatusFixture() {
        std::error_code ec;
        std::filesystem::remove(vault, ec);
    }
    std::filesystem::path vault = std::filesystem::temp_directory_path() / "zorv-dispatch-bench.zorv";
    std::shared_ptr<zorv_app::runtime::SharedRuntime> runtime =
        std::make_shared<zorv_app::runtime::SharedRuntime>(zorv_app::runtime::SharedRuntime::Sizes{1, 1});
    zorv_app::AppHandle app = make_app();
};

void BM_DispatchVaultStatus(benchmark::State& state) {
    StatusFixture fixture;
    const auto table = program_table();
    std::string answer;
    for (auto _ : state) {
        zorv_app::deliver(table, fixture.app,
                          zorv_app::CommandMessage{
                              "vault_status", zorv_app::Payload(),
                              zorv_app::Responder([&](zorv_app::Answer a) { answer = a.value.dump(); })});
        benchmark::DoNotOptimize(answer);
    }
    if (answer != R"({"vault_exists":true,"unlocked":false,"biometric_enrolled":false})") {
        state.SkipWithError(("unexpected answer " + answer).c_str());
    }
}
BENCHMARK(BM_DispatchVaultStatus);

} // namespace
