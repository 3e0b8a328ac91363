# cmake -DHEADER=<generated header> -DOUTPUT=<index source> -P ko_resources_index.cmake
#
# Reads the header that ko_resource_builder wrote and writes the list of its
# all[] arrays: the root's, declared at one tab, and each top-level namespace's,
# declared at two tabs inside "\tnamespace <label>". The index is written
# only when its text changes.

file(READ "${HEADER}" header)
string(REPLACE ";" "<semicolon>" header "${header}")
string(REPLACE "\n" ";" lines "${header}")

set(arrays "")
set(top "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\tnamespace ([A-Za-z0-9_]+)$")
    set(top "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "\textern const ko_resource * all[]<semicolon>")
    string(APPEND arrays "\t{ko_res::all, &ko_res::all_length},\n")
  elseif(line STREQUAL "\t\textern const ko_resource * all[]<semicolon>")
    string(APPEND arrays "\t{ko_res::${top}::all, &ko_res::${top}::all_length},\n")
  endif()
endforeach()

set(text "// Written by ko_add_resources from resources.h: the all[] arrays.\n#include \"pch.h\"\n\n")
if(arrays STREQUAL "")
  string(APPEND text "const ko_res_array ko_res_arrays[1] = {};\nconst size_t ko_res_arrays_length = 0;\n")
else()
  string(APPEND text "const ko_res_array ko_res_arrays[] = {\n${arrays}};\n")
  string(APPEND text "const size_t ko_res_arrays_length = ARRAYSIZE(ko_res_arrays);\n")
endif()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
