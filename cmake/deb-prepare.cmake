# Run by CPack once the Debian package's files are staged, before the package is made.

# Without dpkg-shlibdeps CPack would make the package with no Depends at all, only saying so.
find_program(IMGRECOVER_SHLIBDEPS dpkg-shlibdeps)
if(NOT IMGRECOVER_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is needed to work out the package's Depends: install dpkg-dev")
endif()

# Debian wants the licence at /usr/share/doc/<package>/copyright, beside the LICENSE file that
# every install has.
configure_file("${CPACK_IMGRECOVER_LICENSE}"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_IMGRECOVER_DOCDIR}/copyright"
  COPYONLY)
