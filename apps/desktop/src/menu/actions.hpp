#pragma once
// What a menu choice does. The shell's menu hook calls `on_event` on the main thread with the chosen
// item's id; a thread "zorv-menu" waits 200 ms and posts the dispatch back to the main thread, which
// brings the window forward and either acts itself (lock, vault export, reveal, help pages, update
// check) or hands the id to the page: as the event "zorv://menu-action" and as the document event
// "zorv-menu-action". Every dispatch ends with a refresh of the menu.
//
// A choice made while the window has no focus is also parked, for the page to take when its window
// gains focus (last choice wins). A choice made while the window has focus is delivered and not
// parked, so that a past choice, such as copying a password, never replays at the next focus.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.hpp"

namespace zorv_app::menu {

// The window the menu belongs to, as the actions need it; managed by the application handle. All
// three run on the main thread.
class MenuWindow {
public:
    virtual ~MenuWindow() = default;
    [[nodiscard]] virtual bool focused() = 0;
    // Shows, restores and focuses the window.
    virtual void bring_forward() = 0;
    // Dispatches the document event "zorv-menu-action" with the id as its detail in the page.
    virtual void deliver_dom_event(std::string_view id) = 0;
};

// The menu hook: parks the id when the window has no focus and starts the deferred dispatch.
void on_event(const AppHandle& app, std::string id);

// The parked id, taken out; none when nothing is parked.
[[nodiscard]] std::optional<std::string> take_pending();

// On the main thread: raise the window, act, refresh the menu.
void dispatch_action(const AppHandle& app, std::string_view id);

// Whether an id may go into the page's script: 1 to 32 bytes of a-z, 0-9 and "_".
[[nodiscard]] bool passes_dom_filter(std::string_view id) noexcept;

// The page script that dispatches the document event; only for ids that pass the filter.
[[nodiscard]] std::string page_script(std::string_view id);

} // namespace zorv_app::menu
