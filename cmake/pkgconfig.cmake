# kalvent.pc for pkg-config, installed with the CMake package (component "library").
#
# The file is relocatable: its paths start from its own directory (${pcfiledir}), so an
# installation moved or made with `cmake --install --prefix` stays valid. The BLAS the
# library was linked with is written out as -L/-l flags: on Libs for a static libkalvent
# (the consumer's link line needs it), on Libs.private for a shared one (which carries it).

# -L<dir> -l<name> for each library file of `libs`; flags and bare names pass unchanged, and
# the compiler's own library directories get no -L.
function(kalvent_pc_link_flags out libs)
  set(_flags)
  foreach(_lib IN LISTS libs)
    if(_lib STREQUAL "")
      continue()
    elseif(_lib MATCHES "^(.*)/lib([^/]+)\\.(so|a|dylib)(\\.[0-9.]+)?$")
      set(_dir "${CMAKE_MATCH_1}")
      set(_name "${CMAKE_MATCH_2}")
      if(NOT _dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        list(APPEND _flags "-L${_dir}")
      endif()
      list(APPEND _flags "-l${_name}")
    elseif(_lib MATCHES "^-")
      list(APPEND _flags "${_lib}")
    else()
      list(APPEND _flags "-l${_lib}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _flags)
  list(JOIN _flags " " _flags)
  set(${out} "${_flags}" PARENT_SCOPE)
endfunction()

kalvent_pc_link_flags(_kalvent_pc_blas "${BLAS_LINKER_FLAGS};${BLAS_LIBRARIES}")
# Each list starts with its separating blank when it is not empty.
if(_kalvent_pc_blas)
  set(_kalvent_pc_blas " ${_kalvent_pc_blas}")
endif()
if(BUILD_SHARED_LIBS)
  set(KALVENT_PC_LIBS "")
  set(KALVENT_PC_LIBS_PRIVATE "${_kalvent_pc_blas}")
else()
  set(KALVENT_PC_LIBS "${_kalvent_pc_blas}")
  set(KALVENT_PC_LIBS_PRIVATE "")
endif()

# The prefix relative to <libdir>/pkgconfig, when the directories are relative to it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KALVENT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KALVENT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(KALVENT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _kalvent_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _kalvent_pc_up "${_kalvent_pc_up}")
  set(KALVENT_PC_PREFIX "\${pcfiledir}/${_kalvent_pc_up}")
  set(KALVENT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KALVENT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/kalvent.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kalvent.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kalvent.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
