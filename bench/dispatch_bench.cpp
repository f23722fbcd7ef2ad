// In-process cost of one synchronous command call: from the command message to its answer, and the
// same with the shell's JSON parse of the request and serialisation of the answer around it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app_handle.hpp"
#include "commands/register.hpp"
#include "dispatcher.hpp"
#include "main_thread.hpp"
#include "platform/fake_clipboard.hpp"
#include "runtime.hpp"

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

} // namespace
