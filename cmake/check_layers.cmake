# Fails, naming the file and the include, on any #include in src/ or tools/ that points up or
# sideways across the layers. Run as a test: cmake -DSOURCE_DIR=... -P check_layers.cmake
#
# Each folder may include its own headers and those of the folders listed for it, nothing else:
# the core (dos, bbsdata, filebase, archive, maintenance, reports) never sees the toolkit or a
# front end; archive reading knows nothing of file bases; the reports only read a base and never
# reach an operation that writes one; the toolkit never sees the board; and the two front ends
# (screens, cli) never see each other. Tests and their support headers may also use tools/, which
# builds the sample boards they run on.
#
# It also fails on two source units that include each other (a.h or a.cpp including b.h while
# b.h or b.cpp includes a.h): a circle means neither can be read, or changed, alone.
cmake_minimum_required(VERSION 3.22)
set(allowed_text "")
set(allowed_dos "text")
set(allowed_bbsdata "dos;text")
set(allowed_filebase "bbsdata;dos;text")
set(allowed_archive "dos;text")
set(allowed_maintenance "filebase;archive;bbsdata;dos;text")
set(allowed_reports "filebase;bbsdata;dos;text")
set(allowed_tui "text")
set(allowed_screens "maintenance;reports;filebase;archive;bbsdata;dos;text;tui")
set(allowed_cli "maintenance;reports;filebase;archive;bbsdata;dos;text")
set(allowed_app "screens;cli;maintenance;reports;filebase;archive;bbsdata;dos;text;tui")
set(allowed_tools "filebase;bbsdata;dos;text")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp)
set(violations 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^src/([^/]+)/")
    set(layer ${CMAKE_MATCH_1})
  else()
    set(layer tools)
  endif()
  if(NOT DEFINED allowed_${layer})
    message(SEND_ERROR "${source}: folder '${layer}' has no place in the layers")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  # A unit is a header and its .cpp: "maintenance/pack" for src/maintenance/pack.cpp.
  string(REGEX REPLACE "^src/" "" unit "${source}")
  string(REGEX REPLACE "\\.(cpp|h)$" "" unit "${unit}")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" target "${line}")
    string(REGEX REPLACE "\\.h$" "" target_unit "${target}")
    if(NOT target_unit STREQUAL unit)
      list(APPEND units_seen "${unit}")
      string(MAKE_C_IDENTIFIER "${unit}" unit_id)
      list(APPEND uses_${unit_id} "${target_unit}")
    endif()
    if(NOT target MATCHES "^([^/]+)/")
      continue() # a header beside the file
    endif()
    set(to ${CMAKE_MATCH_1})
    set(test_may_use_tools FALSE)
    if(to STREQUAL "tools" AND source MATCHES "_test(_support)?\\.(cpp|h)$")
      set(test_may_use_tools TRUE)
    endif()
    if(to STREQUAL layer OR to IN_LIST allowed_${layer} OR test_may_use_tools)
      continue()
    endif()
    message(SEND_ERROR "${source}: #include \"${target}\": ${layer}/ may not use ${to}/")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()
# Two units that include each other.
list(REMOVE_DUPLICATES units_seen)
foreach(unit IN LISTS units_seen)
  string(MAKE_C_IDENTIFIER "${unit}" unit_id)
  foreach(other IN LISTS uses_${unit_id})
    string(MAKE_C_IDENTIFIER "${other}" other_id)
    if(unit STRLESS other AND unit IN_LIST uses_${other_id})
      message(SEND_ERROR "${unit} and ${other} include each other")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) cross the layers")
endif()
message(STATUS "every include of src/ and tools/ points down the layers")
