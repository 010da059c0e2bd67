// What every system's file system shares above its table: the table in use, and the retries of
// reads and writes that the system interrupted or cut short.
#include "platform/file_system.h"

#include <cerrno>

namespace {

const FileSystem* table_in_use = &system_file_system;

} // namespace

const FileSystem* file_system() {
    return table_in_use;
}

void use_file_system(const FileSystem* table) {
    table_in_use = table != nullptr ? table : &system_file_system;
}

FsMoved read_some(FsNode* file, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        FsMoved read = table_in_use->read(file, buffer, capacity);
        if (read.error != EINTR)
            return read;
    }
}

int write_all(FsNode* file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        FsMoved written = table_in_use->write(file, bytes, count);
        if (written.error == EINTR)
            continue;
        if (written.error != 0)
            return written.error;
        bytes += written.count;
        count -= written.count;
    }
    return 0;
}

RegularOpened open_regular(FsNode* at, const PathText& name, FsOpenMode mode) {
    FsOpened opened = table_in_use->open(at, name, mode);
    if (opened.node == nullptr) {
        if (opened.error == EISDIR)
            return RegularOpened{RegularOpen::not_regular, nullptr, FsKind::directory, 0};
        return RegularOpened{RegularOpen::failed, nullptr, FsKind::other, opened.error};
    }
    FsStatus status{};
    int error = table_in_use->status(opened.node, nullptr, FsFollow::follow, &status);
    if (error == 0 && status.kind == FsKind::regular)
        return RegularOpened{RegularOpen::opened, opened.node, FsKind::regular, 0};
    static_cast<void>(table_in_use->close(opened.node));
    if (error != 0)
        return RegularOpened{RegularOpen::failed, nullptr, FsKind::other, error};
    return RegularOpened{RegularOpen::not_regular, nullptr, status.kind, 0};
}

long long modified_ns_of(const FsStatus& status) {
    return status.modified_seconds * 1000000000LL + status.modified_nanoseconds;
}
