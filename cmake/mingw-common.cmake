# Cross build for Windows with Debian's mingw-w64 compilers, for the architecture
# in QUARVEL_MINGW_ARCH (set by the toolchain file that includes this). The
# -posix variants are used: their C++ runtime has std::mutex and std::thread,
# which the win32 thread model of GCC 12 lacks. Only the toolchain: where LZO
# is, how test programs link and run (under Wine) are the presets' business.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUARVEL_MINGW_ARCH})
set(CMAKE_C_COMPILER ${QUARVEL_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARVEL_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${QUARVEL_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
