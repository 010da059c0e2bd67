// SHA-1 through OpenSSL's libcrypto EVP interface, which uses the processor's SHA
// instructions where it has them.
#include "digest/sha1.h"

#include <cstring>
#include <openssl/evp.h>

// Sha1Context is never defined here: the pointer is an EVP_MD_CTX under a cast, created by
// sha1_start, updated by sha1_feed and freed by sha1_finish, so a started context must be finished
// exactly once.
Sha1Context* sha1_start() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        return nullptr;
    if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return reinterpret_cast<Sha1Context*>(context);
}

void sha1_feed(Sha1Context* context, const unsigned char* bytes, std::size_t length) {
    EVP_DigestUpdate(reinterpret_cast<EVP_MD_CTX*>(context), bytes, length);
}

int sha1_finish(Sha1Context* context, unsigned char* digest, std::size_t capacity) {
    EVP_MD_CTX* evp = reinterpret_cast<EVP_MD_CTX*>(context);
    // EVP_DigestFinal_ex is not told `capacity`, so it writes here first; SHA-1's 20 bytes reach
    // `digest` only if they fit.
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    int finished = EVP_DigestFinal_ex(evp, raw, &length);
    // Freed before the check, so the failure return releases it too.
    EVP_MD_CTX_free(evp);
    if (finished != 1 || length > capacity)
        return 0;
    std::memcpy(digest, raw, length);
    return static_cast<int>(length);
}
