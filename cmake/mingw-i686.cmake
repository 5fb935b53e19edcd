# Cross build of the 32-bit Windows module with Debian's mingw-w64 toolchain.
# The posix-thread compilers: GoogleTest needs std::mutex, which the
# win32-thread variant lacks. ctest runs the test executables under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
