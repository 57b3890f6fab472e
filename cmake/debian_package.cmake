# The Debian package of both programs: `cpack -G DEB` in the build folder
# makes quorlings-tools_VERSION_amd64.deb from what `cmake --install` puts
# under /usr (the programs, their man pages, and the web page where that
# build is configured), with its dependencies found by dpkg-shlibdeps.
set(debian_doc ${CMAKE_INSTALL_DATADIR}/doc/quorlings-tools)

# Debian keeps man pages and changelogs compressed, without time stamps.
set(compressed)
foreach(page quorlings-extract quorlings-inspect)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
  list(APPEND compressed ${gz})
endforeach()
configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${compressed} ${changelog_gz})

install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${changelog_gz} DESTINATION ${debian_doc})
# The web page, where its build (scripts/build-web.sh, into build-web/ by
# default) has made it; the package goes without it otherwise.
set(QUORLINGS_WEB_PAGE ${PROJECT_SOURCE_DIR}/build-web/quorlings.html CACHE FILEPATH
    "The web page that cmake --install and the Debian package take along")
install(FILES ${QUORLINGS_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorlings OPTIONAL)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_NAME quorlings-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorlings developers <dev@quorlings.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extract and inspect the cassette of the C64 game Quorlings")
set(CPACK_PACKAGE_DESCRIPTION
    "quorlings-extract runs the game's own turbo loader on a cycle-exact model
of the Commodore 64 while it reads the two sides of the cassette (TAP
images or sound recordings) and writes what the loader loaded into two
data files. quorlings-inspect summarises, exports, draws, compares and
disassembles those files, analyses TAP images and recordings, and writes
a report page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
