// What the status line is made from that the unit tests meet as it is: the size of the start
// directory's file system. (Whether a stream is a terminal, its width and the clock are the
// test terminal's in the unit tests; the end-to-end tests meet the system's.)
#include "platform/terminal.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the top directory of a file system gives an estimate of the whole: "/" (on Windows the
// root of drive C:), not a directory made below it.
TEST(WorkingFileSystem, UsedBytesAreKnownAtItsRootOnly) {
    std::string below = make_temp_dir();
    std::string previous = enter_directory(below);
    FileSystemUse inside = working_file_system_use();
    enter_directory(windows_system ? "C:/" : "/");
    FileSystemUse top = working_file_system_use();
    enter_directory(previous);
    remove_tree(below);

    EXPECT_FALSE(inside.root);
    EXPECT_TRUE(top.root);
    EXPECT_GT(top.used_bytes, 0u);
}

} // namespace
