#pragma once
// Readers of the argument values that are records or names: the item draft with its fields, the
// item kind, and the three appearance names. They refuse in the decoder's words (args.hpp), naming
// the record they expected ("struct ItemDraftDto", "internally tagged enum FieldDraftDto") and
// listing the accepted names of an enumeration in index order.

#include <expected>
#include <string>

#include "base/args.hpp"
#include "tools/generate.hpp"
#include "items/draft.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/core/payload/settings.hpp"

namespace zorv_app::args {

// One of the fourteen kind names ("login" ... "authenticator"); a number is refused.
template <> struct Decoder<zorv_core::payload::ItemKind> {
    static std::expected<zorv_core::payload::ItemKind, std::string> decode(const Json& v);
};

// {"kind", "title", "tags", "fields", "expires_at"?}; a missing "expires_at" is 0, a null one is
// refused. The secret values of the fields move into the draft.
template <> struct Decoder<items::ItemDraftDto> {
    static std::expected<items::ItemDraftDto, std::string> decode(const Json& v);
};

// An object tagged by "kind": "text" {"name", "value", "branch"?}, "secret" {"name", "value"?,
// "keep"?, "branch"?, "keep_from"?, "keep_from_branch"?} or "blob" {"name", "branch"?}. Keys a variant
// does not define are ignored; only a secret's "value" may be null.
template <> struct Decoder<items::FieldDraftDto> {
    static std::expected<items::FieldDraftDto, std::string> decode(const Json& v);
};

// The generator's request: all thirteen snake_case keys required, other keys ignored.
template <> struct Decoder<generate::Request> {
    static std::expected<generate::Request, std::string> decode(const Json& v);
};

template <> struct Decoder<zorv_core::payload::Phosphor> {
    static std::expected<zorv_core::payload::Phosphor, std::string> decode(const Json& v);
};
template <> struct Decoder<zorv_core::payload::Typeface> {
    static std::expected<zorv_core::payload::Typeface, std::string> decode(const Json& v);
};
template <> struct Decoder<zorv_core::payload::TextSize> {
    static std::expected<zorv_core::payload::TextSize, std::string> decode(const Json& v);
};

} // namespace zorv_app::args
