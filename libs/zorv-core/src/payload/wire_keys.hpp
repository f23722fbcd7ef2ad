#pragma once
// Field names of the payload records, in declaration order: the keys of the map form and, by
// position, the order of the positional form.

#include <array>
#include <cstddef>
#include <string_view>

namespace zorv_core::payload::keys {

enum PayloadField : unsigned {
    SCHEMA_VERSION, CREATED_AT, MODIFIED_AT, ITEMS, SETTINGS, CATALOG_TAGS, GRANT_LOG, ALWAYS_APPROVE, VAULTS,
    BUCKET_SLOTS
};
inline constexpr std::array<std::string_view, 10> PAYLOAD = {
    "schema_version", "created_at", "modified_at",    "items",  "settings",
    "catalog_tags",   "grant_log",  "always_approve", "vaults", "bucket_slots",
};
// bucket_slots came later than the others and is known by its name only: other writers may use the
// integer key 9 for something else, which a reader skips like any unknown key.
inline constexpr std::size_t PAYLOAD_POSITIONS = BUCKET_SLOTS;

enum SettingsField : unsigned { AUTO_LOCK, CLIPBOARD_CLEAR, BIOMETRIC, PHOSPHOR, TYPEFACE, TEXT_SIZE };
inline constexpr std::array<std::string_view, 6> SETTINGS_FIELDS = {
    "auto_lock_timeout_secs", "clipboard_clear_secs", "biometric_enabled", "phosphor", "typeface", "text_size",
};

enum ItemField : unsigned {
    ITEM_ID, ITEM_KIND, ITEM_TITLE, ITEM_FIELDS, ITEM_TAGS, ITEM_CREATED, ITEM_MODIFIED, ITEM_EXPIRES, ITEM_VERSION
};
inline constexpr std::array<std::string_view, 9> ITEM = {
    "id", "kind", "title", "fields", "tags", "created_at", "modified_at", "expires_at", "version",
};

enum FieldField : unsigned { FIELD_NAME, FIELD_VALUE, FIELD_USED, FIELD_USED_AT, FIELD_BRANCH };
inline constexpr std::array<std::string_view, 5> FIELD = {"name", "value", "used", "used_at", "branch"};

enum EntryField : unsigned { ENTRY_ID, ENTRY_NAME, ENTRY_DURESS, ENTRY_WRAPPED_DEK, ENTRY_SEALED };
inline constexpr std::array<std::string_view, 5> VAULT_ENTRY = {"id", "name", "duress_visible", "wrapped_dek",
                                                                "sealed"};

enum BucketSlotsField : unsigned { SLOTS_BUCKET, SLOTS_BYTES };
inline constexpr std::array<std::string_view, 2> BUCKET_SLOTS_RECORD = {"bucket", "slots"};

enum RuleField : unsigned {
    RULE_SERVICE, RULE_ALIAS, RULE_ITEM_ID, RULE_FIELD, RULE_TTL_CAP, RULE_CREATED, RULE_EXPIRES, RULE_USE_COUNT
};
inline constexpr std::array<std::string_view, 8> RULE = {
    "service", "alias", "item_id", "field", "ttl_cap", "created", "expires", "use_count",
};

enum EventField : unsigned {
    EV_TS, EV_OP, EV_ITEM_ID, EV_TITLE, EV_FIELD, EV_HANDLE, EV_EXPIRES_AT,
    EV_RUN_ID, EV_REASON, EV_ALIAS, EV_DEST_HOST, EV_STATUS
};
inline constexpr std::array<std::string_view, 12> EVENT = {
    "ts",         "op",     "item_id", "title", "field",     "handle",
    "expires_at", "run_id", "reason",  "alias", "dest_host", "status",
};

// Required fields (bit i for field i) of the records that have any.
inline constexpr unsigned long long ITEM_REQUIRED = 0b111;        // id, kind, title
inline constexpr unsigned long long FIELD_REQUIRED = 0b11;        // name, value
inline constexpr unsigned long long ENTRY_REQUIRED = 0b11;        // id, name
inline constexpr unsigned long long RULE_REQUIRED = 0xff;         // all eight
inline constexpr unsigned long long EVENT_REQUIRED = 0b1111111;   // ts .. expires_at
inline constexpr unsigned long long BUCKET_SLOTS_REQUIRED = 0b11; // both

} // namespace zorv_core::payload::keys
