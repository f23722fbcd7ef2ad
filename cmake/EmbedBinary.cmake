# cmake -DIN=<file> -DOUT=<generated .cpp> -DHEADER=<header> -DNAMESPACE=<ns> -DFUNCTION=<name> -P EmbedBinary.cmake
# Writes the bytes of a built file into the program as one array, handed out as a span by
# `NAMESPACE::FUNCTION()`, which HEADER declares.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
alignas(16) const std::uint8_t bytes[] = {${bytes}};
} // namespace

std::span<const std::uint8_t> ${FUNCTION}() {
    return std::span<const std::uint8_t>(bytes, ${size});
}

} // namespace ${NAMESPACE}
")
file(RENAME "${OUT}.tmp" "${OUT}")
