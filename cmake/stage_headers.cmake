# Lays out the installed headers in the build tree, as `cmake -P` at build time:
#   STAGE_DIR/dbfkit/dbfkit.h          the umbrella header (UMBRELLA)
#   STAGE_DIR/dbfkit/<layer>/<file>.h  every engine header the umbrella names, and every one they
#                                      include, transitively; nothing more
#   STAGE_DIR/dbfkit/version.h         from GENERATED_DIR
# The engine's own includes ("tablefile/dbf_file.h", resolved against SOURCE_DIR in the tree) are
# rewritten to the installed form (<dbfkit/tablefile/dbf_file.h>), so an embedder needs only
# <prefix>/include on the include path and the engine's folder names stay out of its own.
# A public header that includes something an embedder would not have (a header outside the
# engine's sources, Qt, ICU, any third-party or system header other than the C++ standard
# library's) fails the build here, naming both. Files are written only when their text changes,
# and headers no longer reached are removed, so the folder holds exactly what is installed.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_arguments(stage_headers.cmake UMBRELLA SOURCE_DIR GENERATED_DIR STAGE_DIR)

set(pending "dbfkit.h")
set(source_of_dbfkit.h "${UMBRELLA}")
set(staged)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST staged)
    continue()
  endif()
  list(APPEND staged ${header})
  set(source "${source_of_${header}}")
  file(READ "${source}" text)
  string(REGEX MATCHALL "#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]" includes "${text}")
  list(REMOVE_DUPLICATES includes)
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]$" "\\1" name "${include}")
    if(include MATCHES "\"")
      set(engine_name "${name}")
    elseif(name MATCHES "^dbfkit/(.+)$")
      set(engine_name "${CMAKE_MATCH_1}")
    elseif(name MATCHES "^[a-z_]+$")
      continue()  # the C++ standard library
    else()
      message(FATAL_ERROR "${source}: a public header includes <${name}>, which a program "
                          "built against the installed library may not have")
    endif()
    if(EXISTS "${SOURCE_DIR}/${engine_name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${engine_name}")
      set(found "${SOURCE_DIR}/${engine_name}")
    elseif(EXISTS "${GENERATED_DIR}/${engine_name}")
      set(found "${GENERATED_DIR}/${engine_name}")
    else()
      message(FATAL_ERROR "${source}: a public header includes \"${name}\", which is no header "
                          "of the engine and would not be installed")
    endif()
    string(REPLACE "${include}" "#include <dbfkit/${engine_name}>" text "${text}")
    set(source_of_${engine_name} "${found}")
    list(APPEND pending ${engine_name})
  endforeach()

  write_if_changed("${STAGE_DIR}/dbfkit/${header}" "${text}")
endwhile()

file(GLOB_RECURSE present RELATIVE "${STAGE_DIR}/dbfkit" "${STAGE_DIR}/dbfkit/*")
foreach(file IN LISTS present)
  if(NOT file IN_LIST staged)
    file(REMOVE "${STAGE_DIR}/dbfkit/${file}")
  endif()
endforeach()
