#pragma once
// The clipboard of the desktop program. A copy goes to CLIPBOARD only (never PRIMARY) and carries the
// target "x-kde-passwordManagerHint" = "secret", which asks clipboard managers not to record it.
// X has no change counter, so the count is ours: it moves with each of our writes and whenever we
// lose the ownership (another program copied). "Unchanged" is: we still own CLIPBOARD and the count
// has not moved. The clipboard is never handed to a clipboard store, so a copy dies with the process;
// our copy of the text is wiped when it is cleared or replaced.

#include <memory>

#include "clipboard/clipboard.hpp"
#include "base/events.hpp"
#include "runtime/main_thread.hpp"

namespace zorv_app::shell {

class GtkClipboardHost final : public clipboard::ClipboardHost {
public:
    GtkClipboardHost(std::shared_ptr<MainThread> main_thread, std::shared_ptr<events::EventSink> events)
        : main_thread_(std::move(main_thread)), events_(std::move(events)) {}

    [[nodiscard]] std::optional<std::int64_t> write_concealed(const zorv_crypto::SecretString& text) override;
    [[nodiscard]] bool clear_if_unchanged(std::int64_t change_count) override;
    [[nodiscard]] clipboard::CancelHandle schedule(std::chrono::nanoseconds delay,
                                                   std::move_only_function<void()> callback) override;
    void notify_cleared() override;

private:
    std::shared_ptr<MainThread> main_thread_;
    std::shared_ptr<events::EventSink> events_;
};

} // namespace zorv_app::shell
