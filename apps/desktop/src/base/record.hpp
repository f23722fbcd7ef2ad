#pragma once
// How a record names its fields, once, for every writer that sends it: the page's JSON
// (json_write.hpp), the JSON text written straight for long lists (json_text.hpp) and the control
// socket's MessagePack (ipc/reply.cpp).
//
// A record `R` has a function template beside it, found by argument-dependent lookup:
//
//     template <class W> void fields(const R& r, W& w) {
//         w.field("handle", r.handle);
//         if (!r.endpoint.empty()) w.field("endpoint", r.endpoint);
//     }
//
// Each call is one member, in the order written; a member left out is left out by every writer. A
// value is a text, a bool, an integer (signed ones written as signed, unsigned ones as unsigned), a
// list of texts, another record, a list of records, or one of the wrappers below. The writers are
// templates, so a description costs no more than the hand-written member list it replaces.

#include <concepts>
#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>
#include <vector>

namespace zorv_app::record {

// Bytes written as a text of two lower-case hexadecimal digits each (an id kept as bytes).
struct Hex {
    std::span<const std::uint8_t> bytes;
};

// A secret text: the page's writer puts it straight into the answer's own string, which is wiped
// (json::put_secret). The control socket never carries one.
struct Secret {
    std::string_view text;
};

// A list of secret texts (anything with `view()`), each written as a `Secret`.
template <class Range> struct Secrets {
    const Range& items;
};

template <class T> inline constexpr bool is_secrets = false;
template <class Range> inline constexpr bool is_secrets<Secrets<Range>> = true;
template <class T>
concept SecretList = is_secrets<T>;

// The names of a record's members, in order: what every writer writes as keys.
struct Names {
    std::vector<std::string_view> names;
    template <class V> void field(const char* key, const V&) { names.emplace_back(key); }
};

// The number of members a record has as it stands (MessagePack writes the count first).
struct Count {
    std::size_t n = 0;
    template <class V> void field(const char*, const V&) noexcept { ++n; }
};

// A type that describes its fields.
template <class T>
concept Described = requires(const T& r, Names& w) { fields(r, w); };

// A list of such records.
template <class T>
concept DescribedList = std::ranges::input_range<T> && Described<std::ranges::range_value_t<T>>;

template <class T>
concept Text = std::convertible_to<const T&, std::string_view>;

template <class T>
concept TextList = std::ranges::input_range<T> && Text<std::ranges::range_value_t<T>>;

template <Described R> [[nodiscard]] std::size_t count(const R& r) noexcept {
    Count c;
    fields(r, c);
    return c.n;
}

} // namespace zorv_app::record
