# VOSTREL_SANITIZE builds everything (JUCE, the plug-in, the tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report aborts the test that caused it.
# VOSTREL_FUZZ adds the libFuzzer targets of tests/fuzz; it needs clang and implies the sanitizers.
option(VOSTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VOSTREL_FUZZ "Build the libFuzzer targets (clang only; implies VOSTREL_SANITIZE)" OFF)

if(VOSTREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VOSTREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    set(VOSTREL_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(VOSTREL_SANITIZE)
    set(_vostrel_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    # -O1 and line tables only: what the sanitizers' reports need, at a fraction of the compile time
    # of -O2 with full debug information (the last -O and -g on the command line win).
    add_compile_options(${_vostrel_san} -O1 -g1)
    add_link_options(${_vostrel_san})
    if(VOSTREL_FUZZ)
        # Coverage for libFuzzer everywhere; only the fuzz executables link its main.
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
