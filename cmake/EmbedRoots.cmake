# cmake -DIN=<PEM bundle> -DOUT=<generated .cpp> -P EmbedRoots.cmake
# Writes the PEM bundle of public root authorities into the program as one string constant, so that
# upstream TLS trusts exactly what was packaged at build time and never the running system's store.
file(READ "${IN}" pem)
string(LENGTH "${pem}" total)
set(body "")
set(pos 0)
while(pos LESS total)
    string(SUBSTRING "${pem}" ${pos} 8000 piece)
    string(APPEND body "    R\"zorvroots(${piece})zorvroots\"\n")
    math(EXPR pos "${pos} + 8000")
endwhile()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include \"proxy/upstream_roots.hpp\"\n\nnamespace zorv_app::proxy {\n\nconst std::string_view UPSTREAM_ROOTS_PEM =\n${body};\n\n} // namespace zorv_app::proxy\n")
file(RENAME "${OUT}.tmp" "${OUT}")
