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

# zorv_precompile(<target> <headers...>): precompiles the given library headers for <target>.
function(zorv_precompile target)
    if(ZORV_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# g++ before 13 drops the diagnostic pragmas of a precompiled header. libstdc++'s char_traits.h turns
# three of its bounds warnings off around its own copies, so with the header precompiled a test's
# plain `std::string(dir) + "/" + name` is reported as out of bounds inside the library. The test
# suites (the only code that meets it) go without those three; the product's targets keep them.
function(zorv_precompiled_test_warnings target)
    if(ZORV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
endfunction()
