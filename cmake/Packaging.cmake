# CPack: a Debian package of the installed tree (scripts/package).
set(CPACK_PACKAGE_NAME zip64mend)
set(CPACK_PACKAGE_VENDOR "zip64mend developers")
# The project has no mail host of its own: .invalid says so (RFC 2606).
set(CPACK_PACKAGE_CONTACT "zip64mend developers <zip64mend@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "repair ZIP64 archives that strict readers refuse, in place")
set(CPACK_PACKAGE_DESCRIPTION
    "Some ZIP writers leave one byte wrong in the tail of a large (ZIP64)
archive, and strict readers such as unzip and bsdtar then refuse it: the
ZIP64 locator's total number of disks 0 instead of 1 (OneDrive's folder
downloads, Windows Explorer's compressed folders), or the ZIP64 end record's
size field 56 instead of 44 (old Go, libgsf and node writers). zip64mend
verifies the archive's own tail and rewrites only the faulty byte in place.
It comes as a Qt window (zip64mend) and a command-line program
(zip64mend-cli).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
