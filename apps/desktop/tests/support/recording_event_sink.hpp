#pragma once
// An event sink that records every emission, for tests.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/events.hpp"

namespace zorv_app::test_support {

class RecordingEventSink final : public events::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload; // the JSON text as emitted
        bool operator==(const Event&) const = default;
    };

    void emit(std::string_view name, std::string_view payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(name), std::string(payload_json)});
    }

    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

} // namespace zorv_app::test_support
