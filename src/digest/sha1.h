// The SHA-1 implementation behind opened_digest; the build links exactly one.
#pragma once

#include <cstddef>

struct Sha1Context;

// A fresh SHA-1 context, or nullptr when none can be obtained.
Sha1Context* sha1_start();

// Adds `length` bytes to the digest.
void sha1_feed(Sha1Context* context, const unsigned char* bytes, std::size_t length);

// Finishes the digest and disposes of the context. Copies the raw digest into `digest` (which
// holds `capacity` bytes) and returns its length; returns 0 when no raw digest was obtained.
int sha1_finish(Sha1Context* context, unsigned char* digest, std::size_t capacity);
