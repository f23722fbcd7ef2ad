#pragma once
// An in-memory pasteboard for the headless shell and tests. It behaves like the system one as far
// as the copy logic can tell: every write and every clear advances a change count, and another
// program's copy (`write_as_other_app`) replaces ours. Clears are scheduled through an injectable
// scheduler (thread timers by default, a manual clock in tests).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "clipboard/clipboard.hpp"
#include "base/events.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::platform {

class FakeClipboardHost final : public clipboard::ClipboardHost {
public:
    using Scheduler =
        std::function<clipboard::CancelHandle(std::chrono::nanoseconds, std::move_only_function<void()>)>;

    // `events` receives "zorv://clipboard-cleared"; `scheduler` defaults to the thread timers.
    explicit FakeClipboardHost(std::shared_ptr<events::EventSink> events, Scheduler scheduler = {});

    [[nodiscard]] std::optional<std::int64_t> write_concealed(const zorv_crypto::SecretString& text) override;
    [[nodiscard]] bool clear_if_unchanged(std::int64_t change_count) override;
    [[nodiscard]] clipboard::CancelHandle schedule(std::chrono::nanoseconds delay,
                                                   std::move_only_function<void()> callback) override;
    void notify_cleared() override;

    struct Contents {
        std::optional<zorv_crypto::SecretString> text; // none after a clear
        bool concealed;                                // written by us, marked for clipboard managers
        std::int64_t change_count;
    };
    [[nodiscard]] Contents contents() const;

    // Another program copies plain text.
    void write_as_other_app(std::string_view text);
    // While set, our writes fail as they do when the main thread is gone.
    void fail_writes(bool fail);

private:
    std::shared_ptr<events::EventSink> events_;
    Scheduler scheduler_;
    mutable std::mutex mutex_;
    std::optional<zorv_crypto::SecretString> text_;
    bool concealed_ = false;
    bool fail_writes_ = false;
    std::int64_t change_count_ = 0;
};

} // namespace zorv_app::platform
