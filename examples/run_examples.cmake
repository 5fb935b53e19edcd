# Installs the build into a fresh prefix, builds the examples against it and
# runs them on the committed pictures: an icon made from PNGs, described,
# converted back to PNG through the kit and through the raw entry points
# (the same pixels both ways), and edited page by page.
# One example is also built with pkg-config alone, as the comments in the
# examples show.
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DC_COMPILER=... -DLIBDIR=lib [-DFLAGS=...] -P run_examples.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../tests/install_fresh.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
  -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_C_FLAGS=${FLAGS} -Werror" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "configuring the examples failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the examples failed: ${rc}")
endif()

set(lib ${PREFIX}/${LIBDIR})
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${lib}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs bmpkit OUTPUT_VARIABLE pc_flags
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config does not know bmpkit: ${rc}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flag_list UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${flag_list}
  ${SOURCE}/kit_describe.c ${pc_flags} -Wl,-rpath,${lib} -o ${WORK}/build/kit_describe_pc
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building kit_describe with pkg-config failed: ${rc}")
endif()

set(bin ${WORK}/build)
set(icon ${WORK}/made.ico)
# run(EXPECT status OUT variable COMMAND example args...)
function(run)
  cmake_parse_arguments(RUN "" "EXPECT;OUT" "COMMAND" ${ARGN})
  list(POP_FRONT RUN_COMMAND example)
  execute_process(COMMAND ${bin}/${example} ${RUN_COMMAND} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${example} ${RUN_COMMAND}: ${rc}\n${out}${err}")
  if(NOT rc EQUAL RUN_EXPECT)
    message(FATAL_ERROR "${example} exited ${rc}, not ${RUN_EXPECT}")
  endif()
  if(RUN_OUT)
    set(${RUN_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_match text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected '${pattern}' in:\n${text}")
  endif()
endfunction()

function(expect_same_file a b)
  file(SHA256 ${a} ha)
  file(SHA256 ${b} hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

run(EXPECT 0 COMMAND kit_icon ${icon} ${SOURCE}/disc16.png ${SOURCE}/quarters256.png)
run(EXPECT 0 OUT described COMMAND kit_describe_pc ${icon})
expect_match("${described}" "page 1/2: ICO-PNG 16 x 16, 8 bits, bottom-up")
expect_match("${described}" "page 2/2: ICO-PNG 256 x 256, 32 bits, PNG")
run(EXPECT 0 OUT described COMMAND raw_describe ${icon})
expect_match("${described}" "page 2/2: format 321, 256 x 256, 32 bits, compression \"PNG\"")

foreach(page 1 2)
  run(EXPECT 0 COMMAND kit_to_png ${icon} ${page} ${WORK}/kit${page}.png)
  run(EXPECT 0 COMMAND raw_to_png ${icon} ${page} ${WORK}/raw${page}.png)
  expect_same_file(${WORK}/kit${page}.png ${WORK}/raw${page}.png)
endforeach()
# The PNG page comes back as it went in.
run(EXPECT 0 COMMAND kit_icon ${WORK}/again.ico ${WORK}/kit2.png)
run(EXPECT 0 COMMAND kit_to_png ${WORK}/again.ico 1 ${WORK}/again.png)
expect_same_file(${WORK}/kit2.png ${WORK}/again.png)

# The same icon through fltSave directly: the PNG page is the kit's, and the
# classic 32-bit page holds the picture's own pixels and alpha.
run(EXPECT 0 COMMAND raw_icon ${WORK}/raw.ico ${SOURCE}/disc16.png ${SOURCE}/quarters256.png)
run(EXPECT 0 OUT described COMMAND raw_describe ${WORK}/raw.ico)
expect_match("${described}" "page 1/2: format 321, 16 x 16, 32 bits, compression \"\",")
expect_match("${described}" "page 2/2: format 321, 256 x 256, 32 bits, compression \"PNG\"")
run(EXPECT 0 COMMAND kit_to_png ${WORK}/raw.ico 2 ${WORK}/raw_icon2.png)
expect_same_file(${WORK}/kit2.png ${WORK}/raw_icon2.png)
run(EXPECT 0 COMMAND kit_to_png ${SOURCE}/disc16.png 1 ${WORK}/disc16.png)
run(EXPECT 0 COMMAND kit_to_png ${WORK}/raw.ico 1 ${WORK}/raw_icon1.png)
expect_same_file(${WORK}/disc16.png ${WORK}/raw_icon1.png)
run(EXPECT 1 COMMAND raw_icon ${WORK}/raw.ico ${SOURCE}/run_examples.cmake)

run(EXPECT 0 COMMAND kit_pages ${icon} add ${SOURCE}/disc16.png)
run(EXPECT 1 COMMAND kit_pages ${icon} replace 3 ${SOURCE}/quarters256.png)
run(EXPECT 0 COMMAND raw_delete_page ${icon} 2)
run(EXPECT 0 COMMAND kit_pages ${icon} delete 1)
run(EXPECT 0 OUT described COMMAND kit_describe ${icon})
expect_match("${described}" "^page 1/1: ICO 16 x 16")
run(EXPECT 1 COMMAND raw_delete_page ${icon} 1)
