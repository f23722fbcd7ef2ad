#include "runtime/run.hpp"

#include <functional>
#include <memory>

namespace zorv_app::run {

void grant_request_hook(events::EventSink& sink) noexcept { events::grant_request(sink); }

void install_grant_request_hook(const AppHandle& app, const state::ZorvApp& state) {
    state.set_request_hook(
        std::make_shared<const std::function<void()>>([sink = app.event_sink()] { grant_request_hook(*sink); }));
}

} // namespace zorv_app::run
