# Unpacks the Debian package into a scratch root with dpkg -x and checks the
# tree it holds as an installed one (installed_tree.cmake), with its man page.
#   cmake -DPACKAGE=....deb -DWORK=... -DSOURCE=tests/consumer -DSAMPLE=...
#         -DC_COMPILER=... -P package_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/root)
execute_process(COMMAND dpkg-deb --field ${PACKAGE} Package Depends Recommends
  OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg-deb cannot read ${PACKAGE}")
endif()
message(STATUS "package fields:\n${fields}")
# The Python package it installs names what it runs on.
if(NOT fields MATCHES "Depends:[^\n]*python3" OR NOT fields MATCHES "Recommends:[^\n]*python3-numpy"
   OR NOT fields MATCHES "Recommends:[^\n]*python3-pil")
  message(FATAL_ERROR "the package does not name its Python dependencies:\n${fields}")
endif()
execute_process(COMMAND dpkg -x ${PACKAGE} ${WORK}/root RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg -x ${PACKAGE} failed: ${rc}")
endif()
set(PREFIX ${WORK}/root/usr)
file(GLOB module RELATIVE ${PREFIX} ${PREFIX}/lib/libbmpfilter.so.0 ${PREFIX}/lib/*/libbmpfilter.so.0)
if(NOT module)
  message(FATAL_ERROR "the package holds no libbmpfilter.so.0 under /usr/lib")
endif()
get_filename_component(LIBDIR ${module} DIRECTORY)
if(NOT EXISTS ${PREFIX}/share/man/man1/bmptool.1.gz)
  message(FATAL_ERROR "the package holds no man page of bmptool")
endif()
execute_process(COMMAND man -l ${PREFIX}/share/man/man1/bmptool.1.gz
  OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(rc OR NOT page MATCHES "bmptool - describe, convert and edit")
  message(FATAL_ERROR "the man page does not read as one (${rc}):\n${warnings}")
endif()
foreach(page README host-contract formats refused result-codes)
  if(NOT EXISTS ${PREFIX}/share/doc/bmpfilter/${page}.md)
    message(FATAL_ERROR "the package holds no ${page}.md")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)
# The Python package it holds, run from the unpacked tree by Debian's python3.
file(GLOB python_dir ${PREFIX}/lib/python3*/dist-packages)
if(NOT python_dir OR NOT EXISTS ${python_dir}/bmpfilter/py.typed)
  message(FATAL_ERROR "the package holds no Python package bmpfilter (with py.typed)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${python_dir} PYTHONDONTWRITEBYTECODE=1
  --unset=BMPFILTER_KIT_LIBRARY /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/python/installed_test.py
  ${WORK}/root RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the package's Python package failed: ${rc}")
endif()
