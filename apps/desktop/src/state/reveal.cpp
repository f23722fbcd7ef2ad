// Reveal and copy: the only ways a secret value leaves the core.

#include <algorithm>
#include <limits>
#include <utility>

#include "base/error_map.hpp"
#include "tools/error_map.hpp"
#include "items/derived.hpp"
#include "items/id.hpp"
#include "items/views.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"
#include "tools/totp.hpp"
#include "zorv/core/env_branch.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::state {

using error::IpcError;
using zorv_crypto::SecretString;
namespace payload = zorv_core::payload;

namespace {

// The stored item an id text names, in the current vault.
Answer<const payload::ItemWire*> item_of(const Session& s, std::string_view id) {
    const auto parsed = items::parse_id(id);
    if (!parsed) return std::unexpected(IpcError::NotFound);
    return steps::find_item(s, *parsed);
}

// Reads a text out of the vault with `read(const Session&, const ItemWire&)`, then puts it on the
// clipboard with the copy delay, the lock released in between. The text is wiped either way.
template <class Read>
CopyOutcome copy_text(const ZorvApp& app, const std::shared_ptr<clipboard::ClipboardHost>& host,
                      std::string_view id, Read&& read) {
    Answer<SecretString> text =
        detail::read_session(*app.session_slot(), [&](const Session& s) -> Answer<SecretString> {
            const auto item = item_of(s, id);
            if (!item) return std::unexpected(item.error());
            return std::forward<Read>(read)(s, **item);
        });
    if (!text) return CopyOutcome{std::unexpected(text.error())};
    auto put = app.put_clipboard(host, *text, std::chrono::seconds(COPY_CLEAR_SECS));
    if (!put) return CopyOutcome{std::unexpected(put.error())};
    return CopyOutcome{};
}

} // namespace

Answer<SecretString> ZorvApp::secret_on_branch(std::string_view id, std::string_view field,
                                               std::optional<std::string_view> branch) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<SecretString> {
        const auto item = item_of(s, id);
        if (!item) return std::unexpected(item.error());
        const auto wanted = zorv_core::env_branch::normalize(branch.value_or(std::string_view()));
        if (!wanted) return std::unexpected(error::from(wanted.error()));
        for (const payload::Field& f : (*item)->fields) {
            if (f.name != field || !zorv_core::env_branch::same_branch(f.branch, *wanted)) continue;
            if (const SecretString* secret = f.value.as_secret()) return *secret;
            return std::unexpected(IpcError::KindMismatch); // text values are in the detail already
        }
        return std::unexpected(IpcError::NoSuchField);
    });
}

Answer<SecretString> ZorvApp::cell_secret(std::string_view id, std::uint32_t index) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<SecretString> {
        const auto item = item_of(s, id);
        if (!item) return std::unexpected(item.error());
        const auto cells = items::code_cells(**item);
        if (!cells) return std::unexpected(error::from(cells.error()));
        if (index >= cells->size()) return std::unexpected(IpcError::NoSuchField);
        return steps::secret_field(s, (*item)->id, (*cells)[index]);
    });
}

Answer<SecretString> ZorvApp::reveal_field_on(std::string_view id, std::string_view field,
                                              std::optional<std::string_view> branch) const {
    return secret_on_branch(id, field, branch);
}

Answer<std::uint32_t> ZorvApp::code_grid(std::string_view id) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<std::uint32_t> {
        const auto item = item_of(s, id);
        if (!item) return std::unexpected(item.error());
        const auto cells = items::code_cells(**item);
        if (!cells) return std::unexpected(error::from(cells.error()));
        return static_cast<std::uint32_t>(
            std::min<std::size_t>(cells->size(), std::numeric_limits<std::uint32_t>::max()));
    });
}

Answer<SecretString> ZorvApp::reveal_cell(std::string_view id, std::uint32_t index) const {
    return cell_secret(id, index);
}

CopyOutcome ZorvApp::copy_field_on(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id,
                                   std::string_view field, std::optional<std::string_view> branch) const {
    const auto text = secret_on_branch(id, field, branch);
    if (!text) return CopyOutcome{std::unexpected(text.error())};
    auto put = put_clipboard(host, *text, std::chrono::seconds(COPY_CLEAR_SECS));
    if (!put) return CopyOutcome{std::unexpected(put.error())};
    return CopyOutcome{};
}

CopyOutcome ZorvApp::copy_cell(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id,
                               std::uint32_t index) const {
    const auto text = cell_secret(id, index);
    if (!text) return CopyOutcome{std::unexpected(text.error())};
    auto put = put_clipboard(host, *text, std::chrono::seconds(COPY_CLEAR_SECS));
    if (!put) return CopyOutcome{std::unexpected(put.error())};
    return CopyOutcome{};
}

CopyOutcome ZorvApp::copy_env(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id,
                              std::optional<std::string_view> branch) const {
    return copy_text(*this, host, id,
                     [&](const Session&, const payload::ItemWire& item) -> Answer<SecretString> {
                         auto text = items::format_env(item, branch.value_or(std::string_view()));
                         if (!text) return std::unexpected(error::from(text.error()));
                         return std::move(*text);
                     });
}

CopyOutcome ZorvApp::copy_derived(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id,
                                  std::string_view format) const {
    return copy_text(*this, host, id,
                     [&](const Session&, const payload::ItemWire& item) -> Answer<SecretString> {
                         auto text = items::format_derived(item, format);
                         if (!text) return std::unexpected(error::from(text.error()));
                         return std::move(*text);
                     });
}

Answer<totp::TotpParams> ZorvApp::load_totp(std::string_view id) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<totp::TotpParams> {
        const auto item = item_of(s, id);
        if (!item) return std::unexpected(item.error());
        auto params = totp::from_item(**item);
        if (!params) return std::unexpected(error::from(params.error()));
        return std::move(*params);
    });
}

Answer<std::uint8_t> ZorvApp::totp_remaining(std::string_view id) const {
    const auto period = detail::read_session(*session_, [&](const Session& s) -> Answer<std::uint8_t> {
        const auto item = item_of(s, id);
        if (!item) return std::unexpected(item.error());
        const auto p = totp::period_of(**item);
        if (!p) return std::unexpected(error::from(p.error()));
        return *p;
    });
    if (!period) return period;
    return totp::seconds_left(totp::now_unix_seconds(), *period);
}

CopyOutcome ZorvApp::copy_totp(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id) const {
    const auto params = load_totp(id); // the key is wiped when this goes out of scope
    if (!params) return CopyOutcome{std::unexpected(params.error())};
    const auto code = totp::generate(params->secret, totp::now_unix_seconds(), params->algorithm, params->digits,
                                     params->period);
    if (!code) return CopyOutcome{std::unexpected(error::from(code.error()))};
    auto put = put_clipboard(host, code->code, std::chrono::seconds(COPY_CLEAR_SECS));
    if (!put) return CopyOutcome{std::unexpected(put.error())};
    return CopyOutcome{};
}

std::expected<std::uint64_t, IpcError>
ZorvApp::put_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host, const SecretString& text,
                       std::chrono::seconds delay) const {
    if (!host) return std::unexpected(IpcError::Locked);
    return clipboard::put_clipboard(clipboard_, secure_clipboard_, host, text, delay);
}

} // namespace zorv_app::state

namespace zorv_app::state {

CopyOutcome ZorvApp::copy_requested(const std::shared_ptr<clipboard::ClipboardHost>& host, std::string_view id,
                                    const std::optional<std::string>& field) const {
    if (field && zorv_core::text::equals_ascii_ci(*field, "totp")) return copy_totp(host, id);
    if (field) return copy_field_on(host, id, *field, std::nullopt);
    // No field named: an authenticator's code, else the one secret field, whichever branch it is on.
    bool authenticator = false;
    auto outcome = copy_text(*this, host, id, [&](const Session&, const payload::ItemWire& item) -> Answer<SecretString> {
        if (item.kind == payload::ItemKind::Authenticator) {
            authenticator = true;
            return std::unexpected(IpcError::KindMismatch); // nothing copied here; the code is below
        }
        const SecretString* only = nullptr;
        for (const payload::Field& f : item.fields) {
            const SecretString* secret = f.value.as_secret();
            if (secret == nullptr) continue;
            if (only != nullptr) return std::unexpected(IpcError::NoSuchField);
            only = secret;
        }
        if (only == nullptr) return std::unexpected(IpcError::NoSuchField);
        return *only;
    });
    if (authenticator) return copy_totp(host, id);
    return outcome;
}

} // namespace zorv_app::state
