// The restore program's file names: the escaping rule, its shortened and distinguishing forms,
// the fold keys, the paths of MATCH.log lines and the logs' fields. Every expected name is the
// same on every system, so the same tables run on Linux and on Windows. Non-ASCII literals are
// written with universal character names, which the compiler encodes as UTF-8.
#include "restore/names.h"
#include "text/escape.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string digest_1 = "1111111111111111111111111111111111111111";
const std::string digest_2 = "2222222222222222222222222222222222222222";
const std::string digest_3 = "3333333333333333333333333333333333333333";

// The listed name back from a file name that was not shortened: every %XX as its byte.
std::string unescaped(const std::string& file_name) {
    std::string name;
    for (std::size_t at = 0; at < file_name.size(); ++at) {
        if (file_name[at] == '%' && at + 2 < file_name.size()) {
            name += static_cast<char>(std::stoi(file_name.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            name += file_name[at];
        }
    }
    return name;
}

// Whether `text` is valid UTF-8 (no overlong form, surrogate or value above U+10FFFF).
bool valid_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || at + length > text.size())
            return false;
        std::uint32_t code = lead & (0xFFu >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3Fu);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

// The names Windows takes for devices, in capitals, as this test knows them.
std::set<std::string> device_names() {
    std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string port : {"COM", "LPT"}) {
        for (char digit = '0'; digit <= '9'; ++digit)
            devices.insert(port + digit);
        for (const char* superscript : {"\u00b9", "\u00b2", "\u00b3"})
            devices.insert(port + superscript);
    }
    return devices;
}

bool is_device_name(const std::string& file_name) {
    static const std::set<std::string> devices = device_names();
    std::string base = file_name.substr(0, file_name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return devices.count(base) > 0;
}

// Every property a file name in DEST must have on both systems; the first one it lacks.
std::string unsafe_because(const std::string& file_name) {
    if (file_name.empty())
        return "empty";
    if (file_name.size() > 255)
        return "longer than 255 bytes";
    if (!valid_utf8(file_name))
        return "not valid UTF-8";
    if (file_name == "." || file_name == ".." || file_name[0] == '.')
        return "begins with a dot";
    if (file_name.back() == '.' || file_name.back() == ' ')
        return "ends with a dot or a space";
    if (is_device_name(file_name))
        return "a device name";
    for (std::size_t at = 0; at < file_name.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(file_name[at]);
        if (c < 0x20 || c == 0x7F)
            return "holds a control";
        if (c == 0xC2 && at + 1 < file_name.size() &&
            static_cast<unsigned char>(file_name[at + 1]) <= 0x9F)
            return "holds a C1 control";
        if (std::string("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string::npos)
            return "holds a separator or a character Windows refuses";
    }
    return "";
}

// Whether a file name is the shortened form: only that holds "%~", as escaping writes every "%"
// followed by two hexadecimal digits.
bool was_shortened(const std::string& file_name) {
    return file_name.find("%~") != std::string::npos;
}

// Lowercase hexadecimal digits only.
bool all_hex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct NameCase {
    const char* name;
    std::string listed;
    std::string expected;
};

void PrintTo(const NameCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const NameCase name_cases[] = {
    {"PlainNameIsKept", "holiday 2019.jpg", "holiday 2019.jpg"},
    {"NonAsciiIsKept", "caf\u00e9 \u041c\u043e\u0441\u043a\u0432\u0430 \u6771\u4eac.png",
     "caf\u00e9 \u041c\u043e\u0441\u043a\u0432\u0430 \u6771\u4eac.png"},
    {"InnerDotsAndSpacesAreKept", "my photo.v2 .jpg", "my photo.v2 .jpg"},
    {"SlashIsEscaped", "a/b.jpg", "a%2Fb.jpg"},
    {"BackslashIsEscaped", "a\\b\\c", "a%5Cb%5Cc"},
    {"ParentPathIsOneName", "../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
    {"AbsolutePathIsOneName", "/etc/passwd", "%2Fetc%2Fpasswd"},
    {"DotIsEscaped", ".", "%2E"},
    {"DotDotIsEscaped", "..", "%2E%2E"},
    {"LeadingDotIsEscaped", ".hidden.jpg", "%2Ehidden.jpg"},
    {"TrailingDotIsEscaped", "photo.", "photo%2E"},
    {"TrailingSpaceIsEscaped", "photo.jpg ", "photo.jpg%20"},
    {"TrailingRunOfDotsAndSpacesIsEscaped", "photo. . ", "photo%2E%20%2E%20"},
    {"OnlySpacesAreEscaped", "  ", "%20%20"},
    {"PercentIsEscaped", "100%.jpg", "100%25.jpg"},
    {"EscapeLookalikeIsEscapedAgain", "%2F%_%~%+", "%252F%25_%25~%25+"},
    {"ControlsAreEscaped", "a\0b\x01\t\n\r\x1b\x1f\x7fz"s, "a%00b%01%09%0A%0D%1B%1F%7Fz"},
    {"C1ControlsAreEscapedAsTheirBytes", "a\u0080\u0085\u009fz", "a%C2%80%C2%85%C2%9Fz"},
    {"CharactersBesideC1AreKept", "\u00a0\u00ffz", "\u00a0\u00ffz"},
    {"WindowsRefusedCharactersAreEscaped", "a<b>c:d\"e|f?g*h", "a%3Cb%3Ec%3Ad%22e%7Cf%3Fg%2Ah"},
    {"InvalidBytesAreEscaped", "\xff\xfeok\x85", "%FF%FEok%85"},
    {"TruncatedSequenceIsEscaped", "ok\xc3", "ok%C3"},
    {"OverlongFormIsEscaped",
     "a\xc0\xaf"
     "b",
     "a%C0%AFb"},
    {"SurrogateIsEscaped", "a\xed\xa0\x80", "a%ED%A0%80"},
    {"ValueAboveLargestIsEscaped", "a\xf4\x90\x80\x80", "a%F4%90%80%80"},
    {"DeviceNameIsEscaped", "CON", "%43ON"},
    {"DeviceNameWithExtensionIsEscaped", "con.txt", "%63on.txt"},
    {"DeviceNameWithSpaceBeforeExtensionIsEscaped", "Con .jpg", "%43on .jpg"},
    {"DeviceNameWithTwoExtensionsIsEscaped", "nul.tar.gz", "%6Eul.tar.gz"},
    {"DeviceNameWithTrailingSpaceIsEscaped", "aux ", "%61ux%20"},
    {"PrinterIsEscaped", "PRN.png", "%50RN.png"},
    {"SerialPortIsEscaped", "COM1", "%43OM1"},
    {"SerialPortZeroIsEscaped", "com0.jpg", "%63om0.jpg"},
    {"SuperscriptSerialPortIsEscaped", "com\u00b9.png", "%63om\u00b9.png"},
    {"SuperscriptParallelPortIsEscaped", "LPT\u00b3", "%4CPT\u00b3"},
    {"ParallelPortIsEscaped", "LPT9.x", "%4CPT9.x"},
    {"ConsoleInputIsEscaped", "conin$.jpg", "%63onin$.jpg"},
    {"LongerNameThanDeviceIsKept", "CONSOLE.jpg", "CONSOLE.jpg"},
    {"PortTenIsKept", "COM10.jpg", "COM10.jpg"},
    {"PortWithOtherSuperscriptIsKept", "LPT\u2074.png", "LPT\u2074.png"},
    {"DeviceInsideNameIsKept", "my con.jpg", "my con.jpg"},
    {"ShortNameShapedTildeIsEscaped", "PROGRA~1.JPG", "PROGRA%7E1.JPG"},
    {"TildeOfLongNameIsKept", "holiday~1.jpeg", "holiday~1.jpeg"},
    {"EmptyNameHasItsOwnForm", "", "%_"},
};

class RestoredFileName : public testing::TestWithParam<NameCase> {};

TEST_P(RestoredFileName, EscapesTheListedName) {
    const NameCase& tested = GetParam();
    std::string file_name = restored_file_name(tested.listed);
    EXPECT_EQ(file_name, tested.expected);
    EXPECT_EQ(unsafe_because(file_name), "");
    EXPECT_FALSE(was_shortened(file_name));
    if (!tested.listed.empty()) {
        EXPECT_EQ(unescaped(file_name), tested.listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RestoredFileName, testing::ValuesIn(name_cases),
                         case_name<NameCase>);

// Names at and over the limit: how long each comes out, whether it was shortened, and the end
// it keeps.
struct LengthCase {
    const char* name;
    std::string listed;
    bool shortened;
    std::string kept_start;
    std::string kept_end;
};

void PrintTo(const LengthCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

const LengthCase length_cases[] = {
    {"NameOf255BytesIsKept", repeated("a", 251) + ".jpg", false, repeated("a", 251) + ".jpg", ""},
    {"NameOf256BytesIsShortened", repeated("a", 252) + ".jpg", true, repeated("a", 233), ".jpg"},
    {"NameOf1000BytesOfTwoByteCharactersIsCutBetweenThem", repeated("\u00e9", 498) + ".png", true,
     repeated("\u00e9", 116), ".png"},
    {"NameOf1000BytesOfThreeByteCharactersIsCutBetweenThem", "x" + repeated("\u6771", 332) + ".gif",
     true, "x" + repeated("\u6771", 77), ".gif"},
    {"NameOf1000BytesOfFourByteCharactersIsCutBetweenThem",
     "xy" + repeated("\U0001F600", 249) + ".webp", true, "xy" + repeated("\U0001F600", 57),
     ".webp"},
    {"NameLongOnlyOnceEscapedIsCutBetweenEscapes", "x" + repeated("/", 99) + ".jpg", true,
     "x" + repeated("%2F", 77), ".jpg"},
    {"EscapedNameOf255BytesIsKept", repeated("/", 85), false, repeated("%2F", 85), ""},
    {"LongExtensionIsNotKept", repeated("a", 300) + "." + repeated("b", 20), true,
     repeated("a", 237), ""},
    {"LeadingDotStaysEscapedWhenCut", "." + repeated("a", 300), true, "%2E" + repeated("a", 234),
     ""},
};

class RestoredLongName : public testing::TestWithParam<LengthCase> {};

TEST_P(RestoredLongName, StaysWithinTheLimit) {
    const LengthCase& tested = GetParam();
    std::string file_name = restored_file_name(tested.listed);
    EXPECT_EQ(unsafe_because(file_name), "");
    EXPECT_EQ(was_shortened(file_name), tested.shortened);
    if (!tested.shortened) {
        EXPECT_EQ(file_name, tested.kept_start);
        return;
    }
    // The kept start, the marker, 16 hexadecimal digits, the kept extension.
    std::size_t marker = file_name.size() - tested.kept_end.size() - 18;
    EXPECT_EQ(file_name.substr(0, marker), tested.kept_start);
    EXPECT_EQ(file_name.substr(marker, 2), "%~");
    EXPECT_TRUE(all_hex(file_name.substr(marker + 2, 16))) << file_name;
    EXPECT_EQ(file_name.substr(marker + 18), tested.kept_end);
}

INSTANTIATE_TEST_SUITE_P(Names, RestoredLongName, testing::ValuesIn(length_cases),
                         case_name<LengthCase>);

// The digits are those of the SHA-1 of the whole listed name, the same on every system
// (computed apart from the program: sha1(300 * "a" + ".jpg")).
TEST(Names, ShortenedNameEndsInTheDigestOfTheWholeName) {
    EXPECT_EQ(restored_file_name(repeated("a", 300) + ".jpg"),
              repeated("a", 233) + "%~661568bce7df1d49.jpg");
}

TEST(Names, ShortenedNamesDifferingOnlyAtTheirEndStayApart) {
    std::string start = repeated("\u00e9", 200);
    std::set<std::string> file_names;
    for (const char* end : {"1.jpg", "2.jpg", "3.jpg", "1.JPG", "1.jpg.", "1"}) {
        std::string file_name = restored_file_name(start + end);
        EXPECT_TRUE(was_shortened(file_name));
        EXPECT_EQ(unsafe_because(file_name), "");
        EXPECT_TRUE(file_names.insert(file_name_fold_key(file_name)).second) << end;
    }
}

struct FoldCase {
    const char* name;
    std::string one;
    std::string other;
    bool same_file;
};

void PrintTo(const FoldCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const FoldCase fold_cases[] = {
    {"AsciiLettersFold", "Holiday.JPG", "hOLIDAY.jpg", true},
    {"LatinOneLettersFold", "\u00c9t\u00e9 \u00de\u00d8", "\u00e9T\u00c9 \u00fe\u00f8", true},
    {"YWithDiaeresisFolds", "\u0178", "\u00ff", true},
    {"SharpSFoldsWithItsCapital", "\u00df", "\u1e9e", true},
    {"LatinExtendedAPairsFold", "\u0100\u0139\u014a\u0179\u017d", "\u0101\u013a\u014b\u017a\u017e",
     true},
    {"DotlessIFoldsWithI", "\u0131", "i", true},
    {"LongSFoldsWithS", "\u017f", "s", true},
    {"LatinExtendedBPairsFold", "\u01c4\u01cd\u01de\u0222", "\u01c6\u01ce\u01df\u0223", true},
    {"LatinExtendedAdditionalPairsFold", "\u1e00\u1ea0\u1ef8", "\u1e01\u1ea1\u1ef9", true},
    {"GreekLettersFold", "\u03a3\u039f\u03a6\u038a\u0391", "\u03c3\u03bf\u03c6\u03af\u03b1", true},
    {"GreekFinalSigmaFolds", "\u03a3", "\u03c2", true},
    {"GreekTonosLettersFold", "\u0386\u0388\u038c\u038e\u038f", "\u03ac\u03ad\u03cc\u03cd\u03ce",
     true},
    {"GreekDialytikaLettersFold", "\u03aa\u03ab", "\u03ca\u03cb", true},
    {"CyrillicLettersFold", "\u0416\u0418\u0417\u041d\u042c", "\u0436\u0438\u0437\u043d\u044c",
     true},
    {"CyrillicExtensionsFold", "\u0401\u040f\u0462\u048a\u04c1\u04d0\u0500",
     "\u0451\u045f\u0463\u048b\u04c2\u04d1\u0501", true},
    {"CyrillicPalochkaFolds", "\u04c0", "\u04cf", true},
    {"ArmenianLettersFold", "\u0531\u0556", "\u0561\u0586", true},
    {"FullwidthLettersFold", "\uff21\uff3a", "\uff41\uff5a", true},
    {"KelvinSignFoldsWithK", "\u212a", "k", true},
    {"DifferentLettersStayApart", "a.jpg", "b.jpg", false},
    {"AccentedLetterStaysApartFromPlain", "\u00e9", "e", false},
    {"GreekStaysApartFromLatin", "\u0391", "A", false},
    {"CyrillicStaysApartFromLatin", "\u0410", "A", false},
    {"InvalidBytesStayApart", "\xff", "\xfe", false},
    {"MultiplicationSignStaysApartFromDivision", "\u00d7", "\u00f7", false},
};

class FileNameFoldKey : public testing::TestWithParam<FoldCase> {};

TEST_P(FileNameFoldKey, TellsWhetherTwoNamesAreOneFile) {
    const FoldCase& tested = GetParam();
    EXPECT_EQ(file_name_fold_key(tested.one) == file_name_fold_key(tested.other), tested.same_file);
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameFoldKey, testing::ValuesIn(fold_cases),
                         case_name<FoldCase>);

// An expected name in a table of assignments: a plain file name, or a distinguishing form
// of a listed name ("%+" and 16 hexadecimal digits before the extension `end`).
struct ExpectedName {
    std::string start;
    bool distinguished;
    std::string end;
};

ExpectedName plain(const std::string& name) {
    return ExpectedName{name, false, ""};
}

ExpectedName distinguished(const std::string& start, const std::string& end) {
    return ExpectedName{start, true, end};
}

struct AssignCase {
    const char* name;
    std::vector<ListedName> entries;
    std::vector<ExpectedName> expected;
};

void PrintTo(const AssignCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const AssignCase assign_cases[] = {
    {"DistinctNamesKeepTheirPlainNames",
     {{digest_1, "a.jpg"}, {digest_2, "b.jpg"}, {digest_1, "c/d.jpg"}},
     {plain("a.jpg"), plain("b.jpg"), plain("c%2Fd.jpg")}},
    {"NamesDifferingInCaseAreToldApart",
     {{digest_1, "Photo.jpg"}, {digest_2, "photo.jpg"}, {digest_3, "PHOTO.JPG"}},
     {plain("Photo.jpg"), distinguished("photo", ".jpg"), distinguished("PHOTO", ".JPG")}},
    {"CaseVariantsOfOneDigestAreToldApart",
     {{digest_1, "A.jpg"}, {digest_1, "a.jpg"}, {digest_1, "a.JPG"}},
     {plain("A.jpg"), distinguished("a", ".jpg"), distinguished("a", ".JPG")}},
    {"GreekCasePairIsToldApart",
     {{digest_1, "\u03a3\u03bf\u03c6\u03af\u03b1.jpg"},
      {digest_2, "\u03a3\u039f\u03a6\u038a\u0391.jpg"}},
     {plain("\u03a3\u03bf\u03c6\u03af\u03b1.jpg"),
      distinguished("\u03a3\u039f\u03a6\u038a\u0391", ".jpg")}},
    {"CyrillicCasePairIsToldApart",
     {{digest_1, "\u0416\u0438\u0437\u043d\u044c.png"},
      {digest_2, "\u0436\u0438\u0437\u043d\u044c.png"}},
     {plain("\u0416\u0438\u0437\u043d\u044c.png"),
      distinguished("\u0436\u0438\u0437\u043d\u044c", ".png")}},
    {"LatinExtendedCasePairsAreToldApart",
     {{digest_1, "\u01f4.png"},
      {digest_2, "\u01f5.png"},
      {digest_1, "PH\u01af\u01a0NG.png"},
      {digest_2, "ph\u01b0\u01a1ng.png"}},
     {plain("\u01f4.png"), distinguished("\u01f5", ".png"), plain("PH\u01af\u01a0NG.png"),
      distinguished("ph\u01b0\u01a1ng", ".png")}},
    {"SameNameWithTwoDigestsIsToldApart",
     {{digest_1, "a.jpg"}, {digest_2, "a.jpg"}, {digest_3, "a.jpg"}},
     {plain("a.jpg"), distinguished("a", ".jpg"), distinguished("a", ".jpg")}},
    {"SamePairTwiceSharesItsFile",
     {{digest_1, "a.jpg"},
      {digest_2, "b.jpg"},
      {digest_1, "a.jpg"},
      {digest_2, "a.jpg"},
      {digest_2, "a.jpg"}},
     {plain("a.jpg"), plain("b.jpg"), plain("a.jpg"), distinguished("a", ".jpg"),
      distinguished("a", ".jpg")}},
    {"EmptyNameWithTwoDigestsIsToldApart",
     {{digest_1, ""}, {digest_2, ""}},
     {plain("%_"), distinguished("", "")}},
    {"DeviceNamesInOtherCaseAreOtherFiles",
     {{digest_1, "con.jpg"}, {digest_2, "CON.jpg"}},
     {plain("%63on.jpg"), plain("%43ON.jpg")}},
    {"DistinguishedDeviceNameStaysEscaped",
     {{digest_1, "con.jpg"}, {digest_2, "con.jpg"}},
     {plain("%63on.jpg"), distinguished("%63on", ".jpg")}},
    {"LongNameWithTwoDigestsIsToldApartWithinTheLimit",
     {{digest_1, repeated("a", 300) + ".jpg"}, {digest_2, repeated("a", 300) + ".jpg"}},
     {plain(repeated("a", 233) + "%~661568bce7df1d49.jpg"),
      distinguished(repeated("a", 233), ".jpg")}},
};

class AssignFileNames : public testing::TestWithParam<AssignCase> {};

TEST_P(AssignFileNames, GivesEveryPairItsOwnFile) {
    const AssignCase& tested = GetParam();
    std::vector<std::string> names = assign_file_names(tested.entries);
    ASSERT_EQ(names.size(), tested.expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ExpectedName& expected = tested.expected[i];
        EXPECT_EQ(unsafe_because(names[i]), "") << names[i];
        if (!expected.distinguished) {
            EXPECT_EQ(names[i], expected.start) << "entry " << i;
            continue;
        }
        std::string middle = names[i].substr(
            0, names[i].size() >= expected.end.size() ? names[i].size() - expected.end.size() : 0);
        EXPECT_EQ(names[i].substr(middle.size()), expected.end) << "entry " << i;
        ASSERT_EQ(middle.size(), expected.start.size() + 18) << names[i];
        EXPECT_EQ(middle.substr(0, expected.start.size()), expected.start) << "entry " << i;
        EXPECT_EQ(middle.substr(expected.start.size(), 2), "%+") << "entry " << i;
        EXPECT_TRUE(all_hex(middle.substr(expected.start.size() + 2))) << names[i];
    }
    // Entries share a file exactly when they are one pair; no two files fold to one key.
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            bool one_pair = tested.entries[i].digest == tested.entries[j].digest &&
                            tested.entries[i].name == tested.entries[j].name;
            EXPECT_EQ(file_name_fold_key(names[i]) == file_name_fold_key(names[j]), one_pair)
                << "entries " << i << " and " << j;
            EXPECT_EQ(names[i] == names[j], one_pair) << "entries " << i << " and " << j;
        }
    }
}

// The names depend on the list alone: the same list gives the same names, and entries listed
// after them (a longer database, or more found) change none of the earlier ones.
TEST_P(AssignFileNames, NamesDependOnTheListAlone) {
    const AssignCase& tested = GetParam();
    std::vector<std::string> names = assign_file_names(tested.entries);
    EXPECT_EQ(assign_file_names(tested.entries), names);
    std::vector<ListedName> longer = tested.entries;
    longer.insert(longer.end(), tested.entries.begin(), tested.entries.end());
    longer.push_back({digest_3, "later.jpg"});
    std::vector<std::string> longer_names = assign_file_names(longer);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(longer_names[i], names[i]) << "entry " << i;
        EXPECT_EQ(longer_names[names.size() + i], names[i]) << "entry " << i << " again";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, AssignFileNames, testing::ValuesIn(assign_cases),
                         case_name<AssignCase>);

// The distinguishing digits come from the digest and the name (computed apart from the
// program: sha1(digest_2 + "\n" + "photo.jpg")), so they are the same on every system.
TEST(Names, DistinguishingFormIsTheSameOnEverySystem) {
    std::vector<std::string> names =
        assign_file_names({{digest_1, "Photo.jpg"}, {digest_2, "photo.jpg"}});
    EXPECT_EQ(names, (std::vector<std::string>{"Photo.jpg", "photo%+82c44f1c92ff996b.jpg"}));
}

// The first in database order keeps the plain name, whichever of the two it is.
TEST(Names, FirstInDatabaseOrderKeepsThePlainName) {
    std::vector<std::string> names =
        assign_file_names({{digest_2, "photo.jpg"}, {digest_1, "Photo.jpg"}});
    EXPECT_EQ(names[0], "photo.jpg");
    EXPECT_NE(names[1], "Photo.jpg");
    EXPECT_EQ(names[1].substr(0, 7), "Photo%+");
}

// A list generated from the pieces hostile names are made of, a few thousand names long with
// some past the limit, and with many names repeated under other digests and letter cases.
std::vector<ListedName> generated_entries() {
    static const char* const pieces[] = {".",      " ",      "/",      "\\",         "%",
                                         "%2F",    "~",      "con",    "COM1",       "lpt\u00b9",
                                         "NUL",    "aux.",   "\x01",   "\t",         "\n",
                                         "\x7f",   "\u0085", "\xff",   "\xc3",       "\xed\xa0\x80",
                                         ":",      "*",      "?",      "\"",         "<",
                                         ">",      "|",      "\u00e9", "\u00c9",     "\u03c3",
                                         "\u03a3", "\u0436", "\u0416", "a",          "A",
                                         "jpg",    ".jpg",   "\u6771", "\U0001F600", "PROGRA~1",
                                         "x",      "..",     "CONIN$", "%_",         "%~",
                                         "%+"};
    const std::size_t piece_count = sizeof pieces / sizeof pieces[0];
    const std::string digests[] = {digest_1, digest_2, digest_3};
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    std::vector<ListedName> entries;
    for (int i = 0; i < 4000; ++i) {
        std::string name;
        std::uint32_t count = next(10) == 0 ? 60 + next(80) : next(6);
        for (std::uint32_t p = 0; p < count; ++p)
            name += pieces[next(static_cast<std::uint32_t>(piece_count))];
        entries.push_back({digests[next(3)], name});
        if (next(4) == 0) {
            std::string other = name;
            for (char& c : other) {
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            }
            entries.push_back({digests[next(3)], other});
        }
    }
    return entries;
}

TEST(Names, NoGeneratedNameGivesAnUnsafeOrSharedFile) {
    std::vector<ListedName> entries = generated_entries();
    std::set<std::string> listed;
    std::set<std::string> plain_names;
    int shortened = 0;
    for (const ListedName& entry : entries) {
        if (!listed.insert(entry.name).second)
            continue;
        std::string file_name = restored_file_name(entry.name);
        ASSERT_EQ(unsafe_because(file_name), "") << file_name;
        EXPECT_TRUE(plain_names.insert(file_name).second) << file_name;
        if (was_shortened(file_name)) {
            ++shortened;
        } else if (!entry.name.empty()) {
            EXPECT_EQ(unescaped(file_name), entry.name) << file_name;
        }
    }
    EXPECT_GT(shortened, 10);

    std::vector<std::string> names = assign_file_names(entries);
    std::set<std::pair<std::string, std::string>> pairs;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(unsafe_because(names[i]), "") << names[i];
        if (pairs.insert({entries[i].digest, entries[i].name}).second) {
            EXPECT_TRUE(keys.insert(file_name_fold_key(names[i])).second) << names[i];
        } else {
            EXPECT_TRUE(keys.count(file_name_fold_key(names[i])) > 0) << names[i];
        }
    }
    EXPECT_GT(entries.size(), pairs.size());
}

struct CandidateCase {
    const char* name;
    std::string shown;
    std::vector<std::string> expected;
};

void PrintTo(const CandidateCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const CandidateCase candidate_cases[] = {
    {"PlainPathIsTriedAsWritten", "./photos/a.jpg", {"./photos/a.jpg"}},
    {"LineFeedAndCarriageReturnAreUnescaped", "./a\\nb\\rc", {"./a\\nb\\rc", "./a\nb\rc"}},
    {"C0ControlsAndDeleteAreUnescaped",
     "./x\\x1b[2K\\x07\\x00\\x7f",
     {"./x\\x1b[2K\\x07\\x00\\x7f", "./x\x1b[2K\x07\0\x7f"s}},
    {"C1ControlIsUnescapedAsItsTwoBytes",
     "./c\\xc2\\x85d",
     {"./c\\xc2\\x85d", "./c\xc2\x85"
                        "d"}},
    {"StrayByteIsUnescaped", "./s\\x85\\x9f", {"./s\\x85\\x9f", "./s\x85\x9f"}},
    {"WindowsPathIsTriedAsWrittenFirst",
     ".\\new\\readme.jpg",
     {".\\new\\readme.jpg", ".\new\readme.jpg"}},
    {"EscapeOfAPrintableByteIsKept", ".\\x41b\\file.jpg", {".\\x41b\\file.jpg"}},
    {"EscapeOfATabIsKept", "./a\\x09b", {"./a\\x09b"}},
    {"UppercaseDigitsAreKept", "./a\\x1B\\xC2\\x9B", {"./a\\x1B\\xC2\\x9B"}},
    {"LeadByteAloneIsKept", "./a\\xc2z\\xc2\\xa0", {"./a\\xc2z\\xc2\\xa0"}},
    {"ShortEscapeIsKept", "./a\\x0", {"./a\\x0"}},
    {"TrailingBackslashIsKept", "./a\\", {"./a\\"}},
    {"OtherBackslashesAreKept", "./a\\b\\tc", {"./a\\b\\tc"}},
};

class PathCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(PathCandidates, TriesTheLineAsWrittenThenUnescaped) {
    EXPECT_EQ(path_candidates(GetParam().shown), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, PathCandidates, testing::ValuesIn(candidate_cases),
                         case_name<CandidateCase>);

struct FieldCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const FieldCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const FieldCase field_cases[] = {
    {"PlainTextIsKept", "./photos/caf\u00e9 1.jpg", "./photos/caf\u00e9 1.jpg"},
    {"TabIsEscaped", "a\tb", "a\\x09b"},
    {"LineEndsAreEscaped", "a\nb\r", "a\\nb\\r"},
    {"OtherControlsAreEscapedAsHex", "\0\x1b[2K\x7f"s, "\\x00\\x1b[2K\\x7f"},
    {"C1ControlIsEscapedAsItsBytes", "a\u0085b", "a\\xc2\\x85b"},
    {"StrayC1ByteIsEscaped", "a\x85\x9f", "a\\x85\\x9f"},
    {"OtherInvalidBytesAreKept", "a\xff\xc3", "a\xff\xc3"},
    {"BackslashAndPercentAreKept", "a\\n%2F", "a\\n%2F"},
    {"NonBreakingSpaceIsKept", "a\u00a0b", "a\u00a0b"},
};

class LogField : public testing::TestWithParam<FieldCase> {};

TEST_P(LogField, EscapesAsTheScannerAndTheTab) {
    EXPECT_EQ(log_field(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, LogField, testing::ValuesIn(field_cases), case_name<FieldCase>);

// A path the scanner showed (its escaping is the field's, tab aside) is found again among the
// candidates, for every generated name without a backslash or a tab.
TEST(Names, EscapedPathIsAmongItsCandidates) {
    int tried = 0;
    for (const ListedName& entry : generated_entries()) {
        if (entry.name.find_first_of("\\\t") != std::string::npos)
            continue;
        std::string path = "./" + entry.name;
        std::vector<std::string> candidates = path_candidates(log_field(path));
        EXPECT_EQ(candidates.back(), path) << log_field(path);
        ++tried;
    }
    EXPECT_GT(tried, 1000);
}

} // namespace
