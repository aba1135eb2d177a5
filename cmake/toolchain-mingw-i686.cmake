# Cross build for i686 Windows; see mingw-common.cmake.
set(QUARVEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
