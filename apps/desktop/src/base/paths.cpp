#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/product.hpp"

namespace zorv_app::paths {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> account_home() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

} // namespace

std::optional<fs::path> data_home(AccountHome account) {
    if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
    auto home = absolute_env("HOME");
    if (!home && account == AccountHome::Allowed) home = account_home();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<fs::path> app_data_dir() {
    const auto data = data_home(AccountHome::Refused);
    if (!data) return std::nullopt;
    return *data / product::bundle_identifier;
}

std::optional<fs::path> biometric_sidecar() {
    const auto data = data_home();
    if (!data) return std::nullopt;
    return *data / "zorv" / "bio.slot";
}

fs::path mitm_ca_dir() {
    if (const char* dir = std::getenv("ZORV_MITM_CA_DIR")) return fs::path(dir);
    if (const auto data = data_home()) return *data / product::bundle_identifier;
    return fs::path(".") / product::bundle_identifier;
}

fs::path import_backup(const fs::path& vault) {
    fs::path backup = vault;
    backup.replace_extension("zorv.pre-import");
    return backup;
}

} // namespace zorv_app::paths
