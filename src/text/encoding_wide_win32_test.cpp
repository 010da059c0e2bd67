// Wide text on Windows is UTF-16 and is written to files as UTF-8: each case's expected bytes
// come from the source it names, and the system's own conversion must agree with them.
#include "text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

static_assert(sizeof(PathChar) == 2, "Windows wide text is UTF-16");

struct Utf16Case {
    const char* name;
    std::vector<std::uint16_t> units;
    std::string expected;
    const char* source; // where the expected bytes come from
};

void PrintTo(const Utf16Case& tested, std::ostream* stream) {
    *stream << tested.name;
}

// A lone surrogate stands for no character. Like the system's own conversion since Windows
// Vista (WideCharToMultiByte to CP_UTF8 without WC_ERR_INVALID_CHARS) and the WHATWG Encoding
// Standard's UTF-8 encoder, the program writes each one as U+FFFD, EF BF BD.
const Utf16Case utf16_cases[] = {
    {"Empty", {}, "", "nothing in, nothing out"},
    {"FirstExampleOfRfc3629",
     {0x0041, 0x2262, 0x0391, 0x002E},
     "\x41\xE2\x89\xA2\xCE\x91\x2E",
     "RFC 3629 section 7, first example"},
    {"SecondExampleOfRfc3629",
     {0xD55C, 0xAD6D, 0xC5B4},
     "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
     "RFC 3629 section 7, second example"},
    {"ThirdExampleOfRfc3629",
     {0x65E5, 0x672C, 0x8A9E},
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
     "RFC 3629 section 7, third example"},
    {"FourthExampleOfRfc3629IsMarkAndPair",
     {0xFEFF, 0xD84C, 0xDFB4},
     "\xEF\xBB\xBF\xF0\xA3\x8E\xB4",
     "RFC 3629 section 7, fourth example: U+FEFF U+233B4; D84C DFB4 is U+233B4 by RFC 2781 "
     "section 2.1"},
    {"LargestTwoByteCharacter", {0x07FF}, "\xDF\xBF", "RFC 3629 section 4: UTF8-2, DF BF"},
    {"SmallestThreeByteCharacter", {0x0800}, "\xE0\xA0\x80", "RFC 3629 section 4: E0 A0-BF"},
    {"LastCharacterBeforeSurrogates", {0xD7FF}, "\xED\x9F\xBF", "RFC 3629 section 4: ED 80-9F"},
    {"FirstCharacterAfterSurrogates", {0xE000}, "\xEE\x80\x80", "RFC 3629 section 4: EE"},
    {"LargestBasicPlaneCharacter", {0xFFFF}, "\xEF\xBF\xBF", "RFC 3629 section 4: EF BF BF"},
    {"SmallestSurrogatePair",
     {0xD800, 0xDC00},
     "\xF0\x90\x80\x80",
     "RFC 2781 section 2.1: D800 DC00 is U+10000; RFC 3629 section 4: F0 90-BF"},
    {"LargestSurrogatePair",
     {0xDBFF, 0xDFFF},
     "\xF4\x8F\xBF\xBF",
     "RFC 2781 section 2.1: DBFF DFFF is U+10FFFF; RFC 3629 section 4: F4 80-8F"},
    {"LoneHighSurrogate",
     {'a', 0xD800, 'b'},
     "a\xEF\xBF\xBD"
     "b",
     "Encoding Standard: an unpaired surrogate becomes U+FFFD"},
    {"LoneLowSurrogate",
     {'a', 0xDC00, 'b'},
     "a\xEF\xBF\xBD"
     "b",
     "Encoding Standard: an unpaired surrogate becomes U+FFFD"},
    {"HighSurrogateAtEnd",
     {'a', 0xDBFF},
     "a\xEF\xBF\xBD",
     "Encoding Standard: a high surrogate with nothing after it becomes U+FFFD"},
    {"LowSurrogateBeforeHigh",
     {0xDE00, 0xD83D},
     "\xEF\xBF\xBD\xEF\xBF\xBD",
     "RFC 2781 section 2.2: a pair is high then low; reversed, each is unpaired"},
    {"HighSurrogateBeforePair",
     {0xD83D, 0xD83D, 0xDE00},
     "\xEF\xBF\xBD\xF0\x9F\x98\x80",
     "RFC 2781 section 2.2: the second high surrogate pairs with the low one, U+1F600"},
    {"TwoHighSurrogates",
     {0xD800, 0xDBFF},
     "\xEF\xBF\xBD\xEF\xBF\xBD",
     "Encoding Standard: two unpaired surrogates, two U+FFFD"},
    {"ReplacementCharacterItself", {0xFFFD}, "\xEF\xBF\xBD", "RFC 3629 section 4: UTF8-3"},
};

class WindowsUtf16 : public testing::TestWithParam<Utf16Case> {
  protected:
    static PathText units_text(const std::vector<std::uint16_t>& units) {
        PathText text;
        for (std::uint16_t unit : units)
            text += static_cast<PathChar>(unit);
        return text;
    }
};

TEST_P(WindowsUtf16, IsWrittenAsUtf8) {
    PathText text = units_text(GetParam().units);
    std::string bytes = "kept:";
    append_system_text(bytes, text.data(), text.size());
    EXPECT_EQ(bytes, "kept:" + GetParam().expected) << GetParam().source;
}

// The system's own conversion, a second opinion independent of the program's code.
TEST_P(WindowsUtf16, AgreesWithTheSystemConversion) {
    std::wstring units;
    for (std::uint16_t unit : GetParam().units)
        units += static_cast<wchar_t>(unit);
    std::string converted;
    if (!units.empty()) {
        int size = static_cast<int>(units.size());
        int length =
            WideCharToMultiByte(CP_UTF8, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
        ASSERT_GT(length, 0);
        converted.resize(static_cast<std::size_t>(length));
        WideCharToMultiByte(CP_UTF8, 0, units.data(), size, &converted[0], length, nullptr,
                            nullptr);
    }
    PathText text = units_text(GetParam().units);
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    EXPECT_EQ(bytes, converted);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsUtf16, testing::ValuesIn(utf16_cases),
                         case_name<Utf16Case>);

// Only `length` units are written: a high surrogate that ends them stays unpaired, even when a
// low surrogate follows it in memory.
TEST(WindowsUtf16Length, HighSurrogateEndingTheTextIsNotPairedWithWhatFollows) {
    const PathText units = {PT('a'), static_cast<PathChar>(0xD83D), static_cast<PathChar>(0xDE00)};
    struct Case {
        std::size_t length;
        std::string expected;
    };
    const Case cases[] = {
        {1, "a"},
        {2, "a\xEF\xBF\xBD"},
        {3, "a\xF0\x9F\x98\x80"},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.length);
        std::string bytes;
        append_system_text(bytes, units.data(), tested.length);
        EXPECT_EQ(bytes, tested.expected);
    }
}

} // namespace
