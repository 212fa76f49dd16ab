# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix compilers,
# whose C++ library has std::thread and friends).
#
#   cmake -S cmake/windows-host -B <dir> -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BEQUORA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BEQUORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BEQUORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BEQUORA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BEQUORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
