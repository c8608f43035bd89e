# Checks that an installed varnel can be used from another CMake project:
# installs the build tree BUILD_DIR into WORK_DIR/prefix, then configures,
# builds and runs the project in CONSUMER_SOURCE_DIR against that prefix.
#
#   cmake -DBUILD_DIR=<dir> -DCONSUMER_SOURCE_DIR=<dir> -DWORK_DIR=<dir>
#         [-DGENERATOR=<name>] [-DCXX_COMPILER=<path>] [-DBUILD_TYPE=<config>]
#         [-DEXPECT_TOOL=1]
#         -P consumer_test.cmake

foreach(var IN ITEMS BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "consumer_test.cmake: -D${var}=... is required")
    endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

# Runs one step and stops the test with its output when it fails.
function(run_step what)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${what} failed (status '${status}'):\n${output}")
    endif()
    message(STATUS "${what}: ok")
    set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(config_args)
if(BUILD_TYPE)
    set(config_args --config "${BUILD_TYPE}")
endif()
run_step("install into ${prefix}"
    "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})
# varnel-eigs is installed when it was built (EXPECT_TOOL), never otherwise;
# varnel.pc always.
if(EXPECT_TOOL AND NOT EXISTS "${prefix}/bin/varnel-eigs")
    message(FATAL_ERROR "varnel-eigs was built but not installed into ${prefix}/bin")
endif()
if(NOT EXISTS "${prefix}/share/pkgconfig/varnel.pc")
    message(FATAL_ERROR "varnel.pc was not installed into ${prefix}/share/pkgconfig")
endif()

set(configure_args
    -S "${CONSUMER_SOURCE_DIR}" -B "${consumer_build}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    # Only the prefix may provide varnel, not a package registry.
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(GENERATOR)
    list(APPEND configure_args -G "${GENERATOR}")
endif()
if(CXX_COMPILER)
    list(APPEND configure_args "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(BUILD_TYPE)
    list(APPEND configure_args "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
run_step("configure the consumer" "${CMAKE_COMMAND}" ${configure_args})

file(STRINGS "${consumer_build}/CMakeCache.txt" varnel_dir_line REGEX "^varnel_DIR:")
string(REGEX REPLACE "^[^=]*=" "" varnel_dir "${varnel_dir_line}")
file(REAL_PATH "${prefix}" real_prefix)
file(REAL_PATH "${varnel_dir}" real_varnel_dir)
string(FIND "${real_varnel_dir}/" "${real_prefix}/" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "the consumer found varnel in '${varnel_dir}', not under ${prefix}")
endif()

run_step("build the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}" ${config_args})

find_program(app NAMES app PATHS "${consumer_build}" "${consumer_build}/${BUILD_TYPE}"
    NO_DEFAULT_PATH)
if(NOT app)
    message(FATAL_ERROR "the consumer's program was not found in ${consumer_build}")
endif()
run_step("run the consumer" "${app}")
message("${step_output}")
