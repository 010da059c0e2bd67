// SHA-1 digests of files: known vectors, sizes around the read chunk, and unreadable files.
#include "digest/digest.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// Names each instance of a table-driven test after its case, and prints a case by its name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

const std::size_t mebibyte = 1048576; // the size of one read

PathText path_text(const std::string& bytes) {
    PathText text;
    assign_system_text(text, bytes.data(), bytes.size());
    return text;
}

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

// The line file_digest writes on standard output for a failure with `error`.
std::string error_line(int error) {
    return "Error: " + std::to_string(error) + ": " + std::strerror(error) + "\n";
}

class Digest : public testing::Test {
  protected:
    void SetUp() override {
        directory = make_temp_dir();
    }

    void TearDown() override {
        remove_tree(directory);
    }

    // Writes `bytes` to a file in the directory and returns its digest.
    DigestText digest_of_file(const std::string& bytes) {
        std::string path = directory + "/file.bin";
        write_file(path, bytes);
        return file_digest(path_text(path));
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
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFileSize, testing::ValuesIn(size_cases),
                         case_name<SizeCase>);

TEST_F(Digest, LineEndsAndControlBytesAreDigestedAsTheyAre) {
    std::string bytes = "first line\r\nsecond line\r\n";
    bytes += std::string("\0\x1A\r\r\n", 5);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
}

struct FailureCase {
    const char* name;
    const char* entry;   // the name in the test directory
    const char* link_to; // a symbolic link's target, or nullptr for no entry at all
    const char* message; // the line on standard error, with %s for the path
    int error;           // errno, shown on standard output
};

// /proc/self/mem opens as a regular file, but reading its first page fails with EIO, for root
// as for anyone else; a directory opens as a stream whose first read fails.
const FailureCase failure_cases[] = {
    {"MissingFile", "missing.jpg", nullptr, "Error opening file '%s'.\n", ENOENT},
    {"FileWhoseReadFails", "unreadable.bin", "/proc/self/mem", "Error reading file '%s'.\n", EIO},
    {"Directory", "directory", ".", "Error reading file '%s'.\n", EISDIR},
};

void PrintTo(const FailureCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

class DigestFailure : public Digest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DigestFailure, GivesEmptyTextAfterReportingBothLines) {
    const FailureCase& tested = GetParam();
    std::string path = directory + "/" + tested.entry;
    if (tested.link_to != nullptr) {
        ASSERT_EQ(symlink(tested.link_to, path.c_str()), 0);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DigestText digest = file_digest(path_text(path));
    std::string error = testing::internal::GetCapturedStderr();
    std::string output = testing::internal::GetCapturedStdout();

    std::string expected_error = tested.message;
    expected_error.replace(expected_error.find("%s"), 2, path);
    EXPECT_EQ(digest, "");
    EXPECT_EQ(error, expected_error);
    EXPECT_EQ(output, error_line(tested.error));

    // Nothing of the failed call is left over for the next one.
    std::string bytes = pseudo_random_bytes(mebibyte + 1);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFailure, testing::ValuesIn(failure_cases),
                         case_name<FailureCase>);

} // namespace
