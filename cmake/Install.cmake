# Installed layout on Linux, and the packages made from it: a Debian package
# and a tarball of the same tree. The host program finds the plug-in relative
# to its own location, so either works wherever it is unpacked.
set(quarvel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quarvel)

install(TARGETS quarvel_plugin LIBRARY DESTINATION ${QUARVEL_PLUGIN_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TARGET quarvel-host)
  install(TARGETS quarvel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET quarvel-mount)
  install(TARGETS quarvel-mount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian wants the man page and its own changelog compressed at maximum, with
# no name or time stamp in the gzip header.
find_program(QUARVEL_GZIP gzip REQUIRED)
function(quarvel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUARVEL_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()
set(quarvel_gz_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${quarvel_gz_dir})
quarvel_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${quarvel_gz_dir}/changelog.gz)
set(quarvel_man_pages ${quarvel_gz_dir}/quarvel-host.1.gz)
quarvel_gzip(${PROJECT_SOURCE_DIR}/tools/host/quarvel-host.1 ${quarvel_gz_dir}/quarvel-host.1.gz)
if(TARGET quarvel-mount)
  list(APPEND quarvel_man_pages ${quarvel_gz_dir}/quarvel-mount.1.gz)
  quarvel_gzip(${PROJECT_SOURCE_DIR}/tools/mount/quarvel-mount.1 ${quarvel_gz_dir}/quarvel-mount.1.gz)
endif()
add_custom_target(quarvel_compressed_docs ALL DEPENDS ${quarvel_gz_dir}/changelog.gz ${quarvel_man_pages})

install(FILES ${quarvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/quarvel-host.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quarvel-host)
if(TARGET quarvel-mount)
  install(FILES packaging/quarvel-mount.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarvel-mount)
endif()

install(FILES README.md LICENSE packaging/debian/copyright ${quarvel_gz_dir}/changelog.gz
        DESTINATION ${quarvel_doc_dir})

# Packages: `cpack --config <build>/CPackConfig.cmake` writes both into the
# folder given by -B.
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VENDOR "the Quarvel db plug-in developers")
set(CPACK_PACKAGE_CONTACT "Quarvel db plug-in developers <maintainers@quarvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only packer plug-in for Quarvel db archives")
set(CPACK_PACKAGE_DESCRIPTION
  "A plug-in for two-panel file managers that opens the db resource archives of\n\
the game Quarvel as folders and copies entries out of them. It only reads:\n\
archives are never created or changed.\n\
.\n\
The package holds the plug-in for x86-64 hosts, to be registered in the file\n\
manager for the db extension; quarvel-host, a command-line program that\n\
lists and extracts archives through the same plug-in; and quarvel-mount,\n\
which mounts an archive as a read-only folder through FUSE.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME quarvel-${PROJECT_VERSION}-linux-x86_64)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quarvel_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# fusermount3 lets a user who is not root mount and unmount.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "doublecmd-qt | doublecmd-gtk")
include(CPack)
