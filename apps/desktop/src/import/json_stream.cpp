#include "import/json_stream.hpp"

namespace zorv_app::import::json_stream {

namespace {

constexpr std::uint8_t GAP = 0x80;

} // namespace

void TextList::push(const std::string_view* text, std::uint8_t flags) {
    bytes_.push_back(static_cast<char>(text == nullptr ? (flags | GAP) : (flags & ~GAP)));
    std::size_t n = text == nullptr ? 0 : text->size();
    for (; n >= 0x80; n >>= 7) bytes_.push_back(static_cast<char>((n & 0x7F) | 0x80));
    bytes_.push_back(static_cast<char>(n));
    if (text != nullptr) bytes_.append(text->data(), text->size());
    ++count_;
}

bool TextList::Cursor::next(Element& out) noexcept {
    if (at_ >= bytes_.size()) return false;
    const auto flag = static_cast<std::uint8_t>(bytes_[at_++]);
    out.gap = (flag & GAP) != 0;
    out.flags = flag & static_cast<std::uint8_t>(~GAP);
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
    }
    out.text = bytes_.substr(at_, n);
    at_ += n;
    return true;
}

json Scalar::to_json() const {
    switch (kind) {
    case Kind::Null: return json(nullptr);
    case Kind::Boolean: return json(boolean);
    case Kind::Integer: return json(integer);
    case Kind::Unsigned: return json(number);
    case Kind::Float: return json(real);
    case Kind::String: return json(*text);
    case Kind::Binary: break;
    }
    return json::array();
}

} // namespace zorv_app::import::json_stream
