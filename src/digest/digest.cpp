// File digests: the file is streamed through SHA-1 in chunks of 1 MiB.
#include "digest/digest.h"

#include "digest/sha1.h"
#include "progress/progress.h"

namespace {

const std::size_t chunk_size = 1048576;

// One chunk buffer for the whole process: static storage, so no call allocates it.
unsigned char chunk_buffer[chunk_size];

// What stopped the feeding of a file: its end (both 0), a read that failed, or a hook that
// refused a chunk.
struct FeedEnd {
    int read_error;
    int hook_error;
};

// Feeds the chunks that `read` gives to the context, where each read put them, and hands each to
// `hook` after the digest took it. Inlined into each caller, so that the scanner's loop calls no
// hook.
template <typename Read, typename Hook>
FeedEnd feed_chunks(const Read& read_next, const Hook& hook, Sha1Context* context) {
    for (;;) {
        ChunkRead read = read_next(chunk_buffer, chunk_size);
        if (read.count == 0)
            return FeedEnd{read.error, 0};
        sha1_feed(context, read.bytes, read.count);
        progress_bytes(read.count);
        int refused = hook(read.bytes, read.count);
        if (refused != 0)
            return FeedEnd{0, refused};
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

// Finishes the digest of `context` once its bytes have been fed, or its feeding stopped at `end`.
PassedDigest finished(Sha1Context* context, FeedEnd end) {
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (end.read_error != 0)
        return PassedDigest{failed(DigestOutcome::read_failed, end.read_error), 0};
    if (end.hook_error != 0 || length <= 0)
        return PassedDigest{failed(DigestOutcome::no_digest, 0), end.hook_error};
    return PassedDigest{FileDigest{DigestOutcome::digested, hex_text(raw, length), 0}, 0};
}

template <typename Read, typename Hook>
PassedDigest streamed_digest(const Read& read_next, const Hook& hook) {
    Sha1Context* context = sha1_start();
    if (context == nullptr)
        return PassedDigest{failed(DigestOutcome::no_digest, 0), 0};
    return finished(context, feed_chunks(read_next, hook, context));
}

} // namespace

FileDigest opened_digest(OpenFile* file) {
    return streamed_digest(
               [file](unsigned char* buffer, std::size_t capacity) {
                   return read_chunk(file, buffer, capacity);
               },
               [](const unsigned char*, std::size_t) { return 0; })
        .digest;
}

PassedDigest passing_digest(OpenFile* file, ChunkHook hook, void* hook_context) {
    return streamed_digest(
        [file](unsigned char* buffer, std::size_t capacity) {
            return read_chunk(file, buffer, capacity);
        },
        [hook, hook_context](const unsigned char* bytes, std::size_t count) {
            return hook(hook_context, bytes, count);
        });
}

FileDigest reader_digest(ChunkReader reader, void* reader_context) {
    return streamed_digest(
               [reader, reader_context](unsigned char* buffer, std::size_t capacity) {
                   return reader(reader_context, buffer, capacity);
               },
               [](const unsigned char*, std::size_t) { return 0; })
        .digest;
}

FileDigest bytes_digest(const unsigned char* bytes, std::size_t size) {
    Sha1Context* context = sha1_start();
    if (context == nullptr)
        return failed(DigestOutcome::no_digest, 0);
    if (size > 0) {
        sha1_feed(context, bytes, size);
        progress_bytes(size);
    }
    return finished(context, FeedEnd{0, 0}).digest;
}
