# ko_add_resources(<target> <source dir> [FLAT] [WORDS] [BIG_ENDIAN])
#
# Embeds every file under <source dir> into <target>: at build time,
# ko_resource_builder writes resources.cpp and resources.h into the build tree,
# with a "pch.h" beside them and resources_index.cpp, the list of the all[]
# arrays (ko_res_arrays) that ko_res_find() searches. <target> gets the
# sources, their include directory and ko_resource_builder::consumer. One call
# per program: the generated names are global.
#
# With GCC and Clang the files' bytes are included by the assembler (-i8,
# in eight data parts): the compiler parses no data and every record is
# initialised at compile time.
# WORDS writes the bytes as uint64_t words instead, as any compiler reads
# them; BIG_ENDIAN writes those words big-endian (and implies WORDS).
#
# The tool writes a dependency file that lists every file it embedded and
# every directory it walked, so the sources are generated again when a file
# is changed, added, removed or renamed, and never otherwise. The header, the
# index and the data parts are replaced only when their content changes, so
# that the files that include "pch.h" are compiled again only when the names
# change, and an edited file's part alone is assembled again.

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
  cmake_parse_arguments(PARSE_ARGV 2 KO "FLAT;WORDS;BIG_ENDIAN" "" "")
  if(KO_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ko_add_resources: unknown arguments ${KO_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(source_dir "${source_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/ko_resources/${target}")
  _ko_write_if_changed("${out}/pch.h" "#pragma once\n#include \"consumer/ko_resource.h\"\n#include \"resources.h\"\n")

  set(options -q)
  if(KO_BIG_ENDIAN)
    list(APPEND options -b)
    set(KO_WORDS ON)
  endif()
  if(KO_FLAT)
    list(APPEND options -f)
  endif()
  # The data go into parts of their own (units that hold nothing else), so
  # that no compile holds all of them and an edit compiles its part alone.
  set(data_parts "")
  if(NOT KO_WORDS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    list(APPEND options -i8)
    foreach(k RANGE 7)
      list(APPEND data_parts "${out}/resources.data${k}.cpp")
    endforeach()
  endif()
  list(APPEND options -u -M "${out}/resources.d")
  # The build names the code file from the top of the build tree, and so
  # must the dependency file, whose target is the code file as given.
  file(RELATIVE_PATH code "${CMAKE_BINARY_DIR}" "${out}/resources.cpp")

  # Makefile generators keep what a dependency file listed once: a file
  # removed would stay a dependency that is never there, and the sources
  # would be generated at every build. Dropping the target's collected
  # dependencies makes the next build read them all afresh.
  set(forget_dependencies "")
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(forget_dependencies COMMAND "${CMAKE_COMMAND}" -E rm -f
        "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/compiler_depend.internal")
  endif()

  # resources.cpp is written at every run; the header and the index only
  # when they change, which the build learns by their times. Ninja reads the
  # dependency file as the tool wrote it (absolute paths, escaped as GCC's).
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 OLD)
  add_custom_command(
    OUTPUT "${out}/resources.cpp"
    BYPRODUCTS "${out}/resources.h" "${out}/resources_index.cpp" ${data_parts}
    COMMAND ko_resource_builder::ko_resource_builder ${options} "${code}" -d "${source_dir}" "*"
    COMMAND "${CMAKE_COMMAND}" "-DHEADER=${out}/resources.h" "-DOUTPUT=${out}/resources_index.cpp"
            -P "${KO_RESOURCES_INDEX_SCRIPT}"
    ${forget_dependencies}
    DEPFILE "${out}/resources.d"
    DEPENDS ko_resource_builder::ko_resource_builder "${KO_RESOURCES_INDEX_SCRIPT}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Embedding ${source_dir} into ${target}"
    VERBATIM)
  cmake_policy(POP)

  target_sources(${target} PRIVATE "${out}/resources.cpp" "${out}/resources_index.cpp" ${data_parts})
  target_include_directories(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE ko_resource_builder::consumer)
  if(KO_WORDS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The words' records read "(const char * const)", which -Wextra remarks on.
    set_source_files_properties("${out}/resources.cpp" TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -Wno-ignored-qualifiers)
  endif()
endfunction()
