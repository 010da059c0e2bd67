// The SHA-1 digest of a file's contents.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>
#include <string>

// 40 lowercase hexadecimal digits.
typedef std::string DigestText;

// What digesting a file came to.
enum class DigestOutcome {
    digested,    // `text` holds the digest
    read_failed, // a read failed with `error`
    no_digest,   // no SHA-1 context or raw digest could be obtained
};

struct FileDigest {
    DigestOutcome outcome;
    DigestText text; // only when digested
    int error;       // errno, only when a read failed
};

// Digests the open `file`, reading it to its end; the caller closes it. Writes nothing: the
// caller reports what went wrong.
FileDigest opened_digest(OpenFile* file);

// Digests the `size` bytes at `bytes`, a whole file's contents already in memory, as
// opened_digest digests a file that holds them.
FileDigest bytes_digest(const unsigned char* bytes, std::size_t size);
