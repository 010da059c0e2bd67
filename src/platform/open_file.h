// What a file open for reading is, for the platform files that open one: a node of the file
// system's table. The walk's files and the store's files of DEST read by the restore are such.
#pragma once

#include "platform/file_system.h"

struct OpenFile {
    FsNode* node;
};
