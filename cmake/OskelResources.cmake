# Files of the repository's `resources` folder carried inside a program: at
# build time each file becomes a byte array in one generated source, named by
# its path below `resources` with "/" separators.

set(OSKEL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake")

# oskel_embed_resources(<target> BASE <folder> FILES <files...>)
function(oskel_embed_resources target)
  cmake_parse_arguments(ARG "" "BASE" "FILES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_resources.cpp")
  set(names)
  foreach(f IN LISTS ARG_FILES)
    file(RELATIVE_PATH rel "${ARG_BASE}" "${f}")
    list(APPEND names "${rel}")
  endforeach()
  string(REPLACE ";" "|" joined "${names}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DBASE=${ARG_BASE}" "-DNAMES=${joined}" "-DOUT=${out}"
            -P "${OSKEL_EMBED_SCRIPT}"
    DEPENDS ${ARG_FILES} "${OSKEL_EMBED_SCRIPT}"
    COMMENT "Embedding ${target} resources"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
