# The unit tests, one program per character width from the same sources, against the library of
# that width and the restore program's names library, which has none. Included by the native
# test list and by a cross build's, which name GoogleTest's main library in `unit_test_main` and
# how long the listing of a program's tests may take in `unit_discovery_timeout`, and may give
# properties for every test in `unit_test_properties`. A cross build's tests run through
# CMAKE_CROSSCOMPILING_EMULATOR, or through `unit_test_emulator` where the including list names
# one.
include(GoogleTest)

set(unit_sources
  ${PROJECT_SOURCE_DIR}/src/walk/walk_test.cpp
  ${PROJECT_SOURCE_DIR}/src/database/database_test.cpp
  ${PROJECT_SOURCE_DIR}/src/digest/digest_test.cpp
  ${PROJECT_SOURCE_DIR}/src/results/results_test.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/console_test.cpp
  ${PROJECT_SOURCE_DIR}/src/walk/traversal_test.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/terminal_test.cpp
  ${PROJECT_SOURCE_DIR}/src/progress/progress_test.cpp
  ${PROJECT_SOURCE_DIR}/src/progress/status_screen_test.cpp
  ${PROJECT_SOURCE_DIR}/src/text/text_test.cpp
  ${PROJECT_SOURCE_DIR}/src/text/escape_test.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/store_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/names_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support.cpp
  ${PROJECT_SOURCE_DIR}/tests/faulting_file_system.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support_terminal.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support_${platform}.cpp)
# The read-ahead's own cases, in a build that reads ahead, and the switch that the walk's cases
# turn it off and on with.
if(IMGRECOVER_READS_AHEAD)
  list(APPEND unit_sources ${PROJECT_SOURCE_DIR}/src/readahead/readahead_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/read_ahead_switch_window.cpp)
else()
  list(APPEND unit_sources ${PROJECT_SOURCE_DIR}/tests/read_ahead_switch_plain.cpp)
endif()
# What only one system's platform layer does, in both widths and in the wide build alone.
set(unit_sources_a)
set(unit_sources_w)
if(WIN32)
  list(APPEND unit_sources ${PROJECT_SOURCE_DIR}/src/platform/platform_win32_test.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/process_win32_test.cpp)
  list(APPEND unit_sources_w ${PROJECT_SOURCE_DIR}/src/text/encoding_wide_win32_test.cpp)
else()
  list(APPEND unit_sources ${PROJECT_SOURCE_DIR}/src/platform/filesystem_posix_test.cpp
    ${PROJECT_SOURCE_DIR}/src/text/columns_test.cpp
    ${PROJECT_SOURCE_DIR}/src/restore/names_fold_test.cpp)
  # The fold table's case reads the Unicode data (Debian's package unicode-data) where the tests
  # run; the table is the same on every system, so the native build alone checks it.
  set(IMGRECOVER_UNICODE_DATA "/usr/share/unicode" CACHE PATH
    "Where UnicodeData.txt and CaseFolding.txt are, for the fold table's test")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/restore/names_fold_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "IMGRECOVER_UNICODE_DATA=\"${IMGRECOVER_UNICODE_DATA}\"")
endif()

foreach(width a w)
  add_executable(unit_tests_${width} ${unit_sources} ${unit_sources_${width}})
  target_include_directories(unit_tests_${width} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(unit_tests_${width}
    PRIVATE imgrecover_core_${width} imgrecover_restore_names ${unit_test_main}
    imgrecover_warnings)
  if(DEFINED unit_test_emulator)
    set_target_properties(unit_tests_${width} PROPERTIES CROSSCOMPILING_EMULATOR "${unit_test_emulator}")
  endif()
  if(IMGRECOVER_READS_AHEAD AND LIBURING_FOUND)
    target_compile_definitions(unit_tests_${width} PRIVATE IMGRECOVER_TEST_READS_WHOLE)
  endif()
  gtest_discover_tests(unit_tests_${width}
    TEST_PREFIX "${width}." DISCOVERY_TIMEOUT ${unit_discovery_timeout}
    PROPERTIES ${unit_test_properties})
endforeach()

# The restore run's own cases and its stages', some over the faulting file system, against its
# library (wide only).
add_executable(restore_unit_tests ${PROJECT_SOURCE_DIR}/src/restore/restore_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/catalogue_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/sources_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/index_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/decision_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/staged_file_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/sink_test.cpp
  ${PROJECT_SOURCE_DIR}/src/restore/prefetch_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/faulting_file_system.cpp ${PROJECT_SOURCE_DIR}/tests/test_support.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support_${platform}.cpp)
target_include_directories(restore_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(restore_unit_tests
  PRIVATE imgrecover_restore_core ${unit_test_main} imgrecover_warnings)
if(DEFINED unit_test_emulator)
  set_target_properties(restore_unit_tests PROPERTIES CROSSCOMPILING_EMULATOR "${unit_test_emulator}")
endif()
gtest_discover_tests(restore_unit_tests
  TEST_PREFIX "restore." DISCOVERY_TIMEOUT ${unit_discovery_timeout}
  PROPERTIES ${unit_test_properties})

# The archives' members, against the unit's library, with libarchive's writer for the fixtures.
add_executable(archive_unit_tests ${PROJECT_SOURCE_DIR}/src/archive/archive_members_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_support_${platform}.cpp)
target_include_directories(archive_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(archive_unit_tests
  PRIVATE imgrecover_archive ${libarchive_library} ${unit_test_main} imgrecover_warnings)
if(DEFINED unit_test_emulator)
  set_target_properties(archive_unit_tests PROPERTIES CROSSCOMPILING_EMULATOR "${unit_test_emulator}")
endif()
gtest_discover_tests(archive_unit_tests
  TEST_PREFIX "archive." DISCOVERY_TIMEOUT ${unit_discovery_timeout}
  PROPERTIES ${unit_test_properties})
