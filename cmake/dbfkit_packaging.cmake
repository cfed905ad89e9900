# The Debian package (`cd build && cpack -G DEB`): everything `cmake --install` puts under the
# prefix - libdbfkit with its headers, CMake package and pkg-config file, dbftool with its
# manual page, the address book - installed under /usr. The package dependencies are those of
# the programs and the library (dpkg-shlibdeps: ICU, Qt, the C++ run-time).
set(CPACK_PACKAGE_NAME dbfkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Embedded dBase table engine: library, headers, dbftool and an address book")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens, creates, edits and indexes dBase III, IV, 7 and FoxPro tables (.dbf) with their memo
(.dbt, .fpt) and index files (.ndx, .mdx), shared with other programs through the dBase
locking protocol. libdbfkit offers the table engine and a dataset API to C++ programs
(find_package(dbfkit) or pkg-config dbfkit); dbftool shows, dumps, loads, indexes, checks and
packs tables from the command line.")
set(CPACK_PACKAGE_CONTACT "dbfkit developers <dbfkit@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, pkg-config")
include(CPack)
