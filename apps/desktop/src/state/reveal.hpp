#pragma once
// What the reveal, copy and one-time-code commands ask of the state. `ZorvApp` implements it.
// Each operation reads the vault under one short hold of the session lock ("locked" without a
// session) and releases it before the clipboard is touched. Ids are exactly 32 lower-case hexadecimal
// digits, else "not_found". Every copy goes through `put_clipboard` with `COPY_CLEAR_SECS`, whatever
// the vault's stored clipboard-clear setting, and wipes its copy of the text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard.hpp"
#include "base/error.hpp"
#include "state/clipboard.hpp"
#include "tools/totp.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

class RevealOps {
public:
    virtual ~RevealOps() = default;

    // A copy of the secret of the first field named `field` (byte for byte) on the branch (none,
    // empty or "default": the default branch): "kind_mismatch" for a branch name that does not
    // normalise or a field that is not a secret, "no_such_field" when no field matches.
    [[nodiscard]] virtual std::expected<zorv_crypto::SecretString, error::IpcError>
    secret_on_branch(std::string_view id, std::string_view field,
                     std::optional<std::string_view> branch) const = 0;
    // A copy of the secret of backup-code cell `index` (the secret fields of a two_factor_codes item
    // in stored order): "kind_mismatch" for another kind, "no_such_field" for an index past the end.
    [[nodiscard]] virtual std::expected<zorv_crypto::SecretString, error::IpcError>
    cell_secret(std::string_view id, std::uint32_t index) const = 0;

    [[nodiscard]] virtual std::expected<zorv_crypto::SecretString, error::IpcError>
    reveal_field_on(std::string_view id, std::string_view field,
                    std::optional<std::string_view> branch) const = 0;
    // The number of backup-code cells, saturating at the largest 32-bit value.
    [[nodiscard]] virtual std::expected<std::uint32_t, error::IpcError>
    code_grid(std::string_view id) const = 0;
    [[nodiscard]] virtual std::expected<zorv_crypto::SecretString, error::IpcError>
    reveal_cell(std::string_view id, std::uint32_t index) const = 0;

    [[nodiscard]] virtual CopyOutcome copy_field_on(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                                    std::string_view id, std::string_view field,
                                                    std::optional<std::string_view> branch) const = 0;
    [[nodiscard]] virtual CopyOutcome copy_cell(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                                std::string_view id, std::uint32_t index) const = 0;
    // The environment file of one branch of an env item ("kind_mismatch" for another kind).
    [[nodiscard]] virtual CopyOutcome copy_env(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                               std::string_view id,
                                               std::optional<std::string_view> branch) const = 0;
    // A derived text of the item ("kind_mismatch" for a format its kind does not offer).
    [[nodiscard]] virtual CopyOutcome copy_derived(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                                   std::string_view id, std::string_view format) const = 0;

    // The one-time-code parameters of an authenticator item (its key wiped when dropped):
    // "kind_mismatch" for another kind or parameters that do not read.
    [[nodiscard]] virtual std::expected<totp::TotpParams, error::IpcError>
    load_totp(std::string_view id) const = 0;
    // Seconds left in the current period of the item's one-time code (1 to its period), read from its
    // period alone: "kind_mismatch" for another kind or a period other than 30 or 60.
    [[nodiscard]] virtual std::expected<std::uint8_t, error::IpcError>
    totp_remaining(std::string_view id) const = 0;
    // The item's current one-time code.
    [[nodiscard]] virtual CopyOutcome copy_totp(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                                std::string_view id) const = 0;

    // The control socket's copy: a field named "totp" (ASCII case folded) copies the current one-time
    // code of an authenticator item ("kind_mismatch" for other kinds); another name copies the secret
    // field of that name on the default branch ("kind_mismatch" for a text or byte field); no name
    // copies an authenticator's code, else the item's one secret field ("no_such_field" when it has
    // none or several).
    [[nodiscard]] virtual CopyOutcome copy_requested(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                                     std::string_view id,
                                                     const std::optional<std::string>& field) const = 0;

protected:
    RevealOps() = default;
    RevealOps(const RevealOps&) = default;
    RevealOps& operator=(const RevealOps&) = default;
};

} // namespace zorv_app::state
