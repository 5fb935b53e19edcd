# Installs the build into a fresh prefix and runs the installed Python
# package from there, as Debian's python3 would find it.
#   cmake -DBUILD_DIR=... -DWORK=... -DPYTHON_DIR=... -DSCRIPT=... [-DPRELOAD=...] -P installed_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../install_fresh.cmake)
set(env PYTHONPATH=${PREFIX}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1 --unset=BMPFILTER_KIT_LIBRARY)
if(PRELOAD)
  list(APPEND env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} /usr/bin/python3 ${SCRIPT} ${PREFIX}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the installed package failed: ${rc}")
endif()
