// Canonical writer of the vault payload: maps keyed by field name in declaration order, shortest
// forms throughout, and the fixed omissions (empty optional lists, default appearance settings,
// empty optional texts, expires_at <= 0, version < 2, empty branch, empty byte lists).

#include <exception>

#include "wire_keys.hpp"
#include "zorv/core/msgpack/writer.hpp"
#include "zorv/core/payload/codec.hpp"

namespace zorv_core::payload {

namespace {

using msgpack::Writer;

// Byte lists of a named-vault entry are arrays of integers, one per byte, not bin values.
void write_byte_list(Writer& w, std::span<const std::uint8_t> bytes) {
    w.write_array_header(bytes.size());
    for (std::uint8_t b : bytes) w.write_uint(b);
}

void write_field(Writer& w, const Field& f) {
    using namespace keys;
    const bool has_branch = !f.branch.empty();
    w.write_map_header(4 + (has_branch ? 1 : 0));
    w.write_str(FIELD[FIELD_NAME]);
    w.write_str(f.name);
    w.write_str(FIELD[FIELD_VALUE]);
    w.write_map_header(1);
    w.write_str(field_value_tag(f.value.kind()));
    if (const auto* t = f.value.as_text()) {
        w.write_str(*t);
    } else if (const auto* s = f.value.as_secret()) {
        w.write_str(s->view());
    } else {
        w.write_bin(*f.value.as_blob());
    }
    w.write_str(FIELD[FIELD_USED]);
    w.write_bool(f.used);
    w.write_str(FIELD[FIELD_USED_AT]);
    if (f.used_at) {
        w.write_int(*f.used_at);
    } else {
        w.write_nil();
    }
    if (has_branch) {
        w.write_str(FIELD[FIELD_BRANCH]);
        w.write_str(f.branch);
    }
}

void write_item(Writer& w, const ItemWire& it) {
    using namespace keys;
    const bool has_expiry = it.expires_at > 0;
    const bool has_version = it.version >= 2;
    w.write_map_header(7u + (has_expiry ? 1u : 0u) + (has_version ? 1u : 0u));
    w.write_str(ITEM[ITEM_ID]);
    w.write_bin(it.id);
    w.write_str(ITEM[ITEM_KIND]);
    w.write_str(it.kind.wire_name());
    w.write_str(ITEM[ITEM_TITLE]);
    w.write_str(it.title);
    w.write_str(ITEM[ITEM_FIELDS]);
    w.write_array_header(it.fields.size());
    for (const auto& f : it.fields) write_field(w, f);
    w.write_str(ITEM[ITEM_TAGS]);
    w.write_array_header(it.tags.size());
    for (const auto& t : it.tags) w.write_str(t);
    w.write_str(ITEM[ITEM_CREATED]);
    w.write_int(it.created_at);
    w.write_str(ITEM[ITEM_MODIFIED]);
    w.write_int(it.modified_at);
    if (has_expiry) {
        w.write_str(ITEM[ITEM_EXPIRES]);
        w.write_int(it.expires_at);
    }
    if (has_version) {
        w.write_str(ITEM[ITEM_VERSION]);
        w.write_uint(it.version);
    }
}

void write_settings(Writer& w, const Settings& s) {
    using namespace keys;
    const Settings def;
    const bool p = s.phosphor != def.phosphor;
    const bool t = s.typeface != def.typeface;
    const bool z = s.text_size != def.text_size;
    w.write_map_header(3u + (p ? 1u : 0u) + (t ? 1u : 0u) + (z ? 1u : 0u));
    w.write_str(SETTINGS_FIELDS[AUTO_LOCK]);
    w.write_uint(s.auto_lock_timeout_secs);
    w.write_str(SETTINGS_FIELDS[CLIPBOARD_CLEAR]);
    w.write_uint(s.clipboard_clear_secs);
    w.write_str(SETTINGS_FIELDS[BIOMETRIC]);
    w.write_bool(s.biometric_enabled);
    if (p) {
        w.write_str(SETTINGS_FIELDS[PHOSPHOR]);
        w.write_str(name(s.phosphor));
    }
    if (t) {
        w.write_str(SETTINGS_FIELDS[TYPEFACE]);
        w.write_str(name(s.typeface));
    }
    if (z) {
        w.write_str(SETTINGS_FIELDS[TEXT_SIZE]);
        w.write_str(name(s.text_size));
    }
}

void write_event(Writer& w, const GrantEvent& e) {
    using namespace keys;
    const std::string* optional[] = {&e.run_id, &e.reason, &e.alias, &e.dest_host, &e.status};
    std::size_t n = 7;
    for (const auto* s : optional) n += s->empty() ? 0u : 1u;
    w.write_map_header(n);
    w.write_str(EVENT[EV_TS]);
    w.write_int(e.ts);
    w.write_str(EVENT[EV_OP]);
    w.write_str(name(e.op));
    w.write_str(EVENT[EV_ITEM_ID]);
    w.write_str(e.item_id);
    w.write_str(EVENT[EV_TITLE]);
    w.write_str(e.title);
    w.write_str(EVENT[EV_FIELD]);
    w.write_str(e.field);
    w.write_str(EVENT[EV_HANDLE]);
    w.write_str(e.handle);
    w.write_str(EVENT[EV_EXPIRES_AT]);
    w.write_int(e.expires_at);
    for (std::size_t i = 0; i < std::size(optional); ++i) {
        if (optional[i]->empty()) continue;
        w.write_str(EVENT[EV_RUN_ID + i]);
        w.write_str(*optional[i]);
    }
}

void write_rule(Writer& w, const AlwaysApproveRule& r) {
    using namespace keys;
    w.write_map_header(8);
    w.write_str(RULE[RULE_SERVICE]);
    w.write_str(r.service);
    w.write_str(RULE[RULE_ALIAS]);
    w.write_str(r.alias);
    w.write_str(RULE[RULE_ITEM_ID]);
    w.write_str(r.item_id);
    w.write_str(RULE[RULE_FIELD]);
    w.write_str(r.field);
    w.write_str(RULE[RULE_TTL_CAP]);
    w.write_uint(r.ttl_cap);
    w.write_str(RULE[RULE_CREATED]);
    w.write_int(r.created);
    w.write_str(RULE[RULE_EXPIRES]);
    w.write_int(r.expires);
    w.write_str(RULE[RULE_USE_COUNT]);
    w.write_uint(r.use_count);
}

void write_entry(Writer& w, const VaultEntry& v) {
    using namespace keys;
    w.write_map_header(3u + (v.wrapped_dek.empty() ? 0u : 1u) + (v.sealed.empty() ? 0u : 1u));
    w.write_str(VAULT_ENTRY[ENTRY_ID]);
    w.write_str(v.id);
    w.write_str(VAULT_ENTRY[ENTRY_NAME]);
    w.write_str(v.name);
    w.write_str(VAULT_ENTRY[ENTRY_DURESS]);
    w.write_bool(v.duress_visible);
    if (!v.wrapped_dek.empty()) {
        w.write_str(VAULT_ENTRY[ENTRY_WRAPPED_DEK]);
        write_byte_list(w, v.wrapped_dek);
    }
    if (!v.sealed.empty()) {
        w.write_str(VAULT_ENTRY[ENTRY_SEALED]);
        write_byte_list(w, v.sealed);
    }
}

void write_bucket_slots(Writer& w, const BucketSlots& b) {
    using namespace keys;
    w.write_map_header(2);
    w.write_str(BUCKET_SLOTS_RECORD[SLOTS_BUCKET]);
    w.write_uint(b.bucket);
    w.write_str(BUCKET_SLOTS_RECORD[SLOTS_BYTES]);
    w.write_bin(b.slots);
}

template <class T, class F>
void write_list(Writer& w, std::string_view key, const std::vector<T>& list, F&& write_one) {
    w.write_str(key);
    w.write_array_header(list.size());
    for (const auto& x : list) write_one(w, x);
}

std::size_t payload_entries(const VaultPayload& p, std::size_t log_events) noexcept {
    return 5u + (p.catalog_tags.empty() ? 0u : 1u) + (log_events == 0 ? 0u : 1u) +
           (p.always_approve.empty() ? 0u : 1u) + (p.vaults.empty() ? 0u : 1u) +
           (p.bucket_slots.empty() ? 0u : 1u);
}

void write_payload(Writer& w, const VaultPayload& p, GrantLogLayout& layout) {
    using namespace keys;
    layout.entries = payload_entries(p, p.grant_log.size());
    w.write_map_header(layout.entries);
    w.write_str(PAYLOAD[SCHEMA_VERSION]);
    w.write_uint(p.schema_version);
    w.write_str(PAYLOAD[CREATED_AT]);
    w.write_int(p.created_at);
    w.write_str(PAYLOAD[MODIFIED_AT]);
    layout.modified_at = w.size();
    w.write_int(p.modified_at);
    layout.after_modified = w.size();
    write_list(w, PAYLOAD[ITEMS], p.items, write_item);
    w.write_str(PAYLOAD[SETTINGS]);
    write_settings(w, p.settings);
    if (!p.catalog_tags.empty()) {
        write_list(w, PAYLOAD[CATALOG_TAGS], p.catalog_tags, [](Writer& w2, const std::string& t) { w2.write_str(t); });
    }
    layout.log = w.size();
    layout.events.clear();
    if (!p.grant_log.empty()) {
        layout.events.reserve(p.grant_log.size());
        write_list(w, PAYLOAD[GRANT_LOG], p.grant_log, [&layout](Writer& w2, const GrantEvent& e) {
            layout.events.push_back(w2.size());
            write_event(w2, e);
        });
    }
    layout.after_log = w.size();
    if (!p.always_approve.empty()) write_list(w, PAYLOAD[ALWAYS_APPROVE], p.always_approve, write_rule);
    if (!p.vaults.empty()) write_list(w, PAYLOAD[VAULTS], p.vaults, write_entry);
    if (!p.bucket_slots.empty()) write_list(w, PAYLOAD[BUCKET_SLOTS], p.bucket_slots, write_bucket_slots);
}

// A first guess at the output size, so that a typical payload is written without regrowing
// (each regrowth copies, and wipes, the whole buffer).
std::size_t size_hint(const VaultPayload& p) noexcept {
    std::size_t n = 256 + 64 * p.catalog_tags.size() + 256 * p.grant_log.size() + 160 * p.always_approve.size();
    for (const auto& it : p.items) n += 160 + 80 * it.fields.size() + 16 * it.tags.size();
    for (const auto& v : p.vaults) n += 64 + 2 * (v.wrapped_dek.size() + v.sealed.size());
    for (const auto& b : p.bucket_slots) n += 32 + b.slots.size();
    return n;
}

} // namespace

std::expected<zorv_crypto::SecretBytes, PayloadError> encode(const VaultPayload& p) {
    GrantLogLayout layout;
    return encode(p, layout);
}

std::expected<zorv_crypto::SecretBytes, PayloadError> encode(const VaultPayload& p, GrantLogLayout& layout) {
    Writer w;
    try {
        w = Writer(size_hint(p));
        write_payload(w, p, layout);
    } catch (const std::exception&) {
        // Only an output buffer that cannot grow lands here. Nothing written survives.
        w.wipe();
        return std::unexpected(PayloadError::PayloadDecode);
    }
    return w.take();
}

std::expected<zorv_crypto::SecretBytes, PayloadError> encode_appended(std::span<const std::uint8_t> bytes,
                                                                      GrantLogLayout& layout,
                                                                      std::span<const GrantEvent> events,
                                                                      std::int64_t modified_at) {
    using namespace keys;
    const std::size_t had = layout.events.size();
    const bool fits =
        layout.modified_at < layout.after_modified && layout.after_modified <= layout.log &&
        layout.log <= layout.after_log && layout.after_log <= bytes.size() &&
        (had == 0 ? layout.log == layout.after_log
                  : layout.log < layout.events.front() && layout.events.back() < layout.after_log) &&
        msgpack::map_header_size(layout.entries) <= layout.modified_at;
    if (!fits) return std::unexpected(PayloadError::PayloadDecode);
    // The log keeps its newest GRANT_LOG_CAP events, as an append to the decoded log keeps them.
    const LogTrim trim = events.empty() ? LogTrim{} : trim_for_append(had, events.size());
    const std::size_t kept_old = had - trim.old_dropped;
    const std::size_t new_from = trim.new_dropped;
    const std::size_t count = kept_old + events.size() - new_from;
    const auto slice = [&bytes](std::size_t from, std::size_t to) { return bytes.subspan(from, to - from); };

    GrantLogLayout next;
    next.entries = layout.entries - (had == 0 ? 0u : 1u) + (count == 0 ? 0u : 1u);
    Writer w;
    try {
        w = Writer(bytes.size() + 256 * events.size() + 16);
        w.write_map_header(next.entries);
        w.write_raw(slice(msgpack::map_header_size(layout.entries), layout.modified_at));
        next.modified_at = w.size();
        w.write_int(modified_at);
        next.after_modified = w.size();
        w.write_raw(slice(layout.after_modified, layout.log));
        next.log = w.size();
        if (count != 0) {
            next.events.reserve(count);
            w.write_str(PAYLOAD[GRANT_LOG]);
            w.write_array_header(count);
            if (kept_old != 0) {
                const std::size_t from = layout.events[had - kept_old];
                for (std::size_t i = had - kept_old; i < had; ++i)
                    next.events.push_back(w.size() + layout.events[i] - from);
                w.write_raw(slice(from, layout.after_log));
            }
            for (std::size_t i = new_from; i < events.size(); ++i) {
                next.events.push_back(w.size());
                write_event(w, events[i]);
            }
        }
        next.after_log = w.size();
        w.write_raw(bytes.subspan(layout.after_log));
    } catch (const std::exception&) {
        w.wipe();
        return std::unexpected(PayloadError::PayloadDecode);
    }
    layout = std::move(next);
    return w.take();
}

std::size_t encoded_field_size(std::string_view name, FieldValueKind kind, std::size_t value_size) noexcept {
    using namespace keys;
    using namespace msgpack;
    return map_header_size(4) + str_size(FIELD[FIELD_NAME].size()) + str_size(name.size()) +
           str_size(FIELD[FIELD_VALUE].size()) + map_header_size(1) + str_size(field_value_tag(kind).size()) +
           (kind == FieldValueKind::Blob ? bin_size(value_size) : str_size(value_size)) +
           str_size(FIELD[FIELD_USED].size()) + 1 + str_size(FIELD[FIELD_USED_AT].size()) + 1;
}

std::size_t encoded_tag_size(std::size_t size) noexcept { return msgpack::str_size(size); }

std::size_t encoded_item_size(const ItemShape& it) noexcept {
    using namespace keys;
    using namespace msgpack;
    const bool has_expiry = it.expires_at > 0;
    const bool has_version = it.version >= 2;
    std::size_t n = map_header_size(7u + (has_expiry ? 1u : 0u) + (has_version ? 1u : 0u)) +
                    str_size(ITEM[ITEM_ID].size()) + bin_size(ITEM_ID_BYTES) + str_size(ITEM[ITEM_KIND].size()) +
                    str_size(item_kind_wire_name(it.kind).size()) + str_size(ITEM[ITEM_TITLE].size()) +
                    str_size(it.title_size) + str_size(ITEM[ITEM_FIELDS].size()) +
                    array_header_size(it.field_count) + it.fields_size + str_size(ITEM[ITEM_TAGS].size()) +
                    array_header_size(it.tags.size() + it.tag_count) + it.tags_size + str_size(ITEM[ITEM_CREATED].size()) +
                    int_size(it.created_at) + str_size(ITEM[ITEM_MODIFIED].size()) + int_size(it.modified_at);
    for (const std::string& t : it.tags) n += str_size(t.size());
    if (has_expiry) n += str_size(ITEM[ITEM_EXPIRES].size()) + int_size(it.expires_at);
    if (has_version) n += str_size(ITEM[ITEM_VERSION].size()) + uint_size(it.version);
    return n;
}

std::expected<zorv_crypto::SecretBytes, PayloadError> try_encode_empty(std::int64_t now) {
    return encode(empty_payload(now));
}

} // namespace zorv_core::payload
