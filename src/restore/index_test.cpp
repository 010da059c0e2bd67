// The index's text: what it writes it reads back, times of any year included; what does not read
// whole is passed over; the first version's files are read.
#include "restore/index.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string one(40, 'a');
const std::string two(40, 'b');

TEST(Index, WhatIsWrittenIsReadBackTimesOfAnyYearIncluded) {
    Index index;
    index.files["One.png"] = Known{12, {1500000000, 5}, one};
    index.files["name with spaces.png"] = Known{0, {-2, 500000000}, two}; // 1969
    index.files["Far.png"] = Known{7, {10413792000LL, 999999999}, one};   // 2300
    index.sources[source_key("./a b/c.bin", 12, {1500000000, 5})] = one;
    index.sources[source_key("./a b/c.bin", 13, {1500000001, 0})] =
        two; // the same path, another disk
    index.sources[source_key("./old.bin", 1, {-631152000, 100})] = two;
    std::string bytes = index_bytes(index);
    EXPECT_EQ(bytes.compare(0, 27, "imgrecover_restore index 2\n"), 0) << bytes;
    EXPECT_NE(bytes.find("F 0 -2.500000000 " + two + " name with spaces.png\n"), std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("S 12 1500000000.000000005 " + one + " ./a b/c.bin\n"), std::string::npos)
        << bytes;
    Index read = index_of_bytes(bytes);
    ASSERT_EQ(read.files.size(), 3u);
    for (const auto& file : index.files) {
        SCOPED_TRACE(file.first);
        const std::string* digest =
            known_file(read, file.first, file.second.size, file.second.modified);
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(*digest, file.second.digest);
    }
    EXPECT_EQ(read.sources, index.sources);
    EXPECT_EQ(index_bytes(read), bytes);
    EXPECT_EQ(known_file(read, "One.png", 12, {1500000000, 6}), nullptr);
    EXPECT_EQ(known_file(read, "One.png", 11, {1500000000, 5}), nullptr);
    EXPECT_EQ(known_file(read, "Two.png", 12, {1500000000, 5}), nullptr);
}

TEST(Index, LineThatDoesNotReadWholeIsPassedOver) {
    const std::string head = "imgrecover_restore index 2\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut off at the end", head + "F 12 1.000000000 " + one + " One.png"},
        {"a digest of 20 characters", head + "F 12 1.000000000 " + one.substr(20) + " One.png\n"},
        {"a size that is no number", head + "F 1x 1.000000000 " + one + " One.png\n"},
        {"a time without nanoseconds", head + "F 12 1 " + one + " One.png\n"},
        {"nanoseconds of eight digits", head + "F 12 1.00000000 " + one + " One.png\n"},
        {"a size past 64 bits", head + "F 99999999999999999999 1.000000000 " + one + " One.png\n"},
        {"no name", head + "F 12 1.000000000 " + one + " \n"},
        {"another first line", "something else\nF 12 1.000000000 " + one + " One.png\n"},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        Index read = index_of_bytes(tested.bytes);
        EXPECT_EQ(read.files.count("One.png"), 0u);
    }
    EXPECT_EQ(index_of_bytes(head + "F 3 2.000000000 " + two + " Two.png\n").files.size(), 1u);
}

// The first version kept times in nanoseconds and sources by line of MATCH.log: its files are
// trusted still, its sources are not (their keys cannot be told).
TEST(Index, FirstVersionGivesItsFiles) {
    Index read = index_of_bytes("imgrecover_restore index 1\nF 12 1500000000000000005 " + one +
                                " One.png\nS 12 1500000000000000005 " + one + " 0 ./a.bin\n");
    const std::string* digest = known_file(read, "One.png", 12, {1500000000, 5});
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(*digest, one);
    EXPECT_TRUE(read.sources.empty());
}

} // namespace
