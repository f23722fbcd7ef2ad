#pragma once
// The one field lookup by name and value kind: the first field, in stored order, whose name equals
// the given name byte for byte and whose value is of the given kind. Fields of that name holding
// another kind of value are passed over; branches play no part.

#include <span>
#include <string_view>

#include "zorv/core/payload/item.hpp"

namespace zorv_core::field_lookup {

[[nodiscard]] const payload::Field* find(std::span<const payload::Field> fields, std::string_view name,
                                         payload::FieldValueKind kind) noexcept;

// The first field of that name whatever its kind, for callers that tell a wrong kind from a missing
// field.
[[nodiscard]] const payload::Field* named(std::span<const payload::Field> fields,
                                          std::string_view name) noexcept;

// The value of the first Text field of that name, or none.
[[nodiscard]] const std::string* text(std::span<const payload::Field> fields, std::string_view name) noexcept;

// The value of the first Secret field of that name, or none.
[[nodiscard]] const zorv_crypto::SecretString* secret(std::span<const payload::Field> fields,
                                                      std::string_view name) noexcept;

} // namespace zorv_core::field_lookup
