# CPack: a Debian package of the installed tree (scripts/package).
set(CPACK_PACKAGE_NAME zip64mend)
set(CPACK_PACKAGE_VENDOR "zip64mend developers")
# The project has no mail host of its own: .invalid says so (RFC 2606).
set(CPACK_PACKAGE_CONTACT "zip64mend developers <zip64mend@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "repair ZIP archives that strict readers refuse for their metadata")
set(CPACK_PACKAGE_DESCRIPTION
    "Some ZIP writers leave a large archive's own metadata wrong, and strict
readers such as unzip and bsdtar then refuse it: the ZIP64 locator's total
number of disks 0 instead of 1 (OneDrive's folder downloads, Windows
Explorer's compressed folders), the ZIP64 end record's size field 56 instead
of 44 (old Go, libgsf and node writers), or an archive past 4 GiB or 65,535
entries written without ZIP64 (macOS Archive Utility, JSZip). zip64mend
verifies the fault on the archive itself and writes only the verified bytes:
one byte in place, or a new central directory and end records appended
after the archive; never an entry's data. It comes as a Qt window
(zip64mend) and a command-line program (zip64mend-cli).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
