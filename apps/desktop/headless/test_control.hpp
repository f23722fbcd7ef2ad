#pragma once
// Test-control routes of the headless shell (under /__zorv/test/): they let end-to-end tests look at
// and act on the platform fakes the way a user or another program would. They run on the main
// thread, like the synchronous commands.

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "base/events.hpp"
#include "state/lock.hpp"
#include "platform/fake_clipboard.hpp"
#include "platform/fake_notifier.hpp"
#include "platform/fake_panel_port.hpp"
#include "platform/fake_tracing_scope.hpp"
#include "stand_ins.hpp"
#include "state/app.hpp"
#include "update/updater.hpp"
#include "virtual_timers.hpp"

namespace zorv_headless {

// The restart an installed update asks for; the headless shell only records it.
class RecordedRestart final : public zorv_app::update::RestartRequest {
public:
    void request_restart() override { requests_.fetch_add(1); }
    [[nodiscard]] unsigned requests() const noexcept { return requests_.load(); }

private:
    std::atomic<unsigned> requests_{0};
};

// What the routes act on: the same pasteboard, state, lock effects and clock as the commands.
struct TestControl {
    std::shared_ptr<zorv_app::platform::FakeClipboardHost> clipboard;
    std::shared_ptr<zorv_app::state::ZorvApp> app;
    std::shared_ptr<zorv_app::lock::LockEffects> effects;
    std::shared_ptr<VirtualTimers> timers;
    std::shared_ptr<zorv_app::platform::FakePanelPort> panels;
    std::shared_ptr<zorv_app::events::EventSink> events;
    std::shared_ptr<FailableStorage> storage;
    std::shared_ptr<zorv_app::platform::RecordingNotifier> notifier;
    std::shared_ptr<HeadlessMenuWindow> window;
    std::shared_ptr<RecordingOpener> opener;
    zorv_app::AppHandle handle;
    // The window shell's first finished page load, as its page-load hook reports it.
    std::function<void()> page_loaded;
    // Restart requests of the updater, recorded instead of carried out.
    std::shared_ptr<RecordedRestart> restart;
    // The kernel's tracing setting as the commands read it.
    std::shared_ptr<zorv_app::platform::SettableTracingScope> tracing;
    // What `webkit_heap` answers.
    std::shared_ptr<PlantedWebkitHeap> webkit_heap;
};

struct ControlRoute {
    std::string_view method;
    std::string_view path;
    zorv_app::CommandResult (*run)(TestControl& control, const zorv_app::args::Json& body);
};

// POST /__zorv/test/page-loaded              the main page finished its first load (the start-up
//                                             checks run here when the page is ready for them)
// GET  /__zorv/test/update/restart            {"requests"}: how many restarts installed updates asked
//                                             for
// GET  /__zorv/test/clipboard                 {"text": string or null, "concealed", "change_count"}
// POST /__zorv/test/clipboard                 {"text"}: another program copies plain text
// POST /__zorv/test/clipboard/copy            {"text", "delaySecs"}: a copy of ours with its timed clear
// POST /__zorv/test/clipboard/clear-pending   the lock path's clear: {"was_pending"}
// POST /__zorv/test/lock                      {"reason"}: the lock path fires, as the idle poll
//                                             ("timeout"), system sleep ("sleep"), the screen lock
//                                             ("screen_locked") or the menu ("manual") fire it
// POST /__zorv/test/clock/advance             {"secs"}: the timers' clock moves on, and the state's
//                                             wall clock with it; answers once the timers that came
//                                             due have run: {"fired"}
// GET  /__zorv/test/clock/timers              {"waiting_secs": [...]}: each waiting timer's time left,
//                                             in whole seconds rounded up, soonest first
// POST /__zorv/test/clock/hold                {"held"}: the timers' clock (and the state's clocks with
//                                             it) stands still in real time and moves only by
//                                             clock/advance (true), or runs on from there (false)
// POST /__zorv/test/shred/hold                {"held"}: a shred stops once its first pass is flushed
//                                             (counted in `shred_status`), before its next write,
//                                             until released (false)
// GET  /__zorv/test/process                   {"dumpable", "core_limit"}: the process protections
// POST /__zorv/test/open-panel                {"answers": [path or null, ...]}: the next open panels
//                                             choose these paths in turn (null: dismissed); with
//                                             none left a panel is dismissed
// GET  /__zorv/test/open-panel                {"shown": [{"title", "message", "extensions",
//                                             "start_directory"}, ...]}: every panel shown so far
// POST /__zorv/test/save-panel                {"answers": [...]}: the same for the save panels
// GET  /__zorv/test/save-panel                {"shown": [{"title", "message", "prompt",
//                                             "suggested_name", "start_directory"}, ...]}
// POST /__zorv/test/drop                      {"paths": [...]}: files dropped on the window; the page
//                                             hears {"kind": "drop", "paths"} as the stream event
//                                             "zorv-drag"
// POST /__zorv/test/grants/mint             {"item_id", "field", "service", "alias", "ttl_secs"}: a
//                                             proxy grant, as the control socket mints it: its record
// POST /__zorv/test/grants/revoke           {"handle"}: revoked with the reason "manual"
// GET  /__zorv/test/grants/log               {"events": [...]}: the selected vault's grant log
// POST /__zorv/test/storage/fail-writes       {"count"}: the next `count` vault writes fail as a
//                                             full disk would
// POST /__zorv/test/storage/hold              {"held": bool}: vault reads and writes wait while held
// GET  /__zorv/test/storage/hold              {"waiting": n}: how many of them wait now
// POST /__zorv/test/emit                      {"event", "payload"}: one of the twelve page events, or the
//                                             stream-only "zorv-menu-action" (payload: the id) and
//                                             "zorv-drag" (payload: the drag record), goes to every
//                                             event stream as the program would send it
// GET  /__zorv/test/notifications             {"bodies": [...]}: the grant-request notifications shown
//                                             so far (with --notifications), oldest first
// POST /__zorv/test/grant-request             {"scope": "service:alias"}: a local client asks the proxy
//                                             for a grant: {"request_id", "outcome": "queued",
//                                             "already_pending" or "too_many", "notify"}; a text that is
//                                             not a scope or names no preset is refused, a locked vault
//                                             answers "locked"
// POST /__zorv/test/menu                      {"id"}: the user chooses a menu item (the menu hook)
// POST /__zorv/test/focus                     {"focused"}: the window gains or loses focus (none at
//                                             start); menu choices made without focus are parked
// GET  /__zorv/test/opened                    {"launched": [...]}: what the opener (xdg-open from
//                                             PATH) was handed so far, oldest first
// POST /__zorv/test/tracing-scope             {"text": string or null}: from now on the kernel's
//                                             tracing setting reads as this text (null: a kernel
//                                             without Yama); until then it is read from the kernel
// POST /__zorv/test/webkit-heap               {"own_allocator", "restart_error", "override"} (texts or
//                                             null): `webkit_heap` answers as the window program would
//                                             with WebKit on this allocator, for these reasons
[[nodiscard]] std::span<const ControlRoute> control_routes();

} // namespace zorv_headless
