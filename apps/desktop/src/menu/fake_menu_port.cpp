#include "menu/fake_menu_port.hpp"

namespace zorv_app::platform {

void FakeMenuPort::set_enabled(std::string_view id, bool enabled) {
    std::lock_guard held(mutex_);
    enabled_.insert_or_assign(std::string(id), enabled);
    ++changes_;
}

void FakeMenuPort::set_label(std::string_view id, std::string_view label) {
    std::lock_guard held(mutex_);
    labels_.insert_or_assign(std::string(id), std::string(label));
    ++changes_;
}

std::size_t FakeMenuPort::copy_entry_count() {
    std::lock_guard held(mutex_);
    return copy_.size();
}

void FakeMenuPort::remove_copy_entry(std::size_t index) {
    std::lock_guard held(mutex_);
    if (index < copy_.size()) copy_.erase(copy_.begin() + static_cast<std::ptrdiff_t>(index));
    ++changes_;
}

void FakeMenuPort::append_copy_entry(const menu::state::CopyEntry& entry) {
    std::lock_guard held(mutex_);
    copy_.push_back(entry);
    ++changes_;
}

std::optional<bool> FakeMenuPort::enabled(std::string_view id) const {
    std::lock_guard held(mutex_);
    const auto it = enabled_.find(id);
    return it == enabled_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> FakeMenuPort::label(std::string_view id) const {
    std::lock_guard held(mutex_);
    const auto it = labels_.find(id);
    return it == labels_.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> FakeMenuPort::copy_entries() const {
    std::lock_guard held(mutex_);
    std::vector<std::string> out;
    for (const auto& e : copy_) out.emplace_back(e.action ? menu::state::id_of(*e.action) : "-");
    return out;
}

std::size_t FakeMenuPort::changes() const {
    std::lock_guard held(mutex_);
    return changes_;
}

} // namespace zorv_app::platform
