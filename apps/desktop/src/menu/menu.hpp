#pragma once
// The native menu record and its refresh. The record holds the bar (a `MenuPort`) and the page's last
// reported selection; the refresh brings the bar up to date with the selection and the lock state.
// It runs on the main thread, where the bar lives: a caller there refreshes inline, any other thread
// posts the refresh and waits, so two refreshes never interleave their changes of the Copy submenu.

#include <memory>
#include <mutex>

#include "menu/state.hpp"
#include "menu/menu_port.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::menu {

class NativeMenu {
public:
    explicit NativeMenu(std::shared_ptr<platform::MenuPort> port) : port_(std::move(port)) {}

    void set_model(state::NativeMenuState model);
    [[nodiscard]] state::NativeMenuState model() const;
    [[nodiscard]] platform::MenuPort& port() const noexcept { return *port_; }

private:
    mutable std::mutex mutex_;
    state::NativeMenuState model_;
    std::shared_ptr<platform::MenuPort> port_;
};

// Puts a computed view on the bar: the enable states, the sidebar label, then the Copy submenu emptied
// and filled again.
void apply(platform::MenuPort& port, const state::MenuView& view);

// Refreshes the managed `NativeMenu` from its model and the managed state's lock state (no state
// counts as locked); nothing when no menu is managed. Any thread.
void refresh(const AppHandle& app);

} // namespace zorv_app::menu
