#pragma once
// Values as the page receives them. A record is written by its own `to_json(record)`, declared next
// to the record (dto.hpp, vault_dto.hpp) and found by argument-dependent lookup, which writes the
// members its `fields` names (record.hpp) through `json::record`; anything else (item views, strings,
// lists of them) by the JSON library's conversion. A list becomes an array in its own order, an empty
// list `[]`.

#include <concepts>
#include <initializer_list>
#include <ranges>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/record.hpp"

namespace zorv_app::json {

using Out = nlohmann::ordered_json;

// A type with its own record writer `Out to_json(const T&)`.
template <class T>
concept Record = requires(const T& v) {
    { to_json(v) } -> std::convertible_to<Out>;
};

// A list of such records.
template <class T>
concept RecordList = std::ranges::input_range<T> && Record<std::ranges::range_value_t<T>>;

template <class T> [[nodiscard]] Out write(const T& v);

// `write` as a function object, the default element writer of `array`.
struct Write {
    template <class T> [[nodiscard]] Out operator()(const T& v) const { return write(v); }
};

// The elements of `items`, each written by `writer`, as an array.
template <class Range, class Writer = Write> [[nodiscard]] Out array(const Range& items, Writer writer = {}) {
    Out out = Out::array();
    for (const auto& item : items)
        out.push_back(Out(writer(item)));
    return out;
}

// An object of these members, in this order. The values are built apart and then copied in: never
// for a secret (see `put_secret`).
[[nodiscard]] inline Out object(std::initializer_list<std::pair<const char*, Out>> members) {
    Out out = Out::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}

// Writes a secret text straight into the slot's own string, which the answer wipes when it is
// dropped; a temporary std::string or JSON value would leave a copy of a short text behind in memory
// nobody wipes.
inline void put_secret(Out& slot, std::string_view secret) {
    slot = Out::string_t();
    slot.get_ref<Out::string_t&>().assign(secret);
}

// The secret texts (anything with `view()`) as an array, each written by `put_secret`.
template <class Range> [[nodiscard]] Out secret_array(const Range& secrets) {
    Out out = Out::array();
    for (const auto& secret : secrets)
        put_secret(out.emplace_back(), secret.view());
    return out;
}

// Puts each member a record's `fields` names into one object.
class Members {
public:
    explicit Members(Out& out) noexcept : out_(out) {}
    template <class V> void field(const char* key, const V& v) { put(out_[key], v); }

private:
    template <class V> static void put(Out& slot, const V& v);
    Out& out_;
};

// The object of the members `describe(Members&)` names.
template <class Describe> [[nodiscard]] Out members_of(Describe describe) {
    Out out = Out::object();
    Members members(out);
    describe(members);
    return out;
}

// The object of a described record's members.
template <record::Described R> [[nodiscard]] Out record_of(const R& r) {
    return members_of([&r](Members& members) { fields(r, members); });
}

template <class V> void Members::put(Out& slot, const V& v) {
    if constexpr (std::same_as<V, record::Secret>)
        put_secret(slot, v.text);
    else if constexpr (record::SecretList<V>)
        slot = secret_array(v.items);
    else if constexpr (record::Described<V>)
        slot = record_of(v);
    else if constexpr (record::DescribedList<V>)
        slot = array(v, [](const auto& item) { return record_of(item); });
    else if constexpr (std::same_as<V, std::string_view>)
        slot = Out::string_t(v);
    else
        slot = v;
}

// A record by its writer, a list of records as the array of their writings, anything else as the
// JSON library converts it.
template <class T> Out write(const T& v) {
    if constexpr (Record<T>)
        return to_json(v);
    else if constexpr (RecordList<T>)
        return array(v);
    else
        return Out(v);
}

} // namespace zorv_app::json
