#include "shell/gtk_main_thread.hpp"

#include <glib.h>

namespace zorv_app::shell {

namespace {

using Work = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
    auto* work = static_cast<Work*>(data);
    try {
        (*work)();
    } catch (...) {
        // Main-thread work answers its own callers; an escaping exception must not end the loop.
    }
    return G_SOURCE_REMOVE;
}

void drop(gpointer data) {
    delete static_cast<Work*>(data);
}

} // namespace

bool GtkMainThread::post(std::move_only_function<void()> work) noexcept {
    if (closed_.load()) return false;
    try {
        auto* boxed = new Work(std::move(work));
        g_idle_add_full(G_PRIORITY_DEFAULT, &run_once, boxed, &drop);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zorv_app::shell
