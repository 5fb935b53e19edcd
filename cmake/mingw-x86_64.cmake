# Cross build of the 64-bit Windows module with Debian's mingw-w64 toolchain
# (posix threads, as for the 32-bit one), its tests run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
