#pragma once
// An application handle over test doubles: a recording event sink, a small runtime, a main thread
// nobody runs, and an in-memory pasteboard. `call` delivers one command message the way a shell does
// and waits for its answer.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/register.hpp"
#include "runtime/main_thread.hpp"
#include "platform/fake_clipboard.hpp"
#include "recording_event_sink.hpp"
#include "runtime/runtime.hpp"

namespace zorv_app::test_support {

// What came back for one call.
struct Reply {
    bool resolved = false;
    std::string json;              // the answer as the page receives it (JSON text)
    std::size_t events_before = 0; // events recorded when the answer was delivered
    std::thread::id thread;        // the thread that delivered the answer
};

// Every command of the program, as the shells dispatch them.
inline CommandTable program_table() {
    CommandTable table;
    commands::register_all(table);
    return table;
}

class AppFixture {
public:
    AppFixture()
        : events(std::make_shared<RecordingEventSink>()),
          app(AppPorts{.events = events,
                       .runtime =
                           std::make_shared<runtime::SharedRuntime>(runtime::SharedRuntime::Sizes{2, 2}),
                       .main_thread = std::make_shared<LoopMainThread>(),
                       .clipboard = std::make_shared<platform::FakeClipboardHost>(events)}) {}

    // The same over a given sink, pasteboard and runtime (those of a state under test).
    AppFixture(std::shared_ptr<RecordingEventSink> sink, std::shared_ptr<clipboard::ClipboardHost> clipboard,
               std::shared_ptr<runtime::SharedRuntime> rt)
        : events(std::move(sink)),
          app(AppPorts{.events = events,
                       .runtime = std::move(rt),
                       .main_thread = std::make_shared<LoopMainThread>(),
                       .clipboard = std::move(clipboard)}) {}

    // Delivers the message and waits for its answer; none if it never came. The bound only tells a lost
    // answer from a slow one: a creation calibrates its key derivation, which takes many seconds on a
    // machine busy with other work.
    std::optional<Reply> call(const CommandTable& table, std::string name, Payload payload) {
        auto slot = std::make_shared<Slot>();
        deliver(
            table, app,
            CommandMessage{
                std::move(name), std::move(payload), Responder([slot, sink = events](Answer a) {
                    std::lock_guard lock(slot->mutex);
                    slot->reply = Reply{a.resolved, a.value.dump(), sink->size(), std::this_thread::get_id()};
                    slot->cv.notify_all();
                })});
        std::unique_lock lock(slot->mutex);
        slot->cv.wait_for(lock, std::chrono::seconds(120), [&] { return slot->reply.has_value(); });
        return slot->reply;
    }

    std::optional<Reply> call(const CommandTable& table, std::string name, std::string_view json_args) {
        return call(table, std::move(name), Payload(nlohmann::json::parse(json_args)));
    }

    std::shared_ptr<RecordingEventSink> events;
    AppHandle app;

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Reply> reply;
    };
};

} // namespace zorv_app::test_support
