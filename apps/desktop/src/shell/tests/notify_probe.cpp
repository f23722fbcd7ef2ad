// Test use only: shows one grant-request notification through the desktop notifier, as the
// "zorv-notify" thread does (sanitising included), and prints the action the server answered with.
//
//   zorv-notify-probe BODY [REQUEST_ID [WAIT_MS]]
//
// Without a request id no actions are offered. Prints "action <request id> <key>" for an approve or
// deny, nothing otherwise; always exits 0 once the notifier returned, as the program's thread ends.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "grants/request_queue.hpp"
#include "shell/dbus_notifier.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("usage: zorv-notify-probe BODY [REQUEST_ID [WAIT_MS]]\n", stderr);
        return 2;
    }
    const std::string request_id = argc >= 3 ? argv[2] : "";
    const auto wait = std::chrono::milliseconds(argc == 4 ? std::strtoll(argv[3], nullptr, 10) : 10'000);
    auto notifier = std::make_shared<zorv_app::dbus_notifier::DbusNotifier>(
        [](std::string_view id, std::string_view action) {
            std::printf("action %.*s %.*s\n", static_cast<int>(id.size()), id.data(), static_cast<int>(action.size()),
                        action.data());
            std::fflush(stdout);
        },
        wait);
    zorv_app::request_queue::notify_thread(notifier, argv[1], request_id);
    return 0;
}
