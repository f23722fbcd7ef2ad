# Precompiled headers: the library headers that most translation units of a large target parse (the
# test framework, the JSON library, Asio and Beast, the standard library) are parsed once per target
# instead of once per file, which is most of the build's time. Only library headers go in, never the
# project's own, so a change to the project's headers recompiles what it did before.
# ZORV_PCH=OFF compiles every file from its own includes alone (to check it includes what it uses).
option(ZORV_PCH "Precompile the heavy library headers of the large targets" ON)

# ccache reuses a file compiled against a precompiled header only when told that the header's macros
# and time stamps are accounted for (the header is rebuilt whenever what it includes changes).
if(ZORV_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# <utility> first: Boost's Asio needs it before anything else (CMakeLists.txt).
set(ZORV_PCH_STD <utility> <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
    <thread> <variant> <vector>)
set(ZORV_PCH_JSON <nlohmann/json.hpp>)
set(ZORV_PCH_ASIO <boost/asio.hpp>)
set(ZORV_PCH_BEAST <boost/beast/core.hpp> <boost/beast/http.hpp>)
set(ZORV_PCH_GTEST <gtest/gtest.h>)

# g++ before 13 drops the diagnostic pragmas of a precompiled header. libstdc++'s char_traits.h turns
# three of its bounds warnings off around its own copies, so with the header precompiled a plain
# `std::string(name) + ".new"` is reported as out of bounds inside the library. Test and benchmark code
# goes without those three warnings there; the product's own code keeps every warning, so on such a
# compiler it is compiled from its own includes (PRODUCT below) and only the test programs, most of
# the build, precompile.
set(ZORV_PCH_DROPS_PRAGMAS OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(ZORV_PCH_DROPS_PRAGMAS ON)
endif()

# zorv_precompiled_warnings(<target>): the warnings a target that uses a precompiled header goes without
# (for one that reuses another's).
function(zorv_precompiled_warnings target)
    if(ZORV_PCH AND ZORV_PCH_DROPS_PRAGMAS)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
endfunction()

# zorv_precompile(<target> [PRODUCT] <headers...>): precompiles the given library headers for <target>.
# PRODUCT: the target is the product's code, which never trades a warning for speed.
function(zorv_precompile target)
    cmake_parse_arguments(ARG "PRODUCT" "" "" ${ARGN})
    if(NOT ZORV_PCH OR (ARG_PRODUCT AND ZORV_PCH_DROPS_PRAGMAS))
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    zorv_precompiled_warnings(${target})
endfunction()
