# Runs a program and fails unless it exits with status 0 and its standard
# output is, byte for byte, the expected file.
#
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DACTUAL=<file> -P compare_output.cmake
#
# The output is written straight to ACTUAL (not through a CMake string) so that
# the comparison sees exactly the bytes the program wrote.

foreach(var IN ITEMS PROGRAM EXPECTED ACTUAL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "compare_output.cmake: -D${var}=... is required")
    endif()
endforeach()

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
file(REMOVE "${ACTUAL}")

execute_process(
    COMMAND "${PROGRAM}"
    OUTPUT_FILE "${ACTUAL}"
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)

if(NOT errors STREQUAL "")
    message("standard error of ${PROGRAM}:\n${errors}")
endif()
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} exited with status '${status}' (expected 0)")
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECTED}" "${ACTUAL}"
    RESULT_VARIABLE differ
    OUTPUT_QUIET ERROR_QUIET)
if(differ EQUAL 0)
    return()
endif()

find_program(DIFF_COMMAND diff)
if(DIFF_COMMAND)
    execute_process(
        COMMAND "${DIFF_COMMAND}" -u "${EXPECTED}" "${ACTUAL}"
        OUTPUT_VARIABLE difference)
    message("--- expected, +++ actual:\n${difference}")
else()
    file(READ "${EXPECTED}" expected_text)
    file(READ "${ACTUAL}" actual_text)
    message("expected:\n${expected_text}\nactual:\n${actual_text}")
endif()
message(FATAL_ERROR "standard output of ${PROGRAM} differs from ${EXPECTED}; it is kept in ${ACTUAL}")
