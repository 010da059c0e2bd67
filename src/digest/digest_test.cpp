// SHA-1 digests of files: known vectors, sizes around the read chunk, and unreadable files.
#include "digest/digest.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// Names each instance of a table-driven test after its case, and prints a case by its name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

const std::size_t mebibyte = 1048576; // the size of one read

// A path made by the test helpers as the build's text. Windows names are UTF-16 already, so its
// wide build has no decoding of system bytes to use.
PathText path_text(const std::string& bytes) {
#if defined(_WIN32) && defined(IMGRECOVER_WIDE)
    return wide_path(bytes);
#else
    PathText text;
    assign_system_text(text, bytes.data(), bytes.size());
    return text;
#endif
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

// What a failure case puts at its path before the digest is asked for.
enum class Entry { nothing, directory, link };

// What file_digest reports.
struct Failure {
    const char* message; // the line on standard error, with %s for the path
    int error;           // errno, shown on standard output
};

struct FailureCase {
    const char* name;
    const char* entry; // the name in the test directory
    Entry made;
    const char* link_to; // a symbolic link's target
    Failure failure;
    // What the Windows runtime reports instead, or, with a null message, why the case cannot be
    // set up there.
    Failure on_windows;
    const char* posix_only;
};

void PrintTo(const FailureCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// /proc/self/mem opens as a regular file, but reading its first page fails with EIO, for root
// as for anyone else; a directory opens as a stream whose first read fails. The Windows runtime
// does not open a directory at all.
const FailureCase failure_cases[] = {
    {"MissingFile",
     "missing.jpg",
     Entry::nothing,
     nullptr,
     {"Error opening file '%s'.\n", ENOENT},
     {"Error opening file '%s'.\n", ENOENT},
     nullptr},
    {"FileWhoseReadFails",
     "unreadable.bin",
     Entry::link,
     "/proc/self/mem",
     {"Error reading file '%s'.\n", EIO},
     {nullptr, 0},
     "a link to /proc/self/mem, which Windows does not have"},
    {"Directory",
     "directory",
     Entry::link,
     ".",
     {"Error reading file '%s'.\n", EISDIR},
     {nullptr, 0},
     "a symbolic link, which Windows makes only with a privilege and Wine not at all"},
    {"DirectoryItself",
     "directory",
     Entry::directory,
     nullptr,
     {"Error reading file '%s'.\n", EISDIR},
     {"Error opening file '%s'.\n", EACCES},
     nullptr},
};

class DigestFailure : public Digest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DigestFailure, GivesEmptyTextAfterReportingBothLines) {
    const FailureCase& tested = GetParam();
    if (windows_system && tested.on_windows.message == nullptr)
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
    DigestText digest = file_digest(path_text(path));
    std::string error = testing::internal::GetCapturedStderr();
    std::string output = testing::internal::GetCapturedStdout();

    std::string expected_error = expected.message;
    expected_error.replace(expected_error.find("%s"), 2, path);
    EXPECT_EQ(digest, "");
    EXPECT_EQ(error, expected_error);
    EXPECT_EQ(output, error_line(expected.error));

    // Nothing of the failed call is left over for the next one.
    std::string bytes = pseudo_random_bytes(mebibyte + 1);
    EXPECT_EQ(digest_of_file(bytes), reference_sha1(bytes));
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFailure, testing::ValuesIn(failure_cases),
                         case_name<FailureCase>);

} // namespace
