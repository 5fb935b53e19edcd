# The package as Python users install it: the wheel built from python/ with
# the three libraries beside the package, installed with pip (offline) into
# fresh venvs of Debian's /usr/bin/python3, and its checks run there:
#   - a venv that sees Debian's NumPy and Pillow: every Python check;
#   - a venv with Pillow but no NumPy: the plugin opens files.
#   cmake -DSOURCE=python/ -DTESTS=tests/python -DWORK=... -DKIT=... -DMODULE=... -DCORE=...
#         [-DPRELOAD=...] -P wheel_test.cmake
set(python /usr/bin/python3)
file(REMOVE_RECURSE ${WORK})
set(stage ${WORK}/stage)
file(COPY ${SOURCE}/bmpfilter ${SOURCE}/pyproject.toml ${SOURCE}/setup.py ${SOURCE}/README.md
  DESTINATION ${stage} PATTERN "__pycache__" EXCLUDE)
# The libraries under the names they are loaded by (their sonames).
foreach(library ${KIT} ${MODULE} ${CORE})
  execute_process(COMMAND objdump -p ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(rc OR NOT dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no soname in ${library}")
  endif()
  file(COPY_FILE ${library} ${stage}/bmpfilter/${CMAKE_MATCH_1})
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: done")
endfunction()

run("the wheel" ${python} -m build --wheel --no-isolation --outdir ${WORK}/dist ${stage})
file(GLOB wheel ${WORK}/dist/bmpfilter-*.whl)
if(NOT wheel)
  message(FATAL_ERROR "no wheel in ${WORK}/dist")
endif()
message(STATUS "built ${wheel}")

# A sanitized build's libraries need their runtime loaded first.
set(env PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=${TESTS} --unset=BMPFILTER_KIT_LIBRARY
  --unset=PYTHONHOME)
if(PRELOAD)
  list(APPEND env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()

run("a venv with Debian's NumPy and Pillow" ${python} -m venv --system-site-packages ${WORK}/venv)
run("pip install into it" ${CMAKE_COMMAND} -E env PIP_NO_INPUT=1 PIP_DISABLE_PIP_VERSION_CHECK=1
  ${WORK}/venv/bin/python -m pip install --no-index ${wheel})
# The package is the venv's, finding its libraries beside itself.
run("installed_test in the venv" ${CMAKE_COMMAND} -E env ${env}
  ${WORK}/venv/bin/python ${TESTS}/installed_test.py ${WORK}/venv)
foreach(check package_test pillow_test pillow_dropin_test)
  run("${check} in the venv" ${CMAKE_COMMAND} -E env ${env}
    ${WORK}/venv/bin/python ${TESTS}/${check}.py)
endforeach()

# Pillow alone: its folder on the path through a .pth file, NumPy out of reach.
run("a venv without NumPy" ${python} -m venv ${WORK}/bare)
execute_process(COMMAND ${python} -c "import os, PIL; print(os.path.dirname(PIL.__file__))"
  OUTPUT_VARIABLE pil OUTPUT_STRIP_TRAILING_WHITESPACE)
file(MAKE_DIRECTORY ${WORK}/pillow-only)
file(CREATE_LINK ${pil} ${WORK}/pillow-only/PIL SYMBOLIC)
file(GLOB site ${WORK}/bare/lib/python3*/site-packages)
file(WRITE ${site}/pillow-only.pth "${WORK}/pillow-only\n")
run("pip install into it" ${CMAKE_COMMAND} -E env PIP_NO_INPUT=1 PIP_DISABLE_PIP_VERSION_CHECK=1
  ${WORK}/bare/bin/python -m pip install --no-index ${wheel})
run("the plugin without NumPy" ${CMAKE_COMMAND} -E env ${env}
  ${WORK}/bare/bin/python ${TESTS}/without_numpy_check.py)
