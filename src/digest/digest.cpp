// File digests: the file is streamed through SHA-1 in chunks of 1 MiB.
#include "digest/digest.h"

#include "digest/sha1.h"
#include "progress/progress.h"

namespace {

const std::size_t chunk_size = 1048576;

// One chunk buffer for the whole process: static storage, so no call allocates it.
unsigned char chunk_buffer[chunk_size];

// Feeds the file to the context chunk by chunk, where each read put it. Returns 0 at the end of
// the file, or the errno of a read that failed.
int feed_file(OpenFile* file, Sha1Context* context) {
    for (;;) {
        ChunkRead read = read_chunk(file, chunk_buffer, chunk_size);
        if (read.count == 0)
            return read.error;
        sha1_feed(context, read.bytes, read.count);
        progress_bytes(read.count);
    }
}

DigestText hex_text(const unsigned char* bytes, int length) {
    DigestText text;
    text.reserve(static_cast<std::size_t>(length > 0 ? 2 * length : 0));
    for (int i = 0; i < length; ++i) {
        for (int nibble : {bytes[i] >> 4, bytes[i] & 0xF}) {
            int digit = nibble | 0x30;
            text += static_cast<char>(digit > '9' ? digit + 0x27 : digit);
        }
    }
    return text;
}

FileDigest failed(DigestOutcome outcome, int error) {
    return FileDigest{outcome, DigestText(), error};
}

// Finishes the digest of `context` once its bytes have been fed, or reads failed with
// `read_error`.
FileDigest finished(Sha1Context* context, int read_error) {
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (read_error != 0)
        return failed(DigestOutcome::read_failed, read_error);
    if (length <= 0)
        return failed(DigestOutcome::no_digest, 0);
    return FileDigest{DigestOutcome::digested, hex_text(raw, length), 0};
}

} // namespace

FileDigest opened_digest(OpenFile* file) {
    Sha1Context* context = sha1_start();
    if (context == nullptr)
        return failed(DigestOutcome::no_digest, 0);
    return finished(context, feed_file(file, context));
}

FileDigest bytes_digest(const unsigned char* bytes, std::size_t size) {
    Sha1Context* context = sha1_start();
    if (context == nullptr)
        return failed(DigestOutcome::no_digest, 0);
    if (size > 0) {
        sha1_feed(context, bytes, size);
        progress_bytes(size);
    }
    return finished(context, 0);
}
