#pragma once
// Records the commands send to the page. Each record names its members once in `fields` below; every
// writer (the page's JSON, the control socket's MessagePack) writes them from there. Records about the vault itself (status, summary, cards,
// named vaults) are in vault_dto.hpp; item summaries and details in items/views.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/record.hpp"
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

// The members of each record, in the order every writer puts them (record.hpp).

template <class W> void fields(const PlatformCapsDto& c, W& w) {
    w.field("os", c.os);
    w.field("biometric", c.biometric);
    w.field("file_manager", c.file_manager);
    w.field("modifier", c.modifier);
    w.field("time_machine", c.time_machine);
}

// The value goes straight into the answer's own string; the dispatcher's answer wipes it once sent.
template <class W> void fields(const RevealDto& r, W& w) {
    w.field("value", record::Secret{r.value.view()});
}

template <class W> void fields(const CopyResultDto& c, W& w) {
    w.field("cleared_after_secs", c.cleared_after_secs);
}

template <class W> void fields(const CodeGridDto& g, W& w) {
    w.field("cell_count", g.cell_count);
}

template <class W> void fields(const SecureClipboardSetDto& s, W& w) {
    w.field("id", s.id);
    w.field("expires_at", s.expires_at);
    w.field("ttl_seconds", s.ttl_seconds);
}

template <class W> void fields(const SecureClipboardStatusDto& s, W& w) {
    if (s.remaining_seconds) {
        w.field("status", "active");
        w.field("remaining_seconds", *s.remaining_seconds);
    } else {
        w.field("status", "expired");
    }
}

template <class W> void fields(const GrantEventDto& e, W& w) {
    w.field("ts", e.ts);
    w.field("op", e.op);
    w.field("item_id", e.item_id);
    w.field("title", e.title);
    w.field("field", e.field);
    w.field("handle", e.handle);
    w.field("expires_at", e.expires_at);
    if (!e.run_id.empty()) w.field("run_id", e.run_id);
    if (!e.reason.empty()) w.field("reason", e.reason);
    if (!e.alias.empty()) w.field("alias", e.alias);
    if (!e.dest_host.empty()) w.field("dest_host", e.dest_host);
    if (!e.status.empty()) w.field("status", e.status);
}

template <class W> void fields(const ServedKeyDto& k, W& w) {
    w.field("fingerprint", k.fingerprint);
    w.field("comment", k.comment);
    w.field("expires_at", k.expires_at);
}

template <class W> void fields(const GrantDto& g, W& w) {
    w.field("handle", g.handle);
    w.field("item_id", g.item_id);
    w.field("field", g.field);
    w.field("expires_at", g.expires_at);
    if (!g.endpoint.empty()) w.field("endpoint", g.endpoint);
}

template <class W> void fields(const GrantRequestDto& r, W& w) {
    w.field("request_id", r.request_id);
    w.field("service", r.service);
    w.field("alias", r.alias);
    w.field("title", r.title);
    w.field("field", r.field);
    w.field("item_id", r.item_id);
    w.field("unmatched", r.unmatched);
}

template <class W> void fields(const AlwaysApproveDto& r, W& w) {
    w.field("service", r.service);
    w.field("alias", r.alias);
    w.field("title", r.title);
    w.field("item_id", r.item_id);
    w.field("field", r.field);
    w.field("remaining_secs", r.remaining_secs);
    w.field("use_count", r.use_count);
}

// The settings record: always all six, the appearance values by name.
template <class W> void fields(const zorv_core::payload::Settings& s, W& w) {
    w.field("auto_lock_timeout_secs", s.auto_lock_timeout_secs);
    w.field("clipboard_clear_secs", s.clipboard_clear_secs);
    w.field("biometric_enabled", s.biometric_enabled);
    w.field("phosphor", zorv_core::payload::name(s.phosphor));
    w.field("typeface", zorv_core::payload::name(s.typeface));
    w.field("text_size", zorv_core::payload::name(s.text_size));
}

// The JSON object of any of these records (and of those in vault_dto.hpp).
template <record::Described R> [[nodiscard]] nlohmann::ordered_json to_json(const R& r) {
    return json::record_of(r);
}
[[nodiscard]] nlohmann::ordered_json to_json(const zorv_core::payload::Settings& s);

} // namespace zorv_app::dto
