// The status line's text: its numbers, the shortening of a long directory, the fitting of the
// whole line to any room, and the read rate over the last seconds.
//
// Texts are compared as the bytes a terminal receives, UTF-8 in both widths (non-ASCII literals
// are written with universal character names, which narrow literals hold as UTF-8).
#include "progress/status_line.h"

#include "text/columns.h"

#include "test_support.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

const bool wide_build = sizeof(PathChar) > 1;

// The 8-bit Windows program's text is in a code page, where each byte of a UTF-8 literal is a
// character of its own: the cases of characters beyond ASCII are for the other builds.
const bool text_is_unicode = !(windows_system && !wide_build);

std::string bytes_of(const PathText& text) {
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    return bytes;
}

const unsigned long long KiB = 1024;
const unsigned long long MiB = 1024 * KiB;
const unsigned long long GiB = 1024 * MiB;
const unsigned long long EiB = GiB * GiB;

struct NumberCase {
    const char* name;
    unsigned long long value;
    const char* shown;
};

void PrintTo(const NumberCase& number, std::ostream* stream) {
    *stream << number.name;
}

class SizeText : public testing::TestWithParam<NumberCase> {};

// Below 10 of a unit one decimal, from 10 whole units, each rounded to the nearest value shown.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeText,
                         testing::Values(NumberCase{"Nothing", 0, "0 B"},
                                         NumberCase{"LargestInBytes", 1023, "1023 B"},
                                         NumberCase{"OneKibibyte", KiB, "1.0 KiB"},
                                         NumberCase{"BelowTheHalfTenth", 1075, "1.0 KiB"},
                                         NumberCase{"AboveTheHalfTenth", 1076, "1.1 KiB"},
                                         NumberCase{"LastWithADecimal", 10188, "9.9 KiB"},
                                         NumberCase{"RoundsToTenWhole", 10239, "10 KiB"},
                                         NumberCase{"WholeUnits", 85 * MiB + 100, "85 MiB"},
                                         NumberCase{"RoundsUpToTheNextUnit", MiB - 1, "1.0 MiB"},
                                         NumberCase{"Gibibytes", GiB + GiB / 5, "1.2 GiB"},
                                         NumberCase{"LargestUnitHasNoNext", 15 * EiB, "15 EiB"},
                                         NumberCase{"LargestCount", ~0ull, "16 EiB"}),
                         case_name<NumberCase>);

TEST_P(SizeText, IsShownInBinaryUnits) {
    EXPECT_EQ(bytes_of(size_text(GetParam().value)), GetParam().shown);
}

class DurationText : public testing::TestWithParam<NumberCase> {};

INSTANTIATE_TEST_SUITE_P(Durations, DurationText,
                         testing::Values(NumberCase{"Start", 0, "0:00"},
                                         NumberCase{"Seconds", 5, "0:05"},
                                         NumberCase{"LastBeforeAMinute", 59, "0:59"},
                                         NumberCase{"Minutes", 754, "12:34"},
                                         NumberCase{"LastBeforeAnHour", 3599, "59:59"},
                                         NumberCase{"OneHour", 3600, "1:00:00"},
                                         NumberCase{"Hours", 3737, "1:02:17"},
                                         NumberCase{"MoreThanADay", 93600, "26:00:00"}),
                         case_name<NumberCase>);

TEST_P(DurationText, IsShownAsHoursMinutesAndSeconds) {
    EXPECT_EQ(bytes_of(duration_text(GetParam().value)), GetParam().shown);
}

TEST(RateText, IsASizePerSecond) {
    EXPECT_EQ(bytes_of(rate_text(0)), "0 B/s");
    EXPECT_EQ(bytes_of(rate_text(85 * MiB)), "85 MiB/s");
    EXPECT_EQ(bytes_of(rate_text(3 * GiB / 2)), "1.5 GiB/s");
}

struct ShortenCase {
    const char* name;
    const PathChar* text;
    std::size_t room;
    const char* shown;
    std::size_t columns;
    bool unicode; // holds characters beyond ASCII
};

void PrintTo(const ShortenCase& shortened, std::ostream* stream) {
    *stream << shortened.name;
}

class ShortenMiddle : public testing::TestWithParam<ShortenCase> {};

// The columns of each result are counted by hand: an East Asian character and an emoji take
// two, an accented letter one.
INSTANTIATE_TEST_SUITE_P(
    Paths, ShortenMiddle,
    testing::Values(
        ShortenCase{"FitsWhole", PT("./photos"), 20, "./photos", 8, false},
        ShortenCase{"FitsExactly", PT("./photos"), 8, "./photos", 8, false},
        ShortenCase{"TailGetsTheOddColumn", PT("./abcdefghij"), 10, "./a...ghij", 10, false},
        ShortenCase{"EvenRoom", PT("./abcdefghij"), 9, "./a...hij", 9, false},
        ShortenCase{"LeastRoomWithEllipsis", PT("./abcdefghij"), 5, "....j", 5, false},
        ShortenCase{"TooLittleRoomForEllipsis", PT("./abcdefghij"), 4, "./ab", 4, false},
        ShortenCase{"NoRoom", PT("./abcdefghij"), 0, "", 0, false},
        ShortenCase{"AccentedLettersAreOneColumn", PT("./\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), 7,
                    "./...\u00e9\u00e9", 7, true},
        ShortenCase{"WideCharacterIsNotSplit", PT("./\u732b\u732b\u732b\u732b"), 8, "./...\u732b",
                    7, true},
        ShortenCase{"EmojiIsNotSplit", PT("./\U0001F600\U0001F600\U0001F600\U0001F600"), 8,
                    "./...\U0001F600", 7, true},
        ShortenCase{"WideCharactersThatFitAreWhole", PT("\u732b\u732b"), 4, "\u732b\u732b", 4,
                    true}),
    case_name<ShortenCase>);

TEST_P(ShortenMiddle, KeepsBeginningAndEndInTheRoom) {
    const ShortenCase& c = GetParam();
    if (c.unicode && !text_is_unicode)
        GTEST_SKIP() << "the 8-bit Windows program's text is in a code page";
    FittedText fitted = shorten_middle(c.text, c.room);
    EXPECT_EQ(bytes_of(fitted.text), c.shown);
    EXPECT_EQ(fitted.columns, c.columns);
}

struct LineCase {
    const char* name;
    unsigned long long files;
    unsigned long long bytes;
    unsigned long long matches;
    unsigned long long elapsed_ms;
    unsigned long long whole_bytes; // 0: no estimate
    const PathChar* directory;
    std::size_t room;
    const char* shown;
};

void PrintTo(const LineCase& line, std::ostream* stream) {
    *stream << line.name;
}

StatusCounts counts_of(const LineCase& c, const PathText& directory) {
    return StatusCounts{c.files,      c.bytes,           c.matches,     85 * MiB,
                        c.elapsed_ms, c.whole_bytes > 0, c.whole_bytes, &directory};
}

class StatusLine : public testing::TestWithParam<LineCase> {};

// The rate is 85 MiB/s in every case. The time left is the elapsed time scaled by what is left
// over what was read: 10 minutes for a quarter is 30 more.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatusLine,
    testing::Values(
        LineCase{"EveryField", 1234, GiB + GiB / 5, 2, 3737000, 0, PT("./photos/2019"), 200,
                 "1234 files  1.2 GiB  2 matches  85 MiB/s  1:02:17  ./photos/2019"},
        LineCase{"OneOfEach", 1, 512, 1, 999, 0, PT("."), 200,
                 "1 file  512 B  1 match  85 MiB/s  0:00  ."},
        LineCase{"EstimateOfTheWhole", 10, GiB, 0, 600000, 4 * GiB, PT("."), 200,
                 "10 files  1.0 GiB  0 matches  85 MiB/s  10:00  est. 25%, 30:00 left  ."},
        LineCase{"EstimateBeforeAnyByte", 0, 0, 0, 2000, 4 * GiB, PT("."), 200,
                 "0 files  0 B  0 matches  85 MiB/s  0:02  est. 0%  ."},
        LineCase{"NoEstimateOnceTheWholeIsPassed", 10, 4 * GiB, 0, 600000, 4 * GiB, PT("."), 200,
                 "10 files  4.0 GiB  0 matches  85 MiB/s  10:00  ."},
        LineCase{"ControlsInTheDirectoryAreEscaped", 3, 30, 0, 5000, 0, PT("./a\nb\x1b[2J"), 200,
                 "3 files  30 B  0 matches  85 MiB/s  0:05  ./a\\nb\\x1b[2J"},
        LineCase{"TabInTheDirectoryIsEscaped", 3, 30, 0, 5000, 0, PT("./a\tb"), 200,
                 "3 files  30 B  0 matches  85 MiB/s  0:05  ./a\\tb"},
        LineCase{"LongDirectoryIsShortened", 3, 30, 0, 5000, 0,
                 PT("./backup/2019/photos/holiday/raw"), 60,
                 "3 files  30 B  0 matches  85 MiB/s  0:05  ./backu...iday/raw"},
        LineCase{"DirectoryInTooLittleRoomIsLeftOut", 3, 30, 0, 5000, 0,
                 PT("./backup/2019/photos/holiday/raw"), 49,
                 "3 files  30 B  0 matches  85 MiB/s  0:05"},
        LineCase{"ShortDirectoryThatFitsIsShown", 3, 30, 0, 5000, 0, PT("./a"), 47,
                 "3 files  30 B  0 matches  85 MiB/s  0:05  ./a"},
        LineCase{"FieldsThatDoNotFitAreLeftOut", 1234, GiB + GiB / 5, 2, 3737000, 0, PT("."), 17,
                 "1234 files"},
        LineCase{"FirstFieldIsCutWhenNothingFits", 1234, 0, 0, 0, 0, PT("."), 5, "1234 "},
        LineCase{"NoRoom", 1234, 0, 0, 0, 0, PT("."), 0, ""}),
    case_name<LineCase>);

TEST_P(StatusLine, ShowsTheFieldsThatFit) {
    PathText directory = GetParam().directory;
    FittedText line = status_line(counts_of(GetParam(), directory), GetParam().room);
    EXPECT_EQ(bytes_of(line.text), GetParam().shown);
    EXPECT_EQ(line.columns, line.text.size()); // every character here takes one column
}

// At every width the line stays in its room, holds no control character and says the columns
// it takes; a directory of wide characters, counted two columns each, included.
TEST(StatusLine, FitsEveryRoomFromNoneTo200Columns) {
    const std::vector<PathText> directories = {
        PT("./backup/2019/photos/holiday/raw/a very long name with spaces/and more of it"),
        PT("./\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b\u732b"
           "\u732b\u732b/\u00e9t\u00e9 \U0001F600\U0001F600\U0001F600\U0001F600")};
    for (const PathText& directory : directories) {
        StatusCounts counts = {123456,  5 * GiB / 3, 17,      85 * MiB,
                               3737000, true,        9 * GiB, &directory};
        std::size_t longest = 0;
        for (std::size_t room = 0; room <= 200; ++room) {
            FittedText line = status_line(counts, room);
            std::size_t columns = 0;
            for (std::size_t at = 0; at < line.text.size();) {
                TextColumns next = next_columns(line.text.data() + at, line.text.size() - at);
                auto code = static_cast<unsigned long>(line.text[at]);
                EXPECT_FALSE(code < 0x20 || code == 0x7F) << "room " << room;
                columns += next.columns;
                at += next.length;
            }
            EXPECT_EQ(line.columns, columns) << "room " << room;
            EXPECT_LE(line.columns, room) << "room " << room;
            EXPECT_GE(line.columns, longest) << "a wider room gave less, at " << room;
            longest = line.columns;
        }
        // In 200 columns the whole line is shown, the estimate and the directory with it.
        EXPECT_NE(bytes_of(status_line(counts, 200).text).find("est. 18%"), std::string::npos);
    }
}

// The restore program's line: its own counts, no estimate, no directory, fitted the same way.
TEST(CopyStatusLine, ShowsTheCopyCountsThatFit) {
    struct Case {
        CopyCounts counts;
        std::size_t room;
        const char* shown;
    };
    const Case cases[] = {
        {{12, 85 * MiB, 14, 85 * MiB, 5000},
         200,
         "12 files copied  85 MiB  14 names restored  85 MiB/s  0:05"},
        {{1, 512, 1, 512, 999}, 200, "1 file copied  512 B  1 name restored  512 B/s  0:00"},
        {{12, 85 * MiB, 14, 85 * MiB, 5000}, 42, "12 files copied  85 MiB  14 names restored"},
        {{12, 85 * MiB, 14, 85 * MiB, 5000}, 41, "12 files copied  85 MiB"},
        {{12, 85 * MiB, 14, 85 * MiB, 5000}, 5, "12 fi"},
    };
    for (const Case& tested : cases) {
        FittedText line = copy_status_line(tested.counts, tested.room);
        EXPECT_EQ(bytes_of(line.text), tested.shown) << "room " << tested.room;
        EXPECT_EQ(line.columns, line.text.size());
    }
}

struct RateCase {
    const char* name;
    std::vector<std::pair<long long, unsigned long long>> noted; // the samples offered, from 1000
    long long now_ms;
    unsigned long long bytes;
    unsigned long long rate;
};

void PrintTo(const RateCase& rate, std::ostream* stream) {
    *stream << rate.name;
}

// 100 MiB/s for the first half second, then 1 MiB/s offered every eighth of a second up to 12 s.
RateCase slower_after_a_fast_start() {
    RateCase c{"FastStartNoLongerShows", {{1500, 50 * MiB}}, 12000, 100 * MiB, MiB};
    for (long long ms = 2000; ms <= 12000; ms += 125) {
        c.bytes += MiB / 8;
        c.noted.emplace_back(ms, c.bytes);
    }
    return c;
}

class ReadRate : public testing::TestWithParam<RateCase> {};

// The run starts at 1000 ms with nothing read.
INSTANTIATE_TEST_SUITE_P(
    Rates, ReadRate,
    testing::Values(RateCase{"NoTimeHasPassed", {}, 1000, 0, 0},
                    RateCase{"FromTheStart", {}, 1500, 50 * MiB, 100 * MiB},
                    RateCase{"FirstHalfSecondKept", {{1500, 50 * MiB}}, 2000, 100 * MiB, 100 * MiB},
                    // Nine samples kept half a second apart: the first (at 1000) is dropped, so
                    // the rate is taken from the one at 1500, 10 MiB. The one at 1700, less
                    // than half a second after the one before, is not kept.
                    RateCase{"AtMostEightKeptHalfASecondApart",
                             {{1500, 10 * MiB},
                              {1700, 15 * MiB},
                              {2000, 20 * MiB},
                              {2500, 30 * MiB},
                              {3000, 40 * MiB},
                              {3500, 50 * MiB},
                              {4000, 60 * MiB},
                              {4500, 70 * MiB},
                              {5000, 80 * MiB}},
                             5500,
                             90 * MiB,
                             20 * MiB},
                    slower_after_a_fast_start()),
    case_name<RateCase>);

TEST_P(ReadRate, FollowsTheLastSeconds) {
    RateSamples samples = first_rate_samples(1000);
    for (const auto& sample : GetParam().noted)
        samples = rate_sampled(samples, sample.first, sample.second);
    EXPECT_EQ(rate_of(samples, GetParam().now_ms, GetParam().bytes), GetParam().rate);
}

} // namespace
