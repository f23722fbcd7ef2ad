#pragma once
// Decoding of command arguments. Values are decoded strictly by type, and a value that does not fit
// is refused with the JSON decoder's own sentence, in the wording the page already knows:
//   invalid type: string "yes", expected a boolean
//   invalid value: integer `256`, expected u8
//   missing field `matrix_width`
//   unknown variant `Docs`, expected `docs` or `support`
// The dispatcher wraps these reasons into the shell's "invalid args" text (dispatcher.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::args {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects accepted in JSON that comes from outside the program.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses JSON that comes from outside the program (a page call, a file to import). Nesting deeper than
// MAX_JSON_DEPTH is refused before any value is built, so no walk over a decoded value can run out
// of stack; text that is not JSON is refused too. The reason never quotes the text.
[[nodiscard]] std::expected<Json, std::string> parse_bounded(std::string_view text);

// The same for a file whose format forbids repeated keys: an object that gives one key twice is refused
// ("a key is given twice").
[[nodiscard]] std::expected<Json, std::string> parse_unique_keys(std::string_view text);

// Overwrites every string of a JSON tree (keys are not secrets and stay), without recursion.
void wipe_strings(Json& v) noexcept;
void wipe_strings(nlohmann::ordered_json& v) noexcept;

// The compact text of a value that may hold secrets (a revealed answer), written straight into a
// zeroing buffer so that no growth of the text leaves a copy behind.
[[nodiscard]] zorv_crypto::SecretString dump_secret(const nlohmann::ordered_json& v);

// Secret values are never quoted back in a refusal: a secret string that arrives where, say, a list
// was expected is described as "string" without its contents.
enum class Quote { Value, Redacted };

// How the decoder names a value it did not expect: `string "yes"`, "integer `256`",
// "boolean `true`", "floating point `1.5`", "null", "sequence", "map".
[[nodiscard]] std::string describe(const Json& v, Quote quote = Quote::Value);

// "invalid type: {describe(v)}, expected {expected}"
[[nodiscard]] std::string invalid_type(const Json& v, std::string_view expected, Quote quote = Quote::Value);

// A number written the way the decoder writes floating-point values (shortest round trip:
// "1.5", "1.0", "1e20", "1.5e-7").
[[nodiscard]] std::string format_float(double d);

// Decoders: `Decoder<T>::decode(value)` gives the value or the decoder's reason.
template <class T, class Enable = void> struct Decoder;

template <class T> [[nodiscard]] std::expected<T, std::string> decode(const Json& v) {
    return Decoder<T>::decode(v);
}

template <class T> struct is_secret : std::false_type {};
template <> struct is_secret<zorv_crypto::SecretString> : std::true_type {};
template <> struct is_secret<zorv_crypto::SecretBytes> : std::true_type {};
template <class T> struct is_secret<std::vector<T>> : is_secret<T> {};
template <class T> struct is_secret<std::optional<T>> : is_secret<T> {};
template <class T> inline constexpr bool is_secret_v = is_secret<T>::value;

template <> struct Decoder<bool> { static std::expected<bool, std::string> decode(const Json& v); };

template <> struct Decoder<std::string> {
    static std::expected<std::string, std::string> decode(const Json& v);
};

template <> struct Decoder<zorv_crypto::SecretString> {
    static std::expected<zorv_crypto::SecretString, std::string> decode(const Json& v);
};

template <> struct Decoder<double> { static std::expected<double, std::string> decode(const Json& v); };

// Any JSON value, taken as it is (for arguments that are JSON documents themselves).
template <> struct Decoder<Json> {
    static std::expected<Json, std::string> decode(const Json& v) { return v; }
};

namespace detail {
// The decoder's name of an integer type: "u8", "u16", "u32", "u64", "i8" ... "i64".
template <class I> constexpr std::string_view int_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1:
        return s ? "i8" : "u8";
    case 2:
        return s ? "i16" : "u16";
    case 4:
        return s ? "i32" : "u32";
    default:
        return s ? "i64" : "u64";
    }
}
[[nodiscard]] std::string out_of_range(std::string_view number_text, std::string_view expected);
} // namespace detail

// Integers of a stated width: a number outside the width is refused, a fraction is a wrong type.
template <class I> struct Decoder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static std::expected<I, std::string> decode(const Json& v) {
        constexpr std::string_view name = detail::int_name<I>();
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return static_cast<I>(u);
            }
            return std::unexpected(detail::out_of_range(std::to_string(u), name));
        }
        if (v.is_number_integer()) {
            const auto i = v.get<std::int64_t>();
            if constexpr (std::is_signed_v<I>) {
                if (i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                    i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                    return static_cast<I>(i);
                }
            } else {
                if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<I>::max()) {
                    return static_cast<I>(i);
                }
            }
            return std::unexpected(detail::out_of_range(std::to_string(i), name));
        }
        return std::unexpected(invalid_type(v, name));
    }
};

// A list: every element decoded in order; the first refusal is the list's.
template <class T> struct Decoder<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> decode(const Json& v) {
        if (!v.is_array()) {
            return std::unexpected(
                invalid_type(v, "a sequence", is_secret_v<T> ? Quote::Redacted : Quote::Value));
        }
        std::vector<T> out;
        out.reserve(v.size());
        for (const Json& e : v) {
            auto d = Decoder<T>::decode(e);
            if (!d) {
                return std::unexpected(std::move(d.error()));
            }
            out.push_back(std::move(*d));
        }
        return out;
    }
};

// A value that may be null: null is absent.
template <class T> struct Decoder<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> decode(const Json& v) {
        if (v.is_null()) {
            return std::optional<T>{};
        }
        auto d = Decoder<T>::decode(v);
        if (!d) {
            return std::unexpected(std::move(d.error()));
        }
        return std::optional<T>{std::move(*d)};
    }
};

// A name out of a fixed list (a unit-only enumeration): a JSON string equal, byte for byte, to one
// of `names`, or an object with that single key and a null value. Gives the index in `names`.
[[nodiscard]] std::expected<std::size_t, std::string> decode_variant(const Json& v,
                                                                     std::span<const std::string_view> names);

// A record argument: a JSON object keyed by the record's snake_case field names (keys it does not
// read are ignored; an optional field may be missing or null), or a JSON array of the field values
// in declaration order. Read the fields in declaration order, then call `finish`.
//
//     auto r = RecordReader::open(v, "ChromeLayoutDto", 8);
//     if (!r) return std::unexpected(r.error());
//     auto width = r->optional<std::uint32_t>("index_width");
class RecordReader {
public:
    [[nodiscard]] static std::expected<RecordReader, std::string>
    open(const Json& v, std::string_view record_name, std::size_t field_count);

    template <class T> [[nodiscard]] std::expected<T, std::string> required(std::string_view key) {
        auto slot = next(key, true);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        return Decoder<T>::decode(**slot);
    }

    template <class T>
    [[nodiscard]] std::expected<std::optional<T>, std::string> optional(std::string_view key) {
        auto slot = next(key, false);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        if (*slot == nullptr) {
            return std::optional<T>{};
        }
        return Decoder<std::optional<T>>::decode(**slot);
    }

    // A field with a default: a missing key gives `fallback`; a present value, null included, is
    // decoded as it is (so null is refused where the field's type has no null).
    template <class T> [[nodiscard]] std::expected<T, std::string> defaulted(std::string_view key, T fallback) {
        auto slot = next(key, false);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        if (*slot == nullptr) {
            return fallback;
        }
        return Decoder<T>::decode(**slot);
    }

    // Refuses an array form with more values than the record has fields.
    [[nodiscard]] std::expected<void, std::string> finish() const;

private:
    RecordReader(const Json& v, std::string_view record_name, std::size_t field_count);
    // The value of the next field: null pointer for a missing optional field.
    std::expected<const Json*, std::string> next(std::string_view key, bool required);

    const Json* value_;
    std::string record_name_;
    std::size_t field_count_;
    std::size_t index_ = 0;
};

} // namespace zorv_app::args
