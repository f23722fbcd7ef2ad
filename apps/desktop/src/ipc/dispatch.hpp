#pragma once
// Where a decoded control-socket request meets the application. `answer` runs every request but
// inject against the shared state on the connection's own thread, blocking until the operation is
// done, and triggers the same shell effects and page events as the window's commands do, all before
// the reply is returned. Inject takes the whole connection (inject.cpp).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ipc/converse.hpp"
#include "ipc/reply.hpp"
#include "ipc/request.hpp"
#include "items/views.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::ipc::dispatch {

// The only protocol number a ping may carry, and the one every pong names.
inline constexpr std::uint32_t PROTOCOL = 1;

// The application's handler of the control socket, shared by the accept loop and every connection.
class AppDispatch final : public listen::Handler {
public:
    explicit AppDispatch(AppHandle app) : app_(std::move(app)) {}

    listen::HandleResult handle(Request request, std::optional<std::int32_t> peer_pid) override;
    // Removes both socket files and ends the process with status 0.
    void quit() override;
    void inject(zorv_core::UniqueFd connection, InjectSpec spec, scm_rights::Slots fds) override;

    [[nodiscard]] const AppHandle& app() const noexcept { return app_; }

private:
    AppHandle app_;
};

// The interface `T` of the state the application handle manages. The shell registers the state
// before it serves the socket, so a missing one is a start-up fault that ends the process.
template <class T> [[nodiscard]] std::shared_ptr<T> state_of(const AppHandle& app) {
    auto state = app.try_state<T>();
    if (!state) std::abort();
    return state;
}

// One request (never inject) against the state; the reply, and whether the application is to quit
// once it has been written (exactly for shutdown).
[[nodiscard]] listen::HandleResult answer(const AppDispatch& dispatcher, Request request,
                                          std::optional<std::int32_t> peer_pid);

// The item_meta filters: every one present must hold. The query is compared after full Unicode
// lower-casing of it and of the title; kind and tag only fold ASCII letters.
[[nodiscard]] bool meta_matches(const items::ItemSummaryDto& item, const request::ItemMeta& filter);

// Runs one inject request to its end on the calling thread; every descriptor given is closed.
void run_inject(const AppHandle& app, zorv_core::UniqueFd connection, InjectSpec spec, scm_rights::Slots fds);

} // namespace zorv_app::ipc::dispatch
