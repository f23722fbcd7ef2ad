#pragma once
// The XDG data directory, under which the state keeps the biometric sidecar and the proxy its
// certificate authority.

#include <filesystem>
#include <optional>

namespace zorv_app::state {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the home directory taken from
// the account entry when HOME is unset or empty); none without a home.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

} // namespace zorv_app::state
