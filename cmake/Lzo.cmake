# LZO is what the tests check our LZO1X decoder against, what the fixture
# writer compresses with and what the bench and fuzz targets compare with; the
# plug-in and the programs decode with our own decoder and do not link it. So
# it is looked for only when one of those is built. Linux takes Debian's
# liblzo2-dev; the Windows test builds point QUARVEL_LZO_ROOT at the static
# library that scripts/build-lzo-windows.sh made from Debian's source.
if(NOT (QUARVEL_BUILD_TESTS OR QUARVEL_BUILD_BENCH OR QUARVEL_BUILD_FUZZ))
  return()
endif()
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
