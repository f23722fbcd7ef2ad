#include "zorv/core/msgpack/record.hpp"

namespace zorv_core::msgpack {

std::expected<std::size_t, Error> read_variant_selector(Reader& r, std::span<const std::string_view> names) {
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    switch (*fam) {
    case Family::Str:
    case Family::Bin: {
        auto s = r.read_str_or_bin();
        if (!s) return std::unexpected(s.error());
        const std::size_t i = find_name(names, *s);
        if (i == names.size()) return std::unexpected(Error::UnknownName);
        return i;
    }
    case Family::Integer: {
        auto v = r.read_unsigned_form();
        if (!v) return std::unexpected(v.error());
        if (*v >= names.size()) return std::unexpected(Error::OutOfRange);
        return static_cast<std::size_t>(*v);
    }
    case Family::Reserved: return std::unexpected(Error::ReservedByte);
    default: return std::unexpected(Error::WrongType);
    }
}

std::expected<std::size_t, Error> read_unit_enum(Reader& r, std::span<const std::string_view> names) {
    auto fam = r.peek();
    if (!fam) return std::unexpected(fam.error());
    if (*fam != Family::Map) return read_variant_selector(r, names);
    auto n = r.enter_map();
    if (!n) return std::unexpected(n.error());
    if (*n != 1) return std::unexpected(Error::BadLength);
    auto i = read_variant_selector(r, names);
    if (!i) return i;
    auto nil = r.read_nil();
    if (!nil) return std::unexpected(nil.error());
    r.leave();
    return i;
}

} // namespace zorv_core::msgpack
