# Install rules. On Linux the usual tree of GNUInstallDirs: the three programs in bin/, the
# scanners' manual page in share/man/man1/ under the names imgrecover, imgrecover_a and
# imgrecover_w beside imgrecover_restore's own, and README.md and LICENSE in
# share/doc/imgrecover/. On Windows one flat folder: the three programs beside README.txt and
# LICENSE.txt, which are the same texts with CR LF line ends, and MANUAL.txt and
# MANUAL_RESTORE.txt, the manual pages as text.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS imgrecover_a imgrecover_w imgrecover_restore RUNTIME DESTINATION .)

  # Written again whenever configuring finds the source changed.
  foreach(document README.md:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" names "${document}")
    list(GET names 0 source_name)
    list(GET names 1 target_name)
    file(READ "${PROJECT_SOURCE_DIR}/${source_name}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${PROJECT_BINARY_DIR}/${target_name}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${source_name}")
    install(FILES "${PROJECT_BINARY_DIR}/${target_name}" DESTINATION .)
  endforeach()

  # The manual page as plain text, MANUAL.txt, for a system without man: rendered by groff for
  # 78 columns, without hyphens or highlighting, with CR LF line ends.
  find_program(IMGRECOVER_GROFF groff)
  if(IMGRECOVER_GROFF)
    foreach(manual imgrecover.1:MANUAL.txt imgrecover_restore.1:MANUAL_RESTORE.txt)
      string(REPLACE ":" ";" names "${manual}")
      list(GET names 0 page)
      list(GET names 1 target_name)
      execute_process(
        COMMAND "${IMGRECOVER_GROFF}" -man -Tutf8 -rLL=78n -rHY=0 -P -cbou
                "${PROJECT_SOURCE_DIR}/docs/${page}"
        OUTPUT_VARIABLE text RESULT_VARIABLE rendered)
      if(NOT rendered EQUAL 0)
        message(FATAL_ERROR "groff could not render docs/${page}")
      endif()
      string(REPLACE "\n" "\r\n" text "${text}")
      file(WRITE "${PROJECT_BINARY_DIR}/${target_name}" "${text}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/docs/${page}")
      install(FILES "${PROJECT_BINARY_DIR}/${target_name}" DESTINATION .)
    endforeach()
  else()
    message(WARNING "groff not found: the Windows folder has no MANUAL.txt")
  endif()
  return()
endif()

install(TARGETS imgrecover_a imgrecover_w imgrecover_restore
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES README.md LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The page is installed compressed, as Debian's tools install theirs, when gzip is there; the
# other two names are symbolic links to it.
set(man_source "${PROJECT_SOURCE_DIR}/docs/imgrecover.1")
set(man_dir "${PROJECT_BINARY_DIR}/man")
file(MAKE_DIRECTORY "${man_dir}")
find_program(IMGRECOVER_GZIP gzip)
if(IMGRECOVER_GZIP)
  set(man_page imgrecover.1.gz)
  # -n leaves out the name and time of the source, so every build makes the same bytes.
  add_custom_command(OUTPUT "${man_dir}/${man_page}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${man_source}" "${man_dir}/imgrecover.1"
    COMMAND "${IMGRECOVER_GZIP}" -9nf "${man_dir}/imgrecover.1"
    DEPENDS "${man_source}"
    VERBATIM)
else()
  set(man_page imgrecover.1)
  add_custom_command(OUTPUT "${man_dir}/${man_page}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${man_source}" "${man_dir}/${man_page}"
    DEPENDS "${man_source}"
    VERBATIM)
endif()
add_custom_target(imgrecover_manual ALL DEPENDS "${man_dir}/${man_page}")

set(man_pages "${man_dir}/${man_page}")
foreach(program imgrecover_a imgrecover_w)
  string(REPLACE "imgrecover." "${program}." link_name "${man_page}")
  file(CREATE_LINK "${man_page}" "${man_dir}/${link_name}" SYMBOLIC)
  list(APPEND man_pages "${man_dir}/${link_name}")
endforeach()

# imgrecover_restore's own page, compressed the same way.
set(restore_man_source "${PROJECT_SOURCE_DIR}/docs/imgrecover_restore.1")
if(IMGRECOVER_GZIP)
  set(restore_man_page imgrecover_restore.1.gz)
  add_custom_command(OUTPUT "${man_dir}/${restore_man_page}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${restore_man_source}" "${man_dir}/imgrecover_restore.1"
    COMMAND "${IMGRECOVER_GZIP}" -9nf "${man_dir}/imgrecover_restore.1"
    DEPENDS "${restore_man_source}"
    VERBATIM)
else()
  set(restore_man_page imgrecover_restore.1)
  add_custom_command(OUTPUT "${man_dir}/${restore_man_page}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${restore_man_source}" "${man_dir}/${restore_man_page}"
    DEPENDS "${restore_man_source}"
    VERBATIM)
endif()
add_custom_target(imgrecover_restore_manual ALL DEPENDS "${man_dir}/${restore_man_page}")
list(APPEND man_pages "${man_dir}/${restore_man_page}")
install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
