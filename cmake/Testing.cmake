# The order a parallel run starts tests in. Without the timings of an earlier run (a fresh clone has
# none) ctest starts the tests with the highest COST first; the kinds of test that take minutes get one
# by kind, so that a new test of such a kind is started early too and the suite does not end waiting on
# a long test that started last. The many short GoogleTest cases (no COST) then fill the cores around
# them. The figures are rough seconds on two idle cores; only their order matters.
set(ZORV_TEST_COST_BROWSER 200)  # a page suite in Chromium (page.browser.*)
set(ZORV_TEST_COST_WINDOW 100)   # a test under its own X server (desktop.*, install.*), the page's Vitest tables
set(ZORV_TEST_COST_PROCESS 30)   # a Python suite that drives programs (e2e.*, update.*), the page's type check

# zorv_add_gtest_suite(<name> LABEL <label> LIBS <libs...> [DIR <dir>] [EXCLUDE <regex>] [ONLY <regex>])
# Builds every *.cpp under DIR (default: tests/ of the calling directory), less the paths matching
# EXCLUDE and, when ONLY is given and not empty, less the test files (*_test.cpp) whose path below
# DIR does not match it (the helpers they may share stay), into one GoogleTest program and registers
# each test case with ctest under the given label; its files are compiled in batches of one folder as
# the product's are (zorv_unity, cmake/BuildSpeed.cmake). Test programs find fixtures through
# ZORV_TEST_DATA_DIR and the Debian python used as an independent oracle through ZORV_PYTHON.
function(zorv_add_gtest_suite name)
    cmake_parse_arguments(ARG "" "LABEL;DIR;EXCLUDE;ONLY" "LIBS" ${ARGN})
    if(NOT ARG_DIR)
        set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    if(ARG_ONLY)
        set(test_files)
        foreach(src ${sources})
            file(RELATIVE_PATH rel ${ARG_DIR} ${src})
            if(rel MATCHES "_test\\.cpp$" AND rel MATCHES "${ARG_ONLY}")
                list(APPEND test_files ${src})
            endif()
        endforeach()
        # A part that names no test file is a mistake (the files moved or were renamed), never an
        # empty run that passes.
        if(NOT test_files)
            message(FATAL_ERROR "${name}: no test file under ${ARG_DIR} matches ${ARG_ONLY}")
        endif()
        list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
        list(APPEND sources ${test_files})
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main zorv_warnings)
    zorv_precompile(${name} ${ZORV_PCH_STD} ${ZORV_PCH_GTEST})
    zorv_unity(${name})
    target_compile_definitions(${name} PRIVATE
        ZORV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        ZORV_PYTHON="/usr/bin/python3"
        ZORV_TEST_SCRIPTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    include(GoogleTest)
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()

# zorv_add_python_tests(LABEL <label> [DIR <dir>] [WRAP <command...>] [ENV <k=v>...]
#                       [OWN_NETNS_ALL] [OWN_NETNS <stem...>] [COST <seconds>] [TIMEOUT <seconds>])
# Registers every test_*.py of DIR (default: tests/ of the calling directory) as one ctest test run by
# Debian's python, behind the WRAP command when one is given (a virtual X server, a private bus).
# The tests named by OWN_NETNS (every test with OWN_NETNS_ALL) run, wrapper and all, in a network
# namespace of their own: they bind the proxy's fixed port, which a running Zorv or another such test
# may hold (where no namespace can be made they take turns: testtools/own_netns.sh).
# COST: about how long one of these tests takes (see ZORV_TEST_COST_* above); TIMEOUT: when one is given
# up for hung, if not the run's own.
function(zorv_add_python_tests)
    cmake_parse_arguments(ARG "OWN_NETNS_ALL" "LABEL;DIR;COST;TIMEOUT" "ENV;WRAP;OWN_NETNS" ${ARGN})
    if(NOT ARG_DIR)
        set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
    file(GLOB scripts CONFIGURE_DEPENDS ${ARG_DIR}/test_*.py)
    foreach(script ${scripts})
        get_filename_component(stem ${script} NAME_WE)
        set(netns "")
        if(ARG_OWN_NETNS_ALL OR stem IN_LIST ARG_OWN_NETNS)
            set(netns ${PROJECT_SOURCE_DIR}/apps/desktop/testtools/own_netns.sh)
        endif()
        add_test(NAME ${ARG_LABEL}.${stem} COMMAND ${netns} ${ARG_WRAP} /usr/bin/python3 ${script})
        set_tests_properties(${ARG_LABEL}.${stem} PROPERTIES LABELS ${ARG_LABEL}
            ENVIRONMENT "ZORV_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}")
        if(ARG_COST)
            set_tests_properties(${ARG_LABEL}.${stem} PROPERTIES COST ${ARG_COST})
        endif()
        if(ARG_TIMEOUT)
            set_tests_properties(${ARG_LABEL}.${stem} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
        endif()
    endforeach()
endfunction()
