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

# The release zip a user installs: both DLLs, the host's install description,
# README and LICENSE. Built in the 64-bit tree, which is told where the 32-bit
# build put its DLL.
set(QUARVEL_COMPANION_PLUGIN "" CACHE FILEPATH
    "The other architecture's plug-in DLL, for the release zip")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(quarvel_zip ${CMAKE_BINARY_DIR}/quarvel-${PROJECT_VERSION}.zip)
  set(quarvel_stage ${CMAKE_BINARY_DIR}/release)
  add_custom_command(OUTPUT ${quarvel_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${quarvel_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quarvel_stage}
    COMMAND ${CMAKE_COMMAND} -E copy
      $<TARGET_FILE:quarvel_plugin> ${QUARVEL_COMPANION_PLUGIN}
      ${CMAKE_CURRENT_SOURCE_DIR}/pluginst.inf
      ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
      ${quarvel_stage}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${quarvel_zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${quarvel_stage} ${CMAKE_COMMAND} -E tar cf ${quarvel_zip}
      --format=zip quarvel.wcx64 quarvel.wcx pluginst.inf README.md LICENSE
    DEPENDS quarvel_plugin ${QUARVEL_COMPANION_PLUGIN} ${CMAKE_CURRENT_SOURCE_DIR}/pluginst.inf
      ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Packing the release zip"
    VERBATIM)
  add_custom_target(release_zip DEPENDS ${quarvel_zip})
endif()
