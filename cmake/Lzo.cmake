# LZO is linked statically into the plug-in so that it runs without companions.
# Linux takes Debian's liblzo2-dev; the Windows builds point QUARVEL_LZO_ROOT at
# the static library that scripts/build-lzo-windows.sh made from Debian's source.
set(QUARVEL_LZO_ROOT "" CACHE PATH "Prefix holding include/lzo and a static liblzo2.a")
# A cross build finds libraries only below its root paths.
if(CMAKE_CROSSCOMPILING AND QUARVEL_LZO_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUARVEL_LZO_ROOT}")
endif()
find_path(LZO_INCLUDE_DIR lzo/lzo1x.h HINTS ${QUARVEL_LZO_ROOT}/include)
find_library(LZO_LIBRARY NAMES liblzo2.a lzo2 HINTS ${QUARVEL_LZO_ROOT}/lib)
if(NOT LZO_INCLUDE_DIR OR NOT LZO_LIBRARY)
  message(FATAL_ERROR "LZO not found: install liblzo2-dev, or set QUARVEL_LZO_ROOT")
endif()
add_library(quarvel_lzo STATIC IMPORTED)
set_target_properties(quarvel_lzo PROPERTIES
  IMPORTED_LOCATION ${LZO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LZO_INCLUDE_DIR})
