// The escape grammar's round trip: what the writer shows for a name, the reader gives back, and
// the scanners' messages and MATCH.log (format_text, of either width) write the same bytes.
#include "text/escape.h"

#include "test_support.h"
#include "text/text.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct EscapeCase {
    const char* name;
    std::string text;                  // a name, as a POSIX system gives its bytes
    std::string shown;                 // as MATCH.log shows it
    std::vector<std::string> readings; // what the restore reads that line as
};

void PrintTo(const EscapeCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const EscapeCase escape_cases[] = {
    {"PlainNameIsShownAsItIs", "./caf\u00e9 1.jpg", "./caf\u00e9 1.jpg", {"./caf\u00e9 1.jpg"}},
    {"LineEndsAreShortEscapes", "./a\nb\r", "./a\\nb\\r", {"./a\\nb\\r", "./a\nb\r"}},
    {"OtherC0ControlsAndDeleteAreHex",
     "./\0\x1b[2K\x7f"s,
     "./\\x00\\x1b[2K\\x7f",
     {"./\\x00\\x1b[2K\\x7f", "./\0\x1b[2K\x7f"s}},
    {"TabIsKept", "./a\tb", "./a\tb", {"./a\tb"}},
    {"C1ControlIsEscapedAsItsTwoBytes",
     "./a\u0085b",
     "./a\\xc2\\x85b",
     {"./a\\xc2\\x85b", "./a\u0085b"}},
    {"StrayC1BytesAreEscaped", "./a\x85\x9f", "./a\\x85\\x9f", {"./a\\x85\\x9f", "./a\x85\x9f"}},
    {"OtherInvalidBytesAreKept",
     "./a\xff\xc3\xed\xa0\xbf",
     "./a\xff\xc3\xed\xa0\xbf",
     {"./a\xff\xc3\xed\xa0\xbf"}},
    {"BackslashesAreKept", "./a\\nb\\x41\\", "./a\\nb\\x41\\", {"./a\\nb\\x41\\", "./a\nb\\x41\\"}},
    // A lead byte of the name before text that reads as an escape: undoing it would give a C1
    // control, which the writer shows as \xc2\x85, not as this line.
    {"LeadByteBeforeEscapeTextIsNotJoinedToIt", "./a\xc2\\x85", "./a\xc2\\x85", {"./a\xc2\\x85"}},
    {"ControlBesideEscapeTextReadsAsBoth", "./a\n\\n", "./a\\n\\n", {"./a\\n\\n", "./a\n\n"}},
};

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, WrittenThenReadGivesBackTheName) {
    const EscapeCase& tested = GetParam();
    EXPECT_EQ(shown_text(tested.text, false), tested.shown);
    std::vector<std::string> readings = path_candidates(tested.shown);
    EXPECT_EQ(readings, tested.readings);
    for (const std::string& reading : readings)
        EXPECT_EQ(shown_text(reading, false), tested.shown) << "every reading shows as the line";
}

bool is_valid_utf8(const std::string& text) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code;
        std::size_t length = decode_utf8(bytes + at, text.size() - at, &code);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The scanners write a path through format_text, in the build's width: the same bytes as
// shown_text, which the restore reads. On POSIX a name is any bytes; on Windows the wide build's
// names are UTF-16, which holds the names that are valid UTF-8.
TEST_P(Escape, ScannersWriteTheSameBytes) {
    const EscapeCase& tested = GetParam();
    const bool wide_build = sizeof(PathChar) > 1;
    PathText path;
    if (!windows_system) {
        assign_system_text(path, tested.text.data(), tested.text.size());
    } else if (!wide_build) {
        GTEST_SKIP() << "the 8-bit build on Windows shows text of a code page, where 0x80..0x9F "
                        "are characters (text_test.cpp)";
    } else if (!is_valid_utf8(tested.text)) {
        GTEST_SKIP() << "a Windows name is UTF-16: it holds no bytes outside valid UTF-8";
    } else {
        assign_utf8_text(path, tested.text.data(), tested.text.size());
    }
    PathText text;
    auto format = [&text](const PathChar* pattern, ...) {
        std::va_list arguments;
        va_start(arguments, pattern);
        format_text(text, pattern, arguments);
        va_end(arguments);
    };
    format(PT("%s"), path.c_str());
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    if (tested.text.find('\0') == std::string::npos)
        EXPECT_EQ(bytes, tested.shown);
    else // a C string ends at its NUL
        EXPECT_EQ(bytes, tested.shown.substr(0, tested.shown.find("\\x00")));
}

TEST_P(Escape, LogFieldEscapesTheTabToo) {
    const EscapeCase& tested = GetParam();
    std::string field = log_field(tested.text);
    EXPECT_EQ(field.find('\t'), std::string::npos);
    std::string expected;
    for (char c : tested.shown)
        expected += c == '\t' ? "\\x09"s : std::string(1, c);
    EXPECT_EQ(field, expected);
}

INSTANTIATE_TEST_SUITE_P(Text, Escape, testing::ValuesIn(escape_cases), case_name<EscapeCase>);

struct MixedCase {
    const char* name;
    std::string shown;
    std::vector<std::string> mixed; // in order of the escapes undone
};

void PrintTo(const MixedCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const MixedCase mixed_cases[] = {
    {"LineFeedBesideEscapeTextReadsEitherWay", "./a\\n\\n", {"./a\n\\n", "./a\\n\n"}},
    {"OneEscapeHasNoMix", "./a\\nb", {}},
    {"NoEscapeHasNoMix", "./a\\b", {}},
    // Undoing \x85 alone would put a C1 control after the name's lead byte, which the writer shows
    // otherwise: only the mix that undoes the line feed shows as the line.
    {"MixThatWouldNotShowAsTheLineIsNone", "./a\xc2\\x85\\n", {"./a\xc2\\x85\n"}},
    // The text \xc2 of a name before a stray byte reads as a C1 control's escape with every escape
    // undone; the mix that keeps the text is the name.
    {"TextOfALeadByteBeforeAStrayByteIsAMix", "./\\xc2\\x9a", {"./\\xc2\x9a"}},
    {"MoreEscapesThanAreMixedHaveNoMix", "./\\n\\n\\n\\n\\n\\n\\n\\n\\n", {}},
};

class MixedReadings : public testing::TestWithParam<MixedCase> {};

TEST_P(MixedReadings, EveryMixOfEscapesUndoneThatShowsAsTheLine) {
    const MixedCase& tested = GetParam();
    EXPECT_EQ(mixed_candidates(tested.shown), tested.mixed);
}

INSTANTIATE_TEST_SUITE_P(Text, MixedReadings, testing::ValuesIn(mixed_cases), case_name<MixedCase>);

// A line of more escapes than a mask has bits is read with all of them undone.
TEST(MixedReadings, LineOfManyEscapesIsReadWithAllUndone) {
    std::string shown = "./";
    for (int i = 0; i < 70; ++i)
        shown += "\\x00";
    std::vector<std::string> readings = path_candidates(shown);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[1], "./" + std::string(70, '\0'));
    EXPECT_TRUE(mixed_candidates(shown).empty());
}

// Every name of up to most_mixed_escapes escapes is among the readings of its shown form, however
// its controls and its text that reads as escapes are mixed.
TEST(MixedReadings, EveryNameIsAmongTheReadingsOfItsShownForm) {
    const std::string pieces[] = {"\n", "\\n", "\r", "\\r", "\x1b", "\\x1b", "x"};
    for (const std::string& first : pieces) {
        for (const std::string& second : pieces) {
            for (const std::string& third : pieces) {
                std::string name = "./" + first + second + third + ".png";
                std::string shown = shown_text(name, false);
                std::vector<std::string> readings = path_candidates(shown);
                for (std::string& mixed : mixed_candidates(shown))
                    readings.push_back(mixed);
                EXPECT_NE(std::find(readings.begin(), readings.end(), name), readings.end())
                    << shown;
            }
        }
    }
}

} // namespace
