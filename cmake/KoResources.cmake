# ko_add_resources(<target> <source dir> [FLAT] [BIG_ENDIAN])
#
# Embeds every file under <source dir> into <target>: at build time,
# ko_resource_builder writes resources.cpp and resources.h into the build tree,
# with a "pch.h" beside them and resources_index.cpp, the list of the all[]
# arrays (ko_res_arrays) that ko_res_find() searches. An asset that changes,
# appears or disappears regenerates them on the next build; nothing regenerates
# when no asset changed. <target> gets the sources, their include directory
# and ko_resource_builder::consumer. One call per program: the generated names
# are global.

set(KO_RESOURCES_INDEX_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ko_resources_index.cmake")

# Writes `content` to `file` only when it differs, so that its time changes
# only with its content.
function(_ko_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

function(ko_add_resources target source_dir)
  cmake_parse_arguments(PARSE_ARGV 2 KO "FLAT;BIG_ENDIAN" "" "")
  if(KO_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ko_add_resources: unknown arguments ${KO_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(source_dir "${source_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/ko_resources/${target}")

  # The assets, checked again at every build: an added or removed file changes
  # the list, and the list file (written only when it changes) reruns the tool.
  file(GLOB_RECURSE assets CONFIGURE_DEPENDS LIST_DIRECTORIES false "${source_dir}/*")
  list(SORT assets)
  string(REPLACE ";" "\n" asset_lines "${assets}")
  _ko_write_if_changed("${out}/assets.txt" "${asset_lines}\n")
  _ko_write_if_changed("${out}/pch.h" "#pragma once\n#include \"consumer/ko_resource.h\"\n#include \"resources.h\"\n")

  set(options -q)
  if(KO_BIG_ENDIAN)
    list(APPEND options -b)
  endif()
  if(KO_FLAT)
    list(APPEND options -f)
  endif()
  add_custom_command(
    OUTPUT "${out}/resources.cpp" "${out}/resources.h" "${out}/resources_index.cpp"
    COMMAND ko_resource_builder::ko_resource_builder ${options} "${out}/resources.cpp" -d "${source_dir}" "*"
    COMMAND "${CMAKE_COMMAND}" "-DHEADER=${out}/resources.h" "-DOUTPUT=${out}/resources_index.cpp"
            -P "${KO_RESOURCES_INDEX_SCRIPT}"
    DEPENDS ${assets} "${out}/assets.txt" ko_resource_builder::ko_resource_builder "${KO_RESOURCES_INDEX_SCRIPT}"
    COMMENT "Embedding ${source_dir} into ${target}"
    VERBATIM)

  target_sources(${target} PRIVATE "${out}/resources.cpp" "${out}/resources_index.cpp")
  target_include_directories(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE ko_resource_builder::consumer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The generated casts read "(const char * const)", which -Wextra remarks on.
    set_source_files_properties("${out}/resources.cpp" TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -Wno-ignored-qualifiers)
  endif()
endfunction()
