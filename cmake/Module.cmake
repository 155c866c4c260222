# vorlo_module(<target> DEPS <libs...>): a static library of every .cpp in
# the calling folder (main.cpp excepted), with src/ as the include root.
# New source files are picked up on the next build.
function(vorlo_module target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC vorlo_core ${ARG_DEPS})
  vorlo_use_pch(${target})
endfunction()

# Reuses the shared precompiled header of src/net. The header holds Asio,
# whose error categories then live in every object file, so the compiled
# Asio library comes along.
function(vorlo_use_pch target)
  target_precompile_headers(${target} REUSE_FROM vorlo_pch)
  target_link_libraries(${target} PRIVATE vorlo_net)
endfunction()
