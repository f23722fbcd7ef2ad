#include "zorv/core/field_lookup.hpp"

namespace zorv_core::field_lookup {

const payload::Field* find(std::span<const payload::Field> fields, std::string_view name,
                           payload::FieldValueKind kind) noexcept {
    for (const payload::Field& f : fields)
        if (f.name == name && f.value.kind() == kind) return &f;
    return nullptr;
}

const payload::Field* named(std::span<const payload::Field> fields, std::string_view name) noexcept {
    for (const payload::Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

const std::string* text(std::span<const payload::Field> fields, std::string_view name) noexcept {
    const payload::Field* f = find(fields, name, payload::FieldValueKind::Text);
    return f ? f->value.as_text() : nullptr;
}

const zorv_crypto::SecretString* secret(std::span<const payload::Field> fields,
                                        std::string_view name) noexcept {
    const payload::Field* f = find(fields, name, payload::FieldValueKind::Secret);
    return f ? f->value.as_secret() : nullptr;
}

} // namespace zorv_core::field_lookup
