#pragma once
// The real program's updater settings: the release endpoint and the public key are fixed when the
// program is built (unset, every check answers "update_failed"); the install root is where the running
// executable was started from, when that is the update layout.

#include "update/updater.hpp"

namespace zorv_app::update {

[[nodiscard]] UpdaterConfig program_updater_config();

} // namespace zorv_app::update
