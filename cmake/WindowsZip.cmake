# The release zip a Windows user downloads: both plug-in DLLs, the install
# description the file manager reads when it opens the zip, a user's README,
# the licence, and the 64-bit quarvel-host.exe. Text files get Windows line
# ends. Built in the 64-bit tree, which is told where the 32-bit build put its
# DLL.
set(QUARVEL_COMPANION_PLUGIN "" CACHE FILEPATH
    "The other architecture's plug-in DLL, for the release zip")
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()

set(quarvel_zip ${CMAKE_BINARY_DIR}/quarvel-${PROJECT_VERSION}-windows.zip)
set(quarvel_text ${CMAKE_BINARY_DIR}/release-text)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/pluginst.inf ${quarvel_text}/pluginst.inf
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${quarvel_text}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${quarvel_text}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

set(quarvel_stage ${CMAKE_BINARY_DIR}/release)
set(quarvel_zip_files quarvel.wcx64 quarvel.wcx pluginst.inf README.txt LICENSE.txt)
set(quarvel_stage_host "")
if(TARGET quarvel-host)
  list(APPEND quarvel_zip_files quarvel-host.exe)
  set(quarvel_stage_host
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quarvel-host> ${quarvel_stage}
    COMMAND ${CMAKE_STRIP} ${quarvel_stage}/quarvel-host.exe)
endif()
add_custom_command(OUTPUT ${quarvel_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${quarvel_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${quarvel_stage}
  COMMAND ${CMAKE_COMMAND} -E copy
    $<TARGET_FILE:quarvel_plugin> ${QUARVEL_COMPANION_PLUGIN}
    ${quarvel_text}/pluginst.inf ${quarvel_text}/README.txt ${quarvel_text}/LICENSE.txt
    ${quarvel_stage}
  ${quarvel_stage_host}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${quarvel_zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${quarvel_stage} ${CMAKE_COMMAND} -E tar cf ${quarvel_zip}
    --format=zip ${quarvel_zip_files}
  DEPENDS quarvel_plugin ${QUARVEL_COMPANION_PLUGIN} $<TARGET_NAME_IF_EXISTS:quarvel-host>
    ${quarvel_text}/pluginst.inf ${quarvel_text}/README.txt ${quarvel_text}/LICENSE.txt
  COMMENT "Packing the release zip"
  VERBATIM)
add_custom_target(release_zip DEPENDS ${quarvel_zip})
