#include "menu/menu.hpp"

#include "state/app.hpp"

namespace zorv_app::menu {

void NativeMenu::set_model(state::NativeMenuState model) {
    std::lock_guard held(mutex_);
    model_ = model;
}

state::NativeMenuState NativeMenu::model() const {
    std::lock_guard held(mutex_);
    return model_;
}

void apply(platform::MenuPort& port, const state::MenuView& view) {
    for (const auto& e : view.governed) port.set_enabled(e.id, e.enabled);
    port.set_label(state::SIDEBAR_ITEM, view.sidebar_label);
    for (std::size_t n = port.copy_entry_count(); n > 0; --n) port.remove_copy_entry(n - 1);
    for (const auto& entry : view.copy) port.append_copy_entry(entry);
}

void refresh(const AppHandle& app) {
    const auto menu = app.try_state<NativeMenu>();
    if (!menu) return;
    [[maybe_unused]] const auto done = run_on_main(app.main_thread(), [&app, menu] {
        const auto model = menu->model();
        const auto zorv = app.try_state<zorv_app::state::ZorvApp>();
        const bool unlocked = zorv && zorv->is_unlocked();
        apply(menu->port(), state::view(model, unlocked));
        return true;
    });
}

} // namespace zorv_app::menu
