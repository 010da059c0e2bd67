# Packages made by CPack from what the install rules install: on Linux a Debian package
# (cpack -G DEB in the release build), for Windows a zip of the flat folder (package preset
# windows). The version is the project's.
set(CPACK_PACKAGE_NAME imgrecover)
set(CPACK_PACKAGE_VENDOR "the imgrecover developers")
set(IMGRECOVER_PACKAGE_CONTACT "the imgrecover developers" CACHE STRING
  "The packages' contact, \"Name <address>\" (Maintainer of the Debian package)")
set(CPACK_PACKAGE_CONTACT "${IMGRECOVER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "find lost images of the Quarrow wiki among files by their SHA-1 digests")
set(CPACK_PACKAGE_DESCRIPTION [=[
The Quarrow wiki's database quarrowfix.dat lists the SHA-1 digest of every
image it has lost. imgrecover reads every file below the directory it is
started in, digests its contents, and reports the files whose digest the
database lists, whatever they are called now, on standard output and in
the file MATCH.log.

It comes as two programs built from one source: imgrecover_a handles names
as 8-bit text, imgrecover_w as wide characters. A third, imgrecover_restore,
then copies every image found into a folder under each name the database
lists for it, and lists the names still missing.]=])
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  # imgrecover_<version>_<architecture>.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is worked out by dpkg-shlibdeps (package dpkg-dev) from the libraries the programs
  # link: libmhash2, and liburing2 where the build reads ahead through io_uring, besides the C
  # and C++ runtimes.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_IMGRECOVER_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  set(CPACK_IMGRECOVER_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb-prepare.cmake")
endif()

include(CPack)
