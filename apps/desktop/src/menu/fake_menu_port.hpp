#pragma once
// The menu bar of tests: it keeps what a real bar would show (enabled flags, labels, the Copy
// submenu's entries) and counts the changes it was asked for.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "menu/menu_port.hpp"

namespace zorv_app::platform {

class FakeMenuPort final : public MenuPort {
public:
    void set_enabled(std::string_view id, bool enabled) override;
    void set_label(std::string_view id, std::string_view label) override;
    [[nodiscard]] std::size_t copy_entry_count() override;
    void remove_copy_entry(std::size_t index) override;
    void append_copy_entry(const menu::state::CopyEntry& entry) override;

    // None when no refresh has set the entry.
    [[nodiscard]] std::optional<bool> enabled(std::string_view id) const;
    [[nodiscard]] std::optional<std::string> label(std::string_view id) const;
    // The Copy submenu's entries: the copy item ids, "-" for the separator.
    [[nodiscard]] std::vector<std::string> copy_entries() const;
    [[nodiscard]] std::size_t changes() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> enabled_;
    std::map<std::string, std::string, std::less<>> labels_;
    std::vector<menu::state::CopyEntry> copy_;
    std::size_t changes_ = 0;
};

} // namespace zorv_app::platform
