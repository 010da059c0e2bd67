// Runs imgrecover_restore after a real scan by each scanner (so over both kinds of MATCH.log:
// the 8-bit program's without a byte-order mark, the wide program's with one) and compares
// every stream, both logs and DEST to the byte: hostile names, a second run, two scans into one
// DEST, a file changed after the scan, a link and a foreign file planted in DEST, an
// interrupted run, names that differ only in case on a case-insensitive file system, a full
// disk, --dry-run, and the usage and start errors.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The restore program, run through the same launcher as the scanners.
Program restore_program(const Program& scanner) {
    return Program{"restore", IMGRECOVER_RESTORE, true, scanner.launcher, scanner.windows};
}

const std::string usage = "Usage: imgrecover_restore [--dry-run] [DEST]\n"
                          "Try 'imgrecover_restore --help' for more information.\n";

std::string restore_summary(int images_in, int images, int names_in, int names, int missing,
                            const std::string& dest = "recovered") {
    return std::to_string(images_in) + " of " + std::to_string(images) + " images are in " + dest +
           ", under " + std::to_string(names_in) + " of " + std::to_string(names) + " names; " +
           std::to_string(missing) + (missing == 1 ? " name is" : " names are") +
           " missing (MISSING.log).\n";
}

// What a tree holds, entry by entry, never following a link: a folder, a link and where it
// leads, or a file's contents and modification time.
typedef std::map<std::string, std::string> TreeState;

void add_state(const std::string& root, const std::string& below, TreeState& state) {
    for (const std::string& name : listing_order(root + below)) {
        std::string path = below + "/" + name;
        struct stat status;
        if (lstat((root + path).c_str(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            ssize_t length = readlink((root + path).c_str(), target, sizeof target);
            state[path] = "link " + std::string(target, length > 0 ? std::size_t(length) : 0);
        } else if (S_ISDIR(status.st_mode)) {
            state[path] = "folder";
            add_state(root, path, state);
        } else {
            state[path] = "file " + reference_sha1(read_file(root + path)) + " " +
                          std::to_string(status.st_mtim.tv_sec) + "." +
                          std::to_string(status.st_mtim.tv_nsec);
        }
    }
}

TreeState tree_state(const std::string& root) {
    TreeState state;
    add_state(root, "", state);
    return state;
}

TreeState without(TreeState state, const std::vector<std::string>& prefixes) {
    for (auto at = state.begin(); at != state.end();) {
        bool dropped = false;
        for (const std::string& prefix : prefixes)
            dropped = dropped || at->first.compare(0, prefix.size(), prefix) == 0;
        at = dropped ? state.erase(at) : std::next(at);
    }
    return state;
}

long long modified_ns(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return -1;
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

// The names in DEST that are not the program's own (which begin with ".imgrecover_restore.").
std::vector<std::string> images_in(const std::string& dest) {
    std::vector<std::string> names;
    for (const std::string& name : listing_order(dest, true))
        if (name.compare(0, 20, ".imgrecover_restore.") != 0)
            names.push_back(name);
    return names;
}

std::vector<std::string> temporary_files_in(const std::string& dest) {
    std::vector<std::string> names;
    for (const std::string& name : listing_order(dest, true))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            names.push_back(name);
    return names;
}

class Restore : public EndToEnd {
  protected:
    // Scans the test directory with the scanner under test, which must find `matches` files.
    void scan(int matches, const std::string& where = "") {
        Outcome outcome = run(command_of(program()), dir + where);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        ASSERT_NE(outcome.err.find(native(summary(matches))), std::string::npos) << outcome.err;
    }

    Outcome restore(const std::vector<std::string>& arguments = {}, const std::string& where = "") {
        Launch launch;
        launch.arguments = arguments;
        return run(command_of(restore_program(program())), dir + where, launch);
    }

    // A text as the program writes it: CR LF line ends on Windows.
    std::string lines(const std::string& text) {
        return native(text);
    }

    // A text with CR LF line ends on Windows and its paths as they are.
    std::string line_ends(const std::string& text) {
        std::string native;
        for (char c : text) {
            if (c == '\n' && program().windows)
                native += '\r';
            native += c;
        }
        return native;
    }

    // A source path as the program shows it: backslashes on Windows.
    std::string source(const std::string& path) {
        std::string shown = path;
        if (program().windows)
            for (char& c : shown)
                if (c == '/')
                    c = '\\';
        return shown;
    }

    // A line of RESTORE.log.
    std::string restored(const std::string& file, const std::string& name,
                         const std::string& from) {
        return file + "\t" + name + "\t" + (from.empty() ? "(already there)" : source(from)) + "\n";
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, Restore, ::testing::ValuesIn(programs_under_test()),
                         program_name);

std::string contents_of(int i) {
    return "image number " + std::to_string(i) + "\n";
}

std::string distinguished(const std::string& stem, const std::string& extension,
                          const std::string& contents, const std::string& name) {
    return stem + "%+" + reference_sha1(reference_sha1(contents) + "\n" + name).substr(0, 16) +
           extension;
}

// Every kind of name the naming rule escapes, each listed for a file of the tree, gets a file
// of its own in DEST, named by the rule and holding the listed contents with the source's
// modification time; a name the tree lacks, and a line whose digest can never match, are
// missing; the lines that look wrong are said with their line numbers. The database's
// first listing of a name keeps the plain file name, a later one (another digest, or a name
// that differs only in case) the distinguishing form.
TEST_P(Restore, EveryListedNameGetsItsOwnSafeFile) {
    struct NameCase {
        std::string listed;
        std::string file;  // its file in DEST; empty: computed below
        std::string shown; // in the logs
    };
    const std::string long_name = std::string(300, 'n') + ".png";
    std::vector<NameCase> cases = {
        {"One.png", "One.png", "One.png"},
        {"dir/sub.png", "dir%2Fsub.png", "dir/sub.png"},
        {"back\\slash.png", "back%5Cslash.png", "back\\slash.png"},
        {"a:b*c?.png", "a%3Ab%2Ac%3F.png", "a:b*c?.png"},
        {"<>\"|.png", "%3C%3E%22%7C.png", "<>\"|.png"},
        {".hidden", "%2Ehidden", ".hidden"},
        {"..", "%2E%2E", ".."},
        {".", "%2E", "."},
        {"trailing. ", "trailing%2E%20", "trailing. "},
        {"CON", "%43ON", "CON"},
        {"nul.txt", "%6Eul.txt", "nul.txt"},
        {"bell\x07.png", "bell%07.png", "bell\\x07.png"},
        {"tab\there.png", "tab%09here.png", "tab\\x09here.png"},
        {"100%.png", "100%25.png", "100%.png"},
        {"\xff\xfe.png", "%FF%FE.png", "\xff\xfe.png"},
        {"\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},
        {"PROGRA~1.TXT", "PROGRA%7E1.TXT", "PROGRA~1.TXT"},
        {long_name, std::string(233, 'n') + "%~" + reference_sha1(long_name).substr(0, 16) + ".png",
         long_name},
        {"Case.png", "Case.png", "Case.png"},
        {"case.png", "", "case.png"},
        {"Twice.png", "Twice.png", "Twice.png"},
        {"Twice.png", "", "Twice.png"},
    };
    cases[19].file = distinguished("case", ".png", contents_of(19), "case.png");
    cases[21].file = distinguished("Twice", ".png", contents_of(21), "Twice.png");

    std::string database = "# hostile names\n";
    ASSERT_EQ(make_directory(dir + "/tree"), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        database += database_line(contents_of(int(i)), cases[i].listed);
        write_file(dir + "/tree/f" + std::to_string(i) + ".bin", contents_of(int(i)));
    }
    // A second name for the first image, a name found nowhere, and lines that look wrong.
    database += database_line(contents_of(0), "Copy of One.png");
    database += database_line("found nowhere", "Nowhere.png");
    database += std::string(40, 'X') + "  Never.png\n";
    database += reference_sha1(contents_of(1)) + " cut.png\n";
    database += database_line("", "Empty.png");
    write_file(dir + "/quarrowfix.dat", database);
    scan(int(cases.size()));

    Outcome outcome = restore();
    std::string restore_log;
    for (std::size_t i = 0; i < cases.size(); ++i)
        restore_log +=
            restored(cases[i].file, cases[i].shown, "./tree/f" + std::to_string(i) + ".bin");
    // The second name of the first image and the cut name come after the table, in order.
    restore_log += restored("Copy of One.png", "Copy of One.png", "./tree/f0.bin");
    restore_log += restored("ut.png", "ut.png", "./tree/f1.bin");

    const int listed_lines = int(cases.size()) + 2; // the table, the header, one more line each
    EXPECT_EQ(outcome.err,
              lines("imgrecover_restore: quarrowfix.dat line " + std::to_string(listed_lines + 2) +
                    ": the digest is not 40 lowercase hexadecimal digits, so the line can never "
                    "match\n"
                    "imgrecover_restore: quarrowfix.dat line " +
                    std::to_string(listed_lines + 3) +
                    ": a single blank between digest and name, so the name is read without its "
                    "first byte\n"
                    "imgrecover_restore: quarrowfix.dat line " +
                    std::to_string(listed_lines + 4) +
                    ": the digest of empty contents, which every empty file matches\n"));
    int names = int(cases.size()) + 5;
    int images = int(cases.size()) + 3;
    EXPECT_EQ(outcome.out,
              lines(restore_summary(int(cases.size()), images, int(cases.size()) + 2, names, 3)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"), lines(restore_log));
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("Nowhere.png\nNever.png\nEmpty.png\n"));

    std::vector<std::string> expected_files = {"Copy of One.png", "ut.png"};
    for (const NameCase& tested : cases)
        expected_files.push_back(tested.file);
    std::sort(expected_files.begin(), expected_files.end());
    expected_files.erase(std::unique(expected_files.begin(), expected_files.end()),
                         expected_files.end());
    EXPECT_EQ(images_in(dir + "/recovered"), expected_files);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        std::string file = dir + "/recovered/" + cases[i].file;
        EXPECT_EQ(read_file(file), contents_of(int(i)));
        // Windows keeps times in units of 100 ns.
        long long unit = program().windows ? 100 : 1;
        EXPECT_EQ(modified_ns(file) / unit,
                  modified_ns(dir + "/tree/f" + std::to_string(i) + ".bin") / unit);
    }
    EXPECT_EQ(read_file(dir + "/recovered/Copy of One.png"), contents_of(0));
}

// A path that the scanner showed with escapes is tried as written first, then unescaped: the
// digest decides, so a file whose name really holds the backslash is taken when it matches, and
// the file whose name holds the control character otherwise.
TEST_P(Restore, EscapedPathIsTriedAsWrittenThenUnescaped) {
    SKIP_ON_WINDOWS("names with control characters cannot be made there");
    write_file(dir + "/quarrowfix.dat", database_line(image_one, "One.png") +
                                            database_line(image_two, "Two.jpg") +
                                            database_line(image_three, "Three.gif"));
    write_file(dir + "/line\nfeed.png", image_one);
    write_file(dir + "/tab\tand bell\x07.png", image_two);
    write_file(dir + "/real\\nname.png", image_three); // its name holds "\n" as two characters
    write_file(dir + "/real\nname.png", not_an_image);
    scan(3);
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"),
              restored("One.png", "One.png", "./line\\nfeed.png") +
                  restored("Two.jpg", "Two.jpg", "./tab\\x09and bell\\x07.png") +
                  restored("Three.gif", "Three.gif", "./real\\nname.png"));
    EXPECT_EQ(read_file(dir + "/recovered/Three.gif"), image_three);
    EXPECT_EQ(read_file(dir + "/recovered/Two.jpg"), image_two);
}

// Run again with nothing new, the program changes nothing anywhere: DEST keeps every file as it
// was (contents and times), the logs say the same names are there, and no source is read
// again, which a lease on one shows (its open would ask for the lease back).
TEST_P(Restore, SecondRunChangesNothing) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    scan(2);
    Outcome first = restore();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_file(dir + "/RESTORE.log"), lines(restored("One.png", "One.png", "./a.bin") +
                                                     restored("Two.jpg", "Two.jpg", "./b.bin")));
    TreeState before = tree_state(dir);

    std::unique_ptr<WriteLease> lease;
    if (!program().windows)
        lease = std::make_unique<WriteLease>(dir + "/a.bin");
    Outcome second;
    Child child = start(command_of(restore_program(program())), dir, {});
    collect(child, second, [&lease] { return lease != nullptr && lease->breaking(); });
    bool read_again = lease != nullptr && lease->breaking();
    if (lease != nullptr) {
        EXPECT_TRUE(lease->give_back());
    }
    second.status = finish(child, second);

    EXPECT_FALSE(read_again) << "a source was read again";
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.out, lines(restore_summary(2, 3, 2, 3, 1)));
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"),
              lines(restored("One.png", "One.png", "") + restored("Two.jpg", "Two.jpg", "")));
    EXPECT_EQ(without(tree_state(dir), {"/RESTORE.log", "/MISSING.log"}),
              without(before, {"/RESTORE.log", "/MISSING.log"}));
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("Three.gif\n"));
}

// A name whose file was removed from DEST by hand is restored again; one whose file was changed
// there by hand is not replaced (it is another file now) and is said; the index does not hide
// either, though both keep their size.
TEST_P(Restore, FileRemovedOrChangedInDestIsToldByItsContents) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    scan(2);
    ASSERT_EQ(restore().status, 0);
    ASSERT_EQ(unlink((dir + "/recovered/One.png").c_str()), 0);
    std::string changed = image_two;
    changed[0] = 'S';
    rewrite_in_place(dir + "/recovered/Two.jpg", changed);

    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, lines("imgrecover_restore: " + source("recovered/Two.jpg") +
                                 ": something else is there already, left as it is: Two.jpg is not "
                                 "restored\n"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir + "/recovered/One.png"), image_one);
    EXPECT_EQ(read_file(dir + "/recovered/Two.jpg"), changed);
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("Two.jpg\nThree.gif\n"));
}

// Two scans with the same database into one DEST, the second from another tree (another disk)
// with DEST given as a path outside it: the second adds only what is new, and DEST then holds
// the images of both.
TEST_P(Restore, TwoScansAddUpInOneDest) {
    ASSERT_EQ(make_directory(dir + "/disk1"), 0);
    ASSERT_EQ(make_directory(dir + "/disk2"), 0);
    write_database(dir + "/disk1");
    write_database(dir + "/disk2");
    write_file(dir + "/disk1/a.bin", image_one);
    write_file(dir + "/disk2/a copy.bin", image_one);
    write_file(dir + "/disk2/c.bin", image_three);
    scan(1, "/disk1");
    scan(2, "/disk2");

    Outcome first = restore({"../all"}, "/disk1");
    // DEST is shown as it was given.
    EXPECT_EQ(first.out, line_ends(restore_summary(1, 3, 1, 3, 2, "../all")));
    EXPECT_EQ(first.status, 0);
    Outcome second = restore({"../all"}, "/disk2");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, line_ends(restore_summary(2, 3, 2, 3, 1, "../all")));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(
        read_file(dir + "/disk2/RESTORE.log"),
        lines(restored("One.png", "One.png", "") + restored("Three.gif", "Three.gif", "./c.bin")));
    EXPECT_EQ(read_file(dir + "/disk2/MISSING.log"), lines("Two.jpg\n"));
    EXPECT_EQ(images_in(dir + "/all"), (std::vector<std::string>{"One.png", "Three.gif"}));
    EXPECT_EQ(read_file(dir + "/all/Three.gif"), image_three);
}

// A later scan finds the restored copies in DEST: those paths are not sources, and are passed
// over without a word, whatever happened to them; a path that leads outside the working
// directory (one a scanner never writes) is not a source either, and is said.
TEST_P(Restore, CopiesInDestAndPathsOutsideAreNotSources) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    scan(2);
    ASSERT_EQ(restore().status, 0);
    scan(4); // ./a.bin, ./b.bin and the two copies in ./recovered
    ASSERT_EQ(unlink((dir + "/a.bin").c_str()), 0);
    ASSERT_EQ(unlink((dir + "/recovered/One.png").c_str()), 0);
    std::string outside = program().windows ? ".\\..\\c.bin" : "./../c.bin";
    write_file(dir + "/MATCH.log", read_file(dir + "/MATCH.log") + outside + "\n");
    Outcome outcome = restore();
    EXPECT_EQ(
        outcome.err,
        lines("imgrecover_restore: cannot read ./a.bin: " +
              std::string(program().windows ? "No such file or directory" : std::strerror(ENOENT)) +
              "\n") +
            line_ends("imgrecover_restore: " + outside +
                      " is not a source: it leads outside the working directory\n"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"), lines(restored("Two.jpg", "Two.jpg", "")));
    EXPECT_EQ(images_in(dir + "/recovered"), std::vector<std::string>{"Two.jpg"});
}

// A path of MATCH.log that holds a NUL is never a source: the system would read it only up to
// the NUL, "./..<NUL>x/secret.png" as "./..", and so copy a file from above the working
// directory. Such a line, raw or as the scanner escapes a NUL, is said and gives nothing; the
// secret above stays missing and the run goes on.
TEST_P(Restore, PathWithANulIsNeverASource) {
    ASSERT_EQ(make_directory(dir + "/work"), 0);
    write_file(dir + "/secret.png", image_two);
    write_database(dir + "/work");
    write_file(dir + "/work/a.bin", image_one);
    scan(1, "/work");
    const std::string separator = program().windows ? "\\" : "/";
    const std::string nul_said =
        "imgrecover_restore: ./..\\x00x/secret.png is not a source: it holds a NUL character\n";
    struct Line {
        std::string written;
        std::string said;
    };
    const Line hostile[] = {
        {"." + separator + ".." + std::string(1, '\0') + "x" + separator + "secret.png", nul_said},
        // As the scanner escapes a NUL. On Windows, where the backslash is the separator, the
        // line as written is read first, and its ".." leads outside.
        {"." + separator + "..\\x00x" + separator + "secret.png",
         program().windows ? "imgrecover_restore: ./..\\x00x/secret.png is not a source: it leads "
                             "outside the working directory\n"
                           : nul_said},
    };
    std::string log = read_file(dir + "/work/MATCH.log");
    std::string said;
    for (const Line& line : hostile) {
        log += line.written + (program().windows ? "\r\n" : "\n");
        said += line.said;
    }
    write_file(dir + "/work/MATCH.log", log);
    Outcome outcome = restore({}, "/work");
    EXPECT_EQ(outcome.err, lines(said));
    EXPECT_EQ(outcome.out, lines(restore_summary(1, 3, 1, 3, 2)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/work/RESTORE.log"),
              lines(restored("One.png", "One.png", "./a.bin")));
    EXPECT_EQ(read_file(dir + "/work/MISSING.log"), lines("Two.jpg\nThree.gif\n"));
    EXPECT_EQ(images_in(dir + "/work/recovered"), std::vector<std::string>{"One.png"});
}

// Twin names, "a<LF>b.png" and "a\nb.png" (a backslash and an n), both images, are written alike
// in MATCH.log: each of their two lines is tried in both readings, and a file that an earlier line
// gave is passed over, so both images come back, in the first run and through the index in the
// next. Where one twin is gone since the scan, the line left without a file cannot be told from
// the other's: it is said with its line number, and the run fails.
TEST_P(Restore, TwinNamesBothComeBack) {
    SKIP_ON_WINDOWS("names with control characters cannot be made there");
    struct Case {
        const char* removed; // after the scan; nullptr: none
        std::string restore_log;
        std::string missing;
    };
    const std::string twin = "./a\\nb.png";
    const Case cases[] = {
        {nullptr, restored("One.png", "One.png", twin) + restored("Two.jpg", "Two.jpg", twin),
         "Three.gif\n"},
        {"a\nb.png", restored("Two.jpg", "Two.jpg", twin), "One.png\nThree.gif\n"},
        {"a\\nb.png", restored("One.png", "One.png", twin), "Two.jpg\nThree.gif\n"},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.removed == nullptr ? "none removed" : tested.removed);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a\nb.png", image_one);
        write_file(dir + "/a\\nb.png", image_two);
        scan(2);
        // The later of the two lines is the one left without a file.
        std::string log = read_file(dir + "/MATCH.log");
        std::size_t first = log.find("\n" + twin + "\n");
        std::size_t second = log.find("\n" + twin + "\n", first + 1);
        ASSERT_NE(second, std::string::npos) << log;
        int number = int(std::count(log.begin(), log.begin() + long(second), '\n')) + 2;
        if (tested.removed != nullptr) {
            ASSERT_EQ(unlink((dir + "/" + tested.removed).c_str()), 0);
        }

        Outcome outcome = restore();
        int held = tested.removed == nullptr ? 2 : 1;
        EXPECT_EQ(outcome.err,
                  tested.removed == nullptr
                      ? ""
                      : "imgrecover_restore: MATCH.log line " + std::to_string(number) + ": " +
                            twin +
                            " cannot be told from an earlier line: it reads as the file that "
                            "line gave, and as no other that holds a listed image now\n");
        EXPECT_EQ(outcome.out, restore_summary(held, 3, held, 3, 3 - held));
        EXPECT_EQ(outcome.status, tested.removed == nullptr ? 0 : 1);
        EXPECT_EQ(read_file(dir + "/RESTORE.log"), tested.restore_log);
        EXPECT_EQ(read_file(dir + "/MISSING.log"), tested.missing);
        if (tested.removed == nullptr) {
            EXPECT_EQ(read_file(dir + "/recovered/One.png"), image_one);
            EXPECT_EQ(read_file(dir + "/recovered/Two.jpg"), image_two);
            Outcome again = restore();
            EXPECT_EQ(again.err, "");
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(read_file(dir + "/RESTORE.log"),
                      restored("One.png", "One.png", "") + restored("Two.jpg", "Two.jpg", ""));
        }
    }
}

// A name that holds a line feed beside text that reads as an escape ("a<LF>b\\nc.png", shown as
// ./a\\nb\\nc.png) is read neither as written nor with every escape undone: a mix of the two
// reaches it.
TEST_P(Restore, NameMixingAControlAndEscapeTextComesBack) {
    SKIP_ON_WINDOWS("names with control characters cannot be made there");
    write_database(dir);
    write_file(dir + "/a\nb\\nc.png", image_one);
    scan(1);
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, restore_summary(1, 3, 1, 3, 2));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"), restored("One.png", "One.png", "./a\\nb\\nc.png"));
    EXPECT_EQ(read_file(dir + "/MISSING.log"), "Two.jpg\nThree.gif\n");
    EXPECT_EQ(read_file(dir + "/recovered/One.png"), image_one);
}

// DEST may be a link the user made to a folder elsewhere (followed, and left a link) or a new
// folder several levels deep (made with every folder above it).
TEST_P(Restore, DestMayBeALinkOrANewNestedFolder) {
    SKIP_ON_WINDOWS("symbolic links are a Linux fixture");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    scan(1);
    ASSERT_EQ(make_directory(dir + "/elsewhere"), 0);
    ASSERT_EQ(make_symlink("elsewhere", dir + "/linked"), 0);
    Outcome linked = restore({"linked"});
    EXPECT_EQ(linked.out, restore_summary(1, 3, 1, 3, 2, "linked"));
    EXPECT_EQ(linked.status, 0);
    EXPECT_EQ(read_file(dir + "/elsewhere/One.png"), image_one);
    struct stat status;
    ASSERT_EQ(lstat((dir + "/linked").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    Outcome nested = restore({"new/deeper/dest"});
    EXPECT_EQ(nested.out, restore_summary(1, 3, 1, 3, 2, "new/deeper/dest"));
    EXPECT_EQ(nested.status, 0);
    EXPECT_EQ(read_file(dir + "/new/deeper/dest/One.png"), image_one);
}

// Paths beyond ASCII are read from both kinds of MATCH.log: the wide scanner's UTF-8 after its
// byte-order mark, the 8-bit scanner's in the system's 8-bit text (under Wine the code page
// 1252, which holds these letters); RESTORE.log gives them in UTF-8 from either.
TEST_P(Restore, PathsBeyondAsciiAreReadFromEitherLog) {
    write_database(dir);
    ASSERT_EQ(make_directory(dir + "/\xc3\xa9t\xc3\xa9"), 0);
    write_file(dir + "/\xc3\xa9t\xc3\xa9/\xc3\xbc.bin", image_one);
    scan(1);
    EXPECT_EQ(read_file(dir + "/MATCH.log").compare(0, 3, "\xef\xbb\xbf") == 0, program().wide);
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"),
              lines(restored("One.png", "One.png", "./\xc3\xa9t\xc3\xa9/\xc3\xbc.bin")));
    EXPECT_EQ(read_file(dir + "/recovered/One.png"), image_one);
}

// Sources are opened by the very names the scanner listed: under folders and as files that a
// plain Windows path would take for a device ("aux", "nul", "com1", "con.bin", "CON.png") or
// whose trailing dot or space it would drop ("name.", "space "). "dir.\\d.bin" is not read as
// "dir\\d.bin", which holds another image. Every image comes back, with no message.
TEST_P(Restore, SourcesUnderNamesThatPlainPathsWouldChangeAreRead) {
    const std::vector<std::string> folders = {"aux",    "nul",  "com1", "name.",
                                              "space ", "dir.", "dir"};
    const std::vector<std::string> files = {
        "aux/x.bin", "nul/x.bin",   "com1/x.bin",   "con.bin",    "CON.png",
        "nul.jpg",   "name./d.bin", "space /f.bin", "dir./d.bin", "dir/d.bin"};
    for (const std::string& folder : folders)
        ASSERT_EQ(make_directory(dir + "/" + folder), 0) << folder;
    std::string database;
    for (std::size_t i = 0; i < files.size(); ++i) {
        database += database_line(contents_of(int(i)), "f" + std::to_string(i) + ".png");
        write_file(dir + "/" + files[i], contents_of(int(i)));
    }
    write_file(dir + "/quarrowfix.dat", database);
    scan(int(files.size()));

    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    int count = int(files.size());
    EXPECT_EQ(outcome.out, lines(restore_summary(count, count, count, count, 0)));
    EXPECT_EQ(outcome.status, 0);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read_file(dir + "/recovered/f" + std::to_string(i) + ".png"), contents_of(int(i)))
            << files[i];
    EXPECT_EQ(read_file(dir + "/MISSING.log"), "");
}

// Run from a folder named like a device, the restore makes DEST there (the default one, or one
// itself named like a device) and restores into it.
TEST_P(Restore, DestIsMadeInAFolderNamedLikeADevice) {
    struct Case {
        const char* where;
        std::vector<std::string> arguments;
        const char* dest;
    };
    const Case cases[] = {
        {"con", {}, "recovered"},
        {"nul", {}, "recovered"},
        {"aux", {"com1"}, "com1"},
        {"con", {"lpt1/nul.d"}, "lpt1/nul.d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where + std::string(" ") + c.dest);
        start_afresh();
        const std::string here = std::string("/") + c.where;
        ASSERT_EQ(make_directory(dir + here), 0);
        write_database(dir + here);
        write_file(dir + here + "/a.bin", image_one);
        scan(1, here);

        Outcome outcome = restore(c.arguments, here);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out, lines(restore_summary(1, 3, 1, 3, 2, c.dest)));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir + here + "/" + c.dest + "/One.png"), image_one);
    }
}

// The logs are created as the scanners create MATCH.log: a link at their name is not followed,
// so the file it leads to stays as it was, and the run fails saying so.
TEST_P(Restore, LogThatIsALinkIsNotFollowed) {
    SKIP_ON_WINDOWS("symbolic links are a Linux fixture");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    scan(1);
    write_file(dir + "/precious.txt", "keep me");
    ASSERT_EQ(make_symlink("precious.txt", dir + "/RESTORE.log"), 0);
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "imgrecover_restore: cannot write RESTORE.log: " +
                               std::string(std::strerror(ELOOP)) + "\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir + "/precious.txt"), "keep me");
    EXPECT_EQ(read_file(dir + "/MISSING.log"), "Two.jpg\nThree.gif\n");
}

// A scan that was interrupted leaves MATCH.log without its summary, and its last line may lack
// its line end: every line that begins with "./" (".\\" on Windows) is a source, up to the end of
// the file, with or without a CR before its LF; other lines are not.
TEST_P(Restore, InterruptedScanLogGivesEveryPathLine) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/c.bin", image_three);
    scan(3);
    std::string separator = program().windows ? "\\" : "/";
    std::string mark = program().wide ? "\xef\xbb\xbf" : "";
    write_file(dir + "/MATCH.log", mark + "List of files matching the Quarrow wiki database:\n\n." +
                                       separator + "a.bin\r\nMATCH: ." + separator + "b.bin\n  ." +
                                       separator + "b.bin\n." + separator + "c.bin");
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"),
              lines(restored("One.png", "One.png", "./a.bin") +
                    restored("Three.gif", "Three.gif", "./c.bin")));
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("Two.jpg\n"));
}

// The wide scanner's MATCH.log is told from the 8-bit scanner's by the byte-order mark at its
// start, which is taken off before its first line: here each program's kind of log is written
// by hand with a path as its first line, which is restored. After the mark the log is read as
// UTF-8; without it, as the system's 8-bit text (under Wine the code page 1252, where "é" is the
// one byte 0xE9).
TEST_P(Restore, MarkOfAWideLogIsTakenOffAndTellsItsText) {
    write_database(dir);
    write_file(dir + "/\xc3\xa9.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    scan(2);
    const std::string separator = program().windows ? "\\" : "/";
    const std::string mark = program().wide ? "\xef\xbb\xbf" : "";
    const std::string letter = program().windows && !program().wide ? "\xe9" : "\xc3\xa9";
    const std::string end = program().windows ? "\r\n" : "\n";
    write_file(dir + "/MATCH.log",
               mark + "." + separator + letter + ".bin" + end + "." + separator + "b.bin" + end);
    Outcome outcome = restore();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir + "/RESTORE.log"),
              lines(restored("One.png", "One.png", "./\xc3\xa9.bin") +
                    restored("Two.jpg", "Two.jpg", "./b.bin")));
    EXPECT_EQ(read_file(dir + "/recovered/One.png"), image_one);
}

// The index is trusted only where it reads whole: a line cut off at the end of the file, or one
// whose digest field is not 40 digits, is not taken even where its size and time are the file's,
// so the file is digested again and found to be there; a garbled file is no index at all.
TEST_P(Restore, IndexThatIsCutOrGarbledIsNotTrusted) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    scan(2);
    ASSERT_EQ(restore().status, 0);
    const std::string index = dir + "/recovered/.imgrecover_restore.index";
    std::string whole = read_file(index);
    std::size_t record = whole.find("F ");
    ASSERT_NE(record, std::string::npos) << whole;
    // "F size time " of the first file, One.png, and a digest it does not have.
    std::string size_and_time =
        whole.substr(record, whole.find(' ', whole.find(' ', record + 2) + 1) - record + 1);
    const std::string wrong = reference_sha1(image_two);
    const std::string garbled[] = {
        whole.substr(0, record) + size_and_time + wrong + " One.png",
        whole.substr(0, record) + size_and_time + wrong.substr(0, 20) + " One.png\n",
        "something else entirely\n" + size_and_time + wrong + " One.png\n",
    };
    for (const std::string& bytes : garbled) {
        SCOPED_TRACE(bytes);
        write_file(index, bytes);
        Outcome outcome = restore();
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("Three.gif\n"));
    }
}

// A file changed after the scan no longer has a listed digest: nothing is restored from it, it
// is said, the run fails, and no temporary file is left; a file removed since is said too.
TEST_P(Restore, FileChangedAfterTheScanIsNotRestored) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/c.bin", image_three);
    scan(3);
    std::vector<std::string> order = in_listing_order(program(), dir, ".", {"a.bin", "c.bin"});
    write_file(dir + "/a.bin", "changed since");
    ASSERT_EQ(unlink((dir + "/c.bin").c_str()), 0);
    Outcome outcome = restore();
    std::string missing_file =
        program().windows ? "No such file or directory" : std::strerror(ENOENT);
    std::string said;
    for (const std::string& path : order)
        said +=
            path == "./a.bin"
                ? "imgrecover_restore: " + source(path) +
                      " changed since the scan: no name is listed for what it holds now, "
                      "so it is not restored\n"
                : "imgrecover_restore: cannot read " + source(path) + ": " + missing_file + "\n";
    EXPECT_EQ(outcome.err, lines(said));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(images_in(dir + "/recovered"), std::vector<std::string>{"Two.jpg"});
    EXPECT_EQ(temporary_files_in(dir + "/recovered"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("One.png\nThree.gif\n"));
}

// A link and a foreign file planted in DEST under the names of found images are neither
// written through nor replaced: both are said, the run fails, the other image is restored, and
// nothing outside DEST changes (the tree listed and hashed before and after).
TEST_P(Restore, LinkAndForeignFileInDestAreLeftAlone) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/c.bin", image_three);
    ASSERT_EQ(make_directory(dir + "/recovered"), 0);
    write_file(dir + "/recovered/Two.jpg", "a file of the user's");
    write_file(dir + "/outside.txt", "outside DEST");
    bool linked =
        !program().windows && make_symlink("../outside.txt", dir + "/recovered/One.png") == 0;
    if (!linked)
        write_file(dir + "/recovered/One.png", "another file of the user's");
    scan(3);
    TreeState before = tree_state(dir);

    Outcome outcome = restore();
    std::string said;
    for (const std::string& path : in_listing_order(program(), dir, ".", {"a.bin", "b.bin"})) {
        std::string name = path == "./a.bin" ? "One.png" : "Two.jpg";
        said += "imgrecover_restore: " + source("recovered/" + name) +
                ": something else is there already, left as it is: " + name + " is not restored\n";
    }
    EXPECT_EQ(outcome.err, lines(said));
    EXPECT_EQ(outcome.status, 1);
    TreeState after = tree_state(dir);
    EXPECT_EQ(without(after, {"/RESTORE.log", "/MISSING.log", "/recovered/Three.gif",
                              "/recovered/.imgrecover"}),
              before);
    EXPECT_EQ(read_file(dir + "/recovered/Three.gif"), image_three);
    EXPECT_EQ(read_file(dir + "/MISSING.log"), lines("One.png\nTwo.jpg\n"));
}

// A run killed while it waits to read a source (held under a lease) leaves no file under that
// image's name, only its temporary file; the next run removes that and completes.
TEST_P(Restore, InterruptedRunIsClearedAndCompletedByTheNext) {
    SKIP_ON_WINDOWS("leases and SIGKILL are Linux fixtures");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/held.bin", image_two);
    scan(2);
    WriteLease lease(dir + "/held.bin");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);
    Outcome killed;
    Child child = start(command_of(restore_program(program())), dir, {});
    collect(child, killed, [&lease] { return lease.breaking(); });
    ASSERT_TRUE(lease.breaking()) << killed.err;
    kill(child.pid, SIGKILL);
    killed.status = finish(child, killed);
    EXPECT_TRUE(lease.give_back());
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_FALSE(exists(dir + "/recovered/Two.jpg"));
    EXPECT_EQ(temporary_files_in(dir + "/recovered").size(), 1u);

    Outcome next = restore();
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.out, restore_summary(2, 3, 2, 3, 1));
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(read_file(dir + "/recovered/Two.jpg"), image_two);
    EXPECT_EQ(temporary_files_in(dir + "/recovered"), std::vector<std::string>{});
}

// A run ended by SIGINT or SIGTERM while it waits to read a source (held under a lease) removes
// its own temporary files before it ends: DEST holds no temporary file and no name whose file
// is not complete, and the run ends as an interrupted run does, with nothing said.
TEST_P(Restore, SignalledRunLeavesNoTemporaryFile) {
    SKIP_ON_WINDOWS("a write lease, which holds no Windows program's open, is a Linux fixture");
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        write_file(dir + "/b.bin", image_three);
        write_file(dir + "/held.bin", image_two);
        scan(3);
        WriteLease lease(dir + "/held.bin");
        if (!lease.taken)
            SKIP_WITHOUT_FIXTURE()
                << "no write lease can be taken here: " << std::strerror(lease.error);
        Outcome signalled;
        Child child = start(command_of(restore_program(program())), dir, {});
        collect(child, signalled, [&lease] { return lease.breaking(); });
        ASSERT_TRUE(lease.breaking()) << signalled.err;
        kill(child.pid, number);
        signalled.status = finish(child, signalled);
        EXPECT_TRUE(lease.give_back());
        EXPECT_EQ(signalled.status, 128 + number);
        EXPECT_EQ(signalled.err, "");
        EXPECT_EQ(signalled.out, "");
        EXPECT_EQ(temporary_files_in(dir + "/recovered"), std::vector<std::string>{});
        const std::map<std::string, std::string> complete = {
            {"One.png", image_one}, {"Two.jpg", image_two}, {"Three.gif", image_three}};
        for (const std::string& name : images_in(dir + "/recovered")) {
            auto found = complete.find(name);
            ASSERT_NE(found, complete.end()) << name;
            EXPECT_EQ(read_file(dir + "/recovered/" + name), found->second) << name;
        }
    }
}

// A DEST on a small disk that fills: the copy is given up, its temporary file removed, no
// partial file left under the name, and the run fails saying so.
TEST_P(Restore, FullDiskLeavesNoPartialFile) {
    SKIP_ON_WINDOWS("a small mounted disk is a Linux fixture");
    const std::string big(300000, 'b');
    write_file(dir + "/quarrowfix.dat", database_line(big, "Big.png"));
    write_file(dir + "/big.bin", big);
    scan(1);
    MountedDisk disk(dir + "/small", "64k");
    if (!disk.mounted)
        SKIP_WITHOUT_FIXTURE() << "no disk can be mounted here: " << std::strerror(disk.error);
    Outcome outcome = restore({"small"});
    EXPECT_EQ(outcome.err, "imgrecover_restore: cannot write into small: " +
                               std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(images_in(dir + "/small"), std::vector<std::string>{});
    EXPECT_EQ(temporary_files_in(dir + "/small"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir + "/MISSING.log"), "Big.png\n");
}

// On a case-insensitive file system names that differ only in case are two files all the same:
// the later one in database order takes the distinguishing form. A Windows program under Wine
// meets such a file system in every folder, and there the pairs of Latin Extended-B that Wine
// folds are told apart too (G with acute, U and O with horn); a Linux program gets a FAT image
// (dosfstools, mounted through FUSE by fusefat, which takes ASCII names only).
TEST_P(Restore, NamesThatDifferOnlyInCaseAreToldApartOnACaseInsensitiveDisk) {
    struct Listed {
        std::string contents;
        std::string name;
        std::string file; // expected in DEST
    };
    std::vector<Listed> listed = {
        {image_one, "Photo.png", "Photo.png"},
        {image_two, "photo.png", distinguished("photo", ".png", image_two, "photo.png")},
        {image_three, "PHOTO.PNG", distinguished("PHOTO", ".PNG", image_three, "PHOTO.PNG")}};
    if (program().windows) {
        const std::string g_small = "\u01f5.png";
        const std::string horns_small = "ph\u01b0\u01a1ng.png";
        listed.push_back({contents_of(1), "\u01f4.png", "\u01f4.png"});
        listed.push_back(
            {contents_of(2), g_small, distinguished("\u01f5", ".png", contents_of(2), g_small)});
        listed.push_back({contents_of(3), "PH\u01af\u01a0NG.png", "PH\u01af\u01a0NG.png"});
        listed.push_back({contents_of(4), horns_small,
                          distinguished("ph\u01b0\u01a1ng", ".png", contents_of(4), horns_small)});
    }
    std::string database;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        database += database_line(listed[i].contents, listed[i].name);
        write_file(dir + "/s" + std::to_string(i) + ".bin", listed[i].contents);
    }
    write_file(dir + "/quarrowfix.dat", database);
    scan(static_cast<int>(listed.size()));
    // The FAT disk is unmounted however the case ends.
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty() && std::system(("fusermount -u '" + path + "'").c_str()) != 0)
                ADD_FAILURE() << "could not unmount " << path;
        }
    } unmount;
    std::string dest = "recovered";
    std::string mounted;
    if (!program().windows) {
        std::string image = dir + "/fat.img";
        mounted = dir + "/fat";
        ASSERT_EQ(make_directory(mounted), 0);
        std::string make = "truncate -s 4M '" + image + "' && mkfs.vfat '" + image +
                           "' >/dev/null 2>&1 && fusefat -o rw+ '" + image + "' '" + mounted +
                           "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            SKIP_WITHOUT_FIXTURE() << "no FAT image can be made and mounted here (dosfstools, "
                                      "fusefat)";
        unmount.path = mounted;
        // The fixture is a case-insensitive disk: one name in two cases is one file there.
        write_file(mounted + "/Probe", "probe");
        ASSERT_EQ(read_file(mounted + "/PROBE"), "probe");
        ASSERT_EQ(unlink((mounted + "/Probe").c_str()), 0);
        dest = "fat";
    }
    Outcome outcome = restore({dest});
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    std::string log;
    for (std::size_t i = 0; i < listed.size(); ++i)
        log += restored(listed[i].file, listed[i].name, "./s" + std::to_string(i) + ".bin");
    EXPECT_EQ(read_file(dir + "/RESTORE.log"), lines(log));
    std::string root = dir + "/" + dest + "/";
    for (const Listed& entry : listed)
        EXPECT_EQ(read_file(root + entry.file), entry.contents) << entry.name;
    if (!mounted.empty()) {
        // The same names on the case-sensitive disk of the test directory give the same files.
        EXPECT_EQ(restore({"plain"}).status, 0);
        EXPECT_EQ(images_in(dir + "/plain"), images_in(mounted));
    }
}

// --dry-run reads and digests the sources and says what it would do, and writes nothing at
// all: no DEST, no log, nothing changed.
TEST_P(Restore, DryRunWritesNothing) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_three);
    scan(2);
    TreeState before = tree_state(dir);
    Outcome outcome = restore({"--dry-run", "out"});
    std::string would;
    for (const std::string& path : in_listing_order(program(), dir, ".", {"a.bin", "b.bin"}))
        would += "Would copy " + path + " to " +
                 (path == "./a.bin" ? "out/One.png" : "out/Three.gif") + "\n";
    EXPECT_EQ(outcome.out,
              lines(would + "Dry run: 2 of 3 images would be in out, under 2 of 3 names; 1 name "
                            "would be missing.\n"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(tree_state(dir), before);
}

// --dry-run with a DEST that exists writes nothing into it either: an image restored before, the
// index, a temporary file that an interrupted run left and a file of the user's under a found
// image's name stay as they were, and so does the folder itself, whose time a file made and
// removed there would change; it says what a run would do and writes no log.
TEST_P(Restore, DryRunWritesNothingIntoAnExistingDest) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    scan(1);
    ASSERT_EQ(restore().status, 0);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/c.bin", image_three);
    write_file(dir + "/recovered/Two.jpg", "a file of the user's");
    write_file(dir + "/recovered/.imgrecover_restore.1.1.part", "left by an interrupted run");
    scan(4); // ./a.bin, ./b.bin, ./c.bin and the copy in ./recovered
    TreeState before = tree_state(dir);
    long long folder_before = modified_ns(dir + "/recovered");

    Outcome outcome = restore({"--dry-run"});
    EXPECT_EQ(outcome.out, lines("Would copy ./c.bin to recovered/Three.gif\n"
                                 "Dry run: 2 of 3 images would be in recovered, under 2 of 3 "
                                 "names; 1 name would be missing.\n"));
    EXPECT_EQ(outcome.err, lines("imgrecover_restore: " + source("recovered/Two.jpg") +
                                 ": something else is there already: Two.jpg would not be "
                                 "restored\n"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(tree_state(dir), before);
    EXPECT_EQ(modified_ns(dir + "/recovered"), folder_before);
}

// A usage error says what was wrong and how to use the program, exits with 2 and creates or
// empties nothing: not DEST, not the logs of an earlier run.
TEST_P(Restore, UsageErrorsCreateNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"--bogus"}, "imgrecover_restore: unknown option '--bogus'\n"},
        {{"-x", "out"}, "imgrecover_restore: unknown option '-x'\n"},
        {{"out", "other"}, "imgrecover_restore: a second DEST 'other'\n"},
        {{""}, "imgrecover_restore: DEST cannot be empty\n"},
    };
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    scan(1);
    write_file(dir + "/MISSING.log", "from an earlier run\n");
    TreeState before = tree_state(dir);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.said);
        Outcome outcome = restore(tested.arguments);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, lines(tested.said + usage));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(tree_state(dir), before);
    }
    Outcome version = restore({"--version"});
    EXPECT_EQ(version.out, lines("imgrecover_restore (imgrecover) 0.4\n"));
    EXPECT_EQ(version.status, 0);
    Outcome help = restore({"--help"});
    const std::string first_line = lines(usage.substr(0, usage.find('\n') + 1));
    EXPECT_EQ(help.out.compare(0, first_line.size(), first_line), 0) << help.out;
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(tree_state(dir), before);
}

// A run that cannot start says why, with the system's reason, and what to run first when there
// is no MATCH.log; it exits with 2 and writes nothing.
TEST_P(Restore, RunThatCannotStartWritesNothing) {
    struct Case {
        const char* name;
        bool database;
        bool log;
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::string missing =
        program().windows ? "No such file or directory" : std::strerror(ENOENT);
    const std::string not_folder = program().windows ? missing : std::strerror(ENOTDIR);
    const Case cases[] = {
        {"no database",
         false,
         true,
         {},
         "imgrecover_restore: cannot open quarrowfix.dat: " + missing + "\n"},
        {"no MATCH.log",
         true,
         false,
         {},
         "imgrecover_restore: cannot open MATCH.log: " + missing +
             "\nRun imgrecover_a or imgrecover_w here first: the scan writes MATCH.log.\n"},
        {"DEST below a file",
         true,
         true,
         {"a.bin/out"},
         "imgrecover_restore: cannot make a.bin/out: " + not_folder + "\n"},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        scan(1);
        if (!tested.database) {
            ASSERT_EQ(unlink((dir + "/quarrowfix.dat").c_str()), 0);
        }
        if (!tested.log) {
            ASSERT_EQ(unlink((dir + "/MATCH.log").c_str()), 0);
        }
        TreeState before = tree_state(dir);
        Outcome outcome = restore(tested.arguments);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, lines(tested.said));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(tree_state(dir), before);
    }
}

// On a terminal, a run that takes more than a second shows its status line while it copies:
// files copied, bytes, names restored, the rate and the time; the summary then takes its place.
// The run is held past its first second at a source under a lease. A second copy of an image
// already restored is read, so its bytes count, but it is not a file copied.
TEST_P(Restore, StatusLineShowsOnATerminalWhileItCopies) {
    SKIP_ON_WINDOWS("leases and a pseudo-terminal are Linux fixtures");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/again.bin", image_one);
    ASSERT_EQ(make_directory(dir + "/z"), 0);
    write_file(dir + "/z/held.bin", image_two);
    scan(3);
    WriteLease lease(dir + "/z/held.bin");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);
    int terminal = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 160;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        execl(IMGRECOVER_RESTORE, IMGRECOVER_RESTORE, static_cast<char*>(nullptr));
        _exit(122);
    }
    std::string raw;
    bool asked = false;
    bool given = false;
    auto give_at = std::chrono::steady_clock::now();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = std::chrono::steady_clock::now();
        if (!asked && lease.breaking()) {
            asked = true;
            give_at = now + std::chrono::milliseconds(1500);
        }
        if (asked && !given && now >= give_at) {
            EXPECT_TRUE(lease.give_back());
            given = true;
        }
        pollfd fds[1] = {{terminal, POLLIN, 0}};
        if (poll(fds, 1, 50) <= 0)
            continue;
        char chunk[4096];
        ssize_t count = read(terminal, chunk, sizeof chunk);
        if (count <= 0)
            break;
        raw.append(chunk, static_cast<std::size_t>(count));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << raw;
    // The line is drawn at the first read after the second has passed, with the three files'
    // bytes counted, one file copied and one name restored; it is erased (a carriage return,
    // spaces, a carriage return) before the summary.
    const std::string bytes = std::to_string(2 * image_one.size() + image_two.size());
    std::regex shown("\r1 file copied  " + bytes +
                     " B  1 name restored  [0-9.]+ (B|KiB|MiB)/s  0:0[12]"
                     "\r +\r2 of 3 images are in recovered, under 2 of 3 names; 1 name is "
                     "missing \\(MISSING\\.log\\)\\.\r\n$");
    EXPECT_TRUE(std::regex_search(raw, shown)) << raw;
}

} // namespace
