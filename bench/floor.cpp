// The read-and-digest floor: the scanner's per-file calls and nothing else.
//
// Each file named on the command line (or, after "-", each line of standard input) is opened
// with fopen "rb", unbuffered with setvbuf, read with fread into one static chunk buffer until
// feof or a read of 0 bytes, fed to SHA-1 chunk by chunk, and closed. There is no walk, no
// status query, no lookup and no report; at the end one line gives the file and byte totals.
//
//   floor [--chunk N] [--list] FILE... | -
//
//   --chunk N  read size in bytes (default 1048576, the scanner's; at most 16 MiB)
//   --list     also print "DIGEST  NAME" per file, as sha1sum does, for checking
//
// SHA-1 comes from mhash, as in the default build of the scanner, or from libcrypto's EVP
// interface when compiled with -DFLOOR_LIBCRYPTO, as in the IMGRECOVER_LIBCRYPTO build.
//
//   g++ -std=c++17 -O3 -DNDEBUG floor.cpp $(pkg-config --cflags --libs mhash) -o floor_mhash
//   g++ -std=c++17 -O3 -DNDEBUG -DFLOOR_LIBCRYPTO floor.cpp $(pkg-config --cflags --libs libcrypto)
//   -o floor_libcrypto
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#ifdef FLOOR_LIBCRYPTO
#include <openssl/evp.h>
#else
#define MUTILS_USE_MHASH_CONFIG
#include <mutils/mhash.h>
#endif

namespace {

const std::size_t default_chunk = 1048576;
const std::size_t largest_chunk = 16 * 1048576;

// One buffer for the whole process, static as in the scanner; only the first `chunk_size`
// bytes of it are ever touched.
unsigned char chunk_buffer[largest_chunk];

std::size_t chunk_size = default_chunk;
bool list_digests = false;
unsigned long long file_total = 0;
unsigned long long byte_total = 0;
int failures = 0;

#ifdef FLOOR_LIBCRYPTO
typedef EVP_MD_CTX* Context;

Context digest_start() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return context;
}

void digest_feed(Context context, const unsigned char* bytes, std::size_t length) {
    EVP_DigestUpdate(context, bytes, length);
}

int digest_finish(Context context, unsigned char* digest) {
    unsigned int length = 0;
    int finished = EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return finished == 1 ? static_cast<int>(length) : 0;
}
#else
typedef MHASH Context;

Context digest_start() {
    MHASH context = mhash_init(MHASH_SHA1);
    return context == MHASH_FAILED ? nullptr : context;
}

void digest_feed(Context context, const unsigned char* bytes, std::size_t length) {
    mhash(context, bytes, static_cast<mutils_word32>(length));
}

int digest_finish(Context context, unsigned char* digest) {
    void* raw = mhash_end(context);
    if (raw == nullptr)
        return 0;
    std::size_t length = mhash_get_block_size(MHASH_SHA1);
    std::memcpy(digest, raw, length);
    std::free(raw);
    return static_cast<int>(length);
}
#endif

void print_digest(const unsigned char* digest, int length, const char* name) {
    for (int i = 0; i < length; ++i)
        std::printf("%02x", digest[i]);
    std::printf("  %s\n", name);
}

void digest_file(const char* name) {
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) {
        std::fprintf(stderr, "floor: cannot open '%s': %s\n", name, std::strerror(errno));
        ++failures;
        return;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    Context context = digest_start();
    if (context == nullptr) {
        std::fclose(stream);
        ++failures;
        return;
    }
    errno = 0;
    bool read_failed = false;
    while (!std::feof(stream)) {
        std::size_t count = std::fread(chunk_buffer, 1, chunk_size, stream);
        if (count > 0) {
            digest_feed(context, chunk_buffer, count);
            byte_total += count;
        }
        if (std::ferror(stream)) {
            read_failed = true;
            break;
        }
        if (count == 0)
            break;
    }
    std::fclose(stream);
    unsigned char digest[64];
    int length = digest_finish(context, digest);
    if (read_failed) {
        std::fprintf(stderr, "floor: cannot read '%s'\n", name);
        ++failures;
        return;
    }
    ++file_total;
    if (list_digests)
        print_digest(digest, length, name);
}

int usage() {
    std::fprintf(stderr, "usage: floor [--chunk N] [--list] FILE... | -\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
        std::string option = argv[first];
        if (option == "--chunk" && first + 1 < argc) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(argv[first + 1], &end, 10);
            if (end == argv[first + 1] || *end != 0 || value == 0 || value > largest_chunk) {
                std::fprintf(stderr, "floor: --chunk takes 1 to %zu bytes\n", largest_chunk);
                return 2;
            }
            chunk_size = static_cast<std::size_t>(value);
            first += 2;
        } else if (option == "--list") {
            list_digests = true;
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

    if (argc - first == 1 && std::strcmp(argv[first], "-") == 0) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty())
                digest_file(line.c_str());
        }
    } else {
        for (int i = first; i < argc; ++i)
            digest_file(argv[i]);
    }
    std::printf("%llu files, %llu bytes\n", file_total, byte_total);
    return failures == 0 ? 0 : 1;
}
