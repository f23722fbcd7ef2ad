#include "menu/actions.hpp"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/events.hpp"
#include "menu/menu.hpp"
#include "platform/links.hpp"
#include "platform/open_url.hpp"
#include "state/app.hpp"
#include "state/lock.hpp"

namespace zorv_app::menu {

namespace {

constexpr auto dispatch_delay = std::chrono::milliseconds(200);

std::mutex pending_mutex;
std::optional<std::string> pending;

void park(std::string id) {
    std::lock_guard held(pending_mutex);
    pending = std::move(id);
}

} // namespace

void on_event(const AppHandle& app, std::string id) {
    const auto window = app.try_state<MenuWindow>();
    if (!window || !window->focused()) park(id);
    try {
        std::thread([app, id = std::move(id)] {
            pthread_setname_np(pthread_self(), "zorv-menu");
            // sleep_for sleeps again for what remains when a signal cuts it short.
            std::this_thread::sleep_for(dispatch_delay);
            [[maybe_unused]] const bool posted =
                app.main_thread().post([app, id] { dispatch_action(app, id); });
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the choice is not dispatched; a parked id still reaches the page.
    }
}

std::optional<std::string> take_pending() {
    std::lock_guard held(pending_mutex);
    return std::exchange(pending, std::nullopt);
}

bool passes_dom_filter(std::string_view id) noexcept {
    if (id.empty() || id.size() > 32) return false;
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::string page_script(std::string_view id) {
    return "document.dispatchEvent(new CustomEvent('zorv-menu-action',{detail:'" + std::string(id) + "'}))";
}

void dispatch_action(const AppHandle& app, std::string_view id) {
    const auto window = app.try_state<MenuWindow>();
    if (window) window->bring_forward();
    const auto state = app.try_state<zorv_app::state::ZorvApp>();
    if (id == "help_docs" || id == "help_support") {
        const auto page = id == "help_docs" ? platform::links::DOCS_PAGE : platform::links::SUPPORT_PAGE;
        [[maybe_unused]] const auto opened = platform::open_url::open_https(*platform::open_url::opener(app), page);
    } else if (id == "lock_vault") {
        const auto effects = app.try_state<lock::LockEffects>();
        if (state && effects) lock::fire(lock::LockReason::Manual, *state, *effects);
    } else if (id == "export_vault") {
        if (state) [[maybe_unused]] const auto exported = state->export_vault(app);
    } else if (id == "reveal_vault") {
        if (const auto path = state ? state->vault_path() : std::nullopt) {
            [[maybe_unused]] const auto shown =
                platform::open_url::reveal_vault(*platform::open_url::opener(app), *path);
        }
    } else if (id == "check_for_updates") {
        events::check_updates(app.events(), events::CheckUpdatesReason::Manual);
    } else {
        events::menu_action(app.events(), id);
        if (window && passes_dom_filter(id)) window->deliver_dom_event(id);
    }
    refresh(app);
}

} // namespace zorv_app::menu
