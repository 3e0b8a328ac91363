# ko_add_resources(<target> <source dir> [NAMESPACE <name>] [PREFIX <url prefix>]
#                  [EXCLUDE <glob>...] [DOTFILES] [MIME_TYPES <ext>=<type>...]
#                  [NO_COMPRESS] [FLAT] [WORDS] [BIG_ENDIAN] [RECORDS]
#                  [DEPENDS <target>...]
#                  [FALLBACK <path>] [FALLBACK_INCLUDE <glob>...] [FALLBACK_EXCLUDE <glob>...]
#                  [ERROR_PAGES <status>=<path>...]
#                  [CACHE_HASHED <value>] [CACHE <glob>=<value>...] [CACHE_DEFAULT <value>]
#                  [LIVE ON|OFF])
#
# Embeds every file under <source dir> into <target> at build time: the
# records and data (resources.cpp and resources.h) and the set's table,
# ko_assets (consumer/ko_assets.h): lookup by path, directories, types,
# validators and compressed copies. A program's set is compiled by a target
# of its own, <target>_ko_resources (<target>_ko_resources_<name> with
# NAMESPACE), with the program's compile options, so that the program's own
# sources need not wait for it.
#
# Without NAMESPACE the set's names are global: include "pch.h", search with
# ko_assets or ko_res_find(). NAMESPACE <name> puts all of them in namespace
# <name>, so that one program can hold several sets (one per library, say):
# include "<name>.h" and use <name>::ko_assets. Those headers declare the set
# alone, so that a build whose asset names change compiles no source of the
# target again; RECORDS makes them declare every file's record too
# (ko_res::img::img_a_png). A program that links two
# sets of one name (or two without one) from static libraries fails to
# link, on the symbol ko_resource_set_named_<name> (or
# ko_resource_set_without_name). Shared libraries are not checked (the first
# definition of a name stands for all): give each one's set a NAMESPACE.
#
# LIVE ON serves the set from <source dir> at run time instead of embedding
# it (consumer/ko_live_assets.h): the set's table is empty, the program
# reads the directory (its absolute path is in the program), and a file
# added, edited, removed or renamed shows on the next request with no
# rebuild. The same ko_assets API, the same content types, ETags (the same
# content hash), Last-Modified and serving policy, no compressed copies. The default is the
# variable KO_RESOURCES_LIVE where it is set, else ON in a Debug build
# (CMAKE_BUILD_TYPE) of a single-configuration generator and OFF otherwise;
# with a multi-configuration generator, the Debug configuration serves the
# directory but the set is embedded in each (the choice is made when the
# program compiles). A set with RECORDS is embedded unless LIVE ON is given:
# its records are named in code. The records and ko_res_find() are those of
# the table: a LIVE set has none.
#
# Whatever the build, the set is served from a directory when the program
# starts with the environment variable KO_ASSETS_DIR (KO_ASSETS_DIR_<name>
# for a set with NAMESPACE <name>) naming one.
#
# DEPENDS <target>... names targets that write the assets (a frontend's
# build, add_custom_target(frontend npm run build)): they run first, and a
# build that ran them embeds what they wrote.
#
# The set's serving policy, which ko_respond() applies for every server:
# FALLBACK /index.html answers a browser's request (Accept: text/html) for a
# path of no file whose last segment has no '.' with that document (a
# single-page app's routes); FALLBACK_INCLUDE globs add paths ("/users/**"),
# FALLBACK_EXCLUDE globs take them away ("/api/**"). ERROR_PAGES 404=/404.html
# sends that page with a 404 (405, 406 and 416 too). Cache-Control: the names
# with a bundler's content hash get CACHE_HASHED, then the first of the CACHE
# rules whose glob matches ("*.html=no-cache"), then CACHE_DEFAULT; otherwise
# the mount's. Paths and globs are within the set.
#
# PREFIX puts the URL paths below a prefix ("/static"). EXCLUDE leaves out
# the files and directories that a glob matches: a glob without '/' is
# matched against each name ("*.map"), one with '/' against the path below
# <source dir> ("docs/**/*.md"). Files and directories whose name begins
# with '.' (.git, .env, .htaccess) are left out unless DOTFILES is given.
# MIME_TYPES sets the table's content type for extensions
# ("webp=image/webp" "txt=text/plain; charset=utf-8").
#
# Where ko_compress was built (zlib, libbrotli and libzstd), the files whose
# type compresses get gzip (level 9), brotli (quality 11) and zstd (level 19,
# a window of at most 8 MiB) copies, kept where they save at least a tenth of
# the bytes; ko_select_representation() (consumer/ko_http.h) picks one for a
# request's Accept-Encoding. An edited
# file is compressed again alone. NO_COMPRESS leaves them out. The copies
# come from ko_compress's cache where it holds them (KO_COMPRESS_CACHE in the
# environment, see the README); the CMake variable KO_COMPRESS_CACHE, where
# set, is the cache of the sets added after it instead ("off": none). A long
# compression shows its progress on the terminal (not in CI) and each run
# of ko_compress ends with a line of what it did.
#
# With GCC and Clang the files' bytes are included by the assembler (-iN,
# in data parts, each with its files' records, -r, and a slice of the table,
# -s): the compiler parses no data and every record is initialised at
# compile time. The number of parts grows with the set, one per 1,500
# files, at least 8 (at most 4096), so that no compile holds more than its
# share.
# WORDS writes the bytes as uint64_t words instead, as any compiler reads
# them; BIG_ENDIAN writes those words big-endian (and implies WORDS).
#
# The tool writes a dependency file that lists every file it embedded and
# every directory it walked, so the sources are generated again when a file
# is changed, added, removed or renamed, and never otherwise. The header and
# the data parts are replaced only when their content changes, so that an
# edited file's part alone is assembled again.

# The number of data parts of the set in `out`: the number that the tool
# wrote at its last run (-s), which grows and shrinks with the set, or before
# the first run one per 1,500 files under `source_dir` (as the tool counts,
# at least 8, at most 4096). A change of it makes CMake run again at the next build, and
# that build embeds the set in the new parts: the sources of the old count
# are removed then, so that none is left over or missing.
function(_ko_part_count result out source_dir)
  set(parts_file "${out}/resources.parts")
  set(count "")
  if(EXISTS "${parts_file}")
    file(STRINGS "${parts_file}" count LIMIT_COUNT 1)
  endif()
  if(NOT count MATCHES "^[1-9][0-9]*$" OR count GREATER 4096)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${source_dir}/*")
    list(LENGTH files file_count)
    math(EXPR count "(${file_count} + 1499) / 1500")
    if(count LESS 8)
      set(count 8)
    elseif(count GREATER 4096)
      set(count 4096)
    endif()
    _ko_write_if_changed("${parts_file}" "${count}\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${parts_file}")
  file(GLOB written "${out}/resources.data*.cpp")
  list(LENGTH written written_count)
  if(written AND NOT written_count EQUAL count)
    file(REMOVE "${out}/resources.cpp" ${written})
  endif()
  set(${result} ${count} PARENT_SCOPE)
endfunction()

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

# `text` as a C++ string literal, into `out`.
function(_ko_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(ko_add_resources target source_dir)
  cmake_parse_arguments(PARSE_ARGV 2 KO "FLAT;WORDS;BIG_ENDIAN;DOTFILES;NO_COMPRESS;RECORDS" "NAMESPACE;PREFIX;FALLBACK;CACHE_HASHED;CACHE_DEFAULT;LIVE"
                        "EXCLUDE;MIME_TYPES;DEPENDS;FALLBACK_INCLUDE;FALLBACK_EXCLUDE;ERROR_PAGES;CACHE")
  if(KO_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ko_add_resources: unknown arguments ${KO_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED KO_NAMESPACE AND NOT KO_NAMESPACE MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "ko_add_resources(${target}): NAMESPACE \"${KO_NAMESPACE}\" is not a C++ identifier")
  endif()
  # A type's parameters follow a ';', where CMake's lists split it: the ';'
  # goes to the tool as $<SEMICOLON>, and the parts of a list that was split
  # already (they begin no "<extension>=") are joined back.
  set(mime_types "")
  foreach(type IN LISTS KO_MIME_TYPES)
    string(REPLACE ";" "$<SEMICOLON>" type "${type}")
    if(type MATCHES "^[A-Za-z0-9_.+-]+=." OR mime_types STREQUAL "")
      list(APPEND mime_types "${type}")
    else()
      list(POP_BACK mime_types last)
      list(APPEND mime_types "${last}$<SEMICOLON>${type}")
    endif()
  endforeach()
  foreach(type IN LISTS mime_types)
    if(NOT type MATCHES "^[A-Za-z0-9_.+-]+=.")
      message(FATAL_ERROR "ko_add_resources(${target}): MIME_TYPES \"${type}\" is not <extension>=<type>")
    endif()
  endforeach()
  # One target may hold several sets, each of its own name.
  set(set_key "${KO_NAMESPACE}")
  if(NOT DEFINED KO_NAMESPACE)
    set(set_key "<unnamed>")
  endif()
  get_property(held TARGET ${target} PROPERTY KO_RESOURCE_SETS)
  if(set_key IN_LIST held)
    if(DEFINED KO_NAMESPACE)
      message(FATAL_ERROR "ko_add_resources(${target}): ${target} already holds a set named ${KO_NAMESPACE}; "
                          "give each set of a target its own NAMESPACE")
    else()
      message(FATAL_ERROR "ko_add_resources(${target}): ${target} already holds a set without a name; "
                          "give each set of a target its own NAMESPACE")
    endif()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY KO_RESOURCE_SETS "${set_key}")
  get_filename_component(source_dir "${source_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${target}" target_symbol)

  # An unnamed set keeps its place and names: ko_resources/<target>, "pch.h"
  # and the global ko_res and ko_assets. A named set lives in a folder of its
  # own, beside the header that the target includes. The generated code
  # includes the "pch.h" beside it, which declares every record; the target's
  # sources see the one of include/, which declares the set alone unless
  # RECORDS asks for the records too.
  set(consumer_headers "#pragma once\n#include \"consumer/ko_resource.h\"\n#include \"consumer/ko_assets.h\"\n")
  if(DEFINED KO_NAMESPACE)
    set(sets "${CMAKE_CURRENT_BINARY_DIR}/ko_resources/${target}/sets")
    set(out "${sets}/${KO_NAMESPACE}")
    set(include_dir "${sets}")
    set(set_symbol "ko_resource_set_named_${KO_NAMESPACE}")
    if(KO_RECORDS)
      _ko_write_if_changed("${sets}/${KO_NAMESPACE}.h" "${consumer_headers}#include \"${KO_NAMESPACE}/resources.h\"\n")
    else()
      _ko_write_if_changed("${sets}/${KO_NAMESPACE}.h"
        "${consumer_headers}namespace ${KO_NAMESPACE}\n{\nextern const ko_asset_set ko_assets;\n}\n")
    endif()
  else()
    set(out "${CMAKE_CURRENT_BINARY_DIR}/ko_resources/${target}")
    set(include_dir "${out}/include")
    set(set_symbol "ko_resource_set_without_name")
    if(KO_RECORDS)
      _ko_write_if_changed("${include_dir}/pch.h" "${consumer_headers}#include \"../resources.h\"\n")
    else()
      _ko_write_if_changed("${include_dir}/pch.h" "${consumer_headers}extern const ko_asset_set ko_assets;\n")
    endif()
  endif()
  # The code file of the -i form with its table split (-s) reads nothing of
  # each file, and so none of the header: its compile stays small however
  # many files the set holds. The words' code file defines the records and
  # reads their declarations.
  if(NOT KO_WORDS AND NOT KO_BIG_ENDIAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    _ko_write_if_changed("${out}/pch.h" "${consumer_headers}")
  else()
    _ko_write_if_changed("${out}/pch.h" "${consumer_headers}#include \"resources.h\"\n")
  endif()
  # Each set defines a symbol of its name, and the program must take it from
  # every library that holds a set: two sets of one name cannot both link.
  # The symbol that a static library's programs must take is the target's
  # and the set's: one target may hold several sets.
  set(member_symbol "ko_resource_set_of_${target_symbol}__${set_symbol}")

  set(options -q)
  if(KO_BIG_ENDIAN)
    list(APPEND options -b)
    set(KO_WORDS ON)
  endif()
  if(KO_FLAT)
    list(APPEND options -f)
  endif()
  # The data go into parts of their own, each with the records of its files
  # (-r), so that no compile holds all of them and an edit compiles its part
  # alone.
  set(data_parts "")
  if(NOT KO_WORDS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    _ko_part_count(part_count "${out}" "${source_dir}")
    math(EXPR last_part "${part_count} - 1")
    list(APPEND options -i${part_count} -r -s "${out}/resources.parts")
    foreach(k RANGE ${last_part})
      list(APPEND data_parts "${out}/resources.data${k}.cpp")
    endforeach()
    # The set's table, a unit of its own that the data's symbols fill; its
    # files are in the data parts too (-s).
    list(APPEND data_parts "${out}/resources.table.cpp")
  endif()
  list(APPEND options -u -M "${out}/resources.d")
  if(DEFINED KO_NAMESPACE)
    list(APPEND options -n "${KO_NAMESPACE}")
  endif()
  list(APPEND options -t)

  set(live_globs "")
  if(NOT KO_DOTFILES)
    list(APPEND live_globs ".*")
  endif()
  list(APPEND live_globs ${KO_EXCLUDE})
  # A build directory inside the tree (the tree is the project's own
  # directory, say) is left out: the build's outputs would be its inputs.
  file(RELATIVE_PATH build_below "${source_dir}" "${CMAKE_BINARY_DIR}")
  if(build_below STREQUAL "")
    message(FATAL_ERROR "ko_add_resources(${target}): ${source_dir} is the build directory itself")
  elseif(NOT build_below MATCHES "^\\.\\.(/|$)")
    list(APPEND live_globs "/${build_below}")
  endif()
  set(filters "")
  foreach(glob IN LISTS live_globs)
    list(APPEND filters -x "${glob}")
  endforeach()
  set(types "")
  foreach(type IN LISTS mime_types)
    list(APPEND types -m "${type}")
  endforeach()
  set(prefix "")
  if(DEFINED KO_PREFIX)
    # A ';' is the prefix's own, not a list's: it reaches the tool as one argument.
    string(REPLACE ";" "$<SEMICOLON>" url_prefix "${KO_PREFIX}")
    set(prefix -p "${url_prefix}")
  endif()

  # LIVE (see above): ON, OFF, or the Debug configuration's choice.
  if(DEFINED KO_LIVE)
    set(live "${KO_LIVE}")
  elseif(DEFINED KO_RESOURCES_LIVE)
    set(live "${KO_RESOURCES_LIVE}")
  elseif(KO_RECORDS)
    set(live OFF)
  else()
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
      set(live DEBUG_CONFIG)
    elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
      set(live ON)
    else()
      set(live OFF)
    endif()
  endif()
  # The table of a set served live is made of an empty directory: the
  # assets are no input of the build, and an edit rebuilds nothing.
  set(embedded_dir "${source_dir}")
  _ko_c_string(source_literal "${source_dir}")
  if(live STREQUAL "DEBUG_CONFIG")
    set(live_directory "KO_SET_LIVE ? ${source_literal} : nullptr")
  elseif(live)
    set(embedded_dir "${out}/live_empty")
    file(MAKE_DIRECTORY "${embedded_dir}")
    set(live_directory "${source_literal}")
  else()
    set(live_directory "nullptr")
  endif()

  # Each set defines a symbol of its name, and the program must take it from
  # every library that holds a set: two sets of one name cannot both link.
  # The symbol that a static library's programs must take is the target's
  # and the set's: one target may hold several sets. The same unit serves
  # the set from its directory, before main(), where LIVE or the set's
  # environment variable says so.
  set(set_object "ko_assets")
  set(set_declaration "extern const ko_asset_set ko_assets;")
  set(variable "KO_ASSETS_DIR")
  if(DEFINED KO_NAMESPACE)
    set(set_object "${KO_NAMESPACE}::ko_assets")
    set(set_declaration "namespace ${KO_NAMESPACE}\n{\nextern const ko_asset_set ko_assets;\n}")
    set(variable "KO_ASSETS_DIR_${KO_NAMESPACE}")
  endif()
  set(live_excludes "")
  foreach(glob IN LISTS live_globs)
    _ko_c_string(glob "${glob}")
    string(APPEND live_excludes "${glob}, ")
  endforeach()
  list(LENGTH live_globs exclude_count)
  set(live_types "")
  foreach(type IN LISTS mime_types)
    string(REPLACE "$<SEMICOLON>" ";" type "${type}")
    _ko_c_string(type "${type}")
    string(APPEND live_types "${type}, ")
  endforeach()
  list(LENGTH mime_types type_count)
  _ko_c_string(prefix_literal "${KO_PREFIX}")
  _ko_write_if_changed("${out}/set_name.cpp" "// Written by ko_add_resources: one program holds one set of each name.
#include \"consumer/ko_live_assets.h\"

extern \"C\" {
extern const char ${set_symbol}[];
const char ${set_symbol}[] = \"${target}\";
extern const char ${member_symbol}[];
const char ${member_symbol}[] = \"${set_symbol}\";
}

${set_declaration}

namespace
{
const char* const excludes[] = {${live_excludes}nullptr};
const char* const content_types[] = {${live_types}nullptr};
[[maybe_unused]] const bool served_live = ko_live_serve(${set_object}, \"${variable}\", ${live_directory},
                                                        {${prefix_literal}, excludes, ${exclude_count}, content_types, ${type_count}});
}
")

  set(compress "")
  set(compressor "")
  set(terminal "")
  if(NOT KO_NO_COMPRESS AND TARGET ko_resource_builder::ko_compress AND NOT embedded_dir STREQUAL "${out}/live_empty")
    list(APPEND options -z "${out}/variants")
    set(cache "")
    if(DEFINED KO_COMPRESS_CACHE)
      set(cache -c "${KO_COMPRESS_CACHE}")
    endif()
    set(compress COMMAND ko_resource_builder::ko_compress ${cache} "${out}/variants" "${source_dir}" ${filters}
        ${types})
    set(compressor ko_resource_builder::ko_compress)
    # ko_compress shows its progress where it has the terminal: Ninja gives
    # it to the commands of its console pool only.
    set(terminal USES_TERMINAL)
  endif()

  # The serving policy, carried in the table: each argument gives the -P
  # rules of its name ("fallback-include=<glob>", ERROR_PAGES "error=...").
  foreach(page IN LISTS KO_ERROR_PAGES)
    if(NOT page MATCHES "^(404|405|406|416)=.")
      message(FATAL_ERROR "ko_add_resources(${target}): ERROR_PAGES \"${page}\" is not <404|405|406|416>=<path>")
    endif()
  endforeach()
  foreach(rule IN LISTS KO_CACHE)
    if(NOT rule MATCHES "^[^=]+=.")
      message(FATAL_ERROR "ko_add_resources(${target}): CACHE \"${rule}\" is not <glob>=<value>")
    endif()
  endforeach()
  foreach(keyword IN ITEMS FALLBACK FALLBACK_INCLUDE FALLBACK_EXCLUDE ERROR_PAGES CACHE_HASHED CACHE CACHE_DEFAULT)
    string(TOLOWER "${keyword}" rule)
    string(REPLACE "_" "-" rule "${rule}")
    string(REPLACE "error-pages" "error" rule "${rule}")
    foreach(value IN LISTS KO_${keyword})
      list(APPEND options -P "${rule}=${value}")
    endforeach()
  endforeach()

  # The generator checks that the documents the rules name are files of the
  # set: in the empty directory of a LIVE set's table they stand as empty
  # files (that table is never served).
  if(embedded_dir STREQUAL "${out}/live_empty")
    set(documents ${KO_FALLBACK})
    foreach(page IN LISTS KO_ERROR_PAGES)
      string(REGEX REPLACE "^[0-9]+=" "" page "${page}")
      list(APPEND documents "${page}")
    endforeach()
    string(REGEX REPLACE "^/+|/+$" "" below "${KO_PREFIX}")
    foreach(document IN LISTS documents)
      string(REGEX REPLACE "^/+" "" document "${document}")
      string(LENGTH "${below}/" prefix_length)
      string(FIND "${document}" "${below}/" at)
      if(NOT below STREQUAL "" AND at EQUAL 0)
        string(SUBSTRING "${document}" ${prefix_length} -1 document)
      endif()
      if(NOT EXISTS "${embedded_dir}/${document}")
        file(WRITE "${embedded_dir}/${document}" "")
      endif()
    endforeach()
  endif()

  # A program's set is compiled as a library of objects of its own, which
  # the program links by their files. Ninja orders every compile of a target,
  # and of the targets it depends on, after the commands that write their
  # sources: named as files, the set's objects are inputs of the program's
  # link alone, and the program's own sources, which see no generated file,
  # are compiled while the set is being embedded. Other generators build the
  # set first.
  get_target_property(type ${target} TYPE)
  set(generated_target ${target})
  if(type STREQUAL "EXECUTABLE" AND NOT KO_RECORDS)
    set(generated_target "${target}_ko_resources")
    if(DEFINED KO_NAMESPACE)
      string(APPEND generated_target "_${KO_NAMESPACE}")
    endif()
  endif()

  if(live STREQUAL "DEBUG_CONFIG")
    set_source_files_properties("${out}/set_name.cpp" PROPERTIES COMPILE_DEFINITIONS "KO_SET_LIVE=$<CONFIG:Debug>")
  endif()

  # DEPENDS: targets that write the assets (a frontend's build). Each marks
  # its runs in a file that the embedding depends on: a target alone would
  # order the embedding after it, but Ninja would judge the assets by the
  # times they had before it ran, and embed the previous ones.
  set(ran_first "")
  foreach(writer IN LISTS KO_DEPENDS)
    if(NOT TARGET ${writer})
      message(FATAL_ERROR "ko_add_resources(${target}): DEPENDS ${writer} is no target")
    endif()
    string(MAKE_C_IDENTIFIER "${writer}" writer_symbol)
    set(mark "${out}/ran.${writer_symbol}")
    add_custom_command(TARGET ${writer} POST_BUILD COMMAND "${CMAKE_COMMAND}" -E touch "${mark}" BYPRODUCTS "${mark}"
                       VERBATIM)
    list(APPEND ran_first ${writer} "${mark}")
  endforeach()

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
        "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${generated_target}.dir/compiler_depend.internal")
  endif()

  # ko_res_find() searches the all[] arrays of the unnamed set, which the
  # code file lists (-l).
  if(NOT DEFINED KO_NAMESPACE)
    list(APPEND options -l)
  endif()

  # resources.cpp is written at every run; the header only when it changes,
  # which the build learns by its time. Ninja reads the
  # dependency file as the tool wrote it (absolute paths, escaped as GCC's).
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 OLD)
  add_custom_command(
    OUTPUT "${out}/resources.cpp"
    BYPRODUCTS "${out}/resources.h" ${data_parts}
    ${compress}
    COMMAND ko_resource_builder::ko_resource_builder ${options} "${code}" -d "${embedded_dir}" ${filters} ${prefix}
            ${types} "*"
    ${forget_dependencies}
    DEPFILE "${out}/resources.d"
    DEPENDS ko_resource_builder::ko_resource_builder ${compressor} ${ran_first}
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Embedding ${source_dir} into ${target}"
    ${terminal}
    VERBATIM)
  cmake_policy(POP)

  set(generated_sources "${out}/resources.cpp" ${data_parts} "${out}/set_name.cpp")
  if(generated_target STREQUAL target)
    target_sources(${target} PRIVATE ${generated_sources})
  else()
    add_library(${generated_target} OBJECT ${generated_sources})
    target_compile_options(${generated_target} PRIVATE "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>")
    target_link_libraries(${generated_target} PRIVATE ko_resource_builder::consumer)
    # The program's link reads the objects from a file, each path quoted as
    # GCC and Clang read it there: the thousands of parts of a large set
    # would make the command longer than the one argument that the shell
    # takes (Ninja hands it each command as one).
    set(objects "${out}/objects-$<CONFIG>.rsp")
    file(GENERATE OUTPUT "${objects}" CONTENT "\"$<JOIN:$<TARGET_OBJECTS:${generated_target}>,\"\n\">\"\n")
    target_link_options(${target} PRIVATE "@${objects}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_OBJECTS:${generated_target}>")
    if(NOT CMAKE_GENERATOR MATCHES "Ninja")
      add_dependencies(${target} ${generated_target})
    endif()
  endif()
  # A library's set is for the targets that link the library too.
  set(scope PRIVATE)
  if(type MATCHES "LIBRARY$")
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} "${include_dir}")
  target_link_libraries(${target} ${scope} ko_resource_builder::consumer)
  # A static library's set is linked into every program that links the
  # library, whether or not the program names it.
  if(type STREQUAL "STATIC_LIBRARY" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} INTERFACE "LINKER:--undefined=${member_symbol}")
  endif()
  if(KO_WORDS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The words' records read "(const char * const)", which -Wextra remarks on.
    set_source_files_properties("${out}/resources.cpp" TARGET_DIRECTORY ${generated_target}
                                PROPERTIES COMPILE_OPTIONS -Wno-ignored-qualifiers)
  endif()
endfunction()
