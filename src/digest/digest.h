// The SHA-1 digest of a file's contents.
#pragma once

#include "platform/filesystem.h"

#include <string>

// 40 lowercase hexadecimal digits.
typedef std::string DigestText;

// What digesting a file came to.
enum class DigestOutcome {
    digested,    // `text` holds the digest
    not_regular, // the entry is no longer a regular file when opened: not read
    open_failed, // the open failed with `error`
    read_failed, // a read failed with `error`
    no_digest,   // no SHA-1 context or raw digest could be obtained
};

struct FileDigest {
    DigestOutcome outcome;
    DigestText text; // only when digested
    int error;       // errno, only when the open or a read failed
};

// Reads the entry `name` of an open directory to its end and digests its bytes. It is opened
// relative to the directory, so that the system need not resolve every directory of its path
// again. Writes nothing: the caller reports what went wrong.
FileDigest file_digest(Directory* directory, const PathText& name);

// Digests a file that open_entry or the look-ahead opened, and closes it; reports the other
// outcomes of the open as file_digest does. A first chunk read ahead is digested where it lies,
// and the rest of the file is read after it.
FileDigest opened_digest(const EntryOpen& opened);
