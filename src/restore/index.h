// The index in DEST: what the runs learned of DEST's files and of every source they read, so
// that a later run digests again only what changed. Pure: its bytes in, its bytes out.
#pragma once

#include "platform/store.h"

#include <map>
#include <string>

struct Known {
    unsigned long long size;
    StoredTime modified;
    std::string digest;
};

struct Index {
    std::map<std::string, Known> files;         // by file name in DEST (UTF-8)
    std::map<std::string, std::string> sources; // digest by source_key
};

// The key of a source: its path as the system reads it, with its size and modification time, so
// that one path on disks scanned in turn is one source per disk.
std::string source_key(const std::string& path, unsigned long long size, StoredTime modified);

// The index its bytes hold. A line that does not read whole (cut off at the end, a field
// missing or not a number, a digest that is not 40 characters) is passed over, and bytes that do
// not begin with the index's first line hold none. Reads the first version's files too (its
// sources were kept by line of MATCH.log, and are passed over).
Index index_of_bytes(const std::string& bytes);

// The bytes of `index`: its first line, then one line for each file and each source, in order.
std::string index_bytes(const Index& index);

// The digest the index holds for a file of DEST with this size and time, or nullptr.
const std::string* known_file(const Index& index, const std::string& file, unsigned long long size,
                              StoredTime modified);
