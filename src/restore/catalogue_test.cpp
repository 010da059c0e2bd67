// The catalogue: each pair of digest and name once, with its first line and its file, grouped by
// digest in database order.
#include "restore/catalogue.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string one(40, '1');
const std::string two(40, '2');

TEST(Catalogue, EachPairOnceWithItsFirstLineAndFileByDigestInDatabaseOrder) {
    AllNames all;
    all.entries = {{one, "Photo.png", 3},
                   {two, "photo.png", 4},
                   {one, "Photo.png", 9},
                   {one, "b/c.png", 10},
                   {two, "Photo.png", 11}};
    all.warnings = {{LineWarning::name_looks_cut, 7}};
    Catalogue catalogue = catalogue_of(all);
    ASSERT_EQ(catalogue.names.size(), 4u); // line 9 repeats line 3
    EXPECT_EQ(catalogue.names[0].listed, "Photo.png");
    EXPECT_EQ(catalogue.names[0].line, 3u);
    EXPECT_EQ(catalogue.names[0].file_bytes, "Photo.png");
    // The later names that would meet an earlier one's file are told apart by the naming rule.
    EXPECT_NE(catalogue.names[1].file_bytes.find("%+"), std::string::npos);
    EXPECT_EQ(catalogue.names[2].file_bytes, "b%2Fc.png");
    EXPECT_EQ(catalogue.names[2].line, 10u);
    EXPECT_NE(catalogue.names[3].file_bytes, catalogue.names[0].file_bytes);
    EXPECT_EQ(names_of(catalogue, one), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(names_of(catalogue, two), (std::vector<std::size_t>{1, 3}));
    EXPECT_TRUE(names_of(catalogue, std::string(40, '3')).empty());
    EXPECT_EQ(catalogue.images, 2u);
    EXPECT_EQ(catalogue.image_of[0], catalogue.image_of[2]);
    EXPECT_NE(catalogue.image_of[0], catalogue.image_of[1]);
    EXPECT_EQ(file_of(catalogue.names[2]), path_text("b%2Fc.png"));
    ASSERT_EQ(catalogue.warnings.size(), 1u);
    EXPECT_EQ(catalogue.warnings[0].line, 7u);
}

// A digest cut short and a name that begin alike are not one pair with the whole digest.
TEST(Catalogue, DigestAndNameAreNotRunTogether) {
    AllNames all;
    all.entries = {{one, "1x.png", 1}, {one + "1", "x.png", 2}};
    EXPECT_EQ(catalogue_of(all).names.size(), 2u);
}

} // namespace
