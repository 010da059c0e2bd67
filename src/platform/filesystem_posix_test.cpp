// What only the POSIX platform layer does, in both widths: directories opened from their parents
// give their descriptors back when many are open at once, and take them again, checked to be the
// same directories, when they are used next.
#include "platform/filesystem.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// How many levels below a directory the tests open: more than the descriptors a walk may hold
// (the reason for giving them back is to stay far below the default limit of 1,024).
const int deep = 100;

std::size_t open_descriptors() {
    return listing_order("/proc/self/fd").size();
}

DirectoryIdentity identity_of_path(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return DirectoryIdentity{0, 0};
    return DirectoryIdentity{status.st_dev, status.st_ino};
}

::testing::AssertionResult is_directory_at(Directory* directory, const std::string& path) {
    if (directory == nullptr)
        return ::testing::AssertionFailure() << "not opened";
    DirectoryIdentity expected = identity_of_path(path);
    DirectoryIdentity found{0, 0};
    if (!directory_identity(directory, &found))
        return ::testing::AssertionFailure() << "no identity";
    if (found.device != expected.device || found.inode != expected.inode)
        return ::testing::AssertionFailure() << "another directory than " << path;
    return ::testing::AssertionSuccess();
}

// Makes `depth` directories "d", each inside the one before, below `top`.
void make_chain(const std::string& top, int depth) {
    std::string path = top;
    for (int level = 0; level < depth; ++level) {
        path += "/d";
        ASSERT_EQ(make_directory(path), 0);
    }
}

// Opens the chain of make_chain below `top`; the deepest directory comes last.
std::vector<Directory*> open_chain(Directory* top, int depth) {
    std::vector<Directory*> chain;
    Directory* parent = top;
    for (int level = 0; level < depth && parent != nullptr; ++level) {
        parent = open_subdirectory(parent, path_text("d"));
        if (parent != nullptr)
            chain.push_back(parent);
    }
    return chain;
}

void close_from_the_bottom(std::vector<Directory*>& chain) {
    while (!chain.empty()) {
        close_directory(chain.back());
        chain.pop_back();
    }
}

class Descriptors : public InTemporaryDirectory {};

// A descriptor the reclaimer of the case holds, and gives back when asked.
int spare_descriptor = -1;
int reclaims = 0;

bool give_back_spare() {
    ++reclaims;
    if (spare_descriptor < 0)
        return false;
    close(spare_descriptor);
    spare_descriptor = -1;
    return true;
}

// An open of a directory or a file that finds no descriptor left asks the reclaimer, and is made
// again where it gave one back; where it gave none back, the open fails with EMFILE.
TEST_F(Descriptors, OpenWithoutDescriptorsIsMadeAgainOnceTheReclaimerGivesOneBack) {
    ASSERT_EQ(make_directory(root + "/sub"), 0);
    write_file(root + "/file", "bytes");
    Directory* top = open_directory(path_text(root));
    ASSERT_NE(top, nullptr);
    set_descriptor_reclaimer(give_back_spare);
    for (bool gives_back : {true, false}) {
        SCOPED_TRACE(gives_back ? "a descriptor given back" : "none given back");
        for (int open_kind = 0; open_kind < 3; ++open_kind) {
            SCOPED_TRACE(open_kind);
            spare_descriptor = gives_back ? dup(0) : -1;
            reclaims = 0;
            bool opened = false;
            int error = 0;
            {
                DescriptorLimit none_left;
                if (open_kind == 0) {
                    Directory* sub = open_subdirectory(top, path_text("sub"));
                    opened = sub != nullptr;
                    error = errno;
                    if (sub != nullptr)
                        close_directory(sub);
                } else if (open_kind == 1) {
                    Directory* again = open_directory(path_text(root));
                    opened = again != nullptr;
                    error = errno;
                    if (again != nullptr)
                        close_directory(again);
                } else {
                    EntryOpen file = open_entry(top, path_text("file"));
                    opened = file.outcome == OpenOutcome::opened;
                    error = file.error;
                    if (opened)
                        close_file(file.file);
                }
            }
            EXPECT_EQ(opened, gives_back);
            EXPECT_EQ(reclaims, 1);
            if (!gives_back) {
                EXPECT_EQ(error, EMFILE);
            }
            if (spare_descriptor >= 0)
                close(spare_descriptor);
        }
    }
    set_descriptor_reclaimer(nullptr);
    close_directory(top);
}

// Every directory of a deep descent has a side directory "side". Going down adds descriptors
// only up to a bound; going back up, each directory opens its side directory (so it has taken
// a descriptor again) and finds the one at its own path.
TEST_F(Descriptors, DeepDescentHoldsABoundedNumberAndEachLevelIsUsableAgain) {
    std::string path = root;
    std::vector<std::string> paths;
    for (int level = 0; level < deep; ++level) {
        ASSERT_EQ(make_directory(path + "/side"), 0);
        path += "/d";
        ASSERT_EQ(make_directory(path), 0);
        paths.push_back(path);
    }
    const std::size_t before = open_descriptors();
    Directory* top = open_directory(path_text(root));
    ASSERT_NE(top, nullptr);
    std::vector<Directory*> chain = open_chain(top, deep / 2);
    const std::size_t half_way = open_descriptors();
    std::vector<Directory*> rest = open_chain(chain.back(), deep - deep / 2);
    chain.insert(chain.end(), rest.begin(), rest.end());
    ASSERT_EQ(chain.size(), static_cast<std::size_t>(deep));
    EXPECT_EQ(open_descriptors(), half_way);
    EXPECT_LT(half_way - before, 64u);

    for (int level = deep - 1; level >= 0; --level) {
        close_directory(chain.back());
        chain.pop_back();
        Directory* parent = chain.empty() ? top : chain.back();
        std::string parent_path = level == 0 ? root : paths[static_cast<std::size_t>(level - 1)];
        Directory* side = open_subdirectory(parent, path_text("side"));
        EXPECT_TRUE(is_directory_at(side, parent_path + "/side")) << "level " << level;
        if (side != nullptr)
            close_directory(side);
    }
    close_directory(top);
    EXPECT_EQ(open_descriptors(), before);
}

// Many directories opened from one parent and all kept open: the parent, used for each, keeps a
// descriptor to open the next one from, and each directory, used again after the later ones
// took the descriptors, is still the one at its own path.
TEST_F(Descriptors, ManyDirectoriesOpenFromOneParentAreEachUsable) {
    ASSERT_EQ(make_directory(root + "/p"), 0);
    for (int i = 0; i < deep; ++i) {
        std::string name = "/p/s" + std::to_string(i);
        ASSERT_EQ(make_directory(root + name), 0);
        write_file(root + name + "/inside" + std::to_string(i), "");
    }
    const std::size_t before = open_descriptors();
    Directory* top = open_directory(path_text(root));
    ASSERT_NE(top, nullptr);
    Directory* parent = open_subdirectory(top, path_text("p"));
    ASSERT_NE(parent, nullptr);
    std::vector<Directory*> opened;
    for (int i = 0; i < deep; ++i) {
        std::string name = "s" + std::to_string(i);
        Directory* directory = open_subdirectory(parent, path_text(name));
        EXPECT_TRUE(is_directory_at(directory, root + "/p/" + name));
        if (directory != nullptr)
            opened.push_back(directory);
    }
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(deep));
    for (int i = 0; i < deep; ++i) {
        EntryStatus status = query_status(opened[static_cast<std::size_t>(i)],
                                          path_text("inside" + std::to_string(i)));
        EXPECT_EQ(status.outcome, StatusOutcome::known) << i;
        EXPECT_EQ(status.type, EntryType::regular_file) << i;
    }
    close_from_the_bottom(opened);
    close_directory(parent);
    close_directory(top);
    EXPECT_EQ(open_descriptors(), before);
}

// A walk at the least descriptor limit: one directory keeps its descriptor at a time.
class OneHeldDescriptor : public Descriptors {
  protected:
    void SetUp() override {
        Descriptors::SetUp();
        set_held_directory_limit(1);
    }
    void TearDown() override {
        set_held_directory_limit(32);
        Descriptors::TearDown();
    }
};

// Every directory of a deep descent, the top one too, has a side directory "side". Each is
// opened from its parent, which keeps its descriptor for the open and gives it back after, so
// that only the deepest holds one; a directory half-way, whose ancestors all gave theirs back,
// takes one again from the top directory's path down; and going back up, each directory opens
// its side directory again.
TEST_F(OneHeldDescriptor, EachDirectoryIsOpenedFromTheOneInUse) {
    std::vector<std::string> paths = {root};
    ASSERT_EQ(make_directory(root + "/side"), 0);
    for (int level = 0; level < deep; ++level) {
        paths.push_back(paths.back() + "/d");
        ASSERT_EQ(make_directory(paths.back()), 0);
        ASSERT_EQ(make_directory(paths.back() + "/side"), 0);
    }
    const std::size_t before = open_descriptors();
    Directory* top = open_directory(path_text(root));
    ASSERT_NE(top, nullptr);
    std::vector<Directory*> chain = {top};
    for (std::size_t level = 1; level <= static_cast<std::size_t>(deep); ++level) {
        Directory* side = open_subdirectory(chain.back(), path_text("side"));
        EXPECT_TRUE(is_directory_at(side, paths[level - 1] + "/side")) << "level " << level;
        if (side != nullptr)
            close_directory(side);
        Directory* child = open_subdirectory(chain.back(), path_text("d"));
        ASSERT_TRUE(is_directory_at(child, paths[level])) << "level " << level;
        chain.push_back(child);
    }
    EXPECT_EQ(open_descriptors(), before + 1);

    EntryStatus half_way = query_status(chain[deep / 2], path_text("side"));
    EXPECT_EQ(half_way.outcome, StatusOutcome::known);
    EXPECT_EQ(half_way.type, EntryType::directory);
    EXPECT_EQ(open_descriptors(), before + 1);

    while (chain.size() > 1) {
        close_directory(chain.back());
        chain.pop_back();
        Directory* side = open_subdirectory(chain.back(), path_text("side"));
        EXPECT_TRUE(is_directory_at(side, paths[chain.size() - 1] + "/side"))
            << "level " << chain.size() - 1;
        if (side != nullptr)
            close_directory(side);
    }
    close_directory(top);
    EXPECT_EQ(open_descriptors(), before);
}

// The directory ./a/b, with its side directory ./a/b/side, is left by a descent of `deep`
// levels below ./a/b/c, which gives back the descriptors of ./a and ./a/b. The tree then
// changes, the descent is closed from the bottom up, and ./a/b opens its side directory.
struct ReopenCase {
    const char* name;
    bool through_link; // ./a/b/c is a link to ./t, which holds the descent
    std::function<void(const std::string& root)> change;
    const char* side; // where the side directory found is, below the root; nullptr for none
};

void PrintTo(const ReopenCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

void rename_below(const std::string& root, const char* from, const char* to) {
    ASSERT_EQ(std::rename((root + from).c_str(), (root + to).c_str()), 0) << from;
}

// Where each directory found comes from: its child's ".." leads back to it unless the child
// left it or was reached through a link; its name in its nearest open ancestor leads to it
// unless it, or a directory on the way there, was renamed, replaced or removed.
const ReopenCase reopen_cases[] = {
    {"UnchangedIsReopenedThroughItsChild", false, [](const std::string&) {}, "/a/b/side"},
    {"RenamedIsReopenedThroughItsChild", false,
     [](const std::string& root) { rename_below(root, "/a/b", "/a/renamed"); }, "/a/renamed/side"},
    {"ParentRenamedIsReopenedThroughItsChild", false,
     [](const std::string& root) { rename_below(root, "/a", "/renamed"); }, "/renamed/b/side"},
    {"LeftByItsChildIsReopenedByNames", false,
     [](const std::string& root) { rename_below(root, "/a/b/c", "/moved"); }, "/a/b/side"},
    {"ReachedThroughALinkIsReopenedByNames", true, [](const std::string&) {}, "/a/b/side"},
    {"ReplacedIsNotReopened", false,
     [](const std::string& root) {
         rename_below(root, "/a/b/c", "/moved");
         rename_below(root, "/a/b", "/a/old");
         ASSERT_EQ(make_directory(root + "/a/b"), 0);
         ASSERT_EQ(make_directory(root + "/a/b/side"), 0);
     },
     nullptr},
    {"ParentReplacedIsNotReopened", false,
     [](const std::string& root) {
         rename_below(root, "/a/b/c", "/moved");
         rename_below(root, "/a", "/old");
         ASSERT_EQ(make_directory(root + "/a"), 0);
         ASSERT_EQ(make_directory(root + "/a/b"), 0);
         ASSERT_EQ(make_directory(root + "/a/b/side"), 0);
     },
     nullptr},
    {"RemovedIsNotReopened", false,
     [](const std::string& root) {
         rename_below(root, "/a/b/c", "/moved");
         remove_tree(root + "/a/b");
     },
     nullptr},
};

class ReopenedAncestor : public Descriptors, public testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenedAncestor, IsTheDirectoryFirstOpenedThereOrNone) {
    const ReopenCase& tested = GetParam();
    ASSERT_EQ(make_directory(root + "/a"), 0);
    ASSERT_EQ(make_directory(root + "/a/b"), 0);
    ASSERT_EQ(make_directory(root + "/a/b/side"), 0);
    const std::string descent = tested.through_link ? root + "/t" : root + "/a/b/c";
    ASSERT_EQ(make_directory(descent), 0);
    if (tested.through_link) {
        ASSERT_EQ(make_symlink("../../t", root + "/a/b/c"), 0);
    }
    make_chain(descent, deep);
    const std::size_t before = open_descriptors();

    Directory* top = open_directory(path_text(root));
    ASSERT_NE(top, nullptr);
    Directory* a = open_subdirectory(top, path_text("a"));
    ASSERT_NE(a, nullptr);
    Directory* b = open_subdirectory(a, path_text("b"));
    ASSERT_NE(b, nullptr);
    Directory* c = open_subdirectory(b, path_text("c"));
    ASSERT_NE(c, nullptr);
    std::vector<Directory*> chain = open_chain(c, deep);
    ASSERT_EQ(chain.size(), static_cast<std::size_t>(deep));

    tested.change(root);
    close_from_the_bottom(chain);
    close_directory(c);
    Directory* side = open_subdirectory(b, path_text("side"));
    if (tested.side != nullptr) {
        EXPECT_TRUE(is_directory_at(side, root + tested.side));
    } else {
        EXPECT_EQ(side, nullptr);
        EXPECT_EQ(open_listing(b), nullptr);
        EXPECT_EQ(query_status(b, path_text("side")).outcome, StatusOutcome::failed);
    }
    if (side != nullptr)
        close_directory(side);
    close_directory(b);
    close_directory(a);
    close_directory(top);
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ReopenedAncestor, testing::ValuesIn(reopen_cases),
                         case_name<ReopenCase>);

} // namespace
