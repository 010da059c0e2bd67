// The members of archives: each format recognised by its contents, members handed over as
// chunks with their paths, archives inside archives to their depth, the expansion limit,
// hostile paths, corrupt and encrypted members, bytes that are not archives, and a member read
// again. Every fixture is made by the test with libarchive's writer (or by hand, where the
// writer would not make it), in a real temporary directory, and read back from a file.
#include "archive/archive_members.h"

#include "test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string path;
    std::string bytes;
};

la_ssize_t append_written(struct archive*, void* data, const void* bytes, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

// `entries` written as an archive of libarchive's format `format`, through the compression
// `filter` ("none" for none), with the writer's `options` set before each entry in
// `options_before` (where given) and `passphrase`.
std::string archive_bytes(const std::string& format, const std::string& filter,
                          const std::vector<Entry>& entries,
                          const std::vector<std::string>& options_before = {},
                          const char* passphrase = nullptr) {
    std::string out;
    struct archive* writer = archive_write_new();
    EXPECT_EQ(archive_write_set_format_by_name(writer, format.c_str()), ARCHIVE_OK)
        << archive_error_string(writer);
    if (filter != "none") {
        EXPECT_EQ(archive_write_add_filter_by_name(writer, filter.c_str()), ARCHIVE_OK)
            << archive_error_string(writer);
    }
    if (passphrase != nullptr) {
        archive_write_set_passphrase(writer, passphrase);
    }
    if (!options_before.empty()) {
        EXPECT_EQ(archive_write_set_options(writer, options_before[0].c_str()), ARCHIVE_OK)
            << archive_error_string(writer);
    }
    archive_write_set_bytes_in_last_block(writer, 1);
    EXPECT_EQ(archive_write_open(writer, &out, nullptr, append_written, nullptr), ARCHIVE_OK)
        << archive_error_string(writer);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (at > 0 && at < options_before.size()) {
            EXPECT_EQ(archive_write_set_options(writer, options_before[at].c_str()), ARCHIVE_OK)
                << archive_error_string(writer);
        }
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, entries[at].path.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(entries[at].bytes.size()));
        archive_entry_set_mtime(entry, 1700000000, 0);
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        EXPECT_EQ(archive_write_data(writer, entries[at].bytes.data(), entries[at].bytes.size()),
                  static_cast<la_ssize_t>(entries[at].bytes.size()))
            << archive_error_string(writer);
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
    return out;
}

// `bytes` compressed with gzip, as one gzip member.
std::string gzipped(const std::string& bytes) {
    return archive_bytes("raw", "gzip", {{"raw", bytes}});
}

// Bytes that do not compress, different for each seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A ustar header for a regular file `name` of `size` bytes, made by hand, so that a member's
// data can come from elsewhere (the writer would pad a short member with zeros itself).
std::string ustar_header(const std::string& name, std::uint64_t size) {
    std::string header(512, '\0');
    std::memcpy(&header[0], name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(&header[100], 8, "%07o", 0644);
    std::snprintf(&header[108], 8, "%07o", 0);
    std::snprintf(&header[116], 8, "%07o", 0);
    std::snprintf(&header[124], 13, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(&header[136], 13, "%011o", 1700000000);
    header[156] = '0';
    std::memcpy(&header[257],
                "ustar\0"
                "00",
                8);
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (char byte : header) {
        sum += static_cast<unsigned char>(byte);
    }
    std::snprintf(&header[148], 8, "%06o", sum);
    return header;
}

std::string tar_padding(std::uint64_t size) {
    return std::string(static_cast<std::size_t>((512 - size % 512) % 512), '\0');
}

// What the hooks saw of one member.
struct Seen {
    std::vector<unsigned> ordinal;
    std::string path;
    std::string bytes;      // kept only where the walk keeps bytes
    std::uint64_t size = 0; // bytes handed over
    std::size_t chunks = 0;
    std::size_t largest = 0;
    bool all_zero = true;
    bool ended = false;
    MemberOutcome outcome = MemberOutcome::Read;
    ArchiveOutcome inside = ArchiveOutcome::Read;
};

struct Walked {
    ArchiveWalk walk;
    std::vector<Seen> members;
    bool chunk_of_ended_member = false;

    const Seen* find(const std::string& path) const {
        for (const Seen& seen : members) {
            if (seen.path == path) {
                return &seen;
            }
        }
        return nullptr;
    }
};

// Where `walk_of` reads: a file opened with stdio and sought, or the same bytes in order.
enum class Reading { Seekable, InOrder };

struct InOrder {
    const std::string* bytes;
    std::size_t at;
    std::size_t fails_at; // the read that would pass this offset fails
};

long long read_in_order(void* context, unsigned char* buffer, std::size_t size) {
    InOrder& source = *static_cast<InOrder*>(context);
    if (source.at >= source.fails_at) {
        return -1;
    }
    const std::size_t got =
        std::min({size, source.bytes->size() - source.at, source.fails_at - source.at});
    std::memcpy(buffer, source.bytes->data() + source.at, got);
    source.at += got;
    return static_cast<long long>(got);
}

ArchiveHooks recording_hooks(Walked& walked, bool keep_bytes,
                             std::uint64_t stop_after = UINT64_MAX) {
    ArchiveHooks hooks;
    hooks.begin = [&walked](const ArchiveMember& member) {
        Seen seen;
        seen.ordinal = member.ordinal;
        seen.path = member.path;
        walked.members.push_back(seen);
    };
    hooks.chunk = [&walked, keep_bytes, stop_after](const ArchiveMember& member,
                                                    const unsigned char* bytes, std::size_t size) {
        Seen* seen = nullptr;
        for (Seen& candidate : walked.members) {
            if (candidate.ordinal == member.ordinal) {
                seen = &candidate;
            }
        }
        if (seen == nullptr || seen->ended) {
            walked.chunk_of_ended_member = true;
            return true;
        }
        if (keep_bytes) {
            seen->bytes.append(reinterpret_cast<const char*>(bytes), size);
        }
        seen->all_zero = seen->all_zero &&
                         std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
        seen->size += size;
        seen->chunks += 1;
        seen->largest = std::max(seen->largest, size);
        return seen->size < stop_after;
    };
    hooks.end = [&walked](const ArchiveMember& member, MemberOutcome outcome,
                          ArchiveOutcome inside) {
        for (Seen& seen : walked.members) {
            if (seen.ordinal == member.ordinal) {
                seen.ended = true;
                seen.outcome = outcome;
                seen.inside = inside;
            }
        }
    };
    return hooks;
}

// Walks `bytes`, written to `file` first for a seekable read.
Walked walk_of(const std::string& file, const std::string& bytes, Reading reading,
               const ArchiveLimits& limits = {}, bool keep_bytes = true,
               std::uint64_t stop_after = UINT64_MAX) {
    Walked walked;
    const ArchiveHooks hooks = recording_hooks(walked, keep_bytes, stop_after);
    if (reading == Reading::InOrder) {
        InOrder source{&bytes, 0, SIZE_MAX};
        walked.walk = walk_archive(ArchiveSource{read_in_order, nullptr, &source, bytes.size()},
                                   hooks, limits);
        return walked;
    }
    write_file(file, bytes);
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    EXPECT_NE(opened, nullptr);
    if (opened == nullptr) {
        return walked;
    }
    ArchiveFile archive_file{opened, bytes.size(), 0};
    walked.walk = walk_archive(archive_file_source(archive_file), hooks, limits);
    std::fclose(opened);
    return walked;
}

// The bytes of the member at `ordinal`, read again from the file `file`.
std::string read_again(const std::string& file, const std::vector<unsigned>& ordinal,
                       MemberCopy& copy, std::uint64_t stop_after = UINT64_MAX) {
    std::string bytes;
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    EXPECT_NE(opened, nullptr);
    if (opened == nullptr) {
        return bytes;
    }
    std::fseek(opened, 0, SEEK_END);
    ArchiveFile archive_file{opened, static_cast<std::uint64_t>(std::ftell(opened)), 0};
    std::rewind(opened);
    copy = read_member(archive_file_source(archive_file), ordinal,
                       [&bytes, stop_after](const unsigned char* chunk, std::size_t size) {
                           EXPECT_LE(size, archive_chunk_size);
                           bytes.append(reinterpret_cast<const char*>(chunk), size);
                           return bytes.size() < stop_after;
                       });
    std::fclose(opened);
    return bytes;
}

const char* no_library = nullptr;

// The compression a case needs, where the build's libarchive may lack it.
enum class Needs { Nothing, Bzip2, Lzma, Zstd };

bool build_has(Needs needs) {
    switch (needs) {
    case Needs::Nothing:
        return true;
    case Needs::Bzip2:
        return archive_bzlib_version() != no_library;
    case Needs::Lzma:
        return archive_liblzma_version() != no_library;
    case Needs::Zstd:
        return archive_libzstd_version() != no_library;
    }
    return false;
}

// The first bytes of a stream of the compression `needs`, then noise: what a build that lacks
// the compression meets in place of an archive it cannot decode.
std::string lacking_compression_bytes(Needs needs) {
    static const std::string bzip2_magic = "BZh91AY&SY";
    static const std::string xz_magic("\xFD"
                                      "7zXZ\0",
                                      6);
    static const std::string zstd_magic = "\x28\xB5\x2F\xFD";
    const std::string& magic = needs == Needs::Bzip2  ? bzip2_magic
                               : needs == Needs::Zstd ? zstd_magic
                                                      : xz_magic;
    return magic + noise(4096, 7);
}

class ArchiveMembers : public InTemporaryDirectory {};

// Each format, written by libarchive's writer under a name that says nothing of it.
struct FormatCase {
    std::string name;
    std::string format;
    std::string filter;
    std::string options;
    Needs needs;
    bool needs_seeking; // read only where the source can seek (7z)
};

class ArchiveFormats : public InTemporaryDirectory,
                       public testing::WithParamInterface<FormatCase> {};

const std::vector<Entry> two_members = {
    {"pictures/first.png", noise(200000, 1)}, // over three chunks
    {"second.txt", "the second member\n"},
};

TEST_P(ArchiveFormats, EveryMemberIsHandedOverWithItsPathAndBytes) {
    const FormatCase& tested = GetParam();
    const bool decodable = build_has(tested.needs);
    // Only the Windows build lacks a compression (scripts/build-libarchive-mingw); on Linux
    // libarchive-dev has them all, and a missing one is a fault.
    ASSERT_TRUE(decodable || windows_system)
        << "libarchive lacks the compression of " << tested.name;
    if (!decodable) {
        // That build cannot write the fixture either: the compression's first bytes and noise
        // stand for it, and must give no member and no archive read.
        const Walked walked = walk_of(root + "/fixture.bin",
                                      lacking_compression_bytes(tested.needs), Reading::Seekable);
        EXPECT_NE(walked.walk.outcome, ArchiveOutcome::Read);
        EXPECT_TRUE(walked.members.empty());
        return;
    }
    const std::vector<std::string> options = tested.options.empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{tested.options};
    const std::string bytes = archive_bytes(tested.format, tested.filter, two_members, options);
    for (Reading reading : {Reading::Seekable, Reading::InOrder}) {
        SCOPED_TRACE(reading == Reading::Seekable ? "seekable" : "in order");
        const Walked walked = walk_of(root + "/fixture.bin", bytes, reading);
        if (tested.needs_seeking && reading == Reading::InOrder) {
            EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Unseekable);
            EXPECT_TRUE(walked.members.empty());
            continue;
        }
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
        ASSERT_EQ(walked.members.size(), two_members.size());
        EXPECT_EQ(walked.walk.members, two_members.size());
        for (std::size_t at = 0; at < two_members.size(); ++at) {
            const Seen& seen = walked.members[at];
            EXPECT_EQ(seen.ordinal, std::vector<unsigned>{static_cast<unsigned>(at)});
            EXPECT_EQ(seen.path, two_members[at].path);
            EXPECT_TRUE(seen.bytes == two_members[at].bytes) << seen.path;
            EXPECT_LE(seen.largest, archive_chunk_size);
            EXPECT_TRUE(seen.ended);
            EXPECT_EQ(seen.outcome, MemberOutcome::Read);
            EXPECT_EQ(seen.inside, ArchiveOutcome::NotArchive);
        }
        EXPECT_GE(walked.members[0].chunks, 4u);
        EXPECT_FALSE(walked.chunk_of_ended_member);
    }
    // Read again, for a copy: the chosen member's bytes and no other's.
    MemberCopy copy{};
    EXPECT_TRUE(read_again(root + "/fixture.bin", {0}, copy) == two_members[0].bytes);
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(copy.outcome, MemberOutcome::Read);
    EXPECT_EQ(read_again(root + "/fixture.bin", {1}, copy), two_members[1].bytes);
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(read_again(root + "/fixture.bin", {2}, copy), "");
    EXPECT_FALSE(copy.found);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ArchiveFormats,
    testing::Values(
        FormatCase{"zip_deflate", "zip", "none", "", Needs::Nothing, false},
        FormatCase{"zip_stored", "zip", "none", "zip:compression=store", Needs::Nothing, false},
        FormatCase{"tar", "ustar", "none", "", Needs::Nothing, false},
        FormatCase{"tar_pax", "pax", "none", "", Needs::Nothing, false},
        FormatCase{"tar_gzip", "ustar", "gzip", "", Needs::Nothing, false},
        FormatCase{"tar_bzip2", "ustar", "bzip2", "", Needs::Bzip2, false},
        FormatCase{"tar_xz", "ustar", "xz", "", Needs::Lzma, false},
        FormatCase{"tar_zstd", "ustar", "zstd", "", Needs::Zstd, false},
        FormatCase{"sevenzip_deflate", "7zip", "none", "7zip:compression=deflate", Needs::Nothing,
                   true},
        FormatCase{"sevenzip_lzma2", "7zip", "none", "7zip:compression=lzma2", Needs::Lzma, true},
        FormatCase{"cpio_newc", "newc", "none", "", Needs::Nothing, false},
        FormatCase{"cpio_odc", "cpio", "none", "", Needs::Nothing, false},
        FormatCase{"iso9660", "iso9660", "none", "", Needs::Nothing, false}),
    case_name<FormatCase>);

// Bytes that are no archive of a format read here: said so, and no hook is called.
struct NotArchiveCase {
    std::string name;
    std::string file_name;
    std::string bytes;
};

class NotArchives : public InTemporaryDirectory,
                    public testing::WithParamInterface<NotArchiveCase> {};

TEST_P(NotArchives, AreSaidNotToBeArchives) {
    const NotArchiveCase& tested = GetParam();
    for (Reading reading : {Reading::Seekable, Reading::InOrder}) {
        const Walked walked = walk_of(root + "/" + tested.file_name, tested.bytes, reading);
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::NotArchive);
        EXPECT_TRUE(walked.members.empty());
        EXPECT_EQ(walked.walk.expanded, 0u);
    }
}

std::string png_bytes() {
    static const char png[] =
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15"
        "\xc4\x89\0\0\0\x0bIDATx\x9c"
        "c\xf8\x0f\0\x01\x01\x01\0\x18\xdd\x8d\xb0"
        "\0\0\0\0IEND\xae\x42\x60\x82";
    return std::string(png, sizeof png - 1) + noise(3000, 7);
}

// A ustar header whose checksum is wrong, followed by data: named as a tar, but no tar.
std::string tar_with_bad_checksum() {
    std::string header = ustar_header("image.png", 600);
    header[148] = '7';
    return header + noise(600, 3) + tar_padding(600) + std::string(1024, '\0');
}

INSTANTIATE_TEST_SUITE_P(
    NotArchives, NotArchives,
    testing::Values(
        NotArchiveCase{"png", "picture.png", png_bytes()},
        NotArchiveCase{"text", "notes.txt", "just some words\nand more\n"},
        NotArchiveCase{"empty", "empty", ""},
        NotArchiveCase{"text_named_as_tar", "backup.tar", std::string(2000, 'x') + "\n"},
        NotArchiveCase{"tar_header_with_bad_checksum", "images.tar", tar_with_bad_checksum()},
        NotArchiveCase{"gzip_of_an_image", "picture.png.gz", gzipped(png_bytes())},
        NotArchiveCase{"noise_named_as_zip", "images.zip", noise(70000, 9)}),
    case_name<NotArchiveCase>);

// Archives five deep: zip, tar, zip, tar, zip, each with a plain member beside the next.
TEST_F(ArchiveMembers, ArchivesInsideArchivesAreLookedIntoToTheThirdDepth) {
    const std::string level5 = archive_bytes("zip", "none", {{"deepest.txt", "five deep\n"}});
    const std::string level4 =
        archive_bytes("ustar", "none", {{"level4.txt", "four\n"}, {"n5.zip", level5}});
    const std::string level3 =
        archive_bytes("zip", "none", {{"n4.tar", level4}, {"level3.txt", "three\n"}});
    const std::string level2 =
        archive_bytes("ustar", "gzip", {{"level2.txt", "two\n"}, {"n3.zip", level3}});
    const std::string level1 =
        archive_bytes("zip", "none", {{"n2.tar.gz", level2}, {"level1.txt", "one\n"}});

    for (Reading reading : {Reading::Seekable, Reading::InOrder}) {
        SCOPED_TRACE(reading == Reading::Seekable ? "seekable" : "in order");
        const Walked walked = walk_of(root + "/nested.zip", level1, reading);
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
        struct Expected {
            const char* path;
            std::vector<unsigned> ordinal;
            const std::string* bytes;
            ArchiveOutcome inside;
        };
        const std::string one = "one\n", two = "two\n", three = "three\n";
        // In the order of the walk: a member that is an archive begins before its members.
        const Expected expected[] = {
            {"n2.tar.gz", {0}, &level2, ArchiveOutcome::Read},
            {"level2.txt", {0, 0}, &two, ArchiveOutcome::NotArchive},
            {"n3.zip", {0, 1}, &level3, ArchiveOutcome::Read},
            {"n4.tar", {0, 1, 0}, &level4, ArchiveOutcome::TooDeep},
            {"level3.txt", {0, 1, 1}, &three, ArchiveOutcome::NotArchive},
            {"level1.txt", {1}, &one, ArchiveOutcome::NotArchive},
        };
        ASSERT_EQ(walked.members.size(), std::size(expected));
        for (std::size_t at = 0; at < walked.members.size(); ++at) {
            const Seen& seen = walked.members[at];
            SCOPED_TRACE(expected[at].path);
            EXPECT_EQ(seen.path, expected[at].path);
            EXPECT_EQ(seen.ordinal, expected[at].ordinal);
            // A member that is an archive is handed over whole, as it is looked into.
            EXPECT_TRUE(seen.bytes == *expected[at].bytes);
            EXPECT_EQ(seen.outcome, MemberOutcome::Read);
            EXPECT_EQ(seen.inside, expected[at].inside);
        }
        EXPECT_EQ(walked.find("level4.txt"), nullptr);
        EXPECT_EQ(walked.find("deepest.txt"), nullptr);
    }
    // Read again, at each depth; below the third, nothing.
    write_file(root + "/nested.zip", level1);
    MemberCopy copy{};
    EXPECT_EQ(read_again(root + "/nested.zip", {0, 1, 1}, copy), "three\n");
    EXPECT_TRUE(copy.found);
    EXPECT_TRUE(read_again(root + "/nested.zip", {0, 1, 0}, copy) == level4);
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(read_again(root + "/nested.zip", {0, 0}, copy), "two\n");
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(read_again(root + "/nested.zip", {0, 1, 0, 0}, copy), "");
    EXPECT_FALSE(copy.found);
    EXPECT_EQ(read_again(root + "/nested.zip", {1, 0}, copy), "");
    EXPECT_FALSE(copy.found);
    EXPECT_EQ(copy.archive, ArchiveOutcome::NotArchive);
}

// A 7z archive needs seeking, which a member's stream cannot do: inside another archive it is
// handed over whole and said to be unseekable, and the walk goes on after it.
TEST_F(ArchiveMembers, ASevenZipInsideAnotherArchiveIsSaidToNeedSeeking) {
    const std::string seven =
        archive_bytes("7zip", "none", two_members, {"7zip:compression=deflate"});
    const std::string tar =
        archive_bytes("ustar", "none", {{"inner.7z", seven}, {"after.txt", "after\n"}});
    const Walked walked = walk_of(root + "/outer.tar", tar, Reading::Seekable);
    EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
    ASSERT_EQ(walked.members.size(), 2u);
    EXPECT_EQ(walked.members[0].path, "inner.7z");
    EXPECT_EQ(walked.members[0].outcome, MemberOutcome::Read);
    EXPECT_EQ(walked.members[0].inside, ArchiveOutcome::Unseekable);
    EXPECT_TRUE(walked.members[0].bytes == seven);
    EXPECT_EQ(walked.members[1].path, "after.txt");
    EXPECT_EQ(walked.members[1].bytes, "after\n");
}

// A tar.gz of one member of `zeros` bytes of zeros after a small member, made of gzip members
// laid end to end (which gzip reads as one stream), so that it is small to make and to store
// however large the member.
std::string zeros_tar_gz(std::uint64_t zeros) {
    const std::size_t block = 64u << 20;
    std::string out = gzipped(ustar_header("before.txt", 7) + "before\n" + tar_padding(7) +
                              ustar_header("zeros.bin", zeros));
    const std::string block_gz = gzipped(std::string(block, '\0'));
    std::uint64_t left = zeros;
    for (; left >= block; left -= block) {
        out += block_gz;
    }
    out += gzipped(std::string(static_cast<std::size_t>(left), '\0') + tar_padding(zeros) +
                   std::string(1024, '\0'));
    return out;
}

struct LimitCase {
    std::string name;
    std::uint64_t zeros; // bytes of zeros in the member
    bool compressed;     // the tar gzipped (else the member is noise in a plain tar)
    ArchiveLimits limits;
    bool given_up;
};

class ExpansionLimit : public InTemporaryDirectory,
                       public testing::WithParamInterface<LimitCase> {};

// The member's bytes are counted, never kept: each case sees them as chunks of at most
// archive_chunk_size, so the memory the walk holds does not grow with the member.
TEST_P(ExpansionLimit, GivesUpAnArchivePastBothRatioAndFloor) {
    const LimitCase& tested = GetParam();
    std::string bytes;
    if (tested.compressed) {
        bytes = zeros_tar_gz(tested.zeros);
    } else {
        const std::string data = noise(static_cast<std::size_t>(tested.zeros), 5);
        bytes = archive_bytes("ustar", "none", {{"before.txt", "before\n"}, {"noise.bin", data}});
    }
    const Walked walked =
        walk_of(root + "/bomb.tar.gz", bytes, Reading::InOrder, tested.limits, false);
    ASSERT_EQ(walked.members.size(), 2u);
    const Seen& before = walked.members[0];
    const Seen& big = walked.members[1];
    EXPECT_EQ(before.size, 7u);
    EXPECT_EQ(before.outcome, MemberOutcome::Read);
    EXPECT_LE(big.largest, archive_chunk_size);
    EXPECT_GT(big.chunks, 8u);
    if (tested.given_up) {
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::ExpansionLimit);
        EXPECT_EQ(big.outcome, MemberOutcome::GivenUp);
        EXPECT_TRUE(big.ended);
        // What was read before the limit was handed over, and nothing past it.
        EXPECT_LE(big.size + before.size, tested.limits.floor);
        EXPECT_GT(big.size + before.size + archive_chunk_size, tested.limits.floor);
        EXPECT_LT(big.size, tested.zeros);
    } else {
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
        EXPECT_EQ(big.outcome, MemberOutcome::Read);
        EXPECT_EQ(big.size, tested.zeros);
    }
    EXPECT_EQ(big.all_zero, tested.compressed);
}

constexpr std::uint64_t mib = 1u << 20;

INSTANTIATE_TEST_SUITE_P(
    Limits, ExpansionLimit,
    testing::Values(
        // A gzip bomb against the limits as they stand: past 1 GiB, at a ratio near 1000.
        LimitCase{"bomb_past_a_gibibyte", (1152 * mib), true, ArchiveLimits{}, true},
        // The same rules with a lower floor, to see that both must be passed.
        LimitCase{"past_ratio_and_floor", 3 * mib, true, ArchiveLimits{100, 1 * mib}, true},
        LimitCase{"past_floor_below_ratio", 3 * mib, false, ArchiveLimits{100, 1 * mib}, false},
        LimitCase{"past_ratio_below_floor", 3 * mib, true, ArchiveLimits{100, 8 * mib}, false}),
    case_name<LimitCase>);

// Members nested inside a compressed member count towards the same limit.
TEST_F(ArchiveMembers, MembersOfANestedArchiveCountTowardsTheOutermostLimit) {
    const std::string inner = zeros_tar_gz(3 * mib);
    const std::string outer = archive_bytes("zip", "none", {{"inner.tar.gz", inner}});
    const Walked walked =
        walk_of(root + "/outer.zip", outer, Reading::Seekable, ArchiveLimits{100, 1 * mib}, false);
    EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::ExpansionLimit);
    ASSERT_EQ(walked.members.size(), 3u);
    EXPECT_EQ(walked.members[0].path, "inner.tar.gz");
    EXPECT_EQ(walked.members[0].inside, ArchiveOutcome::ExpansionLimit);
    EXPECT_EQ(walked.members[2].path, "zeros.bin");
    EXPECT_EQ(walked.members[2].outcome, MemberOutcome::GivenUp);
}

// Paths that would leave a directory are handed over as the archive gives them; the unit makes
// no name of them and writes nothing.
TEST_F(ArchiveMembers, HostilePathsAreHandedOverAsBytesAndNothingIsWritten) {
    const std::vector<Entry> entries = {
        {"../../x", "escaping\n"}, {"/tmp/absolute-x", "absolute\n"}, {"a/../../../y", "up\n"}};
    for (const char* format : {"zip", "pax", "newc"}) {
        SCOPED_TRACE(format);
        const std::string bytes = archive_bytes(format, "none", entries);
        const std::string work = root + "/work";
        const std::string inner = work + "/a/b";
        ASSERT_EQ(make_directory(work), 0);
        ASSERT_EQ(make_directory(work + "/a"), 0);
        ASSERT_EQ(make_directory(inner), 0);
        write_file(root + "/hostile.bin", bytes);
        const std::string previous = enter_directory(inner);
        const Walked walked = walk_of(root + "/hostile.bin", bytes, Reading::Seekable);
        enter_directory(previous);
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
        ASSERT_EQ(walked.members.size(), entries.size());
        for (std::size_t at = 0; at < entries.size(); ++at) {
            EXPECT_EQ(walked.members[at].path, entries[at].path);
            EXPECT_EQ(walked.members[at].bytes, entries[at].bytes);
        }
        EXPECT_EQ(listing_order(root, true), (std::vector<std::string>{"hostile.bin", "work"}));
        EXPECT_EQ(listing_order(work, true), std::vector<std::string>{"a"});
        EXPECT_EQ(listing_order(work + "/a", true), std::vector<std::string>{"b"});
        EXPECT_TRUE(listing_order(inner, true).empty());
        remove_tree(work);
    }
}

// Corrupt archives: a member whose data fails its check is said so and the walk goes on; an
// archive cut short ends `Damaged` after the members before the cut.
TEST_F(ArchiveMembers, ACorruptMemberIsNamedAndTheWalkGoesOnWhereItCan) {
    const std::vector<Entry> entries = {
        {"first.png", noise(5000, 11)}, {"second.png", noise(90000, 12)}, {"third.txt", "third\n"}};
    // A zip whose first member's CRC is changed where the zip gives it (after the member's data
    // and in the central directory): its bytes fail the check.
    std::string bad_crc = archive_bytes("zip", "none", entries);
    for (const char* signature : {"PK\x07\x08", "PK\x01\x02"}) {
        const std::size_t crc_at = bad_crc.find(signature) + (signature[2] == 7 ? 4 : 16);
        ASSERT_LT(crc_at, bad_crc.size());
        bad_crc[crc_at] = static_cast<char>(bad_crc[crc_at] ^ 0x55);
    }
    for (Reading reading : {Reading::Seekable, Reading::InOrder}) {
        SCOPED_TRACE(reading == Reading::Seekable ? "seekable" : "in order");
        const Walked walked = walk_of(root + "/crc.zip", bad_crc, reading);
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Read);
        ASSERT_EQ(walked.members.size(), 3u);
        EXPECT_EQ(walked.members[0].path, "first.png");
        EXPECT_EQ(walked.members[0].outcome, MemberOutcome::Corrupt);
        EXPECT_EQ(walked.members[1].outcome, MemberOutcome::Read);
        EXPECT_TRUE(walked.members[1].bytes == entries[1].bytes);
        EXPECT_EQ(walked.members[2].outcome, MemberOutcome::Read);
        EXPECT_EQ(walked.members[2].bytes, entries[2].bytes);
    }

    // Archives cut in the middle of the second member's data.
    struct Cut {
        const char* name;
        std::string bytes;
    };
    const std::string tar = archive_bytes("ustar", "none", entries);
    const std::string tar_gz = archive_bytes("ustar", "gzip", entries);
    const std::string zip = archive_bytes("zip", "none", entries, {"zip:compression=store"});
    const Cut cuts[] = {
        {"tar", tar.substr(0, 512 + 5120 + 512 + 40000)},
        {"tar_gz", tar_gz.substr(0, tar_gz.size() * 4 / 5)},
        {"zip", zip.substr(0, zip.find(entries[1].bytes.substr(0, 64)) + 40000)},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Walked walked = walk_of(root + "/cut.bin", cut.bytes, Reading::Seekable);
        EXPECT_EQ(walked.walk.outcome, ArchiveOutcome::Damaged);
        ASSERT_EQ(walked.members.size(), 2u);
        EXPECT_EQ(walked.members[0].outcome, MemberOutcome::Read);
        EXPECT_TRUE(walked.members[0].bytes == entries[0].bytes);
        EXPECT_EQ(walked.members[1].path, "second.png");
        EXPECT_EQ(walked.members[1].outcome, MemberOutcome::Corrupt);
        EXPECT_LT(walked.members[1].size, entries[1].bytes.size());
        EXPECT_TRUE(walked.members[1].ended);
    }
    // A compressed stream that breaks off before its archive's format can be told is damaged,
    // not "no archive".
    const Walked short_cut = walk_of(root + "/cut.bin", tar_gz.substr(0, 2000), Reading::InOrder);
    EXPECT_EQ(short_cut.walk.outcome, ArchiveOutcome::Damaged);
    EXPECT_TRUE(short_cut.members.empty());
}

// Encrypted members (traditional PKWARE encryption) are said so and none of their bytes are
// handed over; the walk goes on to the next member where libarchive can find it.
TEST_F(ArchiveMembers, AnEncryptedMemberIsNamedAndTheWalkGoesOn) {
    const std::vector<Entry> entries = {{"secret.png", noise(3000, 21)},
                                        {"second-secret.txt", "second\n"}};
    const std::string secret =
        archive_bytes("zip", "none", entries, {"zip:encryption=zipcrypt"}, "word");
    ASSERT_EQ(secret.find(entries[0].bytes.substr(0, 64)), std::string::npos)
        << "the fixture's member is not encrypted";
    const Walked seekable = walk_of(root + "/secret.zip", secret, Reading::Seekable);
    EXPECT_EQ(seekable.walk.outcome, ArchiveOutcome::Read);
    ASSERT_EQ(seekable.members.size(), 2u);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        EXPECT_EQ(seekable.members[at].path, entries[at].path);
        EXPECT_EQ(seekable.members[at].outcome, MemberOutcome::Encrypted);
        EXPECT_EQ(seekable.members[at].inside, ArchiveOutcome::NotRead);
        EXPECT_EQ(seekable.members[at].size, 0u);
        EXPECT_TRUE(seekable.members[at].ended);
    }
    MemberCopy copy{};
    EXPECT_EQ(read_again(root + "/secret.zip", {1}, copy), "");
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(copy.outcome, MemberOutcome::Encrypted);

    // Read in order, the end of an encrypted member's data is only given after it, so libarchive
    // finds no member after the first: it is named, and the zip is said to be damaged.
    const Walked in_order = walk_of(root + "/secret.zip", secret, Reading::InOrder);
    EXPECT_EQ(in_order.walk.outcome, ArchiveOutcome::Damaged);
    ASSERT_EQ(in_order.members.size(), 1u);
    EXPECT_EQ(in_order.members[0].outcome, MemberOutcome::Encrypted);

    // Inside a tar, the encrypted zip is read in order; the tar's walk goes on after it.
    const std::string tar =
        archive_bytes("ustar", "none", {{"secret.zip", secret}, {"after.txt", "after\n"}});
    const Walked nested = walk_of(root + "/outer.tar", tar, Reading::Seekable);
    EXPECT_EQ(nested.walk.outcome, ArchiveOutcome::Read);
    ASSERT_EQ(nested.members.size(), 3u);
    EXPECT_EQ(nested.members[0].path, "secret.zip");
    EXPECT_EQ(nested.members[0].outcome, MemberOutcome::Read);
    EXPECT_EQ(nested.members[0].inside, ArchiveOutcome::Damaged);
    EXPECT_TRUE(nested.members[0].bytes == secret);
    EXPECT_EQ(nested.members[1].path, "secret.png");
    EXPECT_EQ(nested.members[1].outcome, MemberOutcome::Encrypted);
    EXPECT_EQ(nested.members[2].path, "after.txt");
    EXPECT_EQ(nested.members[2].outcome, MemberOutcome::Read);
    EXPECT_EQ(nested.members[2].bytes, "after\n");
}

// The caller's hook stops the walk, and a source that fails to be read ends it.
TEST_F(ArchiveMembers, TheCallerStopsAndTheSourceFails) {
    const std::string bytes = archive_bytes("ustar", "none", two_members);
    const Walked stopped = walk_of(root + "/stop.tar", bytes, Reading::Seekable, {}, true, 1);
    EXPECT_EQ(stopped.walk.outcome, ArchiveOutcome::Stopped);
    ASSERT_EQ(stopped.members.size(), 1u);
    EXPECT_EQ(stopped.members[0].chunks, 1u);
    EXPECT_EQ(stopped.members[0].outcome, MemberOutcome::Stopped);

    Walked failed;
    InOrder source{&bytes, 0, 512 + 100000};
    failed.walk = walk_archive(ArchiveSource{read_in_order, nullptr, &source, bytes.size()},
                               recording_hooks(failed, false));
    EXPECT_EQ(failed.walk.outcome, ArchiveOutcome::SourceError);
    ASSERT_EQ(failed.members.size(), 1u);
    EXPECT_LT(failed.members[0].size, two_members[0].bytes.size());

    MemberCopy copy{};
    write_file(root + "/stop.tar", bytes);
    EXPECT_EQ(read_again(root + "/stop.tar", {0}, copy, 1).size(), archive_chunk_size);
    EXPECT_TRUE(copy.found);
    EXPECT_EQ(copy.outcome, MemberOutcome::Stopped);
    EXPECT_EQ(copy.archive, ArchiveOutcome::Stopped);
}

} // namespace
