#pragma once
// Environment templates: dotenv-style lines that name a variable and give either its literal value
// or a reference "zorv://<item>/<field>" to a field of a vault item, and the two lookups that turn a
// reference into a value. (The module is not called "template": that word is reserved in C++.)

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorv/core/env_template_error.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::env_template {

struct Literal {
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
};

// A reference to the field `field` of the item named `item` (its id as 32 lower-case hexadecimal
// digits, or its title).
struct Reference {
    std::string item;
    std::string field;
    friend bool operator==(const Reference&, const Reference&) = default;
};

using TemplateValue = std::variant<Literal, Reference>;

struct TemplateLine {
    std::string name;
    TemplateValue value;
    friend bool operator==(const TemplateLine&, const TemplateLine&) = default;
};

struct Template {
    std::vector<TemplateLine> lines; // in text order; repeated names all stay

    // Lines are split at line feeds and trimmed of ASCII white space; empty lines and lines starting
    // with "#" are skipped; every other line is NAME=value with NAME an ASCII letter or "_" followed by
    // letters, digits or "_". The value is kept as written, quotes included.
    [[nodiscard]] static std::expected<Template, ParseError> parse(std::string_view text);
};

// The id of the one item a reference names. A reference of exactly 32 lower-case hexadecimal digits is
// an id and is looked up by id only. Any other reference is a title, compared ignoring ASCII case:
// first the one exact match, else the one item whose title begins with it. None, or more than one,
// is `NotFound`.
[[nodiscard]] std::expected<payload::ItemId, ResolveError>
resolve_item(std::span<const payload::ItemWire> items, std::string_view reference);

// A copy of the value of the item's one unbranched field of that name (case-sensitive). No such field,
// several, or one on a branch is `NoSuchField`; a byte value is `KindMismatch`. The caller wipes the
// copy by dropping it.
[[nodiscard]] std::expected<zorv_crypto::SecretString, ResolveError>
resolve_field_value(const payload::ItemWire& item, std::string_view field);

} // namespace zorv_core::env_template
