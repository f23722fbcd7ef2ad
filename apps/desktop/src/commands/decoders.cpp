#include "commands/decoders.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace zorv_app::args {

namespace {

namespace payload = zorv_core::payload;

template <class E, std::size_t N>
constexpr std::array<std::string_view, N> names_of(std::string_view (*name)(E)) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = name(static_cast<E>(i));
    return out;
}

template <class E, std::size_t N>
std::expected<E, std::string> decode_named(const Json& v, const std::array<std::string_view, N>& names) {
    auto index = decode_variant(v, names);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

const std::array<std::string_view, payload::ITEM_KIND_COUNT>& kind_names() {
    static const auto names = names_of<payload::ItemKind, payload::ITEM_KIND_COUNT>(&payload::item_kind_key);
    return names;
}

// Unwraps a decoded field or hands its refusal on.
#define ZORV_TAKE(var, expr)                                                                                 \
    auto var = (expr);                                                                                       \
    if (!var) return std::unexpected(std::move(var.error()))

std::expected<items::FieldDraftDto, std::string> text_field(const Json& v) {
    auto r = RecordReader::open(v, "variant FieldDraftDto::Text", 3);
    if (!r) return std::unexpected(std::move(r.error()));
    ZORV_TAKE(name, r->required<std::string>("name"));
    ZORV_TAKE(value, r->required<std::string>("value"));
    ZORV_TAKE(branch, r->defaulted<std::string>("branch", {}));
    return items::TextFieldDraft{std::move(*name), std::move(*value), std::move(*branch)};
}

std::expected<items::FieldDraftDto, std::string> secret_field(const Json& v) {
    auto r = RecordReader::open(v, "variant FieldDraftDto::Secret", 6);
    if (!r) return std::unexpected(std::move(r.error()));
    ZORV_TAKE(name, r->required<std::string>("name"));
    ZORV_TAKE(value, r->optional<zorv_crypto::SecretString>("value"));
    ZORV_TAKE(keep, r->defaulted<bool>("keep", false));
    ZORV_TAKE(branch, r->defaulted<std::string>("branch", {}));
    ZORV_TAKE(keep_from, r->defaulted<std::string>("keep_from", {}));
    ZORV_TAKE(keep_from_branch, r->defaulted<std::string>("keep_from_branch", {}));
    return items::SecretFieldDraft{std::move(*name),   std::move(*value),     *keep,
                                   std::move(*branch), std::move(*keep_from), std::move(*keep_from_branch)};
}

// A blob cannot carry bytes from the page; its branch is read only to refuse a wrong type.
std::expected<items::FieldDraftDto, std::string> blob_field(const Json& v) {
    auto r = RecordReader::open(v, "variant FieldDraftDto::Blob", 2);
    if (!r) return std::unexpected(std::move(r.error()));
    ZORV_TAKE(name, r->required<std::string>("name"));
    ZORV_TAKE(branch, r->defaulted<std::string>("branch", {}));
    return items::BlobFieldDraft{std::move(*name), {}};
}

} // namespace

std::expected<payload::ItemKind, std::string> Decoder<payload::ItemKind>::decode(const Json& v) {
    return decode_named<payload::ItemKind>(v, kind_names());
}

std::expected<items::FieldDraftDto, std::string> Decoder<items::FieldDraftDto>::decode(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum FieldDraftDto"));
    const auto tag = v.find("kind");
    if (tag == v.end()) return std::unexpected(std::string("missing field `kind`"));
    static constexpr std::array<std::string_view, 3> variants = {"text", "secret", "blob"};
    if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
    auto index = decode_variant(*tag, variants);
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
    case 0:
        return text_field(v);
    case 1:
        return secret_field(v);
    default:
        return blob_field(v);
    }
}

std::expected<items::ItemDraftDto, std::string> Decoder<items::ItemDraftDto>::decode(const Json& v) {
    auto r = RecordReader::open(v, "ItemDraftDto", 5);
    if (!r) return std::unexpected(std::move(r.error()));
    ZORV_TAKE(kind, r->required<payload::ItemKind>("kind"));
    ZORV_TAKE(title, r->required<std::string>("title"));
    ZORV_TAKE(tags, r->required<std::vector<std::string>>("tags"));
    ZORV_TAKE(fields, r->required<std::vector<items::FieldDraftDto>>("fields"));
    ZORV_TAKE(expires_at, r->defaulted<std::int64_t>("expires_at", 0));
    if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
    return items::ItemDraftDto{*kind, std::move(*title), std::move(*tags), std::move(*fields), *expires_at};
}

std::expected<generate::Request, std::string> Decoder<generate::Request>::decode(const Json& v) {
    auto r = RecordReader::open(v, "GenerateRequestDto", 13);
    if (!r) return std::unexpected(std::move(r.error()));
    ZORV_TAKE(mode, r->required<std::string>("mode"));
    ZORV_TAKE(length, r->required<std::uint32_t>("length"));
    ZORV_TAKE(uppercase, r->required<bool>("uppercase"));
    ZORV_TAKE(lowercase, r->required<bool>("lowercase"));
    ZORV_TAKE(digits, r->required<bool>("digits"));
    ZORV_TAKE(symbols, r->required<bool>("symbols"));
    ZORV_TAKE(extended, r->required<bool>("extended"));
    ZORV_TAKE(exclude_lookalikes, r->required<bool>("exclude_lookalikes"));
    ZORV_TAKE(hex_only, r->required<bool>("hex_only"));
    ZORV_TAKE(guarantee_groups, r->required<bool>("guarantee_groups"));
    ZORV_TAKE(include, r->required<std::string>("include"));
    ZORV_TAKE(exclude, r->required<std::string>("exclude"));
    ZORV_TAKE(count, r->required<std::uint32_t>("count"));
    if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
    return generate::Request{std::move(*mode), *length,   *uppercase,          *lowercase,
                             *digits,          *symbols,  *extended,           *exclude_lookalikes,
                             *hex_only,        *guarantee_groups, std::move(*include), std::move(*exclude),
                             *count};
}

#undef ZORV_TAKE

std::expected<payload::Phosphor, std::string> Decoder<payload::Phosphor>::decode(const Json& v) {
    static const auto names = names_of<payload::Phosphor, payload::PHOSPHOR_COUNT>(&payload::name);
    return decode_named<payload::Phosphor>(v, names);
}

std::expected<payload::Typeface, std::string> Decoder<payload::Typeface>::decode(const Json& v) {
    static const auto names = names_of<payload::Typeface, payload::TYPEFACE_COUNT>(&payload::name);
    return decode_named<payload::Typeface>(v, names);
}

std::expected<payload::TextSize, std::string> Decoder<payload::TextSize>::decode(const Json& v) {
    static const auto names = names_of<payload::TextSize, payload::TEXT_SIZE_COUNT>(&payload::name);
    return decode_named<payload::TextSize>(v, names);
}

} // namespace zorv_app::args
