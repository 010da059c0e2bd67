// What only the Windows platform layer does, in both widths: line ends in MATCH.log, which is
// written in text mode; listings that give each entry's type; names and depths that plain Win32
// paths would change or refuse, reached through extended-length paths; names outside the 8-bit
// build's code page; opening, reading and the errors of entries; the log's refusal of anything
// but a plain file; and the overlapped reads that read a file's first chunk ahead of its turn.
#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/filesystem_win32.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

const bool wide_build = sizeof(PathChar) > 1;

// Up to 32 bytes read from `stream`, which is then closed.
std::string read_and_close(std::FILE* stream) {
    char bytes[32] = {};
    std::size_t count = std::fread(bytes, 1, sizeof bytes, stream);
    std::fclose(stream);
    return std::string(bytes, count);
}

// The extended-length form of a path made by the test helpers, for fixtures that plain Win32
// paths cannot make: names ending in a dot, device names, depths past MAX_PATH.
std::wstring long_form(const std::string& path) {
    return L"\\\\?\\" + wide_path(path);
}

void make_long_directory(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
}

void make_long_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
}

// Removes the tree at the extended-length `path`, which the test helpers' removal, bound to
// MAX_PATH, cannot reach.
void remove_long_tree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                remove_long_tree(path + L"\\" + name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// The build's text of a name given in both widths.
PathText name_in_build(const wchar_t* wide, const char* narrow) {
#ifdef IMGRECOVER_WIDE
    static_cast<void>(narrow);
    return wide;
#else
    static_cast<void>(wide);
    return narrow;
#endif
}

// Every entry of `directory`'s listing with the type it gave; fails the test if the listing
// does not end cleanly.
std::map<PathText, EntryType> listed_entries(Directory* directory) {
    std::map<PathText, EntryType> entries;
    DirectoryListing* listing = open_listing(directory);
    EXPECT_NE(listing, nullptr);
    if (listing == nullptr)
        return entries;
    PathText name;
    EntryType type;
    ListingStep step;
    while ((step = next_entry(listing, name, &type)) == ListingStep::entry)
        entries[name] = type;
    EXPECT_EQ(step, ListingStep::end);
    close_listing(listing);
    return entries;
}

// All the bytes of the entry `name` of `directory`, read in chunks of `chunk` bytes.
std::string entry_bytes(Directory* directory, const PathText& name, std::size_t chunk = 4096) {
    EntryOpen opened = open_entry(directory, name);
    EXPECT_EQ(opened.outcome, OpenOutcome::opened) << "errno " << opened.error;
    if (opened.outcome != OpenOutcome::opened)
        return std::string();
    std::string bytes;
    unsigned char buffer[4096];
    for (;;) {
        ChunkRead read = read_chunk(opened.file, buffer, chunk);
        EXPECT_EQ(read.error, 0);
        if (read.count == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
    }
    close_file(opened.file);
    return bytes;
}

// Each case runs in a fresh directory of its own.
class Windows : public testing::Test {
  protected:
    void SetUp() override {
        directory = make_temp_dir();
    }

    void TearDown() override {
        remove_long_tree(long_form(directory));
    }

    std::string directory;
};

struct TextModeCase {
    const char* name;
    const PathChar* format;
    const PathChar* path; // the %s of the format
    std::string expected;
};

void PrintTo(const TextModeCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// MATCH.log is written in text mode, as fopen's "w" would open it. The runtime then writes each
// line feed as CR LF, whatever comes before it (the C runtime's documentation of fopen and
// _setmode; seen so under Wine 8 with msvcrt.dll). Line ends inside a path are escaped before
// they reach the runtime.
const TextModeCase text_mode_cases[] = {
    {"LineFeedIsWrittenAsCarriageReturnLineFeed", PT("one%s\n"), PT(""), "one\r\n"},
    {"EveryLineFeedIsTranslated", PT("a\n%s\n\n"), PT("b"), "a\r\nb\r\n\r\n"},
    {"CarriageReturnBeforeLineFeedIsKept", PT("a%s\r\n"), PT(""), "a\r\r\n"},
    {"LoneCarriageReturnIsUnchanged", PT("a\r%s"), PT("b"), "a\rb"},
    {"LineFeedInPathStaysEscaped", PT("MATCH: %s\n"), PT("x\ny\rz"), "MATCH: x\\ny\\rz\r\n"},
    {"NonAsciiLineIsUtf8", PT("caf\u00e9 %s\n"), PT("\u4e2d"), "caf\xc3\xa9 \xe4\xb8\xad\r\n"},
};

class WindowsTextMode : public Windows, public testing::WithParamInterface<TextModeCase> {};

TEST_P(WindowsTextMode, PrintToTheLogWritesCarriageReturnLineFeed) {
    std::string path = directory + "\\MATCH.log";
    std::FILE* stream = create_log_stream(path_text(path));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(print_text(stream, GetParam().format, GetParam().path), 0);
    std::fclose(stream);
    EXPECT_EQ(read_file(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsTextMode, testing::ValuesIn(text_mode_cases),
                         case_name<TextModeCase>);

// The log is written as the driver writes it: the mark, then its lines, in text mode.
TEST_F(Windows, LogStartsWithByteOrderMarkInWideBuildOnly) {
    std::string path = directory + "\\MATCH.log";
    std::FILE* stream = create_log_stream(path_text(path));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(print_text(stream, log_mark), 0);
    EXPECT_EQ(print_text(stream, PT("List\n")), 0);
    std::fclose(stream);
    EXPECT_EQ(read_file(path), wide_build ? "\xEF\xBB\xBFList\r\n" : "List\r\n");
}

// The log is created or emptied when it is a plain file, and refused, untouched, when it is a
// directory, or a file that fopen's "w" would not empty either (hidden, system). (A read-only
// file is refused by the system itself; Wine, run as root here, writes it all the same.)
TEST_F(Windows, LogIsCreatedOrEmptiedOnlyAsAPlainFile) {
    struct Case {
        const char* name;
        std::string earlier; // the file's contents before, empty for none
        DWORD attributes;    // set on the earlier file, 0 for none
        bool directory;      // the name is taken by a directory instead
        bool opened;         // the log can be written
    };
    const Case cases[] = {
        {"absent", "", 0, false, true},
        {"earlier log", "earlier run\r\n", 0, false, true},
        {"directory", "", 0, true, false},
        {"hidden", "earlier run\r\n", FILE_ATTRIBUTE_HIDDEN, false, false},
        {"system", "earlier run\r\n", FILE_ATTRIBUTE_SYSTEM, false, false},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        std::string path = directory + "\\" + tested.name + ".log";
        if (tested.directory) {
            ASSERT_EQ(make_directory(path), 0);
        }
        if (!tested.earlier.empty())
            write_file(path, tested.earlier);
        if (tested.attributes != 0) {
            ASSERT_TRUE(SetFileAttributesW(wide_path(path).c_str(), tested.attributes));
        }

        std::FILE* stream = create_log_stream(path_text(path));

        EXPECT_EQ(stream != nullptr, tested.opened);
        if (stream != nullptr) {
            EXPECT_EQ(print_text(stream, PT("new\n")), 0);
            std::fclose(stream);
            EXPECT_EQ(read_file(path), "new\r\n");
        } else if (!tested.directory) {
            SetFileAttributesW(wide_path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            EXPECT_EQ(read_file(path), tested.earlier);
        }
    }
}

TEST_F(Windows, PathSeparatorIsBackslashAndJoinsPathsTheSystemOpens) {
    EXPECT_EQ(path_separator, PT('\\'));
    write_file(directory + "\\inner.bin", "inner bytes");
    PathText path = path_text(directory);
    path += path_separator;
    path += PT("inner.bin");
    std::FILE* stream = open_stream(path, "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_and_close(stream), "inner bytes");
}

// The entries of a directory are opened below it, not beside it.
TEST_F(Windows, EntryIsOpenedBelowItsDirectory) {
    ASSERT_EQ(make_directory(directory + "\\sub"), 0);
    write_file(directory + "\\sub\\entry.bin", "below");
    write_file(directory + "\\entry.bin", "beside");
    Directory* opened = open_directory(path_text(directory + "\\sub"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(entry_bytes(opened, PT("entry.bin")), "below");
    close_directory(opened);
}

// The listing's attributes give the type of a directory and of a file, so the walk makes no
// status query for them; the dot entries come as directories.
TEST_F(Windows, ListingGivesTheTypeOfDirectoriesAndFiles) {
    ASSERT_EQ(make_directory(directory + "\\sub"), 0);
    write_file(directory + "\\file.bin", "bytes");
    write_file(directory + "\\empty", "");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    std::map<PathText, EntryType> expected = {{PT("."), EntryType::directory},
                                              {PT(".."), EntryType::directory},
                                              {PT("sub"), EntryType::directory},
                                              {PT("file.bin"), EntryType::regular_file},
                                              {PT("empty"), EntryType::regular_file}};
    EXPECT_EQ(listed_entries(opened), expected);
    close_directory(opened);
}

TEST_F(Windows, StatusGivesTypeOfDirectoryAndRegularFile) {
    struct Case {
        const char* name;
        StatusOutcome outcome;
        EntryType type;
    };
    const Case cases[] = {
        {"directory", StatusOutcome::known, EntryType::directory},
        {"file.bin", StatusOutcome::known, EntryType::regular_file},
        {"missing", StatusOutcome::failed, EntryType::unknown},
    };
    ASSERT_EQ(make_directory(directory + "\\directory"), 0);
    write_file(directory + "\\file.bin", "bytes");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        EntryStatus status = query_status(opened, path_text(tested.name));
        EXPECT_EQ(status.outcome, tested.outcome);
        EXPECT_EQ(status.type, tested.type);
    }
    close_directory(opened);
}

// The walk recognises a directory met again by this identity, so that a loop is not followed.
TEST_F(Windows, DirectoryIdentityTellsDirectoriesApart) {
    ASSERT_EQ(make_directory(directory + "\\one"), 0);
    ASSERT_EQ(make_directory(directory + "\\two"), 0);
    struct Listed {
        std::string path;
        DirectoryIdentity identity;
    };
    Listed listed[] = {
        {directory + "\\one", {}}, {directory + "\\two", {}}, {directory + "\\two\\..\\one", {}}};
    for (Listed& each : listed) {
        SCOPED_TRACE(each.path);
        Directory* opened = open_directory(path_text(each.path));
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(directory_identity(opened, &each.identity));
        close_directory(opened);
    }
    EXPECT_NE(listed[0].identity.inode, listed[1].identity.inode);
    EXPECT_EQ(listed[0].identity.inode, listed[2].identity.inode);
    EXPECT_EQ(listed[0].identity.device, listed[1].identity.device);
}

// A tree whose paths pass MAX_PATH (260) and even 1,024 characters is listed, opened and read at
// every depth: each call gets the extended-length path, built from the start directory. (Wine's
// own wide calls have no such limit; the Windows ones have it for every path but those.)
TEST_F(Windows, TreeDeeperThanMaxPathIsListedAndRead) {
    const std::string component(60, 'd');
    std::string path = directory;
    std::vector<std::string> levels;
    while (path.size() < 1100) {
        path += "\\" + component;
        levels.push_back(path);
        make_long_directory(long_form(path));
        make_long_file(long_form(path + "\\image.bin"), "at " + std::to_string(levels.size()));
    }
    Directory* walked = open_directory(path_text(directory));
    ASSERT_NE(walked, nullptr);
    for (std::size_t level = 1; level <= levels.size(); ++level) {
        SCOPED_TRACE(level);
        Directory* below = open_subdirectory(walked, path_text(component));
        close_directory(walked);
        walked = below;
        ASSERT_NE(walked, nullptr);
        std::map<PathText, EntryType> entries = listed_entries(walked);
        EXPECT_EQ(entries[PT("image.bin")], EntryType::regular_file);
        EXPECT_EQ(entry_bytes(walked, PT("image.bin")), "at " + std::to_string(level));
        EXPECT_EQ(query_status(walked, PT("image.bin")).type, EntryType::regular_file);
    }
    close_directory(walked);

    // A start directory past the limit opens as well.
    Directory* deepest = open_directory(path_text(levels.back()));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(entry_bytes(deepest, PT("image.bin")), "at " + std::to_string(levels.size()));
    close_directory(deepest);
}

// Plain Win32 paths drop a name's trailing dots and spaces and read "CON" or "nul.txt" as a
// device; the extended-length paths pass every name to the file system as it is listed.
TEST_F(Windows, NamesThatPlainPathsWouldChangeAreOpenedAsListed) {
    const char* const names[] = {"trailing.", "space ", "CON", "nul.txt", "..."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::wstring path = long_form(directory + "\\" + name);
        if (std::string(name) == "...") {
            make_long_directory(path);
            make_long_file(path + L"\\inside.bin", "inside");
        } else {
            make_long_file(path, std::string("bytes of ") + name);
        }
    }
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    std::map<PathText, EntryType> entries = listed_entries(opened);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        PathText listed = path_text(name);
        ASSERT_EQ(entries.count(listed), 1u);
        if (std::string(name) == "...") {
            EXPECT_EQ(entries[listed], EntryType::directory);
            Directory* inner = open_subdirectory(opened, listed);
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(entry_bytes(inner, PT("inside.bin")), "inside");
            close_directory(inner);
        } else {
            EXPECT_EQ(entries[listed], EntryType::regular_file);
            EXPECT_EQ(entry_bytes(opened, listed), std::string("bytes of ") + name);
        }
    }
    close_directory(opened);
}

// The wide build holds every UTF-16 name. The 8-bit build holds the names of its ANSI code page
// (Windows-1252 under Wine here); any other character it gives as '?', never as a look-alike
// that could open another file, and without a type, so that the status query, which cannot
// find such a name, has the walk report it.
// A path named by itself, as the restore names its sources and DEST, keeps each component as
// written: a device's name, a trailing dot or space; only "." and empty components go, and "/"
// is a separator. A ".." is left to the system.
TEST_F(Windows, PathsKeepTheirComponentsInTheExtendedLengthForm) {
    wchar_t current[MAX_PATH * 4] = {};
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, current);
    ASSERT_GT(length, 2u);
    std::wstring working = L"\\\\?\\" + std::wstring(current, length);
    if (working.back() == L'\\')
        working.pop_back();
    struct Case {
        const wchar_t* path;
        std::wstring form;
    };
    const Case cases[] = {
        {L".\\dir.\\d.bin", working + L"\\dir.\\d.bin"},
        {L".\\aux\\con.bin", working + L"\\aux\\con.bin"},
        {L"space \\nul.jpg", working + L"\\space \\nul.jpg"},
        {L"a/./b\\\\c", working + L"\\a\\b\\c"},
        {L"C:\\x\\con\\COM1", L"\\\\?\\C:\\x\\con\\COM1"},
        {L"C:/name./", L"\\\\?\\C:\\name."},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\lpt1", L"\\\\?\\UNC\\server\\share\\lpt1"},
        {L"\\\\?\\C:\\kept.", L"\\\\?\\C:\\kept."},
        {L"\\\\.\\C:\\aux", L"\\\\?\\C:\\aux"},
        {L"C:\\x\\..\\y", L"\\\\?\\C:\\y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(literal_extended_path(c.path), c.form);
}

TEST_F(Windows, NameOutsideTheCodePageIsNeverTakenForAnother) {
    struct Case {
        const wchar_t* name;
        const char* narrow; // the 8-bit build's name
        bool exact;         // the 8-bit build holds it as it is
    };
    if (!wide_build && GetACP() != 1252)
        GTEST_SKIP() << "the 8-bit cases are those of Windows-1252";
    const Case cases[] = {
        {L"caf\u00e9.bin", "caf\xe9.bin", true},
        {L"\u043a\u043e\u0442.bin", "???.bin", false},
        {L"\u0101.bin", "?.bin", false}, // best fit would give "a.bin", which exists too
    };
    make_long_file(long_form(directory) + L"\\a.bin", "a look-alike");
    for (const Case& tested : cases)
        make_long_file(long_form(directory) + L"\\" + tested.name, "the name's own bytes");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    std::map<PathText, EntryType> entries = listed_entries(opened);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.narrow);
        bool held = wide_build || tested.exact;
        PathText name = name_in_build(tested.name, tested.narrow);
        ASSERT_EQ(entries.count(name), 1u);
        EXPECT_EQ(entries[name], held ? EntryType::regular_file : EntryType::unknown);
        EntryStatus status = query_status(opened, name);
        EXPECT_EQ(status.outcome, held ? StatusOutcome::known : StatusOutcome::failed);
        if (held) {
            EXPECT_EQ(entry_bytes(opened, name), "the name's own bytes");
        }
    }
    close_directory(opened);
}

// A directory listed as an entry has become one since: it is passed over, not read. A missing
// entry, and one that another process holds without sharing it, fail with the errno that the
// runtime's own open gave for them.
TEST_F(Windows, EntryThatCannotBeReadGivesTheRuntimesErrno) {
    ASSERT_EQ(make_directory(directory + "\\now a directory"), 0);
    write_file(directory + "\\held.bin", "held");
    HANDLE held = CreateFileW(wide_path(directory + "\\held.bin").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        OpenOutcome outcome;
        int error;
    };
    const Case cases[] = {
        {"now a directory", OpenOutcome::not_regular, 0},
        {"missing", OpenOutcome::failed, ENOENT},
        {"held.bin", OpenOutcome::failed, EACCES},
    };
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        EntryOpen entry = open_entry(opened, path_text(tested.name));
        EXPECT_EQ(entry.outcome, tested.outcome);
        EXPECT_EQ(entry.error, tested.error);
        if (entry.outcome == OpenOutcome::opened)
            close_file(entry.file);
    }
    close_directory(opened);
    CloseHandle(held);
}

// A read gives what the file has, up to the capacity, and then the end: a count of 0 without an
// error, also when the size is a multiple of the capacity.
TEST_F(Windows, ReadChunkGivesTheFileInPiecesThenTheEnd) {
    write_file(directory + "\\ten.bin", "0123456789");
    write_file(directory + "\\eight.bin", "abcdefgh");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(entry_bytes(opened, PT("ten.bin"), 4), "0123456789");
    EXPECT_EQ(entry_bytes(opened, PT("eight.bin"), 4), "abcdefgh");
    EntryOpen entry = open_entry(opened, PT("ten.bin"));
    ASSERT_EQ(entry.outcome, OpenOutcome::opened);
    unsigned char buffer[16];
    std::size_t counts[3];
    for (std::size_t& count : counts)
        count = read_chunk(entry.file, buffer, 6).count;
    close_file(entry.file);
    EXPECT_EQ(counts[0], 6u);
    EXPECT_EQ(counts[1], 4u);
    EXPECT_EQ(counts[2], 0u);
    close_directory(opened);
}

// A read at the file's turn goes into the caller's buffer.
TEST_F(Windows, ReadAtTheFilesTurnGoesIntoTheCallersBuffer) {
    write_file(directory + "\\file.bin", "bytes of the file");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    EntryOpen entry = open_entry(opened, PT("file.bin"));
    ASSERT_EQ(entry.outcome, OpenOutcome::opened);
    unsigned char buffer[64];
    ChunkRead read = read_chunk(entry.file, buffer, sizeof buffer);
    EXPECT_EQ(read.bytes, buffer);
    EXPECT_EQ(read.count, 17u);
    close_file(entry.file);
    close_directory(opened);
}

// The directory calls leave errno as the runtime's own calls would for what they met, so that
// the walk can tell a lack of handles or memory from an entry that is not a directory.
TEST_F(Windows, DirectoryThatCannotBeOpenedLeavesErrno) {
    write_file(directory + "\\file.bin", "bytes");
    struct Case {
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"missing", ENOENT},
        {"file.bin", ENOTDIR},
    };
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        errno = 0;
        EXPECT_EQ(open_subdirectory(opened, path_text(tested.name)), nullptr);
        EXPECT_EQ(errno, tested.error);
        errno = 0;
        EXPECT_EQ(open_directory(path_text(directory + "\\" + tested.name)), nullptr);
        EXPECT_EQ(errno, tested.error);
    }
    close_directory(opened);
}

// The contents of a fixture file of `size` bytes: no two neighbouring pages alike, so that a
// read at a wrong offset is seen.
std::string fixture_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i / 1000 + i) % 26);
    return bytes;
}

// Each overlapped read starts where the one before it ended, so a file of several chunks comes
// back whole and in order, then its end; a short last chunk is no end by itself.
TEST_F(Windows, FileOfSeveralChunksIsReadInOrderToItsEnd) {
    const std::size_t chunk = 1048576;
    for (std::size_t size : {std::size_t{0}, std::size_t{17}, chunk, 2 * chunk + 4097}) {
        SCOPED_TRACE(size);
        const std::string bytes = fixture_bytes(size);
        write_file(directory + "\\file.bin", bytes);
        Directory* opened = open_directory(path_text(directory));
        ASSERT_NE(opened, nullptr);
        EntryOpen entry = open_entry(opened, PT("file.bin"));
        ASSERT_EQ(entry.outcome, OpenOutcome::opened);
        std::vector<unsigned char> buffer(chunk);
        std::string back;
        ChunkRead read{nullptr, 0, 0};
        do {
            read = read_chunk(entry.file, buffer.data(), buffer.size());
            if (read.count > 0) {
                EXPECT_EQ(read.bytes, buffer.data());
            }
            back.append(reinterpret_cast<const char*>(buffer.data()), read.count);
        } while (read.count > 0);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(back, bytes);
        close_file(entry.file);
        close_directory(opened);
    }
}

} // namespace
