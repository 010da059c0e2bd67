// The decision per digest: which names a source gives its file, which are met held by something
// else, and the count of names still absent.
#include "restore/decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string one(40, '1');
const std::string two(40, '2');

Catalogue three_names_of_one_and_one_of_two() {
    AllNames all;
    all.entries = {{one, "A.png", 1}, {two, "B.png", 2}, {one, "C.png", 3}, {one, "D.png", 4}};
    return catalogue_of(all);
}

TEST(Decision, AbsentNamesAreGivenInDatabaseOrderAndOthersAreConflicts) {
    Catalogue catalogue = three_names_of_one_and_one_of_two();
    Holdings holdings = holdings_of(catalogue);
    EXPECT_EQ(holdings.absent, 4u);
    set_held(holdings, 2, Held::other);
    const struct {
        const char* name;
        std::string digest;
        std::vector<std::size_t> give;
        std::vector<std::size_t> conflicts;
    } cases[] = {
        {"the image of three names, one held by something else", one, {0, 3}, {2}},
        {"the image of one name", two, {1}, {}},
        {"a digest not listed", std::string(40, '3'), {}, {}},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        Decision decision = decide(catalogue, holdings, tested.digest);
        EXPECT_EQ(decision.give, tested.give);
        EXPECT_EQ(decision.conflicts, tested.conflicts);
    }
}

TEST(Decision, HeldNamesAreNeitherGivenNorConflictsAndSettleTheirDigest) {
    Catalogue catalogue = three_names_of_one_and_one_of_two();
    Holdings holdings = holdings_of(catalogue);
    EXPECT_FALSE(settled(catalogue, holdings, one));
    set_held(holdings, 0, Held::held);
    set_held(holdings, 2, Held::other);
    EXPECT_EQ(holdings.absent, 2u);
    EXPECT_FALSE(settled(catalogue, holdings, one));
    set_held(holdings, 3, Held::held);
    set_held(holdings, 3, Held::held); // twice: counted once
    EXPECT_EQ(holdings.absent, 1u);
    EXPECT_TRUE(settled(catalogue, holdings, one));
    Decision decision = decide(catalogue, holdings, one);
    EXPECT_TRUE(decision.give.empty());
    EXPECT_EQ(decision.conflicts, std::vector<std::size_t>{2});
    set_held(holdings, 3, Held::absent); // a write that failed gives the name back
    EXPECT_EQ(holdings.absent, 2u);
    EXPECT_EQ(decide(catalogue, holdings, one).give, std::vector<std::size_t>{3});
    EXPECT_FALSE(settled(catalogue, holdings, std::string(40, '3')));
}

} // namespace
