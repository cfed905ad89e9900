# Runs the embedding example (PROGRAM) in an empty folder (WORK_DIR) and compares what it prints
# with examples/embed/expected-output.txt (EXPECTED, where @VERSION@ stands for VERSION). The
# engine's message text is only required to be there, on the line "message: ...", since its
# wording is the message table's; everything else must match line for line.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_arguments(check_embed_output.cmake PROGRAM EXPECTED VERSION WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${PROGRAM}" "${WORK_DIR}" OUTPUT_VARIABLE output ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}:\n${output}${errors}")
endif()

string(REGEX MATCH "\nmessage: [^\n]+\n" message_line "${output}")
if(NOT message_line)
  message(FATAL_ERROR "no \"message: ...\" line with the engine's message:\n${output}")
endif()
string(REPLACE "${message_line}" "\n" rest "${output}")
file(READ "${EXPECTED}" expected)
string(REPLACE "@VERSION@" "${VERSION}" expected "${expected}")
if(NOT rest STREQUAL expected)
  message(FATAL_ERROR "the example printed\n${output}\ninstead of\n${expected}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "example output as expected")
