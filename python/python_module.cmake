# The Python module's switch and interpreter (included by the top-level CMakeLists.txt).
#
# The module is built for one interpreter, named explicitly: on some machines the first
# python3 on PATH is another interpreter than the one Debian's python3-* packages serve,
# and it has no numpy. The default is /usr/bin/python3; another interpreter is chosen with
# -DPython_EXECUTABLE=/path/to/python3 (it needs its own numpy, pybind11 and, for the tests,
# pytest). KALVENT_PYTHON is on by default when pybind11, the interpreter's headers and its
# numpy are found. Builds under the sanitizers leave it off by default: an instrumented
# module cannot be loaded by an interpreter that is not.

if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
      "The Python interpreter the module kalvent is built for")
endif()

# kalvent_python_numpy_found(<var>): whether the chosen interpreter imports numpy.
function(kalvent_python_numpy_found var)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import numpy"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0)
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# Any sanitizer option (KALVENT_SANITIZE...) or -fsanitize flag leaves the module off.
set(_kalvent_sanitized OFF)
get_cmake_property(_kalvent_cache CACHE_VARIABLES)
foreach(_v ${_kalvent_cache})
  if(_v MATCHES "^KALVENT_SANITIZE" AND ${_v})
    set(_kalvent_sanitized ON)
  endif()
endforeach()
if(KALVENT_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(_kalvent_sanitized ON)
endif()

set(_kalvent_python_default OFF)
if(NOT DEFINED KALVENT_PYTHON AND NOT _kalvent_sanitized AND NOT KALVENT_FUZZ)
  find_package(Python 3.8 QUIET COMPONENTS Interpreter Development)
  if(Python_FOUND)
    find_package(pybind11 CONFIG QUIET)
    kalvent_python_numpy_found(_kalvent_numpy)
    if(pybind11_FOUND AND _kalvent_numpy)
      set(_kalvent_python_default ON)
    endif()
  endif()
endif()
option(KALVENT_PYTHON "Build the Python module kalvent (pybind11, numpy)"
       ${_kalvent_python_default})

if(KALVENT_PYTHON)
  find_package(Python 3.8 REQUIRED COMPONENTS Interpreter Development)
  find_package(pybind11 CONFIG REQUIRED)
  kalvent_python_numpy_found(_kalvent_numpy)
  if(NOT _kalvent_numpy)
    message(FATAL_ERROR "KALVENT_PYTHON: ${Python_EXECUTABLE} cannot import numpy "
            "(Debian: python3-numpy; another interpreter: -DPython_EXECUTABLE=...)")
  endif()
  message(STATUS "Python module kalvent for ${Python_EXECUTABLE} (Python ${Python_VERSION})")
endif()
