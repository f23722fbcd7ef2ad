#pragma once
// Where the program's files live on disk. One rule finds the data home, and every place below it is
// named here: the application's data directory (the default vault, the settings files, the instance
// lock), the biometric sidecar, the proxy's certificate authority, and the backup an import keeps of
// the vault beside it.

#include <filesystem>
#include <optional>

namespace zorv_app::paths {

// Whether the account's home directory (from the user database) may stand in when HOME is unset,
// empty or not absolute. The window program's own directory refuses to guess: its instance lock and
// settings must be where the session's environment says, or nowhere.
enum class AccountHome { Allowed, Refused };

// The XDG data directory: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when
// HOME is an absolute path, else (when allowed) the account's home directory's .local/share. None
// when no home is known.
[[nodiscard]] std::optional<std::filesystem::path> data_home(AccountHome account = AccountHome::Allowed);

// The application data directory: the data home (the account's home refused) and the bundle
// identifier, "wemblo.zorv.desktop". None when it cannot be resolved.
[[nodiscard]] std::optional<std::filesystem::path> app_data_dir();

// The biometric sidecar file: "zorv/bio.slot" under the data home. None when no home is known.
[[nodiscard]] std::optional<std::filesystem::path> biometric_sidecar();

// The directory of the proxy's certificate authority: `ZORV_MITM_CA_DIR` when set (used as it is),
// else the bundle identifier under the data home, else the bundle identifier under the working
// directory.
[[nodiscard]] std::filesystem::path mitm_ca_dir();

// The backup an import keeps of the vault: its path with the extension replaced by "zorv.pre-import".
[[nodiscard]] std::filesystem::path import_backup(const std::filesystem::path& vault);

} // namespace zorv_app::paths
