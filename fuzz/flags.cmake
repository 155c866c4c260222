# Compile settings of the fuzz build (-DVEYRA_FUZZ=ON, clang only): every
# module is instrumented for libFuzzer and built with AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz programs link the fuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VEYRA_FUZZ needs clang (cmake -DCMAKE_CXX_COMPILER=clang++)")
endif()
# Clang 14's -fsanitize=function emits data it cannot assemble for
# coroutines ("Cannot represent a difference across sections"); it is the one
# check of the undefined-behaviour group left out.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
  -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# Clang before 16 cannot compile libstdc++'s <expected>; fuzz/compat has a
# stand-in that is only active for such compilers.
include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/compat)
