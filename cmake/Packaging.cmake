# CPack: a Debian package of the installed tree (scripts/package).
set(CPACK_PACKAGE_NAME zip64mend)
set(CPACK_PACKAGE_VENDOR "zip64mend developers")
set(CPACK_PACKAGE_CONTACT "zip64mend developers <zip64mend@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "repair the ZIP64 end record size field of ZIP archives in place")
set(CPACK_PACKAGE_DESCRIPTION
    "Some ZIP writers stored 56 in the size field of the ZIP64 end of central
directory record of archives over 4 GiB, where the ZIP format asks for 44,
and strict readers refuse such archives. zip64mend finds that record through
its locator, verifies it and rewrites the one byte in place. It comes as a
Qt window (zip64mend) and a command-line program (zip64mend-cli).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
