// Test use only: shows one grant-request notification through the desktop notifier, as the
// "zorv-notify" thread does (sanitising included), and exits 0 once the notifier returned.
//
//   zorv-notify-probe BODY

#include <cstdio>
#include <memory>

#include "grants/request_queue.hpp"
#include "shell/dbus_notifier.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zorv-notify-probe BODY\n", stderr);
        return 2;
    }
    zorv_app::request_queue::notify_thread(std::make_shared<zorv_app::dbus_notifier::DbusNotifier>(), argv[1]);
    return 0;
}
