#pragma once
// Records the commands send to the page. Each record is written as a JSON object whose snake_case
// keys follow the record's field order. Records about the vault itself (status, summary, cards,
// named vaults) are in vault_dto.hpp; item summaries and details in items/views.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zorv/core/payload/grants.hpp"
#include "zorv/core/payload/settings.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::dto {

// What the platform offers, so the page can name things the way the desktop does.
struct PlatformCapsDto {
    std::string os;
    std::string biometric;
    std::string file_manager;
    std::string modifier;
    bool time_machine;
};

// A revealed secret: {"value"}. The one record that carries a secret out; it wipes itself, and the
// JSON written from it is wiped by the dispatcher's answer.
struct RevealDto {
    zorv_crypto::SecretString value;
};

// The answer of every clipboard copy: {"cleared_after_secs"}, the seconds after which the copy is
// taken off the clipboard again when it is still there.
struct CopyResultDto {
    std::uint32_t cleared_after_secs = 45;
};

// The number of backup-code cells of an item: {"cell_count"}.
struct CodeGridDto {
    std::uint32_t cell_count = 0;
};

// A new secure-clipboard session: {"id", "expires_at", "ttl_seconds"}; the id is 32 lower-case hex
// digits, the expiry Unix seconds.
struct SecureClipboardSetDto {
    std::string id;
    std::uint64_t expires_at = 0;
    std::uint16_t ttl_seconds = 0;
};

// A secure-clipboard session as the page polls it: {"status": "active", "remaining_seconds"} while the
// session lives, else {"status": "expired"}.
struct SecureClipboardStatusDto {
    std::optional<std::uint16_t> remaining_seconds;
};

// One grant-log event, field for field; the five trailing texts are written only when not empty.
struct GrantEventDto {
    std::int64_t ts = 0;
    std::string op;
    std::string item_id;
    std::string title;
    std::string field;
    std::string handle;
    std::int64_t expires_at = 0;
    std::string run_id;
    std::string reason;
    std::string alias;
    std::string dest_host;
    std::string status;
};

[[nodiscard]] GrantEventDto to_dto(const zorv_core::payload::GrantEvent& e);

// One key the SSH agent serves: its fingerprint as OpenSSH prints it, its comment, and its expiry in
// whole Unix seconds (0 before 1970).
struct ServedKeyDto {
    std::string fingerprint;
    std::string comment;
    std::int64_t expires_at = 0;
    friend bool operator==(const ServedKeyDto&, const ServedKeyDto&) = default;
};

// A live grant as its callers see it. `endpoint` is the proxy address of a grant for a proxy service
// and empty for a plain grant; `expires_at` is whole Unix seconds (0 before 1970). The JSON form is one
// compact object: "handle", "item_id", "field", "expires_at", then "endpoint" only when not empty.
struct GrantDto {
    std::string handle;
    std::string item_id;
    std::string field;
    std::string endpoint;
    std::uint64_t expires_at = 0;
};

// A pending grant request with its scope resolved for display; title, field and item id are empty
// and `unmatched` true when the scope names no item.
struct GrantRequestDto {
    std::string request_id;
    std::string service;
    std::string alias;
    std::string title;
    std::string field;
    std::string item_id;
    bool unmatched = true;
};

// A live always-approve rule as the page lists it; the title falls back to the alias when the rule's
// item is gone.
struct AlwaysApproveDto {
    std::string service;
    std::string alias;
    std::string title;
    std::string item_id;
    std::string field;
    std::int64_t remaining_secs = 0;
    std::uint64_t use_count = 0;
};

[[nodiscard]] nlohmann::ordered_json to_json(const PlatformCapsDto& caps);
[[nodiscard]] nlohmann::ordered_json to_json(const GrantRequestDto& r);
[[nodiscard]] nlohmann::ordered_json to_json(const AlwaysApproveDto& r);
// The value is copied into the JSON value; the dispatcher's answer wipes it once sent.
[[nodiscard]] nlohmann::ordered_json to_json(const RevealDto& r);
[[nodiscard]] nlohmann::ordered_json to_json(const CopyResultDto& c);
[[nodiscard]] nlohmann::ordered_json to_json(const CodeGridDto& g);
[[nodiscard]] nlohmann::ordered_json to_json(const GrantEventDto& e);
[[nodiscard]] nlohmann::ordered_json to_json(const GrantDto& g);
[[nodiscard]] nlohmann::ordered_json to_json(const SecureClipboardSetDto& s);
[[nodiscard]] nlohmann::ordered_json to_json(const SecureClipboardStatusDto& s);
// The settings record: "auto_lock_timeout_secs", "clipboard_clear_secs", "biometric_enabled",
// "phosphor", "typeface", "text_size", always all six, the appearance values by name.
[[nodiscard]] nlohmann::ordered_json to_json(const zorv_core::payload::Settings& s);

} // namespace zorv_app::dto
