#pragma once
// The failure of staging or committing an installed version.

#include <string>

namespace zorv_app::update {

struct InstallError {
    std::string message;
};

} // namespace zorv_app::update
