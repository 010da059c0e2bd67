// Loading of quarrowfix.dat from the working directory, and lookups in the loaded table.
#include "database/database.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

typedef std::map<std::string, std::string> Entries;

// Digests as they appear in real database lines: 40 lowercase hexadecimal digits.
const std::string digest_one = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string digest_two = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digest_two_upper = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const std::string byte_order_mark = "\xEF\xBB\xBF";

// A 16-bit encoding of `text` (ASCII only), with its byte-order mark first.
std::string utf16(const std::string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char byte : text) {
        if (big_endian)
            bytes += '\0';
        bytes += byte;
        if (!big_endian)
            bytes += '\0';
    }
    return bytes;
}

// Runs each case in a fresh directory of its own, with an empty table.
class Database : public testing::Test {
  protected:
    void SetUp() override {
        reset_database();
        directory = make_temp_dir();
        previous = enter_directory(directory);
    }

    void TearDown() override {
        enter_directory(previous);
        remove_tree(directory);
        reset_database();
    }

    static Entries loaded_entries() {
        return Entries(digest_table.begin(), digest_table.end());
    }

    std::string directory;
    std::string previous;
};

// The database is opened in text mode ("r"). On POSIX that reads the bytes as they are. The
// Windows runtime that MinGW-w64 links (msvcrt.dll; seen under Wine 8) turns each CR LF into LF,
// keeps a lone CR, and ends the file at the first 0x1A byte, with feof set and no error. Since
// the loader cuts a line at its first CR anyway, only the 0x1A changes what is loaded.
struct LoadCase {
    const char* name;
    std::string file;
    Entries expected;
    // What Windows loads instead, where its text mode makes a difference.
    std::optional<Entries> on_windows = std::nullopt;
};

void PrintTo(const LoadCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// A line of 1023 bytes is the most a single read takes: longer lines are split there.
const std::string name_filling_1023 = std::string(1023 - 42, 'n');

// A database of `count` entries with distinct digests, each line ended by `line_end`, and the
// entries it lists.
std::string many_lines(int count, const std::string& line_end) {
    std::string file;
    for (int i = 0; i < count; ++i)
        file +=
            reference_sha1(std::to_string(i)) + "  image" + std::to_string(i) + ".png" + line_end;
    return file;
}

Entries many_entries(int count) {
    Entries entries;
    for (int i = 0; i < count; ++i)
        entries.emplace(reference_sha1(std::to_string(i)), "image" + std::to_string(i) + ".png");
    return entries;
}

const LoadCase load_cases[] = {
    {"EmptyFileGivesNoEntries", "", {}},
    {"EntryLineGivesDigestAndName", digest_one + "  photo.jpg\n", {{digest_one, "photo.jpg"}}},
    {"CommentLineIsIgnored",
     "#" + digest_one + "  commented.jpg\n" + digest_two + "  kept.jpg\n",
     {{digest_two, "kept.jpg"}}},
    {"EmptyLinesAreIgnored", "\n\n" + digest_one + "  photo.jpg\n\n", {{digest_one, "photo.jpg"}}},
    {"LineOf42BytesIsIgnored", digest_one + "  \n" + digest_two + "  \n", {}},
    {"LastLineOf42BytesWithoutLineFeedIsIgnored", digest_one + "  ", {}},
    {"LineOf43BytesGivesOneByteName", digest_one + "  x\n", {{digest_one, "x"}}},
    {"SingleBlankSeparatorDropsFirstNameByte",
     digest_one + " photo.jpg\n",
     {{digest_one, "hoto.jpg"}}},
    {"SeparatorBytesAreDroppedWhateverTheyAre",
     digest_one + "\t#photo.jpg\n" + digest_two + "ab photo two.jpg\n",
     {{digest_one, "photo.jpg"}, {digest_two, " photo two.jpg"}}},
    {"UppercaseDigestIsStoredVerbatim",
     digest_two_upper + "  upper.jpg\n",
     {{digest_two_upper, "upper.jpg"}}},
    {"KeyIsNotCheckedAsHexadecimal",
     "not a digest, but forty bytes long......  odd.jpg\n",
     {{"not a digest, but forty bytes long......", "odd.jpg"}}},
    {"LeadingBlankIsPartOfTheKey",
     " " + digest_one + "  photo.jpg\n",
     {{" " + digest_one.substr(0, 39), " photo.jpg"}}},
    {"CarriageReturnLineFeedEndsLine",
     digest_one + "  one.jpg\r\n" + digest_two + "  two.jpg\r\n",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"ControlZInNameEndsFileOnWindows",
     digest_one + "  one\x1A.jpg\n" + digest_two + "  two.jpg\n",
     {{digest_one, "one\x1A.jpg"}, {digest_two, "two.jpg"}},
     Entries{{digest_one, "one"}}},
    {"ControlZLineEndsFileOnWindows",
     digest_one + "  one.jpg\n\x1A\n" + digest_two + "  two.jpg\n",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}},
     Entries{{digest_one, "one.jpg"}}},
    {"ControlZLeavesFirstLineTooShortOnWindows",
     digest_one + "  \x1A" + "name.jpg\n",
     {{digest_one, "\x1A" + std::string("name.jpg")}},
     Entries{}},
    {"InnerCarriageReturnCutsLine",
     digest_one + "  one.jpg\rrest of line\n",
     {{digest_one, "one.jpg"}}},
    {"InnerCarriageReturnCanLeaveLineTooShort",
     digest_one + "  \rthe rest would have been a name\n",
     {}},
    {"LoneCarriageReturnEndsLine",
     digest_one + "  one.jpg\r" + digest_two + "  two.jpg\r",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    // Lines ended by CR alone, as old Mac files have them, over many 1023-byte pieces and more
    // than 100 KiB, so that lines straddle the loader's reads of the file.
    {"CarriageReturnFileLoadsEveryLine", many_lines(2000, "\r"), many_entries(2000)},
    {"LineFeedFileLoadsEveryLine", many_lines(2000, "\n"), many_entries(2000)},
    {"CarriageReturnLineFeedFileLoadsEveryLine", many_lines(2000, "\r\n"), many_entries(2000)},
    {"TextAfterInnerCarriageReturnIsLineOfItsOwn",
     digest_one + "  one.jpg\r" + digest_two + "  two.jpg\n",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"CarriageReturnBeforeCarriageReturnLineFeedEndsEmptyLine",
     digest_one + "  one.jpg\r\r\n" + digest_two + "  two.jpg\r\n",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"LineFeedThenCarriageReturnEndsEmptyLine",
     digest_one + "  one.jpg\n\r" + digest_two + "  two.jpg\n\r",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"LongCarriageReturnLineGivesItsRestAsFurtherLine",
     digest_one + "  " + name_filling_1023 + digest_two + "  rest.jpg\r" + "short\r",
     {{digest_one, name_filling_1023}, {digest_two, "rest.jpg"}}},
    {"ZeroByteCutsLineUpToCarriageReturn",
     digest_one + "  one.jpg" + std::string(1, '\0') + "rest\r" + digest_two + "  two.jpg",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"ZeroByteCutsLine",
     digest_one + "  one.jpg" + std::string(1, '\0') + "rest of line\n",
     {{digest_one, "one.jpg"}}},
    {"LastLineWithoutLineFeedIsLoaded",
     digest_one + "  one.jpg\n" + digest_two + "  two.jpg",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"LineOf1023BytesIsLoadedWhole",
     digest_one + "  " + name_filling_1023 + "\n",
     {{digest_one, name_filling_1023}}},
    {"LineOver1023BytesGivesItsRestAsFurtherLine",
     digest_one + "  " + name_filling_1023 + digest_two + "  rest.jpg\n",
     {{digest_one, name_filling_1023}, {digest_two, "rest.jpg"}}},
    {"ShortRestOfLongLineIsIgnored",
     digest_one + "  " + name_filling_1023 + "short rest\n",
     {{digest_one, name_filling_1023}}},
    {"RestOfLongLineStartingWithHashIsIgnored",
     digest_one + "  " + name_filling_1023 + "#" + digest_two + "  rest.jpg\n",
     {{digest_one, name_filling_1023}}},
    {"FirstLineOfDuplicateDigestWins",
     digest_one + "  first.jpg\n" + digest_one + "  second.jpg\n" + digest_one + "  third.jpg\n",
     {{digest_one, "first.jpg"}}},
    {"DigestsDifferingInCaseAreDistinct",
     digest_two + "  lower.jpg\n" + digest_two_upper + "  upper.jpg\n",
     {{digest_two, "lower.jpg"}, {digest_two_upper, "upper.jpg"}}},
    {"ByteOrderMarkAtStartIsSkipped",
     byte_order_mark + digest_one + "  one.jpg\n" + digest_two + "  two.jpg\n",
     {{digest_one, "one.jpg"}, {digest_two, "two.jpg"}}},
    {"CommentAfterByteOrderMarkStaysComment",
     byte_order_mark + "#" + digest_one + "  commented.jpg\n" + digest_two + "  two.jpg\n",
     {{digest_two, "two.jpg"}}},
    {"ByteOrderMarkAloneGivesNoEntries", byte_order_mark, {}},
    {"ByteOrderMarkIsNotCountedInLineLength", byte_order_mark + digest_one + "  \n", {}},
    {"ByteOrderMarkOnLaterLineIsData",
     digest_one + "  one.jpg\n" + byte_order_mark + digest_two + "  two.jpg\n",
     {{digest_one, "one.jpg"},
      {byte_order_mark + digest_two.substr(0, 37), digest_two.substr(39) + "  two.jpg"}}},
    {"Utf16LittleEndianTextGivesNoEntries",
     utf16(digest_one + "  one.jpg\r\n" + digest_two + "  two.jpg\r\n", false),
     {}},
    {"Utf16BigEndianTextGivesNoEntries",
     utf16(digest_one + "  one.jpg\r\n" + digest_two + "  two.jpg\r\n", true),
     {}},
};

class DatabaseFile : public Database, public testing::WithParamInterface<LoadCase> {};

TEST_P(DatabaseFile, TableHoldsTheEntriesTheFileLists) {
    write_file("quarrowfix.dat", GetParam().file);
    EXPECT_EQ(load_database(), DatabaseLoad::loaded);
    const LoadCase& tested = GetParam();
    EXPECT_EQ(loaded_entries(),
              windows_system && tested.on_windows ? *tested.on_windows : tested.expected);
}

INSTANTIATE_TEST_SUITE_P(Database, DatabaseFile, testing::ValuesIn(load_cases),
                         case_name<LoadCase>);

// A database that is missing, or that cannot be read, fails the load with its own message. On
// POSIX a directory opens as a stream whose first read fails; the Windows runtime does not open
// a directory at all (EACCES).
// The loader says what went wrong and writes nothing; the driver reports it.
TEST_F(Database, UnusableFileIsReportedAsFailure) {
    struct Case {
        const char* name;
        bool as_directory;
        DatabaseLoad result;
        DatabaseLoad result_on_windows; // the Windows runtime does not open a directory at all
    };
    const Case cases[] = {
        {"missing", false, DatabaseLoad::not_opened, DatabaseLoad::not_opened},
        {"directory", true, DatabaseLoad::not_read, DatabaseLoad::not_opened},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        if (tested.as_directory) {
            ASSERT_EQ(make_directory("quarrowfix.dat"), 0);
        }
        testing::internal::CaptureStderr();
        DatabaseLoad result = load_database();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result, windows_system ? tested.result_on_windows : tested.result);
        EXPECT_TRUE(digest_table.empty());
    }
}

TEST_F(Database, FileIsReadFromWorkingDirectory) {
    std::string inner = directory + "/inner";
    ASSERT_EQ(make_directory(inner), 0);
    write_file(directory + "/quarrowfix.dat", digest_one + "  outer.jpg\n");
    write_file(inner + "/quarrowfix.dat", digest_two + "  inner.jpg\n");
    enter_directory(inner);
    EXPECT_EQ(load_database(), DatabaseLoad::loaded);
    EXPECT_EQ(loaded_entries(), (Entries{{digest_two, "inner.jpg"}}));
}

TEST_F(Database, FindDigestMatchesStoredKeyExactly) {
    write_file("quarrowfix.dat", digest_one + "  one.jpg\n" + digest_two_upper + "  upper.jpg\n");
    ASSERT_EQ(load_database(), DatabaseLoad::loaded);

    EXPECT_TRUE(find_digest(digest_one));
    EXPECT_TRUE(find_digest(digest_two_upper));

    // A file's digest is lowercase, so an uppercase line never matches it, nor the other way.
    EXPECT_FALSE(find_digest(digest_two));
    std::string one_upper = digest_one;
    for (char& byte : one_upper)
        if (byte >= 'a' && byte <= 'f')
            byte = static_cast<char>(byte - 'a' + 'A');
    EXPECT_FALSE(find_digest(one_upper));

    EXPECT_FALSE(find_digest(""));
    EXPECT_FALSE(find_digest(digest_one.substr(0, 39)));
    EXPECT_FALSE(find_digest(digest_one + " "));
}

// After a reset the table is empty and loads as if nothing had been loaded before: a digest
// loaded earlier neither matches nor keeps its first name.
TEST_F(Database, ResetForgetsEverythingLoadedBefore) {
    write_file("quarrowfix.dat", digest_one + "  before.jpg\n" + digest_two + "  two.jpg\n");
    ASSERT_EQ(load_database(), DatabaseLoad::loaded);
    ASSERT_EQ(digest_table.size(), 2u);

    reset_database();
    EXPECT_TRUE(digest_table.empty());
    EXPECT_FALSE(find_digest(digest_one));
    EXPECT_FALSE(find_digest(digest_two));

    write_file("quarrowfix.dat", digest_one + "  after.jpg\n");
    ASSERT_EQ(load_database(), DatabaseLoad::loaded);
    EXPECT_EQ(loaded_entries(), (Entries{{digest_one, "after.jpg"}}));
    EXPECT_TRUE(find_digest(digest_one));
    EXPECT_FALSE(find_digest(digest_two));
}

// read_database adds to what the table holds, and a failed read is returned, not reported.
TEST_F(Database, ReadDatabaseAddsStreamEntriesToTable) {
    write_file("quarrowfix.dat", digest_one + "  file.jpg\n");
    ASSERT_EQ(load_database(), DatabaseLoad::loaded);

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const std::string more = digest_one + "  stream.jpg\n" + digest_two + "  two.jpg";
    ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), stream), more.size());
    std::rewind(stream);
    EXPECT_EQ(read_database(stream), 0);
    std::fclose(stream);
    EXPECT_EQ(loaded_entries(), (Entries{{digest_one, "file.jpg"}, {digest_two, "two.jpg"}}));

    // A stream open for writing only fails every read. The Windows runtime (msvcrt.dll, seen
    // under Wine 8) sets no error for it and reports the end of the file instead.
    std::FILE* unreadable = std::fopen("written.txt", "w");
    ASSERT_NE(unreadable, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_database(unreadable), windows_system ? 0 : -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::fclose(unreadable);
}

// Every entry in file order, the line each came from (counted by line feeds) and the warnings,
// as the restore program reads the database.
struct NamesCase {
    const char* name;
    std::string file;
    std::vector<std::tuple<std::string, std::string, unsigned long>> entries;
    std::vector<std::pair<LineWarning, unsigned long>> warnings;
};

const std::string digest_three = "0123456789abcdef0123456789abcdef01234567";

const NamesCase names_cases[] = {
    {"EveryNameOfADigestCountsInFileOrder",
     digest_two + "  first.jpg\n" + digest_three + "  other.jpg\n" + digest_two + "  second.jpg\n",
     {{digest_two, "first.jpg", 1}, {digest_three, "other.jpg", 2}, {digest_two, "second.jpg", 3}},
     {}},
    // A CR ends a line but does not count as one: CR LF and a lone CR give the numbers of LFs.
    {"LinesAreCountedByLineFeeds",
     "# comment\r\n\r\n" + digest_two + "  a.jpg\r" + digest_three + "  b.jpg\r\n" + digest_two +
         "  c.jpg",
     {{digest_two, "a.jpg", 3}, {digest_three, "b.jpg", 3}, {digest_two, "c.jpg", 4}},
     {}},
    {"ByteOrderMarkIsPassedOver",
     byte_order_mark + digest_two + "  a.jpg\n",
     {{digest_two, "a.jpg", 1}},
     {}},
    {"DigestFieldThatIsNotLowercaseHexNeverMatches",
     digest_two_upper + "  upper.jpg\n" + digest_two.substr(0, 39) + "g  g.jpg\n",
     {{digest_two_upper, "upper.jpg", 1}, {digest_two.substr(0, 39) + "g", "g.jpg", 2}},
     {{LineWarning::digest_never_matches, 1}, {LineWarning::digest_never_matches, 2}}},
    // One blank: the name as read loses its first byte; sha1sum's binary mark "*" does not.
    {"SingleBlankBeforeNameLooksCut",
     digest_two + " photo.jpg\n" + digest_three + " *binary.jpg\n" + digest_two + "\tphoto.jpg\n",
     {{digest_two, "hoto.jpg", 1}, {digest_three, "binary.jpg", 2}, {digest_two, "hoto.jpg", 3}},
     {{LineWarning::name_looks_cut, 1}, {LineWarning::name_looks_cut, 3}}},
    {"EmptyContentsDigestIsSaid",
     "\n" + digest_one + "  empty.png\n",
     {{digest_one, "empty.png", 2}},
     {{LineWarning::empty_contents_digest, 2}}},
    // A piece of 1023 bytes is read as a line of its own, as the scanner reads it; both pieces
    // come from line 1.
    {"LongLineGoesOnAsPiecesOfItsLine",
     digest_two + "  " + name_filling_1023 + digest_three + "  tail.jpg\n",
     {{digest_two, name_filling_1023, 1}, {digest_three, "tail.jpg", 1}},
     {}},
};

void PrintTo(const NamesCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

class DatabaseNames : public Database, public testing::WithParamInterface<NamesCase> {};

TEST_P(DatabaseNames, AllNamesListsEveryEntryWithItsLine) {
    write_file("quarrowfix.dat", GetParam().file);
    AllNames names;
    ASSERT_EQ(load_all_names(&names), DatabaseLoad::loaded);
    std::vector<std::tuple<std::string, std::string, unsigned long>> entries;
    for (const ListedLine& entry : names.entries)
        entries.emplace_back(entry.digest, entry.name, entry.line);
    EXPECT_EQ(entries, GetParam().entries);
    std::vector<std::pair<LineWarning, unsigned long>> warnings;
    for (const DatabaseWarning& warning : names.warnings)
        warnings.emplace_back(warning.kind, warning.line);
    EXPECT_EQ(warnings, GetParam().warnings);
    EXPECT_TRUE(digest_table.empty());
}

INSTANTIATE_TEST_SUITE_P(Database, DatabaseNames, testing::ValuesIn(names_cases),
                         case_name<NamesCase>);

// Both loaders read lines by the same rules: on every file of the table's cases, the first name
// of each digest in the full list is the one the table holds.
TEST_F(Database, AllNamesAgreeWithTableOnEveryFile) {
    for (const LoadCase& tested : load_cases) {
        SCOPED_TRACE(tested.name);
        write_file("quarrowfix.dat", tested.file);
        AllNames names;
        ASSERT_EQ(load_all_names(&names), DatabaseLoad::loaded);
        Entries first;
        for (const ListedLine& entry : names.entries)
            first.emplace(entry.digest, entry.name);
        EXPECT_EQ(first,
                  windows_system && tested.on_windows ? *tested.on_windows : tested.expected);
    }
}

} // namespace
