// Lenient reader of the vault payload: records as maps (keys by name or position, any order) or
// positional arrays, unknown keys skipped, duplicates refused, defaults for absent optional
// fields. Every failure becomes PayloadDecode.

#include <algorithm>
#include <exception>

#include "names.hpp"
#include "wire_keys.hpp"
#include "zorv/core/msgpack/reader.hpp"
#include "zorv/core/msgpack/record.hpp"
#include "zorv/core/payload/codec.hpp"

namespace zorv_core::payload {

namespace {

using msgpack::Error;
using msgpack::Family;
using msgpack::Reader;
using Done = std::expected<void, Error>;

#define ZORV_TRY(expr)                                                                                       \
    do {                                                                                                     \
        auto zorv_try_r = (expr);                                                                            \
        if (!zorv_try_r) return std::unexpected(zorv_try_r.error());                                         \
    } while (0)

template <class T>
Done read_into(Reader& r, T& out) {
    auto v = r.read_int<T>();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

Done read_bool_into(Reader& r, bool& out) {
    auto v = r.read_bool();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

template <class S>
Done read_text_into(Reader& r, S& out) {
    auto v = r.read_text();
    if (!v) return std::unexpected(v.error());
    out.assign(v->data(), v->size());
    return {};
}

template <class E>
Done read_enum_into(Reader& r, std::span<const std::string_view> names, E& out) {
    auto v = msgpack::read_unit_enum(r, names);
    if (!v) return std::unexpected(v.error());
    out = static_cast<E>(*v);
    return {};
}

// A list: an array whose elements are read by `one`. A bin where a list is expected stands for
// the list of its bytes; since none of these lists holds integers, only an empty bin can be read.
// `min_element_bytes` bounds how many elements the bytes left can hold, so a lying header cannot
// make us reserve more than the input justifies.
template <class T, class F>
Done read_list(Reader& r, std::vector<T>& out, std::size_t min_element_bytes, F&& one) {
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    if (*fam == Family::Bin) {
        auto b = r.read_bin();
        if (!b) return std::unexpected(b.error());
        if (!b->empty()) return std::unexpected(Error::WrongType);
        out.clear();
        return {};
    }
    auto n = r.enter_array();
    if (!n) return std::unexpected(n.error());
    out.clear();
    out.reserve(std::min<std::size_t>(*n, r.remaining() / min_element_bytes));
    for (std::uint32_t i = 0; i < *n; ++i) {
        ZORV_TRY(one(r, out.emplace_back()));
    }
    r.leave();
    return {};
}

Done read_text_list(Reader& r, std::vector<std::string>& out) {
    return read_list(r, out, 1, [](Reader& rr, std::string& s) { return read_text_into(rr, s); });
}

// Byte lists of a named-vault entry: a bin, or an array of integers 0 to 255. Strings are refused.
Done read_byte_list(Reader& r, std::vector<std::uint8_t>& out) {
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    if (*fam == Family::Bin) {
        auto b = r.read_bin();
        if (!b) return std::unexpected(b.error());
        out.assign(b->begin(), b->end());
        return {};
    }
    auto n = r.enter_array();
    if (!n) return std::unexpected(n.error());
    out.clear();
    out.reserve(std::min<std::size_t>(*n, r.remaining()));
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto v = r.read_int<std::uint8_t>();
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
    }
    r.leave();
    return {};
}

Done read_field_value(Reader& r, FieldValue& out) {
    auto n = r.enter_map(); // a bare string or any other non-map is refused here
    if (!n) return std::unexpected(n.error());
    if (*n != 1) return std::unexpected(Error::BadLength);
    auto tag = msgpack::read_variant_selector(r, field_value_tags());
    if (!tag) return std::unexpected(tag.error());
    switch (static_cast<FieldValueKind>(*tag)) {
    case FieldValueKind::Text: {
        auto t = r.read_text();
        if (!t) return std::unexpected(t.error());
        out = FieldValue::text(std::string(*t));
        break;
    }
    case FieldValueKind::Secret: {
        auto t = r.read_text();
        if (!t) return std::unexpected(t.error());
        out = FieldValue::secret(zorv_crypto::SecretString(*t));
        break;
    }
    case FieldValueKind::Blob: {
        auto b = r.read_byte_string(); // bin only (or non-UTF-8 str); an integer array is refused
        if (!b) return std::unexpected(b.error());
        out = FieldValue::blob(zorv_crypto::to_secret_bytes(*b));
        break;
    }
    }
    r.leave();
    return {};
}

Done read_field(Reader& r, Field& f) {
    using namespace keys;
    auto seen = msgpack::read_record(r, FIELD, [&](std::size_t i) -> Done {
        switch (i) {
        case FIELD_NAME: return read_text_into(r, f.name);
        case FIELD_VALUE: return read_field_value(r, f.value);
        case FIELD_USED: return read_bool_into(r, f.used);
        case FIELD_USED_AT: {
            if (r.consume_nil()) {
                f.used_at.reset();
                return {};
            }
            auto v = r.read_i64();
            if (!v) return std::unexpected(v.error());
            f.used_at = *v;
            return {};
        }
        default: return read_text_into(r, f.branch);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return msgpack::require_fields(*seen, FIELD_REQUIRED);
}

Done read_item(Reader& r, ItemWire& it) {
    using namespace keys;
    std::string_view kind_name;
    auto seen = msgpack::read_record(r, ITEM, [&](std::size_t i) -> Done {
        switch (i) {
        case ITEM_ID: {
            auto b = r.read_byte_string();
            if (!b) return std::unexpected(b.error());
            if (b->size() != ITEM_ID_BYTES) return std::unexpected(Error::BadLength);
            std::copy(b->begin(), b->end(), it.id.begin());
            return {};
        }
        case ITEM_KIND: {
            // Read as text, not as an enumeration: a name we do not know is kept, not refused.
            auto t = r.read_text();
            if (!t) return std::unexpected(t.error());
            kind_name = *t;
            return {};
        }
        case ITEM_TITLE: return read_text_into(r, it.title);
        case ITEM_FIELDS: return read_list(r, it.fields, 5, read_field);
        case ITEM_TAGS: return read_text_list(r, it.tags);
        case ITEM_CREATED: return read_into(r, it.created_at);
        case ITEM_MODIFIED: return read_into(r, it.modified_at);
        case ITEM_EXPIRES: return read_into(r, it.expires_at);
        default: return read_into(r, it.version);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    ZORV_TRY(msgpack::require_fields(*seen, ITEM_REQUIRED));
    it.kind = StoredKind::from_wire_name(kind_name);
    if (it.version == 0) it.version = 1; // 0 and 1 mean the same: a never-updated item
    return {};
}

Done read_settings(Reader& r, Settings& s) {
    using namespace keys;
    auto seen = msgpack::read_record(r, SETTINGS_FIELDS, [&](std::size_t i) -> Done {
        switch (i) {
        case AUTO_LOCK: return read_into(r, s.auto_lock_timeout_secs);
        case CLIPBOARD_CLEAR: return read_into(r, s.clipboard_clear_secs);
        case BIOMETRIC: return read_bool_into(r, s.biometric_enabled);
        case PHOSPHOR: return read_enum_into(r, phosphor_names(), s.phosphor);
        case TYPEFACE: return read_enum_into(r, typeface_names(), s.typeface);
        default: return read_enum_into(r, text_size_names(), s.text_size);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return {};
}

Done read_event(Reader& r, GrantEvent& e) {
    using namespace keys;
    auto seen = msgpack::read_record(r, EVENT, [&](std::size_t i) -> Done {
        switch (i) {
        case EV_TS: return read_into(r, e.ts);
        case EV_OP: return read_enum_into(r, grant_log_op_names(), e.op);
        case EV_ITEM_ID: return read_text_into(r, e.item_id);
        case EV_TITLE: return read_text_into(r, e.title);
        case EV_FIELD: return read_text_into(r, e.field);
        case EV_HANDLE: return read_text_into(r, e.handle);
        case EV_EXPIRES_AT: return read_into(r, e.expires_at);
        case EV_RUN_ID: return read_text_into(r, e.run_id);
        case EV_REASON: return read_text_into(r, e.reason);
        case EV_ALIAS: return read_text_into(r, e.alias);
        case EV_DEST_HOST: return read_text_into(r, e.dest_host);
        default: return read_text_into(r, e.status);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return msgpack::require_fields(*seen, EVENT_REQUIRED);
}

Done read_rule(Reader& r, AlwaysApproveRule& a) {
    using namespace keys;
    auto seen = msgpack::read_record(r, RULE, [&](std::size_t i) -> Done {
        switch (i) {
        case RULE_SERVICE: return read_text_into(r, a.service);
        case RULE_ALIAS: return read_text_into(r, a.alias);
        case RULE_ITEM_ID: return read_text_into(r, a.item_id);
        case RULE_FIELD: return read_text_into(r, a.field);
        case RULE_TTL_CAP: return read_into(r, a.ttl_cap);
        case RULE_CREATED: return read_into(r, a.created);
        case RULE_EXPIRES: return read_into(r, a.expires);
        default: return read_into(r, a.use_count);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return msgpack::require_fields(*seen, RULE_REQUIRED);
}

Done read_entry(Reader& r, VaultEntry& v) {
    using namespace keys;
    auto seen = msgpack::read_record(r, VAULT_ENTRY, [&](std::size_t i) -> Done {
        switch (i) {
        case ENTRY_ID: return read_text_into(r, v.id);
        case ENTRY_NAME: return read_text_into(r, v.name);
        case ENTRY_DURESS: return read_bool_into(r, v.duress_visible);
        case ENTRY_WRAPPED_DEK: return read_byte_list(r, v.wrapped_dek);
        default: return read_byte_list(r, v.sealed);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return msgpack::require_fields(*seen, ENTRY_REQUIRED);
}

Done read_bucket_slots(Reader& r, BucketSlots& b) {
    using namespace keys;
    auto seen = msgpack::read_record(r, BUCKET_SLOTS_RECORD, [&](std::size_t i) -> Done {
        if (i == SLOTS_BUCKET) return read_into(r, b.bucket);
        auto bytes = r.read_byte_string();
        if (!bytes) return std::unexpected(bytes.error());
        b.slots.assign(bytes->begin(), bytes->end());
        return {};
    });
    if (!seen) return std::unexpected(seen.error());
    return msgpack::require_fields(*seen, BUCKET_SLOTS_REQUIRED);
}

// The slot sets only let a save move the vault into a larger bucket; without them it stays where it
// is. Sets that do not read (another writer's value under the name, or a damaged one) are dropped, all
// of them, and the vault opens as one that cannot grow rather than not at all. The value must still
// be skippable, as any unknown key's.
Done read_bucket_slot_sets(Reader& r, std::vector<BucketSlots>& out) {
    Reader attempt = r;
    if (read_list(attempt, out, 3, read_bucket_slots)) {
        r = attempt;
        return {};
    }
    out.clear();
    return r.skip();
}

Done read_payload(Reader& r, VaultPayload& p) {
    using namespace keys;
    // The top level is a map, never the positional form.
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    if (*fam != Family::Map) return std::unexpected(Error::WrongType);
    const auto field = [&](std::size_t i) -> Done {
        switch (i) {
        case SCHEMA_VERSION: return read_into(r, p.schema_version);
        case CREATED_AT: return read_into(r, p.created_at);
        case MODIFIED_AT: return read_into(r, p.modified_at);
        case ITEMS: return read_list(r, p.items, 20, read_item);
        case SETTINGS: return read_settings(r, p.settings);
        case CATALOG_TAGS: return read_text_list(r, p.catalog_tags);
        case GRANT_LOG: return read_list(r, p.grant_log, 8, read_event);
        case ALWAYS_APPROVE: return read_list(r, p.always_approve, 9, read_rule);
        case VAULTS: return read_list(r, p.vaults, 3, read_entry);
        default: return read_bucket_slot_sets(r, p.bucket_slots);
        }
    };
    auto seen = msgpack::read_record(r, PAYLOAD, field, PAYLOAD_POSITIONS);
    if (!seen) return std::unexpected(seen.error());
    return {};
}

#undef ZORV_TRY

} // namespace

std::expected<VaultPayload, PayloadError> decode(std::span<const std::uint8_t> bytes) {
    try {
        Reader r(bytes);
        VaultPayload p;
        if (!read_payload(r, p)) return std::unexpected(PayloadError::PayloadDecode);
        return p;
    } catch (const std::exception&) {
        return std::unexpected(PayloadError::PayloadDecode);
    }
}

} // namespace zorv_core::payload
