# Run by CPack once the Debian package's files are staged: Debian wants the licence at
# /usr/share/doc/<package>/copyright, beside the LICENSE file that every install has.
file(COPY_FILE "${CPACK_IMGRECOVER_LICENSE}"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_IMGRECOVER_DOCDIR}/copyright")
