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
#include <optional>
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

// The 8-bit build on Windows takes its text to be in the system's code page, where only the C0
// controls and DEL are controls (src/text/controls.h).
constexpr bool narrow_code_page = windows_system && !wide_build;

struct PathCase {
    const char* name;
    const PathChar* path;
    std::string expected;
    // What the 8-bit build writes on Windows instead, where its text is in a code page.
    std::optional<std::string> in_code_page = std::nullopt;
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
    {"TabIsUnchanged", PT("a\tb\t"), "[a\tb\t]"},
    {"EscapeIsWrittenAsHex", PT("a\x1b[2Kb"), "[a\\x1b[2Kb]"},
    {"OtherC0ControlsAreWrittenAsHex", PT("\x01\x07\x08\x0b\x0c\x1f"),
     "[\\x01\\x07\\x08\\x0b\\x0c\\x1f]"},
    {"DeleteIsWrittenAsHex", PT("a\x7f\x7f"), "[a\\x7f\\x7f]"},
    {"ForgedMatchLineIsShownInert", PT("evil\x1b[2K\x1b[GMATCH: ./holiday.png"),
     "[evil\\x1b[2K\\x1b[GMATCH: ./holiday.png]"},
    {"ClipboardCommandIsShownInert", PT("\x1b]52;c;aGk=\x07"), "[\\x1b]52;c;aGk=\\x07]"},
    {"C1ControlsAreWrittenAsTheirUtf8Bytes", PT("a\u0080\u0085\u009b\u009fz"),
     "[a\\xc2\\x80\\xc2\\x85\\xc2\\x9b\\xc2\\x9fz]", "[a\xc2\x80\xc2\x85\xc2\x9b\xc2\x9fz]"},
    {"CharactersNextToControlRangesAreUnchanged", PT(" ~\u00a0\u00ff"), "[ ~\xc2\xa0\xc3\xbf]"},
    {"ContinuationBytesOfOtherCharactersAreUnchanged", PT("\u20ac\u4e80\U0001F480"),
     "[\xe2\x82\xac\xe4\xba\x80\xf0\x9f\x92\x80]"},
    {"LineEndsKeepTheirOwnEscapes", PT("\x1b\n\u009b\r"), "[\\x1b\\n\\xc2\\x9b\\r]",
     "[\\x1b\\n\xc2\x9b\\r]"},
    {"PercentInArgumentIsNotAConversion", PT("100%s %d"), "[100%s %d]"},
    {"NonAsciiIsWrittenAsUtf8", PT("caf\u00e9 \u4e2d"), "[caf\xc3\xa9 \xe4\xb8\xad]"},
    {"NonAsciiNextToLineFeed", PT("\u00e9\n\U0001F600"), "[\xc3\xa9\\n\xf0\x9f\x98\x80]"},
};

class TextPrintPath : public testing::TestWithParam<PathCase> {};

TEST_P(TextPrintPath, WritesPathBytes) {
    const PathCase& tested = GetParam();
    EXPECT_EQ(formatted(PT("[%s]"), tested.path),
              narrow_code_page && tested.in_code_page ? *tested.in_code_page : tested.expected);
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

TEST(Text, DoublePercentWritesOnePercent) {
    EXPECT_EQ(formatted(PT("100%%"), 0), "100%");
    EXPECT_EQ(formatted(PT("%%s%%d%%"), 0), "%s%d%");
}

TEST(Text, FormatReplacesWhatTheTextHeld) {
    EXPECT_EQ(formatted(PT("")), "");
    EXPECT_EQ(formatted(PT("caf\u00e9 %s: %d!%%\r\n"), PT("a\nb"), -12),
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

// On POSIX the wide build keeps only the bytes 0x80..0xFF as U+DC80..U+DCFF; any other surrogate
// has no UTF-8 form, and like a value above U+10FFFF it is written as U+FFFD, so that no text of
// the program's own can put a raw byte 0x80..0x9F on a terminal (U+D89B would otherwise be the
// bytes ED A2 9B).
TEST(Text, WideSurrogateThatHoldsNoByteIsWrittenAsReplacement) {
    if constexpr (!decodes_system_bytes || !wide_build) {
        GTEST_SKIP() << "only the wide build on POSIX carries bytes as surrogates";
    } else {
        const PathChar text[] = {static_cast<PathChar>(0xD800), static_cast<PathChar>(0xD89B),
                                 static_cast<PathChar>(0xDC7F), static_cast<PathChar>(0xDC80),
                                 static_cast<PathChar>(0xDCFF), static_cast<PathChar>(0xDD00),
                                 static_cast<PathChar>(0xDFFF)};
        std::string bytes;
        append_system_text(bytes, text, 7);
        EXPECT_EQ(bytes, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\x80\xff\xef\xbf\xbd\xef\xbf\xbd");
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

// Names as a POSIX system gives them, bytes that need not be valid UTF-8: both builds show the
// same bytes. A byte 0x80..0x9F outside valid UTF-8 is shown as \xHH, since a terminal in an
// 8-bit mode takes it for a C1 control; other such bytes (Latin-1 letters) stay as they are.
struct SystemNameCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const SystemNameCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const SystemNameCase system_name_cases[] = {
    {"LoneControlSequenceIntroducerIsWrittenAsHex",
     "a\x9b"
     "2Kb",
     "a\\x9b"
     "2Kb"},
    {"LoneBytesAtBothEndsOfC1RangeAreWrittenAsHex", "\x80-\x9f", "\\x80-\\x9f"},
    {"LoneBytesAboveC1RangeAreUnchanged", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
    {"EncodedC1ControlAfterLoneByteIsWrittenAsHex", "\xff\xc2\x9b", "\xff\\xc2\\x9b"},
    {"ContinuationByteOfTruncatedSequenceIsWrittenAsHex", "\xe2\x82z", "\xe2\\x82z"},
    {"OverlongFormIsNoCharacter", "\xc0\x9b", "\xc0\\x9b"},
    {"Windows1252QuotesAreWrittenAsHex", "\x93quoted\x94", "\\x93quoted\\x94"},
    {"ShiftJisLeadByteIsWrittenAsHex", "\x88\xa4.jpg", "\\x88\xa4.jpg"},
    {"ValidUtf8AroundLoneByteIsUnchanged", "\xc3\xa9\x85\xe2\x82\xac", "\xc3\xa9\\x85\xe2\x82\xac"},
};

class TextSystemName : public testing::TestWithParam<SystemNameCase> {};

// The 8-bit build on Windows reads the same bytes in a code page, where none of them is a
// control: it writes them as they are.
TEST_P(TextSystemName, IsShownWithItsControlBytesEscaped) {
    if constexpr (!decodes_system_bytes) {
        GTEST_SKIP() << no_system_bytes;
    } else {
        const SystemNameCase& tested = GetParam();
        PathText name;
        assign_system_text(name, tested.bytes.data(), tested.bytes.size());
        EXPECT_EQ(formatted(PT("%s"), name.c_str()),
                  narrow_code_page ? tested.bytes : tested.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Text, TextSystemName, testing::ValuesIn(system_name_cases),
                         case_name<SystemNameCase>);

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
