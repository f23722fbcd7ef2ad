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

# Unity builds: the C++ files of the product and of the GoogleTest programs (zorv_add_gtest_suite) are
# compiled in batches, each batch one translation unit that includes up to eight files of one folder. A
# batch parses the headers its files share once and instantiates each template once, where each file
# alone repeats both: a batch of the application's commands compiles in a quarter of the time its eight
# files take one by one. This matters most on g++ 12, where the product's own code goes without
# precompiled headers (above), and for the test programs, most of the build, whose files spend about
# half their time in the project's own headers (their precompiled header holds library headers only):
# on two cores, batching them cut their compile steps from 3,694 to 1,284 s (docs/PERFORMANCE.md).
# A batch holds files of one folder only, in name order, so a file added to a folder moves the batches
# of that folder alone.
# What this asks of the code, tests included: a file's own helpers (its anonymous namespace, its
# `static` functions and aliases, its file-scope using-directives and macros) must not clash with
# another's of the same folder, since they meet in one translation unit; a using-directive inside a
# file's anonymous namespace reaches the files after it in the batch too. A helper two files need
# belongs in a header of its own; a constant each test file names alike (a PASSWORD, a T0) takes a
# name that says whose it is.
# ZORV_UNITY=OFF compiles every file alone (faster when editing one file).
option(ZORV_UNITY "Compile the product's and the test programs' files in batches of one folder" ON)
# Eight: batches of sixteen test files saved another 2% of the test programs' compile time and would
# double what an edit of one file recompiles.
set(ZORV_UNITY_BATCH 8)

# zorv_unity(<target>): batches the target's C++ sources, those added later in the same directory too.
function(zorv_unity target)
    if(ZORV_UNITY)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL zorv_unity_now [[${target}]])")
    endif()
endfunction()

function(zorv_unity_now target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    # The C++ files by folder (object files of other targets, $<TARGET_OBJECTS:...>, stay as they are).
    set(keys)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
            continue()
        endif()
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        get_filename_component(folder ${path} DIRECTORY)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
        string(MAKE_C_IDENTIFIER "${folder}" key)
        list(APPEND keys ${key})
        list(APPEND files_${key} ${path})
    endforeach()
    list(REMOVE_DUPLICATES keys)
    # Each folder in as few batches of at most ZORV_UNITY_BATCH files as it takes, of near-equal size.
    foreach(key IN LISTS keys)
        list(LENGTH files_${key} count)
        math(EXPR batches "(${count} + ${ZORV_UNITY_BATCH} - 1) / ${ZORV_UNITY_BATCH}")
        set(index 0)
        foreach(path IN LISTS files_${key})
            math(EXPR batch "${index} * ${batches} / ${count}")
            math(EXPR index "${index} + 1")
            set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${key}_${batch}")
        endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # g++ takes every file of a batch for a header, and a class outside the file's anonymous namespace
    # that holds a type of it draws its "subobject linkage" warning there, which a file compiled alone
    # never does (each TEST_F class of a test fixture kept in the anonymous namespace is one). The
    # warning's own concern, such a class in a header shared by several files, is still checked where
    # the product's headers are compiled one file at a time: in every benchmark program, and in a
    # build with ZORV_UNITY=OFF.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()
