// Formatted output and the conversion between system bytes and build-width text.
//
// The expected bytes are the same in both builds: the 8-bit build writes its characters as they
// are and the wide build writes UTF-8, so non-ASCII literals below are written with universal
// character names, which the compiler encodes as UTF-8 in narrow literals.
#include "text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Names each instance of a table-driven test after its case, and prints a case by its name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

static_assert(sizeof("\u00e9") == 3, "narrow literals must be encoded as UTF-8");

const bool wide_build = sizeof(PathChar) > 1;

// assign_system_text decodes the bytes of a POSIX system's names. Windows gives the wide build
// its names as UTF-16, so that build has no such decoding: its cases are not compiled in there.
constexpr bool decodes_system_bytes = !(windows_system && wide_build);
const char* const no_system_bytes =
    "Windows names are UTF-16: the wide build there decodes no system bytes";

// Captures what print_text writes to a temporary file.
class PrintedBytes {
  public:
    PrintedBytes() : stream(std::tmpfile()) {}
    ~PrintedBytes() {
        if (stream != nullptr)
            std::fclose(stream);
    }
    PrintedBytes(const PrintedBytes&) = delete;
    PrintedBytes& operator=(const PrintedBytes&) = delete;

    template <typename... Arguments> int print(const PathChar* format, Arguments... arguments) {
        return print_text(stream, format, arguments...);
    }

    // Everything written so far.
    std::string bytes() {
        std::string result;
        std::rewind(stream);
        char chunk[4096];
        std::size_t count;
        while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
            result.append(chunk, count);
        std::fseek(stream, 0, SEEK_END);
        return result;
    }

    std::FILE* stream;
};

// print_text(format, argument) once, returning the bytes written.
template <typename Argument> std::string printed(const PathChar* format, Argument argument) {
    PrintedBytes output;
    EXPECT_NE(output.stream, nullptr);
    if (output.stream == nullptr)
        return std::string();
    EXPECT_EQ(output.print(format, argument), 0);
    return output.bytes();
}

struct PathCase {
    const char* name;
    const PathChar* path;
    std::string expected;
};

void PrintTo(const PathCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const PathCase path_cases[] = {
    {"PlainTextIsUnchanged", PT("photos/img_0001.jpg"), "[photos/img_0001.jpg]"},
    {"EmptyTextWritesNothing", PT(""), "[]"},
    {"LineFeedIsWrittenAsBackslashN", PT("one\ntwo"), "[one\\ntwo]"},
    {"CarriageReturnIsWrittenAsBackslashR", PT("one\rtwo"), "[one\\rtwo]"},
    {"LineEndsAtBothEndsAreEscaped", PT("\r\nname\n\r"), "[\\r\\nname\\n\\r]"},
    {"RepeatedLineFeedsAreEachEscaped", PT("\n\n\n"), "[\\n\\n\\n]"},
    {"BackslashIsUnchanged", PT("a\\nb\\r"), "[a\\nb\\r]"},
    {"OtherControlCharactersAreUnchanged", PT("a\tb\vc\x1b"), "[a\tb\vc\x1b]"},
    {"PercentInArgumentIsNotAConversion", PT("100%s %d"), "[100%s %d]"},
    {"NonAsciiIsWrittenAsUtf8", PT("caf\u00e9 \u4e2d"), "[caf\xc3\xa9 \xe4\xb8\xad]"},
    {"NonAsciiNextToLineFeed", PT("\u00e9\n\U0001F600"), "[\xc3\xa9\\n\xf0\x9f\x98\x80]"},
};

class TextPrintPath : public testing::TestWithParam<PathCase> {};

TEST_P(TextPrintPath, WritesPathBytes) {
    EXPECT_EQ(printed(PT("[%s]"), GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Text, TextPrintPath, testing::ValuesIn(path_cases), case_name<PathCase>);

struct DecimalCase {
    const char* name;
    int value;
    std::string expected;
};

void PrintTo(const DecimalCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const DecimalCase decimal_cases[] = {
    {"Zero", 0, "<0>"},
    {"Positive", 42, "<42>"},
    {"Negative", -7, "<-7>"},
    {"Largest", INT_MAX, "<2147483647>"},
    {"Smallest", INT_MIN, "<-2147483648>"},
};

class TextPrintDecimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(TextPrintDecimal, WritesDecimalDigits) {
    static_assert(sizeof(int) == 4, "the table's extremes are those of a 32-bit int");
    EXPECT_EQ(printed(PT("<%d>"), GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Text, TextPrintDecimal, testing::ValuesIn(decimal_cases),
                         case_name<DecimalCase>);

TEST(Text, CharacterConversionWritesOneCharacter) {
    EXPECT_EQ(printed(PT("<%c>"), PT('x')), "<x>");
    EXPECT_EQ(printed(PT("<%c>"), path_separator), windows_system ? "<\\>" : "</>");
    if (wide_build) {
        EXPECT_EQ(printed(PT("<%c>"), static_cast<PathChar>(0x4E2D)), "<\xe4\xb8\xad>");
    }
}

TEST(Text, DoublePercentWritesOnePercent) {
    EXPECT_EQ(printed(PT("100%%"), 0), "100%");
    EXPECT_EQ(printed(PT("%%s%%d%%"), 0), "%s%d%");
}

TEST(Text, FormatTextIsWrittenWithItsOwnLineEnds) {
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(PT("caf\u00e9 %s: %d%c%%\r\n"), PT("a\nb"), -12, PT('!')), 0);
    EXPECT_EQ(output.bytes(), "caf\xc3\xa9 a\\nb: -12!%\r\n");
}

TEST(Text, SuccessivePrintsFollowOneAnother) {
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(PT("a very long first text, longer than the second: %s\n"), PT("x")), 0);
    EXPECT_EQ(output.print(PT("%d\n"), 2), 0);
    EXPECT_EQ(output.bytes(), "a very long first text, longer than the second: x\n2\n");
}

TEST(Text, PrintToFullDeviceReportsFailure) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(print_text(full, PT("%s\n"), PT("will not fit")), -1);
    std::fclose(full);
}

// A stream that takes no output makes the write fail on every system, /dev/full or not.
TEST(Text, PrintToReadOnlyStreamReportsFailure) {
    std::string directory = make_temp_dir();
    std::string path = directory + "/read-only.txt";
    write_file(path, "kept\n");
    std::FILE* stream = std::fopen(path.c_str(), "r");
    EXPECT_NE(stream, nullptr);
    if (stream != nullptr) {
        EXPECT_EQ(print_text(stream, PT("%s\n"), PT("will not be written")), -1);
        std::fclose(stream);
    }
    EXPECT_EQ(read_file(path), "kept\n");
    remove_tree(directory);
}

TEST(Text, NameFromSystemIsPrintedAsItsBytes) {
    if constexpr (!decodes_system_bytes) {
        GTEST_SKIP() << no_system_bytes;
    } else {
        const std::string bytes = "bad\xff\xc3(\nname.jpg";
        PathText name;
        assign_system_text(name, bytes.data(), bytes.size());
        EXPECT_EQ(printed(PT("%s"), name.c_str()), "bad\xff\xc3(\\nname.jpg");
    }
}

TEST(Text, LogMarkIsByteOrderMarkInWideBuildOnly) {
    std::string expected = wide_build ? "\xEF\xBB\xBF" : "";
    EXPECT_EQ(printed(PT("%s"), log_mark), expected);
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(log_mark), 0);
    EXPECT_EQ(output.bytes(), expected);
}

struct SystemTextCase {
    const char* name;
    std::string bytes;
    // The characters the wide build decodes the bytes to.
    std::vector<std::uint32_t> wide;
};

void PrintTo(const SystemTextCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// Every byte outside a valid UTF-8 sequence decodes on its own to U+DC00 plus its value.
const SystemTextCase system_text_cases[] = {
    {"Empty", "", {}},
    {"Ascii", "name.jpg", {'n', 'a', 'm', 'e', '.', 'j', 'p', 'g'}},
    {"ZeroByteIsKept", std::string("a\0b", 3), {'a', 0, 'b'}},
    {"TwoByteSequence", "\xc3\xa9", {0xE9}},
    {"ThreeByteSequence", "\xe4\xb8\xad", {0x4E2D}},
    {"FourByteSequence", "\xf0\x9f\x98\x80", {0x1F600}},
    {"ByteOrderMark", "\xef\xbb\xbf", {0xFEFF}},
    {"LargestCodePoint", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
    {"LoneContinuationByte", "\x80", {0xDC80}},
    {"ByteFF", "\xff", {0xDCFF}},
    {"LeadByteF8", "\xf8\x88\x80\x80\x80", {0xDCF8, 0xDC88, 0xDC80, 0xDC80, 0xDC80}},
    {"OverlongTwoByteZero", "\xc0\x80", {0xDCC0, 0xDC80}},
    {"OverlongThreeByteSlash", "\xe0\x80\xaf", {0xDCE0, 0xDC80, 0xDCAF}},
    {"TruncatedAtEnd", "\xe2\x82", {0xDCE2, 0xDC82}},
    {"TruncatedBeforeAscii", "\xe2\x82z", {0xDCE2, 0xDC82, 'z'}},
    {"EncodedSurrogate", "\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},
    {"EncodedEscapeSurrogate", "\xed\xb2\x80", {0xDCED, 0xDCB2, 0xDC80}},
    {"AboveLargestCodePoint", "\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
    {"MixedValidAndInvalid",
     "a\xc3\xa9\xff\xe4\xb8\xad\x80z\xc3",
     {'a', 0xE9, 0xDCFF, 0x4E2D, 0xDC80, 'z', 0xDCC3}},
};

class TextSystemBytes : public testing::TestWithParam<SystemTextCase> {
  protected:
    // The case's bytes decoded into a text that held something before, which must not remain.
    static PathText decoded() {
        const std::string& bytes = GetParam().bytes;
        PathText text = PT("previous contents");
        assign_system_text(text, bytes.data(), bytes.size());
        return text;
    }
};

TEST_P(TextSystemBytes, RoundTripGivesBackTheSameBytes) {
    if constexpr (!decodes_system_bytes) {
        GTEST_SKIP() << no_system_bytes;
    } else {
        const std::string& bytes = GetParam().bytes;
        PathText text = decoded();
        std::string encoded = "kept:";
        append_system_text(encoded, text.data(), text.size());
        EXPECT_EQ(encoded, "kept:" + bytes);
    }
}

TEST_P(TextSystemBytes, DecodesToExpectedCharacters) {
    if constexpr (!decodes_system_bytes) {
        GTEST_SKIP() << no_system_bytes;
    } else {
        const std::string& bytes = GetParam().bytes;
        PathText text = decoded();
        if (wide_build) {
            std::vector<std::uint32_t> characters;
            for (PathChar character : text)
                characters.push_back(static_cast<std::uint32_t>(character));
            EXPECT_EQ(characters, GetParam().wide);
        } else {
            // The 8-bit build keeps the bytes as its characters.
            EXPECT_EQ(text.size(), bytes.size());
            EXPECT_TRUE(std::equal(text.begin(), text.end(), bytes.begin(), bytes.end()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Text, TextSystemBytes, testing::ValuesIn(system_text_cases),
                         case_name<SystemTextCase>);

} // namespace
