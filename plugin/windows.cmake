# Windows side of the plug-in: quarvel.wcx64 (x86-64) or quarvel.wcx (x86). The
# module-definition file fixes the exported names and ordinals; the C and C++
# runtimes and LZO are linked in, so the DLL imports only system libraries.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUARVEL_PLUGIN_FILE_NAME quarvel.wcx64)
else()
  set(QUARVEL_PLUGIN_FILE_NAME quarvel.wcx)
endif()
set(quarvel_def ${CMAKE_CURRENT_SOURCE_DIR}/${QUARVEL_PLUGIN_FILE_NAME}.def)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)

target_sources(quarvel_plugin PRIVATE
  dll_main_win32.cpp ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
get_filename_component(quarvel_plugin_suffix ${QUARVEL_PLUGIN_FILE_NAME} LAST_EXT)
set_target_properties(quarvel_plugin PROPERTIES SUFFIX ${quarvel_plugin_suffix})
target_link_options(quarvel_plugin PRIVATE
  -static -static-libgcc -static-libstdc++
  -Wl,--no-undefined -Wl,--exclude-all-symbols
  $<$<CONFIG:Release,MinSizeRel>:-s>
  ${quarvel_def})
set_property(TARGET quarvel_plugin APPEND PROPERTY LINK_DEPENDS ${quarvel_def})
