#pragma once
// The application handle: what every command, hook and background thread may reach of the shell.
// It is a cheap, copyable bundle of shared references: the event sink, the shared runtime, the main
// thread, the platform ports (fakes in the headless shell and in tests), and the managed state (one
// value per type for the life of the process, such as the `ZorvApp`).

#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "base/events.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/runtime.hpp"

namespace zorv_app {

struct AppPorts {
    std::shared_ptr<events::EventSink> events;           // required
    std::shared_ptr<runtime::SharedRuntime> runtime;     // required
    std::shared_ptr<MainThread> main_thread;             // required
    std::shared_ptr<clipboard::ClipboardHost> clipboard; // required
};

class AppHandle {
public:
    // Every port must be present; a missing one stops the process (a start-up fault).
    explicit AppHandle(AppPorts ports);

    [[nodiscard]] events::EventSink& events() const noexcept { return *shared_->ports.events; }
    // The sink itself, for a hook the state keeps: holding the whole handle there would keep the handle
    // and the state it manages alive through each other.
    [[nodiscard]] const std::shared_ptr<events::EventSink>& event_sink() const noexcept {
        return shared_->ports.events;
    }
    [[nodiscard]] runtime::SharedRuntime& runtime() const noexcept { return *shared_->ports.runtime; }
    [[nodiscard]] MainThread& main_thread() const noexcept { return *shared_->ports.main_thread; }
    [[nodiscard]] const std::shared_ptr<clipboard::ClipboardHost>& clipboard() const noexcept {
        return shared_->ports.clipboard;
    }

    // Registers the one value of type T; false (and nothing changed) when one is already managed. A
    // type that lists the interfaces it implements in `T::ManagedAs` (a std::tuple of its bases) is
    // also found under each of them, so a command can ask for the one interface it uses.
    template <class T> bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(shared_->managed_mutex);
        if (shared_->managed.contains(std::type_index(typeid(T)))) return false;
        if constexpr (requires { typename T::ManagedAs; }) {
            [&]<class... Base>(std::type_identity<std::tuple<Base...>>) {
                (shared_->managed.try_emplace(std::type_index(typeid(Base)), std::shared_ptr<Base>(value)),
                 ...);
            }(std::type_identity<typename T::ManagedAs>{});
        }
        shared_->managed.emplace(std::type_index(typeid(T)), std::move(value));
        return true;
    }

    // The managed value of type T, or null when none was registered.
    template <class T> [[nodiscard]] std::shared_ptr<T> try_state() const {
        std::lock_guard lock(shared_->managed_mutex);
        const auto it = shared_->managed.find(std::type_index(typeid(T)));
        return it == shared_->managed.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    struct Shared {
        AppPorts ports;
        std::mutex managed_mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
    };
    std::shared_ptr<Shared> shared_;
};

} // namespace zorv_app
