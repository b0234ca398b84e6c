# Installs the project into a scratch prefix and imports the package kalvent from there
# (not from the build tree), running one fit. Variables: BUILD (the project's build
# directory), WORK (a scratch directory), PYTHON (the interpreter), SITE (the package
# directory relative to the prefix).
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(_script [=[
import sys, numpy, kalvent
assert kalvent.__file__.startswith(sys.argv[1]), kalvent.__file__
x = numpy.arange(1.0, 6.0)
r = kalvent.fit(lambda b, x: b[0] * x, x, 2.0 * x, beta0=[1.0])
assert r.ok and abs(r.beta[0] - 2.0) < 1e-9, r
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK}/prefix/${SITE}
                        PYTHONDONTWRITEBYTECODE=1
                        ${PYTHON} -c "${_script}" ${WORK}/prefix/${SITE}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the installed package kalvent does not import or fit")
endif()
