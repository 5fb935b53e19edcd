# Installs the build into a fresh prefix and checks the installed tree.
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DLIBDIR=... -DSAMPLE=...
#         -DC_COMPILER=... [-DFLAGS=...] -P install_consumer.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(PREFIX ${WORK}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)
