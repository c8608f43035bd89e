# Follows README.md literally, as a newcomer would: copies the source tree
# (without build trees) into WORK_DIR/src, runs the README's install commands
# there with HOME=WORK_DIR/home, checks what they installed, then builds the
# README's first C++ program against the installed copy three ways, each with
# the README's own commands: CMake find_package, pkg-config, and a plain
# compiler command line.  Each program must run and exit with status 0.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -P readme_install_test.cmake
#
# README blocks used (fenced code blocks, found by their contents):
#   ```sh    holding "cmake --install"           the install commands
#   ```cmake holding "find_package(varnel"      the consumer's CMakeLists.txt
#   ```sh    holding "-DCMAKE_PREFIX_PATH"      configure and build with CMake
#   ```sh    holding "pkg-config"                compiler command lines
#   the first ```cpp block                       the consumer's myprogram.cpp

cmake_minimum_required(VERSION 3.20) # for IN_LIST

foreach(var IN ITEMS SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "readme_install_test.cmake: -D${var}=... is required")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
readme_blocks("${SOURCE_DIR}/README.md" blocks)

# The first block of the given language whose text holds marker.
function(find_block language marker out)
    foreach(i RANGE ${blocks_count})
        if(i EQUAL blocks_count)
            break()
        endif()
        if(blocks_language_${i} STREQUAL language)
            string(FIND "${blocks_text_${i}}" "${marker}" at)
            if(NOT at EQUAL -1 OR marker STREQUAL "")
                set(${out} "${blocks_text_${i}}" PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    message(FATAL_ERROR "README.md has no ```${language} block holding '${marker}'")
endfunction()

find_block(sh "cmake --install" install_commands)
find_block(cmake "find_package(varnel" consumer_cmake)
find_block(sh "-DCMAKE_PREFIX_PATH" cmake_commands)
find_block(sh "pkg-config" compiler_commands)
find_block(cpp "" program)

set(src "${WORK_DIR}/src")
set(home "${WORK_DIR}/home")
set(consumer "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${src}" "${home}" "${consumer}")

# A fresh clone: the tracked top-level entries, no build trees.
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(NOT name MATCHES "^(build.*|out)$")
        file(COPY "${entry}" DESTINATION "${src}")
    endif()
endforeach()

# Runs the lines of a README block one by one in dir with HOME=home; with
# RUN_AFTER, also runs that program after every line and removes it.
function(run_block what dir text)
    cmake_parse_arguments(arg "" "RUN_AFTER" "" ${ARGN})
    string(REPLACE "\\\n" " " text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${home}" sh -e -c "${line}"
            WORKING_DIRECTORY "${dir}"
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT status STREQUAL "0")
            message(FATAL_ERROR "${what}: '${line}' failed (status '${status}'):\n${output}")
        endif()
        message(STATUS "${what}: ${line}: ok")
        if(arg_RUN_AFTER)
            execute_process(COMMAND "${dir}/${arg_RUN_AFTER}" WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT status STREQUAL "0")
                message(FATAL_ERROR "${what}: the program built by '${line}' failed "
                                    "(status '${status}'):\n${output}")
            endif()
            message(STATUS "${what}: ${arg_RUN_AFTER} ran:\n${output}")
            file(REMOVE "${dir}/${arg_RUN_AFTER}")
        endif()
    endforeach()
endfunction()

run_block("install" "${src}" "${install_commands}")

# What the README says is installed, and nothing of what was not built.
file(GLOB_RECURSE installed RELATIVE "${home}" "${home}/*")
foreach(expected IN ITEMS
        .local/include/varnel/lanczos.hpp
        .local/include/varnel/eigsh.hpp
        .local/share/pkgconfig/varnel.pc)
    if(NOT expected IN_LIST installed)
        message(FATAL_ERROR "the install did not write ${expected}; it wrote:\n${installed}")
    endif()
endforeach()
list(FILTER installed INCLUDE REGEX "/cmake/varnel/varnelConfig\\.cmake$")
if(NOT installed)
    message(FATAL_ERROR "the install wrote no varnelConfig.cmake")
endif()
if(EXISTS "${home}/.local/bin/varnel-eigs")
    message(FATAL_ERROR "varnel-eigs was installed though it was never built")
endif()

file(WRITE "${consumer}/CMakeLists.txt" "${consumer_cmake}")
file(WRITE "${consumer}/myprogram.cpp" "${program}")
run_block("CMake consumer" "${consumer}" "${cmake_commands}")
execute_process(COMMAND "${consumer}/build/myprogram"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the CMake consumer failed (status '${status}'):\n${output}")
endif()
message(STATUS "CMake consumer ran:\n${output}")
run_block("compiler command line" "${consumer}" "${compiler_commands}" RUN_AFTER myprogram)
