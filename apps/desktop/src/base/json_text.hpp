#pragma once
// JSON written straight into one text buffer, byte for byte as the JSON library dumps the same values
// without indentation: long answers (item lists) skip building a tree, serialising it and wiping and
// freeing it afterwards. The buffer is a SecretString, wiped when dropped like every answer.

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/record.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::json {

class Text {
public:
    explicit Text(std::size_t reserve = 0);

    // Room for `bytes` in all, so that the text is not moved while it grows up to that size.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    // Structure; the writer puts the commas itself.
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    // Values. `string` gives false, and writes nothing, for text that is not well-formed UTF-8 (the
    // JSON library refuses to dump it): the caller then falls back to the library.
    [[nodiscard]] bool string(std::string_view s);
    // A string of two lower-case hexadecimal digits per byte (an id).
    void hex_string(std::span<const std::uint8_t> bytes);
    void number(std::int64_t v);
    void number(std::uint64_t v);

    [[nodiscard]] zorv_crypto::SecretString take() && { return std::move(out_); }

private:
    void comma();
    zorv_crypto::SecretString out_;
    bool first_ = true; // no value yet in the innermost array or object
};

// Writes the members `describe(TextMembers&)` names (record.hpp) as one object into a text, the same
// bytes as the JSON library dumps for `json::members_of`. `ok()` is false once a text in it was not
// well-formed UTF-8 (see `Text::string`).
class TextMembers {
public:
    explicit TextMembers(Text& out) noexcept : out_(out) {}
    template <class V> void field(const char* key, const V& v) {
        out_.key(key);
        put(v);
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

private:
    template <class V> void put(const V& v) {
        if constexpr (std::same_as<V, record::Hex>) {
            out_.hex_string(v.bytes);
        } else if constexpr (std::same_as<V, bool>) {
            static_assert(!std::same_as<V, bool>, "no record written as text has a bool yet");
        } else if constexpr (std::signed_integral<V>) {
            out_.number(std::int64_t{v});
        } else if constexpr (std::unsigned_integral<V>) {
            out_.number(std::uint64_t{v});
        } else if constexpr (record::Text<V>) {
            ok_ = out_.string(v) && ok_;
        } else {
            static_assert(record::TextList<V>, "a value the text writer does not write");
            out_.begin_array();
            for (const auto& text : v)
                ok_ = out_.string(text) && ok_;
            out_.end_array();
        }
    }

    Text& out_;
    bool ok_ = true;
};

// One object of the members `describe` names; false when a text in it is not well-formed UTF-8.
template <class Describe> [[nodiscard]] bool write_members(Text& out, Describe describe) {
    TextMembers members(out);
    out.begin_object();
    describe(members);
    out.end_object();
    return members.ok();
}

} // namespace zorv_app::json
