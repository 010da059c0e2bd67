// The sources: which lines of MATCH.log are paths, the paths that are never read, and the one
// read of a source that digests it and holds or spills its bytes.
#include "restore/sources.h"

#include "faulting_file_system.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

const std::string sep = windows_system ? "\\" : "/";

TEST(Sources, PathLinesAreThoseBeginningWithDotSeparatorToTheEnd) {
    const std::string log = "List of files matching the Quarrow wiki database:\n\n." + sep +
                            "a.bin\r\n." + sep + "b c.bin\nnot a path\n.x\n." + sep + "last.bin";
    SourceLines lines = source_lines_of(log);
    EXPECT_FALSE(lines.utf8);
    ASSERT_EQ(lines.lines.size(), 3u);
    EXPECT_EQ(lines.lines[0].text, "." + sep + "a.bin"); // its CR taken off
    EXPECT_EQ(lines.lines[0].number, 3u);
    EXPECT_EQ(lines.lines[1].text, "." + sep + "b c.bin");
    EXPECT_EQ(lines.lines[2].text, "." + sep + "last.bin"); // no line end
    EXPECT_EQ(lines.lines[2].number, 7u);

    SourceLines marked = source_lines_of("\xEF\xBB\xBF." + sep + "\xC3\xA9.bin\n");
    EXPECT_TRUE(marked.utf8);
    ASSERT_EQ(marked.lines.size(), 1u);
    std::vector<PathText> readings = readings_of(marked.lines[0], true);
    ASSERT_EQ(readings.size(), 1u);
    PathText expected;
    const std::string bytes = "." + sep + "\xC3\xA9.bin";
    assign_utf8_text(expected, bytes.data(), bytes.size());
    EXPECT_EQ(readings[0], expected);
}

TEST(Sources, EscapedLineReadsAsWrittenThenUnescaped) {
    std::vector<PathText> readings = readings_of(SourceLine{"." + sep + "a\\nb.png", 1}, false);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0], path_text("." + sep + "a\\nb.png"));
    EXPECT_EQ(readings[1], path_text("." + sep + "a\nb.png"));
}

TEST(Sources, PathsOutsideOrWithANulAreNoSources) {
    const struct {
        const char* name;
        std::string path;
        PathKind kind;
    } cases[] = {
        {"a file below", "./sub/a.png", PathKind::source},
        {"a name that begins with two dots", "./..a/b.png", PathKind::source},
        {"absolute", "/etc/passwd", PathKind::outside},
        {"up and out", "./../secret.png", PathKind::outside},
        {"up in the middle", "./a/../../b.png", PathKind::outside},
        {"up through Windows' separator", ".\\..\\b.png",
         windows_system ? PathKind::outside : PathKind::source},
        {"a drive", "C:x.png", PathKind::outside},
        {"a NUL that ends the path at ..", std::string("./..\0x/secret.png", 17),
         PathKind::holds_nul},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        PathText path;
        assign_8bit_text(path, tested.path.data(), tested.path.size());
        EXPECT_EQ(path_kind(path), tested.kind);
    }
    std::vector<PathText> folders = folders_of(path_text("./a/b/c.png"));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], path_text("."));
    EXPECT_EQ(folders[2], path_text("." + sep + "a" + sep + "b"));
}

struct Spilled {
    std::string bytes;
    int refuse_after = -1; // refuses the chunk that passes this many bytes
    int error = 0;
};

int spill_into(void* context, const unsigned char* bytes, std::size_t count) {
    auto* spilled = static_cast<Spilled*>(context);
    spilled->bytes.append(reinterpret_cast<const char*>(bytes), count);
    if (spilled->refuse_after >= 0 && spilled->bytes.size() > std::size_t(spilled->refuse_after))
        return spilled->error;
    return 0;
}

class SourceReading : public InTemporaryDirectory {
  protected:
    void TearDown() override {
        clear_faults();
        InTemporaryDirectory::TearDown();
    }
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(SourceReading, SmallFileIsHeldLargeOneSpilledBothDigested) {
    const std::string small = patterned(5000);
    const std::string large = patterned(3000000);
    write_file(root + "/small.bin", small);
    write_file(root + "/large.bin", large);
    std::vector<unsigned char> held;
    Spilled spilled;
    SourceRead read = read_source(path_text(root + "/small.bin"), small.size(), 1 << 20, &held,
                                  spill_into, &spilled);
    EXPECT_EQ(read.outcome, SourceOutcome::read);
    EXPECT_EQ(read.digest, reference_sha1(small));
    EXPECT_EQ(read.size, small.size());
    EXPECT_EQ(std::string(held.begin(), held.end()), small);
    EXPECT_EQ(spilled.bytes, "");

    // A size from a status that is no longer true changes nothing but the reads.
    read = read_source(path_text(root + "/large.bin"), 10, 1 << 20, &held, spill_into, &spilled);
    EXPECT_EQ(read.outcome, SourceOutcome::read);
    EXPECT_EQ(read.digest, reference_sha1(large));
    EXPECT_EQ(read.size, large.size());
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(spilled.bytes == large);
}

TEST_F(SourceReading, FailuresSayWhatFailed) {
    const std::string large = patterned(3000000);
    write_file(root + "/large.bin", large);
    std::vector<unsigned char> held;
    Spilled refusing;
    refusing.refuse_after = 2000000;
    refusing.error = ENOSPC;
    SourceRead read = read_source(path_text(root + "/large.bin"), large.size(), 1 << 20, &held,
                                  spill_into, &refusing);
    EXPECT_EQ(read.outcome, SourceOutcome::refused);
    EXPECT_EQ(read.error, ENOSPC);
    EXPECT_LT(refusing.bytes.size(), large.size()); // the rest was not read

    Spilled spilled;
    read = read_source(path_text(root + "/missing.bin"), 0, 1 << 20, &held, spill_into, &spilled);
    EXPECT_EQ(read.outcome, SourceOutcome::not_opened);
    EXPECT_EQ(read.error, ENOENT);

    add_fault({FsCall::read, 2, 0, EIO});
    read = read_source(path_text(root + "/large.bin"), large.size(), 1 << 20, &held, spill_into,
                       &spilled);
    EXPECT_EQ(read.outcome, SourceOutcome::read_failed);
    EXPECT_EQ(read.error, EIO);
    EXPECT_TRUE(held.empty());
    clear_faults();

    add_fault({FsCall::read, 1, 2, EINTR}); // every other read interrupted
    add_fault({FsCall::read, 1, 1, 0});     // the others cut to half
    read = read_source(path_text(root + "/large.bin"), large.size(), 1 << 20, &held, spill_into,
                       &spilled);
    clear_faults();
    EXPECT_EQ(read.outcome, SourceOutcome::read);
    EXPECT_EQ(read.digest, reference_sha1(large));
}

} // namespace
