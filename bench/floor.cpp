// The read-and-digest floor: the scanner's per-file calls and nothing else.
//
// Built against the scanner's own library (imgrecover_core_a), in the same build directory and
// so with the same SHA-1 (mhash, or libcrypto with IMGRECOVER_LIBCRYPTO) and the same reading
// code. Each file named on the command line (or, after "-", each line of standard input) is
// opened relative to its directory and digested by the calls the walk makes for a file:
// open_entry, opened_digest and close_file. There is no walk, no listing, no status query, no
// lookup and no report. The directory of the previous file is kept open while the next file lies in
// it, as the walk keeps the directory it is listing; at the end one line gives the file count.
//
//   imgrecover_floor [--chunk N] [--list] FILE... | -
//
//   --chunk N  read with chunks of N bytes (at most 16 MiB) instead of the library's fixed
//              1 MiB: the file is opened by open_entry as above, then read with read_chunk into
//              a buffer of N bytes and fed to the library's SHA-1, the loop of opened_digest
//              with another read size. This is the read-size sweep.
//   --list     also print "DIGEST  NAME" per file, as sha1sum does, for checking
//
// Built by bench/run, or by hand in any build of the project configured with
// -DIMGRECOVER_BENCH=ON (target imgrecover_floor).
#include "digest/digest.h"
#include "digest/sha1.h"
#include "platform/filesystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

const std::size_t largest_chunk = std::size_t{16} * 1048576;

// What digesting one file gave: its digest, or why there is none.
struct FloorDigest {
    bool digested;
    DigestText text;
    int error; // errno of a failed open or read; 0 for an entry that is no regular file
};

// The digest of the file `name` of `directory`, by the calls the walk makes for a regular file:
// its open, its digest, its close.
FloorDigest scanner_file_digest(Directory* directory, const PathText& name) {
    EntryOpen opened = open_entry(directory, name);
    if (opened.outcome != OpenOutcome::opened)
        return FloorDigest{false, DigestText(), opened.error};
    FileDigest digest = opened_digest(opened.file);
    close_file(opened.file);
    return FloorDigest{digest.outcome == DigestOutcome::digested, digest.text, digest.error};
}

// The same open, then the library's reads and SHA-1 with chunks of `chunk` bytes.
FloorDigest swept_file_digest(Directory* directory, const PathText& name, unsigned char* buffer,
                              std::size_t chunk) {
    EntryOpen opened = open_entry(directory, name);
    if (opened.outcome != OpenOutcome::opened)
        return FloorDigest{false, DigestText(), opened.error};
    Sha1Context* context = sha1_start();
    if (context == nullptr) {
        close_file(opened.file);
        return FloorDigest{false, DigestText(), 0};
    }
    ChunkRead read{nullptr, 0, 0};
    for (;;) {
        read = read_chunk(opened.file, buffer, chunk);
        if (read.count == 0)
            break;
        sha1_feed(context, read.bytes, read.count);
    }
    close_file(opened.file);
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (read.error != 0 || length <= 0)
        return FloorDigest{false, DigestText(), read.error};
    static const char digits[] = "0123456789abcdef";
    DigestText text;
    for (int i = 0; i < length; ++i) {
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 0xF];
    }
    return FloorDigest{true, text, 0};
}

struct Floor {
    std::size_t chunk = 0; // 0: the library's own digest
    std::unique_ptr<unsigned char[]> buffer;
    bool list_digests = false;
    unsigned long long files = 0;
    int failures = 0;
    Directory* directory = nullptr;
    std::string directory_path;

    ~Floor() {
        if (directory != nullptr)
            close_directory(directory);
    }

    void digest(const std::string& path) {
        std::string::size_type slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (directory == nullptr || parent != directory_path) {
            if (directory != nullptr)
                close_directory(directory);
            directory = open_directory(PathText(parent));
            directory_path = parent;
            if (directory == nullptr) {
                static_cast<void>(std::fprintf(stderr, "floor: cannot open the directory '%s'\n",
                                               parent.c_str()));
                ++failures;
                return;
            }
        }
        FloorDigest result =
            chunk == 0 ? scanner_file_digest(directory, PathText(name))
                       : swept_file_digest(directory, PathText(name), buffer.get(), chunk);
        if (!result.digested) {
            static_cast<void>(std::fprintf(stderr, "floor: cannot digest '%s': %s\n", path.c_str(),
                                           result.error != 0 ? std::strerror(result.error)
                                                             : "not a regular file"));
            ++failures;
            return;
        }
        ++files;
        if (list_digests)
            std::printf("%s  %s\n", result.text.c_str(), path.c_str());
    }
};

int usage() {
    static_cast<void>(
        std::fprintf(stderr, "usage: imgrecover_floor [--chunk N] [--list] FILE... | -\n"));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Floor floor;
    int first = 1;
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
        std::string option = argv[first];
        if (option == "--chunk" && first + 1 < argc) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(argv[first + 1], &end, 10);
            if (end == argv[first + 1] || *end != 0 || value == 0 || value > largest_chunk) {
                static_cast<void>(
                    std::fprintf(stderr, "floor: --chunk takes 1 to %zu bytes\n", largest_chunk));
                return 2;
            }
            floor.chunk = static_cast<std::size_t>(value);
            first += 2;
        } else if (option == "--list") {
            floor.list_digests = true;
            ++first;
        } else if (option == "--") {
            ++first;
            break;
        } else {
            return usage();
        }
    }
    if (first >= argc)
        return usage();
    if (floor.chunk != 0)
        floor.buffer.reset(new unsigned char[floor.chunk]);

    if (argc - first == 1 && std::strcmp(argv[first], "-") == 0) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty())
                floor.digest(line);
        }
    } else {
        for (int i = first; i < argc; ++i)
            floor.digest(argv[i]);
    }
    std::printf("%llu files\n", floor.files);
    return floor.failures == 0 ? 0 : 1;
}
