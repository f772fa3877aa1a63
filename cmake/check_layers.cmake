# Fails, naming the file and the include, on any #include in src/ or tools/ that points up or
# sideways across the layers. Run as a test: cmake -DSOURCE_DIR=... -P check_layers.cmake
#
# Each folder may include its own headers and those of the folders listed for it, nothing else:
# the core (dos, bbsdata, filebase) never sees the toolkit or a front end, the toolkit never sees
# the board, and the two front ends (screens, cli) never see each other. Tests and their
# support headers may also use tools/, which builds the sample boards they run on.
cmake_minimum_required(VERSION 3.22)
set(allowed_text "")
set(allowed_dos "text")
set(allowed_bbsdata "dos;text")
set(allowed_filebase "bbsdata;dos;text")
set(allowed_tui "text")
set(allowed_screens "filebase;bbsdata;dos;text;tui")
set(allowed_cli "filebase;bbsdata;dos;text")
set(allowed_app "screens;cli;filebase;bbsdata;dos;text;tui")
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
  foreach(line IN LISTS includes)
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" target "${line}")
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
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) cross the layers")
endif()
message(STATUS "every include of src/ and tools/ points down the layers")
