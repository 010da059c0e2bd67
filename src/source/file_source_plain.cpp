// The plain file source: every file is opened at its turn and read by the walk from its start.
#include "source/file_source.h"

void start_files(std::size_t /*spare_descriptors*/, LookAhead /*look_ahead*/,
                 void* /*look_ahead_context*/) {}

FileContents file_at_turn(Directory* directory, const PathText& name) {
    EntryOpen opened = open_entry(directory, name);
    return FileContents{opened, read_open_file, opened.file};
}

void file_done(const FileContents& contents) {
    if (contents.open.file != nullptr)
        close_file(contents.open.file);
}

void end_files() {}
