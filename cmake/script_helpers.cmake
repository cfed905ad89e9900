# Helpers of the build's `cmake -P` scripts.

# Stops the script, naming the missing -DVAR=..., unless every variable named is set.
function(require_arguments script)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script} needs -D${var}=...")
    endif()
  endforeach()
endfunction()

# Writes text to file only when it differs from what the file holds, so that what depends on the
# file is not rebuilt for nothing.
function(write_if_changed file text)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()
