# The package as a Python user installs it, offline, with Debian's tool chain:
#   1. python3 -m build --wheel --no-isolation: one wheel, from the source tree;
#   2. that wheel installed into a fresh virtual environment (--system-site-packages);
#   3. pip install --no-build-isolation --no-index <source> into a second one;
# and in each environment installed_package_check.py run from outside the source tree.
# Both builds share one CMake build directory, so the second compiles nothing; it is kept
# between runs of the test (everything else in WORK is made anew).
#
# Variables: SOURCE (the project's source directory), WORK (a scratch directory), PYTHON
# (the interpreter the environments are made from), VERSION (the project's version).

set(_cmake_build ${WORK}/cmake-build)
file(GLOB _old LIST_DIRECTORIES true ${WORK}/*)
list(REMOVE_ITEM _old ${_cmake_build})
if(_old)
  file(REMOVE_RECURSE ${_old})
endif()
file(MAKE_DIRECTORY ${WORK})

# run(<what> COMMAND ...): runs the command in WORK, with the build's directories outside
# the source tree; stops the test with <what> and the command's output when it fails.
function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 _run "" "" "COMMAND")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH
                          KALVENT_CMAKE_BUILD_DIR=${_cmake_build}
                          KALVENT_BUILD_BASE=${WORK}/setuptools
                          PYTHONDONTWRITEBYTECODE=1
                          ${_run_COMMAND}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: done")
endfunction()

execute_process(COMMAND ${PYTHON} -c "import importlib.util as u; print(' '.join(m for m in \
                  ('build', 'ensurepip', 'pip', 'setuptools', 'venv', 'wheel') if not u.find_spec(m)))"
                OUTPUT_VARIABLE _missing OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_missing)
  message(FATAL_ERROR "Python build tools missing: ${_missing} (Debian: python3-build "
          "python3-pip python3-setuptools python3-venv python3-wheel)")
endif()

run("python3 -m build --wheel"
    COMMAND ${PYTHON} -m build --wheel --no-isolation --outdir ${WORK}/dist ${SOURCE})
file(GLOB _wheels ${WORK}/dist/kalvent-${VERSION}-*.whl)
list(LENGTH _wheels _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "expected one wheel kalvent-${VERSION}-*.whl in ${WORK}/dist, found: ${_wheels}")
endif()

foreach(_env wheel pip)
  run("python3 -m venv ${_env}" COMMAND ${PYTHON} -m venv --system-site-packages ${WORK}/venv-${_env})
endforeach()
run("pip install the wheel"
    COMMAND ${WORK}/venv-wheel/bin/python -m pip install --no-index ${_wheels})
run("pip install the source tree"
    COMMAND ${WORK}/venv-pip/bin/python -m pip install --no-build-isolation --no-index ${SOURCE})

foreach(_env wheel pip)
  run("the package installed from ${_env}"
      COMMAND ${WORK}/venv-${_env}/bin/python -I ${SOURCE}/tests/python/installed_package_check.py
              ${SOURCE} ${VERSION})
endforeach()
