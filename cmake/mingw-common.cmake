# What the mingw-w64 cross builds share; the toolchain files set
# CMAKE_SYSTEM_PROCESSOR and MINGW_PREFIX, then include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test runs get a Wine prefix of their own inside the build folder, so a
# clean clone needs no prefix in the home folder, and find imgcore.dll and
# bmpfilter.dll in the top build folder through WINEPATH.
find_program(WINE_PROGRAM NAMES wine)
if(NOT WINE_PROGRAM)
  set(WINE_PROGRAM wine)
endif()
set(BMPFILTER_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")
# wine-run.sh repeats a run in which Wine itself crashed on the way out.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${BMPFILTER_WINEPREFIX} WINEDEBUG=-all
    WINEPATH=Z:${CMAKE_BINARY_DIR} /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${WINE_PROGRAM})

# Wine has no mingw runtime DLLs to offer, so every module and every test
# carries its own libgcc, libstdc++ and winpthread.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The binutils by their prefixed names (the -posix suffix of the compilers
# hides the prefix from CMake's own search).
set(CMAKE_AR ${MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool CACHE FILEPATH "")
