#include "ipc/reply.hpp"

#include <stdexcept>

#include "zorv/core/msgpack/writer.hpp"
#include "zorv/core/payload/item.hpp"

namespace zorv_app::ipc {

namespace {

namespace mp = zorv_core::msgpack;

void entry(mp::Writer& w, std::string_view key, std::string_view value) {
    w.write_str(key);
    w.write_str(value);
}

void entry_int(mp::Writer& w, std::string_view key, std::int64_t value) {
    w.write_str(key);
    w.write_int(value);
}

void write(mp::Writer& w, const items::ItemSummaryDto& s) {
    w.write_map_header(8);
    entry(w, "id", s.id);
    entry(w, "kind", zorv_core::payload::item_kind_key(s.kind));
    entry(w, "title", s.title);
    w.write_str("tags");
    w.write_array_header(s.tags.size());
    for (const auto& t : s.tags) w.write_str(t);
    entry_int(w, "created_at", s.created_at);
    entry_int(w, "modified_at", s.modified_at);
    entry_int(w, "expires_at", s.expires_at);
    w.write_str("version");
    w.write_uint(s.version);
}

void write(mp::Writer& w, const items::FieldDetailDto& f) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            constexpr bool is_text = std::is_same_v<T, items::TextFieldDetail>;
            std::size_t size = is_text ? 3 : 2;
            if (!d.branch.empty()) ++size;
            w.write_map_header(size);
            if constexpr (is_text) {
                entry(w, "kind", "text");
                entry(w, "name", d.name);
                entry(w, "value", d.value);
            } else {
                entry(w, "kind", std::is_same_v<T, items::SecretFieldDetail> ? "secret" : "blob");
                entry(w, "name", d.name);
            }
            if (!d.branch.empty()) entry(w, "branch", d.branch);
        },
        f);
}

void write(mp::Writer& w, const items::ItemDetailDto& d) {
    w.write_map_header(2);
    w.write_str("meta");
    write(w, d.meta);
    w.write_str("fields");
    w.write_array_header(d.fields.size());
    for (const auto& f : d.fields) write(w, f);
}

void write(mp::Writer& w, const dto::ServedKeyDto& k) {
    w.write_map_header(3);
    entry(w, "fingerprint", k.fingerprint);
    entry(w, "comment", k.comment);
    entry_int(w, "expires_at", k.expires_at);
}

// The JSON form's key order, "endpoint" only for a proxy grant.
void write(mp::Writer& w, const dto::GrantDto& g) {
    w.write_map_header(g.endpoint.empty() ? 4 : 5);
    entry(w, "handle", g.handle);
    entry(w, "item_id", g.item_id);
    entry(w, "field", g.field);
    w.write_str("expires_at");
    w.write_uint(g.expires_at);
    if (!g.endpoint.empty()) entry(w, "endpoint", g.endpoint);
}

void write(mp::Writer& w, const dto::GrantEventDto& e) {
    const std::string_view optional[] = {e.run_id, e.reason, e.alias, e.dest_host, e.status};
    const std::string_view optional_keys[] = {"run_id", "reason", "alias", "dest_host", "status"};
    std::size_t size = 7;
    for (auto v : optional) {
        if (!v.empty()) ++size;
    }
    w.write_map_header(size);
    entry_int(w, "ts", e.ts);
    entry(w, "op", e.op);
    entry(w, "item_id", e.item_id);
    entry(w, "title", e.title);
    entry(w, "field", e.field);
    entry(w, "handle", e.handle);
    entry_int(w, "expires_at", e.expires_at);
    for (std::size_t i = 0; i < 5; ++i) {
        if (!optional[i].empty()) entry(w, optional_keys[i], optional[i]);
    }
}

void write(mp::Writer& w, const dto::NamedVaultDto& v) {
    w.write_map_header(5);
    entry(w, "id", v.id);
    entry(w, "name", v.name);
    w.write_str("item_count");
    w.write_uint(v.item_count);
    w.write_str("is_default");
    w.write_bool(v.is_default);
    w.write_str("is_active");
    w.write_bool(v.is_active);
}

template <class T>
void list(mp::Writer& w, std::string_view key, const std::vector<T>& values) {
    w.write_str(key);
    w.write_array_header(values.size());
    for (const auto& v : values) write(w, v);
}

void optional_int(mp::Writer& w, std::string_view key, const std::optional<std::int32_t>& v) {
    w.write_str(key);
    if (v) {
        w.write_int(*v);
    } else {
        w.write_nil();
    }
}

// The map header of a variant, then its "kind".
void head(mp::Writer& w, std::size_t size, std::string_view kind) {
    w.write_map_header(size);
    entry(w, "kind", kind);
}

void write(mp::Writer& w, const Response& r) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, response::Pong>) {
                head(w, 4, "pong");
                w.write_str("protocol");
                w.write_uint(v.protocol);
                entry(w, "app_version", v.app_version);
                entry(w, "state", v.unlocked ? "unlocked" : "locked");
            } else if constexpr (std::is_same_v<T, response::Unit>) {
                head(w, 1, "unit");
            } else if constexpr (std::is_same_v<T, response::Meta>) {
                head(w, 2, "meta");
                list(w, "items", v.items);
            } else if constexpr (std::is_same_v<T, response::Detail>) {
                head(w, 2, "detail");
                w.write_str("item");
                write(w, v.item);
            } else if constexpr (std::is_same_v<T, response::CopyOk>) {
                head(w, 2, "copy_ok");
                w.write_str("cleared_after_secs");
                w.write_uint(v.cleared_after_secs);
            } else if constexpr (std::is_same_v<T, response::Served>) {
                head(w, 2, "served");
                w.write_str("key");
                write(w, v.key);
            } else if constexpr (std::is_same_v<T, response::Keys>) {
                head(w, 2, "keys");
                list(w, "keys", v.keys);
            } else if constexpr (std::is_same_v<T, response::InjectStarted>) {
                head(w, 1, "inject_started");
            } else if constexpr (std::is_same_v<T, response::InjectExited>) {
                head(w, 3, "inject_exited");
                optional_int(w, "code", v.code);
                optional_int(w, "signal", v.signal);
            } else if constexpr (std::is_same_v<T, response::Grant>) {
                head(w, 2, "grant");
                w.write_str("grant");
                write(w, v.grant);
            } else if constexpr (std::is_same_v<T, response::Grants>) {
                head(w, 2, "grants");
                list(w, "grants", v.grants);
            } else if constexpr (std::is_same_v<T, response::GrantLog>) {
                head(w, 2, "grant_log");
                list(w, "events", v.events);
            } else if constexpr (std::is_same_v<T, response::NamedVaults>) {
                head(w, 2, "named_vaults");
                list(w, "vaults", v.vaults);
            } else {
                static_assert(std::is_same_v<T, response::NamedVault>);
                head(w, 2, "named_vault");
                w.write_str("vault");
                write(w, v.vault);
            }
        },
        r);
}

std::string_view code_of(const ReplyError& e) {
    if (const auto* ipc = std::get_if<error::IpcError>(&e)) return error::code(*ipc);
    return "unsupported";
}

} // namespace

} // namespace zorv_app::ipc

namespace zorv_app::ipc::listen {

std::expected<zorv_crypto::SecretBytes, EncodeError> encode_reply(const Reply& reply) {
    try {
        zorv_core::msgpack::Writer w;
        w.write_map_header(2);
        w.write_str("result");
        if (reply) {
            w.write_str("ok");
            w.write_str("payload");
            write(w, *reply);
        } else {
            w.write_str("err");
            w.write_str("tag");
            w.write_str(code_of(reply.error()));
        }
        return w.take();
    } catch (const std::length_error&) {
        // Only a list or text past MessagePack's 32-bit lengths gets here.
        return std::unexpected(EncodeError{});
    }
}

} // namespace zorv_app::ipc::listen
