# An input is opened once: every kit call on it (describe, listing, load)
# reads through that one descriptor. Runs the kit test that makes them under
# strace and counts the opens for reading of the file.
set(file ${WORK}/opened-once.ico)
file(REMOVE ${file} ${WORK}/strace.log)
file(MAKE_DIRECTORY ${WORK})
# LeakSanitizer does not run under ptrace.
execute_process(COMMAND ${CMAKE_COMMAND} -E env BMPKIT_ONCE_FILE=${file} ASAN_OPTIONS=detect_leaks=0
    ${STRACE} -f -e trace=open,openat -o ${WORK}/strace.log
    ${KIT_TEST} --gtest_filter=KitInput.EveryCallOnOneInput
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the kit test failed under strace:\n${output}")
endif()
file(STRINGS ${WORK}/strace.log opens REGEX "opened-once\\.ico\".*O_RDONLY")
list(LENGTH opens count)
if(NOT count EQUAL 1)
  string(REPLACE ";" "\n" shown "${opens}")
  message(FATAL_ERROR "the input was opened ${count} times for reading, not once:\n${shown}")
endif()
file(REMOVE ${file})
