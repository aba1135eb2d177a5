# Cross build for Windows with Debian's mingw-w64 compilers, for the architecture
# in QUARVEL_MINGW_ARCH (set by the toolchain file that includes this). The
# -posix variants are used: their C++ runtime has std::mutex and std::thread,
# which the win32 thread model of GCC 12 lacks. Tests run under Wine.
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
# Test programs carry their runtimes, so Wine needs no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# LZO built by scripts/build-lzo-windows.sh, unless the cache names another.
if(NOT QUARVEL_LZO_ROOT)
  set(QUARVEL_LZO_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/lzo-${QUARVEL_MINGW_ARCH}" CACHE PATH "")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${QUARVEL_LZO_ROOT}")

# Test programs run through Wine, one prefix per architecture in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${QUARVEL_MINGW_ARCH};${CMAKE_BINARY_DIR}/wineprefix")
