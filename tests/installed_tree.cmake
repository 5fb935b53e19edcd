# Checks an installed tree as a host author meets it: the libraries by their
# versioned names, the module finding its imaging core by itself, a C host
# built with pkg-config, a C++ host built with find_package(bmpfilter), and
# the installed bmptool describing the shipped sample. Included by
# install_consumer.cmake and package_check.cmake, which set:
#   PREFIX   the installed prefix     LIBDIR   its lib folder, relative
#   WORK     a scratch folder         SOURCE   tests/consumer
#   SAMPLE   a bitmap to describe     C_COMPILER, FLAGS  for the hosts
function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(lib ${PREFIX}/${LIBDIR})
# The kit has a major version of its own: its records changed layout once.
foreach(name_and_major bmpfilter:0 imgcore:0 bmpkit:1)
  string(REPLACE ":" ";" parts ${name_and_major})
  list(GET parts 0 name)
  list(GET parts 1 major)
  if(NOT EXISTS ${lib}/lib${name}.so.${major})
    message(FATAL_ERROR "not installed: ${lib}/lib${name}.so.${major}")
  endif()
  run_or_fail("readelf of lib${name}" readelf -d ${lib}/lib${name}.so.${major})
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[lib${name}\\.so\\.${major}\\]")
    message(FATAL_ERROR "lib${name}.so.${major} does not name itself lib${name}.so.${major}:\n${run_output}")
  endif()
endforeach()
run_or_fail("readelf of libbmpfilter" readelf -d ${lib}/libbmpfilter.so.0)
if(NOT run_output MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
  message(FATAL_ERROR "libbmpfilter.so.0 has no RUNPATH $ORIGIN:\n${run_output}")
endif()
# Loaded from the tree with no search path given, the module finds the
# imaging core beside itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${lib}/libbmpfilter.so.0
  OUTPUT_VARIABLE ldd_output RESULT_VARIABLE rc)
file(REAL_PATH ${lib} real_lib)
if(rc OR NOT ldd_output MATCHES "libimgcore\\.so\\.0 => (${lib}|${real_lib})/libimgcore\\.so\\.0")
  message(FATAL_ERROR "the installed module does not find its imaging core:\n${ldd_output}")
endif()

# A C host built with pkg-config alone.
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${lib}/pkgconfig)
run_or_fail("pkg-config" pkg-config --cflags --libs bmpfilter)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
run_or_fail("building the pkg-config host" ${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror
  ${extra_flags} ${SOURCE}/host.c -o ${WORK}/pkgconfig/host ${pc_flags} -Wl,-rpath,${lib})
run_or_fail("the pkg-config host" ${WORK}/pkgconfig/host ${SAMPLE})
message(STATUS "pkg-config host: ${run_output}")

# A C++ host built with find_package(bmpfilter).
run_or_fail("configuring the find_package host" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake
  -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run_or_fail("building the find_package host" ${CMAKE_COMMAND} --build ${WORK}/cmake)
run_or_fail("the find_package host" ${WORK}/cmake/consumer)

# The installed bmptool, which loads the installed module.
if(NOT EXISTS ${PREFIX}/bin/bmptool)
  message(FATAL_ERROR "not installed: ${PREFIX}/bin/bmptool")
endif()
run_or_fail("the installed bmptool" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=BMPFILTER_MODULE
  ${PREFIX}/bin/bmptool info ${SAMPLE})
message(STATUS "installed bmptool: ${run_output}")
