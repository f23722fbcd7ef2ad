#include "runtime/app_handle.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv_app {

AppHandle::AppHandle(AppPorts ports) : shared_(std::make_shared<Shared>()) {
    if (!ports.events || !ports.runtime || !ports.main_thread || !ports.clipboard) {
        std::fputs("the application handle needs every port\n", stderr);
        std::abort();
    }
    shared_->ports = std::move(ports);
}

} // namespace zorv_app
