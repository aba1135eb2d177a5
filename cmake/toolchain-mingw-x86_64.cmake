# Cross build for x86_64 Windows; see mingw-common.cmake.
set(QUARVEL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
