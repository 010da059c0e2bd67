// The POSIX terminal's echo, and the size of a mounted file system from statvfs.
#include "platform/terminal.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

// A terminal in its usual mode echoes an interrupt as "^C" where the cursor stands, at the end of
// the status line.
const std::size_t echo_columns = 2;

// The root of a file system is a directory on another device than its parent, or its own parent
// ("/").
FileSystemUse working_file_system_use() {
    struct stat here = {};
    struct stat parent = {};
    if (stat(".", &here) != 0 || stat("..", &parent) != 0)
        return FileSystemUse{false, 0};
    bool root = here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
    struct statvfs volume = {};
    if (!root || statvfs(".", &volume) != 0 || volume.f_blocks < volume.f_bfree)
        return FileSystemUse{false, 0};
    unsigned long long used =
        static_cast<unsigned long long>(volume.f_blocks - volume.f_bfree) * volume.f_frsize;
    return FileSystemUse{true, used};
}
