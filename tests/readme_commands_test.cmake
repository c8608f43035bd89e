# Runs the varnel-eigs examples of README.md and compares their output with
# the README's.  An example is a fenced block without a language whose first
# line is "$ COMMAND"; the lines after it are the output shown (standard
# output and standard error together).  The program name at the start of
# COMMAND (varnel-eigs or build/tools/varnel-eigs) is replaced by TOOL; the
# command runs in SOURCE_DIR.  Timings ("0.0055 s") are not compared.
#
#   cmake -DSOURCE_DIR=<repo> -DTOOL=<varnel-eigs> -P readme_commands_test.cmake

foreach(var IN ITEMS SOURCE_DIR TOOL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "readme_commands_test.cmake: -D${var}=... is required")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
readme_blocks("${SOURCE_DIR}/README.md" blocks)

# The text with every timing in seconds replaced by a placeholder.
function(without_timings text out)
    string(REGEX REPLACE "[0-9][0-9.e+-]* s\n" "<seconds> s\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(examples 0)
foreach(i RANGE ${blocks_count})
    if(i EQUAL blocks_count OR NOT blocks_language_${i} STREQUAL "")
        continue()
    endif()
    set(text "${blocks_text_${i}}")
    if(NOT text MATCHES "^\\$ ([^\n]*)\n")
        continue()
    endif()
    set(command "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_0}" skip)
    string(SUBSTRING "${text}" ${skip} -1 expected)
    if(NOT command MATCHES "^(build/tools/)?varnel-eigs( |$)")
        continue()
    endif()
    string(REGEX REPLACE "^(build/tools/)?varnel-eigs" "'${TOOL}'" command "${command}")
    execute_process(COMMAND sh -c "${command} 2>&1"
        WORKING_DIRECTORY "${SOURCE_DIR}"
        OUTPUT_VARIABLE actual)
    without_timings("${expected}" expected)
    without_timings("${actual}" actual)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "README.md line ${blocks_line_${i}}: '${command}' writes\n${actual}\n"
                            "but the README shows\n${expected}")
    endif()
    math(EXPR examples "${examples} + 1")
    message(STATUS "README.md line ${blocks_line_${i}}: ok")
endforeach()
if(examples EQUAL 0)
    message(FATAL_ERROR "README.md shows no varnel-eigs example")
endif()
