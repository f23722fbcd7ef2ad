# Warning flags shared by every target of the project.
add_library(zorv_warnings INTERFACE)
target_compile_options(zorv_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
if(ZORV_WERROR)
    target_compile_options(zorv_warnings INTERFACE -Werror)
endif()

# Hardening of every binary: stack canaries, checked libc calls, position-independent executables,
# and a read-only relocation table resolved at start-up. Resolving every symbol at start-up also
# keeps the dynamic linker's lazy binding from saving vector registers (key bytes among them) on
# the stack of the thread that first calls a function.
option(ZORV_HARDEN "Build with stack protection, _FORTIFY_SOURCE, PIE and full RELRO" ON)
if(ZORV_HARDEN)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong -fPIE)
    # _FORTIFY_SOURCE needs the optimiser (a Debug build has none) and is left to the sanitizers in
    # their builds, which check the same calls more closely.
    if(NOT ZORV_SANITIZE AND NOT ZORV_TSAN)
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    add_link_options(-pie -Wl,-z,relro,-z,now)
endif()

if(ZORV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # The sanitizers' instrumentation makes g++ 12 see uninitialized reads in the standard library's
    # string and variant moves that cannot happen; the regular build keeps the warning and its check.
    add_compile_options(-Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZORV_TSAN)
    if(ZORV_SANITIZE)
        message(FATAL_ERROR "ZORV_TSAN and ZORV_SANITIZE cannot be combined")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # Asio fences each handler call with atomic_thread_fence, which the race detector cannot model
    # (g++ refuses it under -Werror). The fences are redundant: a handler reaches the thread that runs
    # it through the scheduler's mutex, which the detector does see.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
endif()

# Fuzz builds instrument every library for coverage; the fuzzer entry points link libFuzzer itself.
if(ZORV_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
