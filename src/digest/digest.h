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

// Sees each chunk of a file as it is digested, in order; returns 0 to go on, or an errno that
// ends the digest.
typedef int (*ChunkHook)(void* context, const unsigned char* bytes, std::size_t count);

// What digesting with a hook came to: `refused` is 0, or the errno with which the hook refused a
// chunk (the rest was not read, and `digest` is then no_digest).
struct PassedDigest {
    FileDigest digest;
    int refused;
};

// Digests the open `file` as opened_digest does, in the same one read of it, and hands every
// chunk to `hook` as it goes, so that a copy is written while the file is digested.
PassedDigest passing_digest(OpenFile* file, ChunkHook hook, void* hook_context);

// Digests what `reader` gives, to its end (ChunkReader, platform/filesystem.h): a file's contents
// as the walk's file source gives them, or a source that is not an entry of a walk.
FileDigest reader_digest(ChunkReader reader, void* reader_context);
