#pragma once
// Reading records (structs) and unit enumerations, in the lenient forms a reader accepts:
// - a record is a map keyed by field name (str or bin, exact bytes) or by field position (an
//   unsigned-form integer), in any order; or a positional array of the fields in declaration order;
// - unknown names and positions past the table are skipped with their values; a field given twice
//   fails; a positional array longer than the table fails;
// - a unit enumeration is a name (str or bin), a position (unsigned-form integer), or a one-entry
//   map from such a name or position to nil.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>

#include "zorv/core/msgpack/reader.hpp"

namespace zorv_core::msgpack {

[[nodiscard]] inline bool name_is(std::string_view want, std::span<const std::uint8_t> name) noexcept {
    return want.size() == name.size() && (name.empty() || std::memcmp(want.data(), name.data(), name.size()) == 0);
}

// Position of `name` in `table` (exact bytes), or table.size() when it is not there. `hint` is
// tried first: records usually arrive in declaration order, so the next field is the likely one.
[[nodiscard]] inline std::size_t find_name(std::span<const std::string_view> table, std::span<const std::uint8_t> name,
                                           std::size_t hint = 0) noexcept {
    if (hint < table.size() && name_is(table[hint], name)) return hint;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (name_is(table[i], name)) return i;
    }
    return table.size();
}

// Reads one record whose fields are named by `fields` (at most 64, in declaration order). For each
// field present, calls `on_field(position)`, which must read exactly that field's value and return
// std::expected<void, Error>. Returns the mask of the fields seen (bit i for field i).
//
// Only the first `positions` fields are known by position (as an integer key or in the array form);
// those after them were added to a record whose positions other writers already give their own
// meaning to, so they are known by name alone, and an integer key at or past `positions` is unknown.
template <class OnField>
[[nodiscard]] std::expected<std::uint64_t, Error>
read_record(Reader& r, std::span<const std::string_view> fields, OnField&& on_field,
            std::size_t positions = SIZE_MAX) {
    positions = positions < fields.size() ? positions : fields.size();
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    std::uint64_t seen = 0;
    if (*fam == Family::Array) {
        auto n = r.enter_array();
        if (!n) return std::unexpected(n.error());
        if (*n > positions) return std::unexpected(Error::TooLong);
        for (std::size_t i = 0; i < *n; ++i) {
            auto ok = on_field(i);
            if (!ok) return std::unexpected(ok.error());
            seen |= std::uint64_t{1} << i;
        }
        r.leave();
        return seen;
    }
    if (*fam != Family::Map) {
        return std::unexpected(*fam == Family::Reserved ? Error::ReservedByte : Error::WrongType);
    }
    auto n = r.enter_map();
    if (!n) return std::unexpected(n.error());
    std::size_t next = 0; // the field expected next in declaration order
    for (std::uint32_t e = 0; e < *n; ++e) {
        Key key;
        auto got = r.read_key(key);
        if (!got) return std::unexpected(got.error());
        const std::size_t i =
            key.is_index ? (key.index < positions ? static_cast<std::size_t>(key.index) : fields.size())
                         : find_name(fields, key.name, next);
        if (i >= fields.size()) {
            auto sk = r.skip();
            if (!sk) return std::unexpected(sk.error());
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((seen & bit) != 0) return std::unexpected(Error::DuplicateKey);
        seen |= bit;
        next = i + 1;
        auto ok = on_field(i);
        if (!ok) return std::unexpected(ok.error());
    }
    r.leave();
    return seen;
}

// MissingField unless every bit of `required` is in `seen`.
[[nodiscard]] inline std::expected<void, Error> require_fields(std::uint64_t seen, std::uint64_t required) noexcept {
    if ((seen & required) != required) return std::unexpected(Error::MissingField);
    return {};
}

// Reads a unit enumeration whose variant names are `names`; returns the variant's position.
[[nodiscard]] std::expected<std::size_t, Error> read_unit_enum(Reader& r, std::span<const std::string_view> names);

// Reads a name-or-position selector of a variant (a map key or an enumeration value): a str or bin
// equal to a name, or an unsigned-form integer below names.size().
[[nodiscard]] std::expected<std::size_t, Error> read_variant_selector(Reader& r,
                                                                      std::span<const std::string_view> names);

} // namespace zorv_core::msgpack
