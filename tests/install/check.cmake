# Installs the library twice, as a static and as a shared library, and checks that a project
# outside the tree uses each installation, through find_package(kalvent) and through
# pkg-config. One kind is the project's own build (BUILD, installed whole); the other is a
# build of the library alone made here, in WORK/other-build (kept between runs, so that
# only its first run compiles everything).
#
# Variables: BUILD (the project's build directory), SHARED (true when BUILD makes a shared
# library), ROOT (the project's sources), SRC (this directory), WORK (a scratch directory),
# CXX (the C++ compiler).

# check_run(<what> <command>...): runs the command, fails with its output if it fails.
function(check_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# pkg_config(<out> <pc directory> <args>...): the output of pkg-config, as a list.
function(pkg_config out dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${dir} pkg-config ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "pkg-config ${ARGN} failed:\n${text}")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# expect_in(<list> <regex> <what>): some element of the list matches the regex.
function(expect_in list regex what)
  foreach(item IN LISTS list)
    if(item MATCHES "${regex}")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${what}: nothing matches '${regex}' in '${list}'")
endfunction()

# links_shared_kalvent(<out> <executable>): whether it loads a shared libkalvent.
function(links_shared_kalvent out exe)
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${exe} RESOLVED_DEPENDENCIES_VAR found
       UNRESOLVED_DEPENDENCIES_VAR missing)
  if(missing)
    message(FATAL_ERROR "${exe}: libraries not found: ${missing}")
  endif()
  set(${out} FALSE PARENT_SCOPE)
  foreach(lib IN LISTS found)
    if(lib MATCHES "/libkalvent\\.so")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# check_installation(<kind> <prefix>): kind is static or shared.
function(check_installation kind prefix)
  set(work ${WORK}/${kind})
  # The library of the right kind, and only that one.
  file(GLOB_RECURSE libs RELATIVE ${prefix} ${prefix}/libkalvent.*)
  if(kind STREQUAL "shared")
    expect_in("${libs}" "/libkalvent\\.so\\.0$" "${kind} installation (its soname)")
    set(other_kind "\\.a$")
  else()
    expect_in("${libs}" "/libkalvent\\.a$" "${kind} installation")
    set(other_kind "\\.so")
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "${other_kind}")
      message(FATAL_ERROR "${kind} installation holds ${lib}")
    endif()
  endforeach()

  # find_package(kalvent), which brings the BLAS and Eigen along.
  check_run("${kind}: consumer configure" ${CMAKE_COMMAND} -S ${SRC}/consumer -B ${work}/build
            -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
  check_run("${kind}: consumer build" ${CMAKE_COMMAND} --build ${work}/build)
  check_run("${kind}: consumer run" ${work}/build/app)

  # pkg-config: the compile and link flags alone build and run the same program.
  file(GLOB_RECURSE pc ${prefix}/kalvent.pc)
  if(NOT pc)
    message(FATAL_ERROR "${kind} installation has no kalvent.pc")
  endif()
  get_filename_component(pcdir ${pc} DIRECTORY)
  pkg_config(flags ${pcdir} --cflags --libs kalvent)
  pkg_config(static_libs ${pcdir} --libs --static kalvent)
  pkg_config(libdir ${pcdir} --variable=libdir kalvent)
  # The relocatable file names the prefix from its own place: compare resolved paths.
  file(REAL_PATH ${prefix}/include include)
  set(found_include FALSE)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-I(.*)$")
      file(REAL_PATH "${CMAKE_MATCH_1}" dir)
      if(dir STREQUAL include)
        set(found_include TRUE)
      endif()
    endif()
  endforeach()
  if(NOT found_include)
    message(FATAL_ERROR "${kind}: pkg-config --cflags gives no -I for ${include}: ${flags}")
  endif()
  expect_in("${flags}" "^-I.*eigen3$" "${kind}: pkg-config --cflags (Eigen)")
  expect_in("${flags}" "^-lkalvent$" "${kind}: pkg-config --libs")
  expect_in("${static_libs}" "blas" "${kind}: pkg-config --libs --static (the BLAS)")
  if(kind STREQUAL "static")
    expect_in("${flags}" "blas" "${kind}: pkg-config --libs (the BLAS)")
  endif()
  check_run("${kind}: build with pkg-config flags" ${CXX} -std=c++20 ${SRC}/consumer/app.cpp
            ${flags} -Wl,-rpath,${libdir} -o ${work}/app-pkgconfig)
  check_run("${kind}: run the pkg-config build" ${work}/app-pkgconfig)

  foreach(exe ${work}/build/app ${work}/app-pkgconfig)
    links_shared_kalvent(shared ${exe})
    if(kind STREQUAL "shared" AND NOT shared)
      message(FATAL_ERROR "${exe} does not load the shared libkalvent")
    elseif(kind STREQUAL "static" AND shared)
      message(FATAL_ERROR "${exe} loads a shared libkalvent")
    endif()
  endforeach()
endfunction()

if(SHARED)
  set(this_kind shared)
  set(other_kind static)
  set(other_shared OFF)
else()
  set(this_kind static)
  set(other_kind shared)
  set(other_shared ON)
endif()
file(REMOVE_RECURSE ${WORK}/static ${WORK}/shared)

check_run("install of ${BUILD}" ${CMAKE_COMMAND} --install ${BUILD}
          --prefix ${WORK}/${this_kind}/prefix)

check_run("configure the ${other_kind} library" ${CMAKE_COMMAND} -S ${ROOT}
          -B ${WORK}/other-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_SHARED_LIBS=${other_shared} -DKALVENT_TESTS=OFF
          -DKALVENT_BENCH=OFF -DKALVENT_FUZZ=OFF -DKALVENT_PYTHON=OFF)
check_run("build the ${other_kind} library" ${CMAKE_COMMAND} --build ${WORK}/other-build
          --target kalvent)
check_run("install of the ${other_kind} library" ${CMAKE_COMMAND} --install
          ${WORK}/other-build --component library --prefix ${WORK}/${other_kind}/prefix)

check_installation(static ${WORK}/static/prefix)
check_installation(shared ${WORK}/shared/prefix)
