#include "platform/fake_clipboard.hpp"

#include "clipboard/pasteboard.hpp"

namespace zorv_app::platform {

FakeClipboardHost::FakeClipboardHost(std::shared_ptr<events::EventSink> events, Scheduler scheduler)
    : events_(std::move(events)),
      scheduler_(scheduler ? std::move(scheduler) : Scheduler(&pasteboard::schedule_after)) {}

std::optional<std::int64_t> FakeClipboardHost::write_concealed(const zorv_crypto::SecretString& text) {
    std::lock_guard lock(mutex_);
    if (fail_writes_) {
        return std::nullopt;
    }
    text_ = text;
    concealed_ = true;
    return ++change_count_;
}

bool FakeClipboardHost::clear_if_unchanged(std::int64_t change_count) {
    std::lock_guard lock(mutex_);
    if (change_count != change_count_) {
        return false;
    }
    text_.reset();
    concealed_ = false;
    ++change_count_;
    return true;
}

clipboard::CancelHandle FakeClipboardHost::schedule(std::chrono::nanoseconds delay,
                                                    std::move_only_function<void()> callback) {
    return scheduler_(delay, std::move(callback));
}

void FakeClipboardHost::notify_cleared() {
    events::clipboard_cleared(*events_);
}

FakeClipboardHost::Contents FakeClipboardHost::contents() const {
    std::lock_guard lock(mutex_);
    return Contents{text_, concealed_, change_count_};
}

void FakeClipboardHost::write_as_other_app(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.emplace(text);
    concealed_ = false;
    ++change_count_;
}

void FakeClipboardHost::fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
}

} // namespace zorv_app::platform
