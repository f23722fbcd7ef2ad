#pragma once
// Small builders for items and fields in tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/payload/item.hpp"

namespace zorv_core::test {

inline payload::Field text_field(std::string name, std::string value, std::string branch = {}) {
    payload::Field f;
    f.name = std::move(name);
    f.value = payload::FieldValue::text(std::move(value));
    f.branch = std::move(branch);
    return f;
}

inline payload::Field secret_field(std::string name, std::string_view value, std::string branch = {}) {
    payload::Field f;
    f.name = std::move(name);
    f.value = payload::FieldValue::secret(zorv_crypto::SecretString(value));
    f.branch = std::move(branch);
    return f;
}

inline payload::Field blob_field(std::string name, std::vector<std::uint8_t> bytes, std::string branch = {}) {
    payload::Field f;
    f.name = std::move(name);
    f.value = payload::FieldValue::blob(zorv_crypto::SecretBytes(bytes.begin(), bytes.end()));
    f.branch = std::move(branch);
    return f;
}

inline payload::ItemWire make_item(payload::ItemKind kind, std::vector<payload::Field> fields,
                                   std::string title = "item", std::uint8_t id_byte = 1) {
    payload::ItemWire item;
    item.id.fill(id_byte);
    item.kind = kind;
    item.title = std::move(title);
    item.fields = std::move(fields);
    return item;
}

} // namespace zorv_core::test
