# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr    (DESTDIR works as usual)
#   cpack --config build/CPackConfig.cmake -G DEB   (scripts/package does this)

install(TARGETS ${QUOVIST_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME quovist)
set(CPACK_PACKAGE_VENDOR "The Quovist developers")
set(CPACK_PACKAGE_CONTACT "The Quovist developers <${QUOVIST_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-image stereogram (autostereogram) builder")
set(CPACK_PACKAGE_DESCRIPTION
  "Quovist builds single-image stereograms from two 256-colour bitmaps: a depth \
image, whose colour indices are depths, and a colour pattern that is repeated \
across the picture and shifted with the depth. It comes as a Qt window (quovist) \
and as a command-line tool (quovist-cli).")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

# Debian's file name, quovist_1.02_amd64.deb; the dependencies are read from
# the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
