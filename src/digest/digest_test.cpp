// SHA-1 digests of files: known vectors, sizes around the read chunk, and unreadable files.
#include "digest/digest.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

const std::size_t mebibyte = 1048576; // the size of one read

// The same bytes on every run for a given size (xorshift32 seeded from the size).
std::string pseudo_random_bytes(std::size_t size) {
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

class Digest : public testing::Test {
  protected:
    void SetUp() override {
        directory = make_temp_dir();
    }

    void TearDown() override {
        remove_tree(directory);
    }

    // What opening the entry `name` of the directory, relative to it as the walk opens it,
    // and digesting it gave.
    struct Digested {
        OpenOutcome open;
        FileDigest digest; // when opened
        int error;         // errno of a failed open or read
    };

    Digested digest_of_entry(const std::string& name) {
        Digested digested{OpenOutcome::failed, FileDigest{DigestOutcome::no_digest, "", 0}, 0};
        Directory* opened = open_directory(path_text(directory));
        EXPECT_NE(opened, nullptr);
        if (opened == nullptr)
            return digested;
        EntryOpen entry = open_entry(opened, path_text(name));
        digested.open = entry.outcome;
        digested.error = entry.error;
        if (entry.outcome == OpenOutcome::opened) {
            digested.digest = opened_digest(entry.file);
            digested.error = digested.digest.error;
            close_file(entry.file);
        }
        close_directory(opened);
        return digested;
    }

    // Writes `bytes` to a file in the directory and returns its digest, or the empty text when
    // it was not digested.
    DigestText digest_of_file(const std::string& bytes) {
        write_file(directory + "/file.bin", bytes);
        Digested digested = digest_of_entry("file.bin");
        EXPECT_EQ(digested.open, OpenOutcome::opened);
        EXPECT_EQ(digested.digest.outcome, DigestOutcome::digested);
        return digested.digest.text;
    }

    std::string directory;
};

struct KnownVector {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const KnownVector& tested, std::ostream* stream) {
    *stream << tested.name;
}

// The SHA-1 examples of FIPS 180 with their published digests.
const KnownVector known_vectors[] = {
    {"EmptyMessage", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"TwoBlockMessage", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"OneMillionA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

class DigestKnownVector : public Digest, public testing::WithParamInterface<KnownVector> {};

TEST_P(DigestKnownVector, FileGivesPublishedDigest) {
    EXPECT_EQ(digest_of_file(GetParam().message), GetParam().digest);
}

// The same bytes already in memory, as a file read whole ahead of its turn is digested, give the
// same digest; only the range given is digested, not the bytes around it.
TEST_P(DigestKnownVector, BytesInMemoryGivePublishedDigest) {
    const std::string& message = GetParam().message;
    const std::string around = "<" + message + ">";
    FileDigest digest =
        bytes_digest(reinterpret_cast<const unsigned char*>(around.data()) + 1, message.size());
    EXPECT_EQ(digest.outcome, DigestOutcome::digested);
    EXPECT_EQ(digest.text, GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestKnownVector, testing::ValuesIn(known_vectors),
                         case_name<KnownVector>);

struct SizeCase {
    const char* name;
    std::size_t size;
};

void PrintTo(const SizeCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// Sizes at and around the 1 MiB read, where a file ends inside, at or just past a chunk.
const SizeCase size_cases[] = {
    {"Empty", 0},
    {"OneByte", 1},
    {"OneByteShortOfChunk", mebibyte - 1},
    {"ExactlyOneChunk", mebibyte},
    {"OneByteOverChunk", mebibyte + 1},
    {"ExactlyTwoChunks", 2 * mebibyte},
};

class DigestFileSize : public Digest, public testing::WithParamInterface<SizeCase> {};

TEST_P(DigestFileSize, FileGivesReferenceDigest) {
    std::string bytes = pseudo_random_bytes(GetParam().size);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
    EXPECT_EQ(bytes_digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).text,
              reference_sha1(bytes));
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFileSize, testing::ValuesIn(size_cases),
                         case_name<SizeCase>);

TEST_F(Digest, LineEndsAndControlBytesAreDigestedAsTheyAre) {
    std::string bytes = "first line\r\nsecond line\r\n";
    bytes += std::string("\0\x1A\r\r\n", 5);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
}

// What a failure case puts at its path before the digest is asked for.
enum class Entry { nothing, directory, link };

// What the open gives for it, and the digest of a file that opened.
struct Failure {
    OpenOutcome open;
    DigestOutcome outcome; // when opened
    int error;             // errno of a failed open or read
};

struct FailureCase {
    const char* name;
    const char* entry; // the name in the test directory
    Entry made;
    const char* link_to; // a symbolic link's target
    Failure failure;
    // What the Windows runtime gives instead, or, with posix_only set, why the case cannot be
    // set up there.
    Failure on_windows;
    const char* posix_only;
};

void PrintTo(const FailureCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// /proc/self/mem opens as a regular file, but reading its first page fails with EIO, for root
// as for anyone else. A directory, or a link to one, where the walk expected a file is passed
// over without being read.
const FailureCase failure_cases[] = {
    {"MissingFile",
     "missing.jpg",
     Entry::nothing,
     nullptr,
     {OpenOutcome::failed, DigestOutcome::no_digest, ENOENT},
     {OpenOutcome::failed, DigestOutcome::no_digest, ENOENT},
     nullptr},
    {"FileWhoseReadFails",
     "unreadable.bin",
     Entry::link,
     "/proc/self/mem",
     {OpenOutcome::opened, DigestOutcome::read_failed, EIO},
     {OpenOutcome::opened, DigestOutcome::read_failed, EIO},
     "a link to /proc/self/mem, which Windows does not have"},
    {"LinkToDirectory",
     "directory",
     Entry::link,
     ".",
     {OpenOutcome::not_regular, DigestOutcome::no_digest, 0},
     {OpenOutcome::not_regular, DigestOutcome::no_digest, 0},
     "a symbolic link, which Windows makes only with a privilege and Wine not at all"},
    {"DirectoryItself",
     "directory",
     Entry::directory,
     nullptr,
     {OpenOutcome::not_regular, DigestOutcome::no_digest, 0},
     {OpenOutcome::not_regular, DigestOutcome::no_digest, 0},
     nullptr},
};

class DigestFailure : public Digest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DigestFailure, SaysWhatHappenedAndWritesNothing) {
    const FailureCase& tested = GetParam();
    if (windows_system && tested.posix_only != nullptr)
        GTEST_SKIP() << "POSIX only: " << tested.posix_only;
    const Failure& expected = windows_system ? tested.on_windows : tested.failure;
    std::string path = directory + "/" + tested.entry;
    if (tested.made == Entry::directory) {
        ASSERT_EQ(make_directory(path), 0);
    } else if (tested.made == Entry::link) {
        ASSERT_EQ(make_symlink(tested.link_to, path), 0);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Digested digested = digest_of_entry(tested.entry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(digested.open, expected.open);
    if (expected.open == OpenOutcome::opened) {
        EXPECT_EQ(digested.digest.outcome, expected.outcome);
    }
    EXPECT_EQ(digested.error, expected.error);
    EXPECT_EQ(digested.digest.text, "");

    // Nothing of the failed call is left over for the next one.
    std::string bytes = pseudo_random_bytes(mebibyte + 1);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFailure, testing::ValuesIn(failure_cases),
                         case_name<FailureCase>);

// What a chunk hook saw, and after how many bytes it refuses the next chunk (0: never).
struct Seen {
    std::string bytes;
    std::size_t chunks = 0;
    std::size_t refuse_after = 0;
    int refusal = 0;
};

int collect_chunk(void* context, const unsigned char* bytes, std::size_t count) {
    Seen* seen = static_cast<Seen*>(context);
    seen->bytes.append(reinterpret_cast<const char*>(bytes), count);
    ++seen->chunks;
    if (seen->refuse_after != 0 && seen->bytes.size() >= seen->refuse_after)
        return seen->refusal;
    return 0;
}

// The hook sees every byte once, in order, in the same one read that gives the digest; a hook
// that refuses a chunk ends the digest there with its errno, and nothing more is read.
TEST_F(Digest, HookSeesEveryChunkOfTheOneRead) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t refuse_after;
        bool refused;
        std::size_t chunks_seen;
    };
    const Case cases[] = {
        {"empty file, no chunk", 0, 0, false, 0},
        {"one chunk", 1000, 0, false, 1},
        {"three chunks", 2 * mebibyte + 1, 0, false, 3},
        {"refused in the first chunk", 2 * mebibyte + 1, 1, true, 1},
        {"refused in the second chunk", 2 * mebibyte + 1, mebibyte + 1, true, 2},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        std::string bytes = pseudo_random_bytes(tested.size);
        write_file(directory + "/file.bin", bytes);
        Directory* opened = open_directory(path_text(directory));
        ASSERT_NE(opened, nullptr);
        EntryOpen entry = open_entry(opened, path_text("file.bin"));
        ASSERT_EQ(entry.outcome, OpenOutcome::opened);
        Seen seen;
        seen.refuse_after = tested.refuse_after;
        seen.refusal = ENOSPC;
        PassedDigest passed = passing_digest(entry.file, collect_chunk, &seen);
        close_file(entry.file);
        close_directory(opened);
        EXPECT_EQ(seen.chunks, tested.chunks_seen);
        if (!tested.refused) {
            EXPECT_EQ(passed.refused, 0);
            EXPECT_EQ(passed.digest.outcome, DigestOutcome::digested);
            EXPECT_EQ(passed.digest.text, reference_sha1(bytes));
            EXPECT_EQ(seen.bytes, bytes);
        } else {
            EXPECT_EQ(passed.refused, ENOSPC);
            EXPECT_EQ(passed.digest.outcome, DigestOutcome::no_digest);
            EXPECT_EQ(passed.digest.text, "");
            EXPECT_EQ(seen.bytes, bytes.substr(0, seen.bytes.size()));
        }
    }
}

// A source read through a function gives the same digest as the file it reads, and its read
// error as a failed read.
struct ChunkedText {
    std::string bytes;
    std::size_t at = 0;
    std::size_t step = 0;
    int error_at_end = 0;
};

ChunkRead read_chunked_text(void* context, unsigned char* buffer, std::size_t capacity) {
    ChunkedText* text = static_cast<ChunkedText*>(context);
    std::size_t count = std::min({text->step, capacity, text->bytes.size() - text->at});
    if (count == 0)
        return ChunkRead{nullptr, 0, text->error_at_end};
    std::memcpy(buffer, text->bytes.data() + text->at, count);
    text->at += count;
    return ChunkRead{buffer, count, 0};
}

TEST_F(Digest, ReaderGivesTheDigestOfWhatItReads) {
    ChunkedText text;
    text.bytes = pseudo_random_bytes(mebibyte + 7);
    text.step = 4096;
    FileDigest digest = reader_digest(read_chunked_text, &text);
    EXPECT_EQ(digest.outcome, DigestOutcome::digested);
    EXPECT_EQ(digest.text, reference_sha1(text.bytes));

    ChunkedText failing;
    failing.bytes = "abc";
    failing.step = 1;
    failing.error_at_end = EIO;
    FileDigest failed = reader_digest(read_chunked_text, &failing);
    EXPECT_EQ(failed.outcome, DigestOutcome::read_failed);
    EXPECT_EQ(failed.error, EIO);
}

} // namespace
