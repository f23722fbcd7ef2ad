#pragma once
// The menu bar as the refresh changes it: enable or relabel an entry by id, and rebuild the Copy
// submenu entry by entry. The window shell implements it over its GTK bar (main thread only); tests
// use the recording fake.

#include <cstddef>
#include <string_view>

#include "menu/state.hpp"

namespace zorv_app::platform {

class MenuPort {
public:
    virtual ~MenuPort() = default;
    // An entry the bar does not have is ignored.
    virtual void set_enabled(std::string_view id, bool enabled) = 0;
    virtual void set_label(std::string_view id, std::string_view label) = 0;
    // The Copy submenu as a container: how many entries it holds, remove one, append at the end.
    [[nodiscard]] virtual std::size_t copy_entry_count() = 0;
    virtual void remove_copy_entry(std::size_t index) = 0;
    virtual void append_copy_entry(const menu::state::CopyEntry& entry) = 0;
};

} // namespace zorv_app::platform
