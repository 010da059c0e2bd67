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

// Digests the file that open_entry or the look-ahead opened, reading it to its end, and closes
// it; for an open that failed or found no regular file, says so. A first chunk read ahead is
// digested where it lies, and the rest of the file is read after it. Writes nothing: the caller
// reports what went wrong.
FileDigest opened_digest(const EntryOpen& opened);
