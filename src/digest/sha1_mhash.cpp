// SHA-1 through mhash. Its header defines many HAVE_* macros, so only this file includes it.
#include "digest/sha1.h"

#include <cstdlib>
#include <cstring>

// The configuration header gives the prototypes and the integer types the other headers need.
#define MUTILS_USE_MHASH_CONFIG
#include <mutils/mhash.h>

Sha1Context* sha1_start() {
    MHASH context = mhash_init(MHASH_SHA1);
    return context == MHASH_FAILED ? nullptr : reinterpret_cast<Sha1Context*>(context);
}

void sha1_feed(Sha1Context* context, const unsigned char* bytes, std::size_t length) {
    mhash(reinterpret_cast<MHASH>(context), bytes, static_cast<mutils_word32>(length));
}

int sha1_finish(Sha1Context* context, unsigned char* digest, std::size_t capacity) {
    void* raw = mhash_end(reinterpret_cast<MHASH>(context));
    if (raw == nullptr)
        return 0;
    std::size_t length = mhash_get_block_size(MHASH_SHA1);
    if (length > capacity)
        length = 0;
    std::memcpy(digest, raw, length);
    std::free(raw);
    return static_cast<int>(length);
}
