// The columns a character takes, checked against the C library's wcwidth in a UTF-8 locale
// over every code point: the table may count a character wider than wcwidth does (a character
// whose width is not certain counts as wide), never narrower, or a line drawn to fit would wrap.
#include "text/columns.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cwchar>
#include <string>

namespace {

TEST(CodeColumns, AreNeverFewerThanWcwidthSays) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    std::string kept = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        SKIP_WITHOUT_FIXTURE() << "the locale C.UTF-8 is not installed";
    // A wide character that both count two: the locale holds the widths.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(0x732B)), 2);
    int narrower = 0;
    for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue; // surrogates are no characters
        int width = wcwidth(static_cast<wchar_t>(code));
        if (width > 0 && code_columns(code) < static_cast<std::size_t>(width)) {
            ADD_FAILURE() << std::hex << "U+" << code << ": " << code_columns(code)
                          << " columns, wcwidth " << width;
            if (++narrower == 20)
                break;
        }
    }
    std::setlocale(LC_CTYPE, kept.c_str());
}

} // namespace
