# The layout of the installed headers (cmake/stage_headers.cmake) on small trees of headers made
# here: what a public header includes of the engine is laid out beside it, rewritten to
# <dbfkit/...>; what an embedder would not have stops the build, naming it; a header no longer
# reached is removed. Run by ctest as `cmake -DWORK_DIR=... -P stage_headers_test.cmake`.
cmake_minimum_required(VERSION 3.25)
set(stage_script ${CMAKE_CURRENT_LIST_DIR}/../../cmake/stage_headers.cmake)
set(failures 0)

# Lays out the headers "NAME=TEXT" (NAME "umbrella" is the umbrella header) in a fresh tree and
# stages them; the staging's status and messages are left in status and errors.
function(stage_tree)
  file(REMOVE_RECURSE ${WORK_DIR}/src ${WORK_DIR}/generated)
  file(MAKE_DIRECTORY ${WORK_DIR}/generated)
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} name)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${entry}" ${equals} -1 text)
    string(REPLACE "|" "\n" text "${text}")
    if(name STREQUAL "umbrella")
      file(WRITE ${WORK_DIR}/umbrella.h "${text}\n")
    else()
      file(WRITE ${WORK_DIR}/src/${name} "${text}\n")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DUMBRELLA=${WORK_DIR}/umbrella.h
                          -DSOURCE_DIR=${WORK_DIR}/src -DGENERATED_DIR=${WORK_DIR}/generated
                          -DSTAGE_DIR=${WORK_DIR}/stage -P ${stage_script}
                  RESULT_VARIABLE result ERROR_VARIABLE messages)
  set(status ${result} PARENT_SCOPE)
  string(REGEX REPLACE "[ \n]+" " " messages "${messages}")
  set(errors "${messages}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(SEND_ERROR "${what}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# Refused: each case is a header included by the public a/x.h, and the words the refusal names.
set(refused
    "#include <QString>@<QString>"
    "#include <unicode/ucnv.h>@<unicode/ucnv.h>"
    "#include <stdio.h>@<stdio.h>"
    "#include \"tools/absent.h\"@\"tools/absent.h\""
    "#include \"x.h\"@\"x.h\"")
foreach(case IN LISTS refused)
  string(REPLACE "@" ";" parts "${case}")
  list(GET parts 0 include)
  list(GET parts 1 named)
  file(REMOVE_RECURSE ${WORK_DIR}/stage)
  stage_tree("umbrella=#include <dbfkit/a/x.h>" "a/x.h=#pragma once|${include}")
  if(status EQUAL 0)
    fail("${include} in a public header was staged")
  elseif(NOT errors MATCHES "a/x.h: a public header includes ${named}")
    fail("${include}: the refusal does not name the header and ${named}: ${errors}")
  endif()
endforeach()

# Staged: the umbrella's headers and those they include, and nothing more, includes rewritten.
file(REMOVE_RECURSE ${WORK_DIR}/stage)
stage_tree("umbrella=#include <dbfkit/a/x.h>|#include <dbfkit/b/y.h>"
           "a/x.h=#pragma once|#include <vector>|#include \"b/y.h\""
           "b/y.h=#pragma once|#include \"b/z.h\"" "b/z.h=#pragma once" "b/unused.h=#pragma once")
if(NOT status EQUAL 0)
  fail("a sound tree was refused: ${errors}")
endif()
file(GLOB_RECURSE staged RELATIVE ${WORK_DIR}/stage ${WORK_DIR}/stage/*)
list(SORT staged)
set(expected dbfkit/a/x.h dbfkit/b/y.h dbfkit/b/z.h dbfkit/dbfkit.h)
if(NOT staged STREQUAL expected)
  fail("staged ${staged} instead of ${expected}")
endif()
file(READ ${WORK_DIR}/stage/dbfkit/a/x.h text)
if(NOT text STREQUAL "#pragma once\n#include <vector>\n#include <dbfkit/b/y.h>\n")
  fail("a/x.h staged as: ${text}")
endif()

# A header the umbrella no longer reaches leaves the layout.
stage_tree("umbrella=#include <dbfkit/a/x.h>" "a/x.h=#pragma once" "b/y.h=#pragma once")
file(GLOB_RECURSE staged RELATIVE ${WORK_DIR}/stage ${WORK_DIR}/stage/*)
list(SORT staged)
if(NOT staged STREQUAL "dbfkit/a/x.h;dbfkit/dbfkit.h")
  fail("after the umbrella dropped b/y.h the layout holds ${staged}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} staging checks failed")
endif()
message(STATUS "staging checks passed")
