// Formatting of build-width text and the conversion between system bytes and that text.
//
// The expected bytes are the same in both builds: the 8-bit build writes its characters as they
// are and the wide build writes UTF-8, so non-ASCII literals below are written with universal
// character names, which the compiler encodes as UTF-8 in narrow literals.
#include "text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

const bool wide_build = sizeof(PathChar) > 1;

// assign_system_text decodes the bytes of a POSIX system's names. Windows gives the wide build
// its names as UTF-16, so that build has no such decoding: its cases are not compiled in there.
constexpr bool decodes_system_bytes = !(windows_system && wide_build);
const char* const no_system_bytes =
    "Windows names are UTF-16: the wide build there decodes no system bytes";

// The bytes that `format` and its arguments come to, as a file receives them.
std::string formatted(const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    PathText text = PT("previous contents");
    format_text(text, format, arguments);
    va_end(arguments);
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    return bytes;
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
    EXPECT_EQ(formatted(PT("[%s]"), GetParam().path), GetParam().expected);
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
    EXPECT_EQ(formatted(PT("<%d>"), GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Text, TextPrintDecimal, testing::ValuesIn(decimal_cases),
                         case_name<DecimalCase>);

TEST(Text, CharacterConversionWritesOneCharacter) {
    EXPECT_EQ(formatted(PT("<%c>"), PT('x')), "<x>");
    if (wide_build) {
        EXPECT_EQ(formatted(PT("<%c>"), static_cast<PathChar>(0x4E2D)), "<\xe4\xb8\xad>");
    }
}

TEST(Text, DoublePercentWritesOnePercent) {
    EXPECT_EQ(formatted(PT("100%%"), 0), "100%");
    EXPECT_EQ(formatted(PT("%%s%%d%%"), 0), "%s%d%");
}

TEST(Text, FormatReplacesWhatTheTextHeld) {
    EXPECT_EQ(formatted(PT("")), "");
    EXPECT_EQ(formatted(PT("caf\u00e9 %s: %d%c%%\r\n"), PT("a\nb"), -12, PT('!')),
              "caf\xc3\xa9 a\\nb: -12!%\r\n");
}

// No name decodes to a wchar_t above U+10FFFF, which UTF-8 cannot encode; should the program's
// own text hold one, it is written as U+FFFD (EF BF BD) rather than as bytes no decoder takes.
TEST(Text, WideValueAboveLargestCodePointIsWrittenAsReplacement) {
    if constexpr (sizeof(PathChar) < 4) {
        GTEST_SKIP() << "only a 32-bit wchar_t holds values above U+10FFFF";
    } else {
        const PathChar text[] = {PT('a'), static_cast<PathChar>(0x110000),
                                 static_cast<PathChar>(0x7FFFFFFF), PT('z')};
        std::string bytes;
        append_system_text(bytes, text, 4);
        EXPECT_EQ(bytes, "a\xef\xbf\xbd\xef\xbf\xbdz");
    }
}

TEST(Text, NameFromSystemIsPrintedAsItsBytes) {
    if constexpr (!decodes_system_bytes) {
        GTEST_SKIP() << no_system_bytes;
    } else {
        const std::string bytes = "bad\xff\xc3(\nname.jpg";
        PathText name;
        assign_system_text(name, bytes.data(), bytes.size());
        EXPECT_EQ(formatted(PT("%s"), name.c_str()), "bad\xff\xc3(\\nname.jpg");
    }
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
