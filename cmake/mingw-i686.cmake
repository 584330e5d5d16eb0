# Cross-building the 32-bit Windows filter with MinGW-w64.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The posix thread model's compiler: the win32 one has no <mutex> or <thread>, which the
# stand-ins and the tests use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(GBR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GBR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GBR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GBR_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${GBR_MINGW_PREFIX}-dlltool)

# SSE2 arithmetic: x87 registers keep doubles at 80 bits, so values that Linux computes
# exactly equal (the writer's size keys, for one) would differ in their last bits.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${GBR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine when cmake or ctest has to run them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
