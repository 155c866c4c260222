# vorlo_embed_files(<target> <dir>): compiles every file under <dir> into
# <target> as the read-only table declared in veyra/routes/web_files.hpp. The table
# is regenerated whenever a file under <dir> changes or is added.
function(vorlo_embed_files target dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/web_files_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${dir} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesGen.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesGen.cmake
    COMMENT "Embedding the page tree")
  target_sources(${target} PRIVATE ${out})
endfunction()
