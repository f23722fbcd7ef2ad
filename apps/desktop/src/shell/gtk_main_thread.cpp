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

void GtkMainThread::drop_refused() noexcept {
    std::vector<std::move_only_function<void()>> gone;
    {
        std::lock_guard held(refused_mutex_);
        gone.swap(refused_);
    }
}

bool GtkMainThread::post(std::move_only_function<void()> work) noexcept {
    if (closed_.load()) {
        try {
            std::lock_guard held(refused_mutex_);
            refused_.push_back(std::move(work));
        } catch (...) {
            // Out of memory: the work goes here after all.
        }
        return false;
    }
    try {
        auto* boxed = new Work(std::move(work));
        g_idle_add_full(G_PRIORITY_DEFAULT, &run_once, boxed, &drop);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zorv_app::shell
