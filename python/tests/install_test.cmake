# Installs the python component of BUILD_DIR into the scratch prefix PREFIX
# and checks that the installed package imports and solves from there.
# An absolute install directory would ignore the prefix: nothing is installed.
if(IS_ABSOLUTE "${SITE}")
    message("SKIPPED: VARNEL_PYTHON_INSTALL_DIR ${SITE} is absolute, not under a prefix")
    return()
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component python
                        --prefix ${PREFIX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --component python failed")
endif()
set(check "import varnel, numpy; \
assert varnel.__file__.startswith('${PREFIX}'), varnel.__file__; \
w = varnel.eigsh(numpy.diag([3.0, 1.0, 2.0]), k=2, return_eigenvectors=False); \
assert numpy.allclose(w, [1.0, 2.0], rtol=0, atol=1e-13), w")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${SITE}
                        ${PYTHON} -c "${check}"
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE status)
file(REMOVE_RECURSE ${PREFIX})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed package varnel does not work")
endif()
