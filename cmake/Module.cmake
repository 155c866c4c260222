# vorlo_module(<target> [ASIO] [SOURCES <files...>] DEPS <libs...>): a static
# library of every .cpp in the calling folder (main.cpp excepted), or of the
# given SOURCES, with src/ as the include root. New source files are picked
# up on the next build. ASIO marks a module whose sources use Asio or Beast:
# only those get the shared precompiled header of them.
function(vorlo_module target)
  cmake_parse_arguments(ARG "ASIO" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC vorlo_core ${ARG_DEPS})
  if(ARG_ASIO)
    vorlo_use_pch(${target})
  endif()
endfunction()

# Reuses the shared precompiled header of src/net. The header holds Asio,
# whose error categories then live in every object file, so the compiled
# Asio library comes along.
function(vorlo_use_pch target)
  target_precompile_headers(${target} REUSE_FROM vorlo_pch)
  target_link_libraries(${target} PRIVATE vorlo_net)
endfunction()
