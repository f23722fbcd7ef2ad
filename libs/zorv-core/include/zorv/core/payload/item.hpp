#pragma once
// The stored item: its kind, its fields and their values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorv/crypto/secret.hpp"

namespace zorv_core::payload {

// The fourteen item kinds. The index is the declaration order.
enum class ItemKind : std::uint8_t {
    Login,
    ApiKey,
    SshKey,
    GpgKey,
    Note,
    TwoFactorCodes,
    Env,
    CreditCard,
    Database,
    EmailSmtp,
    Vpn,
    Registry,
    Wifi,
    Authenticator,
};
inline constexpr std::size_t ITEM_KIND_COUNT = 14;

// A kind has two names, kept apart on purpose:
// - the wire name ("Login", "ApiKey", ...) is how the payload stores it, and only the payload codec
//   reads or writes it;
// - the key ("login", "api_key", ...) is how front-end commands, the control socket, summaries and
//   search name it.
// Both are compared exactly, byte for byte.
[[nodiscard]] std::string_view item_kind_wire_name(ItemKind k) noexcept;
[[nodiscard]] std::optional<ItemKind> item_kind_from_wire_name(std::string_view s) noexcept;
[[nodiscard]] std::string_view item_kind_key(ItemKind k) noexcept;
[[nodiscard]] std::optional<ItemKind> item_kind_from_key(std::string_view s) noexcept;

// The kind as stored on an item: one of the fourteen, or, for an item written by something that
// knows other kinds, the stored name kept verbatim so that the item survives a rewrite.
class StoredKind {
public:
    StoredKind(ItemKind k = ItemKind::Login) noexcept : v_(k) {} // NOLINT: implicit on purpose
    // Resolves a stored name: a known kind when it equals a wire name exactly, else an unknown kind.
    [[nodiscard]] static StoredKind from_wire_name(std::string_view name);

    [[nodiscard]] bool is_known() const noexcept { return v_.index() == 0; }
    [[nodiscard]] std::optional<ItemKind> known() const noexcept {
        if (const auto* k = std::get_if<ItemKind>(&v_)) return *k;
        return std::nullopt;
    }
    // The name the payload stores: the wire name, or the kept unknown name.
    [[nodiscard]] std::string_view wire_name() const noexcept;

    friend bool operator==(const StoredKind&, const StoredKind&) = default;
    friend bool operator==(const StoredKind& a, ItemKind b) noexcept { return a.known() == b; }

private:
    std::variant<ItemKind, std::string> v_;
};

// The three kinds of field value. The index is the declaration order.
enum class FieldValueKind : std::uint8_t { Text, Secret, Blob };
inline constexpr std::size_t FIELD_VALUE_KIND_COUNT = 3;

// Wire tags "Text", "Secret", "Blob".
[[nodiscard]] std::string_view field_value_tag(FieldValueKind k) noexcept;
[[nodiscard]] std::optional<FieldValueKind> field_value_kind_from_tag(std::string_view s) noexcept;

// The value of a field. Text is plain; Secret and Blob live in secret memory: dropping or replacing
// them wipes their whole storage before it is released.
class FieldValue {
public:
    using Storage = std::variant<std::string, zorv_crypto::SecretString, zorv_crypto::SecretBytes>;

    FieldValue() = default; // an empty Text
    [[nodiscard]] static FieldValue text(std::string v) { return FieldValue(Storage(std::in_place_index<0>, std::move(v))); }
    [[nodiscard]] static FieldValue secret(zorv_crypto::SecretString v) {
        return FieldValue(Storage(std::in_place_index<1>, std::move(v)));
    }
    [[nodiscard]] static FieldValue blob(zorv_crypto::SecretBytes v) {
        return FieldValue(Storage(std::in_place_index<2>, std::move(v)));
    }

    FieldValue(const FieldValue&) = default;
    FieldValue(FieldValue&&) noexcept = default;
    // Assignment wipes the old secret contents first (including a short string's inline buffer,
    // which the allocator never sees).
    FieldValue& operator=(const FieldValue& o);
    FieldValue& operator=(FieldValue&& o) noexcept;
    ~FieldValue() = default; // SecretString and SecretBytes wipe themselves

    [[nodiscard]] FieldValueKind kind() const noexcept { return static_cast<FieldValueKind>(v_.index()); }
    [[nodiscard]] bool is_text() const noexcept { return v_.index() == 0; }
    [[nodiscard]] bool is_secret() const noexcept { return v_.index() == 1; }
    [[nodiscard]] bool is_blob() const noexcept { return v_.index() == 2; }

    // The held value, or nullptr when the value is of another kind.
    [[nodiscard]] const std::string* as_text() const noexcept { return std::get_if<0>(&v_); }
    [[nodiscard]] const zorv_crypto::SecretString* as_secret() const noexcept { return std::get_if<1>(&v_); }
    [[nodiscard]] const zorv_crypto::SecretBytes* as_blob() const noexcept { return std::get_if<2>(&v_); }

    [[nodiscard]] const Storage& storage() const noexcept { return v_; }

    // Overwrites secret contents with zeros in place (whole capacity); a Text is left as it is.
    void wipe() noexcept;

    // Plain comparison, for tests and for change detection; not constant-time.
    friend bool operator==(const FieldValue&, const FieldValue&) = default;

private:
    explicit FieldValue(Storage v) noexcept : v_(std::move(v)) {}
    Storage v_;
};

struct Field {
    std::string name;                    // compared exactly within the item
    FieldValue value;
    bool used = false;                   // carried unchanged
    std::optional<std::int64_t> used_at; // Unix seconds; absent when never marked used
    std::string branch;                  // environment branch; empty means none

    friend bool operator==(const Field&, const Field&) = default;
};

inline constexpr std::size_t ITEM_ID_BYTES = 16;
using ItemId = std::array<std::uint8_t, ITEM_ID_BYTES>;

struct ItemWire {
    ItemId id{};
    StoredKind kind;
    std::string title;
    std::vector<Field> fields;
    std::vector<std::string> tags;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t modified_at = 0; // Unix seconds
    std::int64_t expires_at = 0;  // Unix seconds; 0 (or below) means none, and is not stored
    std::uint32_t version = 1;    // edit counter; 0 and 1 are both stored as absent and read as 1

    friend bool operator==(const ItemWire&, const ItemWire&) = default;
};

} // namespace zorv_core::payload
