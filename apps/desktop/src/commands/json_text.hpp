#pragma once
// JSON written straight into one text buffer, byte for byte as the JSON library dumps the same values
// without indentation: long answers (item lists) skip building a tree, serialising it and wiping and
// freeing it afterwards. The buffer is a SecretString, wiped when dropped like every answer.

#include <cstdint>
#include <span>
#include <string_view>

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

} // namespace zorv_app::json
