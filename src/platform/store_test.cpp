// The store: DEST opened once (through a link the user made, or created with its parents), and
// every entry in it reached without following a link, created exclusively and placed without
// replacing anything.
#include "platform/store.h"

#include "faulting_file_system.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool exists_directory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists_file(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

class Store : public InTemporaryDirectory {
  protected:
    void TearDown() override {
        clear_faults();
        InTemporaryDirectory::TearDown();
    }

    // Opens (creating) DEST at `root`/dest.
    ::Store* opened(const std::string& below = "/dest") {
        StoreOpen open = open_store(path_text(root + below), true);
        EXPECT_NE(open.store, nullptr) << open.error;
        return open.store;
    }

    // Writes `bytes` into a new entry `name` of the store and finishes it with `modified`
    // (nullptr: the time of the write).
    void stored(::Store* store, const std::string& name, const std::string& bytes,
                const StoredTime* modified = nullptr) {
        StoreCreate created = create_stored_file(store, path_text(name));
        ASSERT_NE(created.file, nullptr) << created.error;
        ASSERT_EQ(write_stored_file(created.file,
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size()),
                  0);
        ASSERT_EQ(finish_stored_file(created.file, modified), 0);
    }

    std::string contents(::Store* store, const std::string& name) {
        StoreRead opened = open_stored_file(store, path_text(name));
        if (opened.reader == nullptr)
            return "(not opened)";
        std::string bytes;
        unsigned char buffer[7]; // several reads for any text of a test
        for (;;) {
            ChunkRead read = read_stored_file(opened.reader, buffer, sizeof buffer);
            if (read.count == 0)
                break;
            bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
        }
        close_stored_file(opened.reader);
        return bytes;
    }
};

TEST_F(Store, OpenCreatesEveryMissingFolderOrFailsWithoutCreate) {
    StoreOpen missing = open_store(path_text(root + "/not/there"), false);
    EXPECT_EQ(missing.store, nullptr);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(exists_directory(root + "/not"));

    ::Store* store = opened("/one/two/three");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(exists_directory(root + "/one/two/three"));
    EXPECT_EQ(close_store(store), 0);

    write_file(root + "/file", "x");
    StoreOpen on_file = open_store(path_text(root + "/file/below"), true);
    EXPECT_EQ(on_file.store, nullptr);
    EXPECT_EQ(read_file(root + "/file"), "x");
}

// DEST itself may be a link the user made: the store is the folder it leads to.
TEST_F(Store, DestThatIsALinkLeadsToItsFolder) {
    ASSERT_EQ(make_directory(root + "/real"), 0);
    if (make_symlink(root + "/real", root + "/dest") != 0)
        GTEST_SKIP() << "no symbolic links on this system";
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    stored(store, "image.png", "bytes");
    EXPECT_TRUE(is_store_folder(store, path_text(root + "/real")));
    EXPECT_TRUE(is_store_folder(store, path_text(root + "/dest")));
    EXPECT_FALSE(is_store_folder(store, path_text(root)));
    EXPECT_EQ(close_store(store), 0);
    EXPECT_EQ(read_file(root + "/real/image.png"), "bytes");
}

TEST_F(Store, EntriesAreToldWithoutFollowingLinks) {
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    const StoredTime modified{1500000000LL, 0}; // July 2017, whole seconds
    stored(store, "kept.png", "twelve bytes", &modified);
    ASSERT_EQ(make_directory(root + "/dest/folder"), 0);
    write_file(root + "/outside", "outside");
    bool links = make_symlink(root + "/outside", root + "/dest/link.png") == 0;

    StoredEntry regular = stored_entry(store, path_text("kept.png"));
    EXPECT_EQ(regular.kind, StoredKind::regular);
    EXPECT_EQ(regular.size, 12u);
    EXPECT_EQ(regular.modified.seconds, modified.seconds);
    EXPECT_EQ(regular.modified.nanoseconds, modified.nanoseconds);
    EXPECT_EQ(stored_entry(store, path_text("absent.png")).kind, StoredKind::absent);
    EXPECT_EQ(stored_entry(store, path_text("folder")).kind, StoredKind::other);
    if (links) {
        EXPECT_EQ(stored_entry(store, path_text("link.png")).kind, StoredKind::other);
        StoreRead through = open_stored_file(store, path_text("link.png"));
        EXPECT_EQ(through.reader, nullptr);
    }
    EXPECT_EQ(contents(store, "kept.png"), "twelve bytes");
    EXPECT_EQ(close_store(store), 0);
}

// Nothing already at a name is written through or replaced: neither a file, nor a link (to a
// file outside, or leading nowhere), nor a folder. A free name takes the file.
TEST_F(Store, NothingAtANameIsReplacedOrWrittenThrough) {
    struct Case {
        const char* name;
        bool link;
        const char* target; // what is at the name: a file's contents, or where a link leads
    };
    const Case cases[] = {
        {"file", false, "foreign"},
        {"link to a file outside", true, "outside"},
        {"link leading nowhere", true, "nowhere"},
    };
    write_file(root + "/outside", "outside");
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        remove_tree(root + "/dest/target.png");
        if (tested.link) {
            if (make_symlink(root + "/" + tested.target, root + "/dest/target.png") != 0)
                continue; // no links on this system
        } else {
            write_file(root + "/dest/target.png", tested.target);
        }
        StoreCreate created = create_stored_file(store, path_text("target.png"));
        EXPECT_EQ(created.file, nullptr);
        EXPECT_EQ(created.error, EEXIST);

        stored(store, "temporary.part", "restored");
        StorePlace placed =
            place_stored_file(store, path_text("temporary.part"), path_text("target.png"));
        EXPECT_EQ(placed.outcome, PlaceOutcome::taken);
        EXPECT_EQ(contents(store, "temporary.part"), "restored");
        EXPECT_EQ(read_file(root + "/outside"), "outside");
        EXPECT_FALSE(exists_directory(root + "/nowhere") || exists_file(root + "/nowhere"));
        if (!tested.link) {
            EXPECT_EQ(read_file(root + "/dest/target.png"), tested.target);
        }
        EXPECT_EQ(remove_stored_entry(store, path_text("temporary.part")), 0);
    }
    ASSERT_EQ(make_directory(root + "/dest/folder.png"), 0);
    stored(store, "temporary.part", "restored");
    EXPECT_EQ(
        place_stored_file(store, path_text("temporary.part"), path_text("folder.png")).outcome,
        PlaceOutcome::taken);

    StorePlace free = place_stored_file(store, path_text("temporary.part"), path_text("free.png"));
    EXPECT_EQ(free.outcome, PlaceOutcome::placed);
    EXPECT_EQ(contents(store, "free.png"), "restored");
    EXPECT_EQ(stored_entry(store, path_text("temporary.part")).kind, StoredKind::absent);
    EXPECT_EQ(close_store(store), 0);
}

TEST_F(Store, OwnFileIsReplacedAndNamesAreListedByPrefix) {
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    stored(store, ".own.index", "old");
    stored(store, ".own.1.part", "new");
    stored(store, "image.png", "image");
    EXPECT_EQ(replace_stored_file(store, path_text(".own.1.part"), path_text(".own.index")), 0);
    EXPECT_EQ(contents(store, ".own.index"), "new");

    stored(store, ".own.2.part", "stale");
    std::vector<PathText> names;
    ASSERT_TRUE(stored_names(store, path_text(".own."), &names));
    std::vector<std::string> listed;
    for (const PathText& name : names) {
        listed.emplace_back();
        append_system_text(listed.back(), name.data(), name.size());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".own.2.part", ".own.index"}));
    EXPECT_EQ(close_store(store), 0);
}

TEST_F(Store, SourceStatusFollowsLinks) {
    write_file(root + "/source", "seven b");
    SourceStatus status = source_status(path_text(root + "/source"));
    EXPECT_TRUE(status.known);
    EXPECT_EQ(status.size, 7u);
    SourceStatus missing = source_status(path_text(root + "/missing"));
    EXPECT_FALSE(missing.known);
    EXPECT_EQ(missing.error, ENOENT);
    if (make_symlink(root + "/source", root + "/link") == 0) {
        SourceStatus linked = source_status(path_text(root + "/link"));
        EXPECT_TRUE(linked.known);
        EXPECT_EQ(linked.size, 7u);
        EXPECT_EQ(linked.modified.seconds, status.modified.seconds);
        EXPECT_EQ(linked.modified.nanoseconds, status.modified.nanoseconds);
    }
}

// A file keeps the time it is given whatever its year: before 1970 (negative seconds, with
// nanoseconds after them) as well as past 2262, where nanoseconds since 1970 no longer fit in 64
// bits. Nanoseconds in hundreds, which Windows keeps.
TEST_F(Store, TimeOfAnyYearIsKept) {
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    const struct {
        const char* name;
        StoredTime time;
    } cases[] = {
        {"1969.png", {-2, 500000000}},            // 1969-12-31 23:59:58.5
        {"1950.png", {-631152000LL, 100}},        // 1950-01-01
        {"2300.png", {10413792000LL, 123456700}}, // 2300-01-01, past 2262
        {"2017.png", {1500000000LL, 999999900}},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        stored(store, tested.name, "bytes", &tested.time);
        StoredEntry entry = stored_entry(store, path_text(tested.name));
        EXPECT_EQ(entry.kind, StoredKind::regular);
        EXPECT_EQ(entry.modified.seconds, tested.time.seconds);
        EXPECT_EQ(entry.modified.nanoseconds, tested.time.nanoseconds);
        SourceStatus source = source_status(path_text(root + "/dest/" + tested.name));
        EXPECT_EQ(source.modified.seconds, tested.time.seconds);
        EXPECT_EQ(source.modified.nanoseconds, tested.time.nanoseconds);
    }
    EXPECT_EQ(close_store(store), 0);
}

// Bytes of a file larger than one read or write of the copy's, each position its own.
std::string many_bytes() {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct TransferCase {
    const char* name;
    std::vector<FsFault> faults; // the first fires where more than one would
};

// A write or read that a signal interrupts (EINTR) is made again, and one that moves only part
// of what it was asked is carried on: every byte reaches the file, and comes back from it.
TEST_F(Store, InterruptedOrShortTransfersMoveEveryByte) {
    const FsFault half_writes{FsCall::write, 1, 1, 0};
    const TransferCase cases[] = {
        {"the first write interrupted", {{FsCall::write, 1, 0, EINTR}}},
        {"every other write interrupted, the others cut to half",
         {{FsCall::write, 1, 2, EINTR}, half_writes}},
        {"every write cut to half", {half_writes}},
        {"every other read interrupted", {{FsCall::read, 2, 2, EINTR}}},
        {"every read cut to half", {{FsCall::read, 1, 1, 0}}},
    };
    const std::string bytes = many_bytes();
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    for (const TransferCase& tested : cases) {
        SCOPED_TRACE(tested.name);
        const std::string name = "copy.part";
        StoreCreate created = create_stored_file(store, path_text(name));
        ASSERT_NE(created.file, nullptr) << created.error;
        for (const FsFault& fault : tested.faults)
            add_fault(fault);
        EXPECT_EQ(write_stored_file(created.file,
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size()),
                  0);
        EXPECT_EQ(finish_stored_file(created.file, nullptr), 0);
        EXPECT_TRUE(contents(store, name) == bytes);
        EXPECT_GT(calls_failed(tested.faults.front().call), 0); // the fault was made
        clear_faults();
        EXPECT_TRUE(read_file(root + "/dest/" + name) == bytes);
        EXPECT_EQ(remove_stored_entry(store, path_text(name)), 0);
    }
    EXPECT_EQ(close_store(store), 0);
}

// A write that fails for good (a full disk, a damaged one), a sync that cannot make the file
// durable or a time that cannot be set fails the file with the system's errno.
TEST_F(Store, FullDiskOrFailedSyncFailsTheFileWithTheSystemsError) {
    struct Case {
        const char* name;
        std::vector<FsFault> faults; // the first fires where more than one would
        bool fails_write; // the write fails with the first fault's errno, else the finish
    };
    const FsFault half_writes{FsCall::write, 1, 1, 0};
    const Case cases[] = {
        {"disk full at the first write", {{FsCall::write, 1, 1, ENOSPC}}, true},
        {"disk full after two short writes", {{FsCall::write, 3, 1, ENOSPC}, half_writes}, true},
        {"an interrupted write, then a damaged disk",
         {{FsCall::write, 2, 1, EIO}, {FsCall::write, 1, 0, EINTR}},
         true},
        {"sync fails", {{FsCall::sync, 1, 0, EIO}}, false},
        {"setting the time fails", {{FsCall::set_modified, 1, 0, EPERM}}, false},
    };
    const std::string bytes = many_bytes();
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        StoreCreate created = create_stored_file(store, path_text("copy.part"));
        ASSERT_NE(created.file, nullptr) << created.error;
        for (const FsFault& fault : tested.faults)
            add_fault(fault);
        int written = write_stored_file(
            created.file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const int error = tested.faults.front().error;
        if (tested.fails_write) {
            EXPECT_EQ(written, error);
            abandon_stored_file(created.file);
        } else {
            EXPECT_EQ(written, 0);
            const StoredTime modified{1500000000LL, 0};
            EXPECT_EQ(finish_stored_file(created.file, &modified), error);
        }
        clear_faults();
        EXPECT_EQ(remove_stored_entry(store, path_text("copy.part")), 0);
        EXPECT_EQ(stored_entry(store, path_text("copy.part")).kind, StoredKind::absent);
    }
    EXPECT_EQ(close_store(store), 0);
}

// Where the file system cannot rename without replacing (EINVAL, as vfat before Linux 3.15) the
// file is placed by a hard link and the removal of its temporary name; where it has no links
// either (EPERM) by a rename after a look at the name. Either way a name already taken is left
// as it is: nothing is replaced, and the temporary file stays for the caller.
TEST_F(Store, FallbacksOfARenameWithoutReplacingNeverReplace) {
    struct Case {
        const char* name;
        bool links; // the hard link works, else it fails with EPERM
        bool taken; // a foreign file is at the name
    };
    const Case cases[] = {
        {"linked, the name free", true, false},
        {"linked, the name taken", true, true},
        {"renamed after a look, the name free", false, false},
        {"renamed after a look, the name taken", false, true},
    };
    ::Store* store = opened();
    ASSERT_NE(store, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        remove_tree(root + "/dest/image.png");
        if (tested.taken)
            write_file(root + "/dest/image.png", "foreign");
        stored(store, "temporary.part", "restored");
        add_fault(FsFault{FsCall::rename_noreplace, 1, 1, EINVAL});
        if (!tested.links)
            add_fault(FsFault{FsCall::link, 1, 1, EPERM});
        StorePlace placed =
            place_stored_file(store, path_text("temporary.part"), path_text("image.png"));
        EXPECT_EQ(calls_failed(FsCall::rename_noreplace), 1);
        clear_faults();
        if (tested.taken) {
            EXPECT_EQ(placed.outcome, PlaceOutcome::taken);
            EXPECT_EQ(read_file(root + "/dest/image.png"), "foreign");
            EXPECT_EQ(contents(store, "temporary.part"), "restored");
            EXPECT_EQ(remove_stored_entry(store, path_text("temporary.part")), 0);
        } else {
            EXPECT_EQ(placed.outcome, PlaceOutcome::placed);
            EXPECT_EQ(read_file(root + "/dest/image.png"), "restored");
            EXPECT_EQ(stored_entry(store, path_text("temporary.part")).kind, StoredKind::absent);
        }
    }
    EXPECT_EQ(close_store(store), 0);
}

} // namespace
