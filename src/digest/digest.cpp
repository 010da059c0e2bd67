// File digests: the file is streamed through SHA-1 in chunks of 1 MiB.
#include "digest/digest.h"

#include "digest/sha1.h"

#include <cerrno>
#include <cstring>

namespace {

const std::size_t chunk_size = 1048576;

// One chunk buffer for the whole process: static storage, so the recursive walk never puts
// it on the stack and no call allocates it.
unsigned char chunk_buffer[chunk_size];

// Writes the two failure lines for `path` with the system's text for `error`.
DigestText report_failure(const PathChar* format, const PathText& path, int error) {
    print_text(stderr, format, path.c_str());
    // A failed write to standard output is found by its error flag at the end of the run.
    static_cast<void>(std::printf("Error: %d: %s\n", error, std::strerror(error)));
    static_cast<void>(std::fflush(stdout));
    return DigestText();
}

// Feeds the stream to the context chunk by chunk. Returns 0 at the end of the file, or the
// errno of a read that failed.
int feed_stream(std::FILE* stream, Sha1Context* context) {
    while (!std::feof(stream)) {
        std::size_t count = std::fread(chunk_buffer, 1, chunk_size, stream);
        if (count > 0)
            sha1_feed(context, chunk_buffer, count);
        if (std::ferror(stream))
            return errno != 0 ? errno : EIO;
        if (count == 0)
            break;
    }
    return 0;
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

// Digests an opened stream (nullptr when the open failed, with errno set, or 0 for an entry that
// is not a regular file and is passed over silently) and closes it.
DigestText stream_digest(std::FILE* stream, const PathText& path) {
    if (stream == nullptr && errno == 0)
        return DigestText();
    if (stream == nullptr)
        return report_failure(PT("Error opening file '%s'.\n"), path, errno);
    // Without a stdio buffer each read goes straight into the chunk buffer.
    make_unbuffered(stream);
    Sha1Context* context = sha1_start();
    if (context == nullptr) {
        static_cast<void>(std::fclose(stream));
        return DigestText();
    }
    errno = 0;
    int read_error = feed_stream(stream, context);
    static_cast<void>(std::fclose(stream));
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (read_error != 0)
        return report_failure(PT("Error reading file '%s'.\n"), path, read_error);
    return hex_text(raw, length);
}

} // namespace

DigestText file_digest(const PathText& path) {
    return stream_digest(open_stream(path, "rb"), path);
}

DigestText file_digest(DirectoryListing* listing, const PathText& name, const PathText& path) {
    return stream_digest(open_entry_stream(listing, name), path);
}
