// The fold keys' letter case against the Unicode data itself (Debian's package unicode-data, in
// IMGRECOVER_UNICODE_DATA): every case pair of the blocks the manual names shares a key, and no
// two code points that no case mapping joins do. Read at run time, so that a table made by hand
// or from other data is caught; without the files the case fails.
#include "restore/names.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Block {
    std::uint32_t first;
    std::uint32_t last;
};

// As the manual lists them: ASCII, Latin-1 Supplement, Latin Extended-A, Latin Extended-B,
// Latin Extended Additional, Greek and Coptic, Cyrillic and Cyrillic Supplement, Armenian,
// fullwidth Latin, the Kelvin and Angstrom signs.
const Block named_blocks[] = {{0x0000, 0x007F}, {0x0080, 0x00FF}, {0x0100, 0x017F},
                              {0x0180, 0x024F}, {0x1E00, 0x1EFF}, {0x0370, 0x03FF},
                              {0x0400, 0x04FF}, {0x0500, 0x052F}, {0x0530, 0x058F},
                              {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x212A, 0x212B}};

bool in_named_block(std::uint32_t code) {
    for (const Block& block : named_blocks) {
        if (code >= block.first && code <= block.last)
            return true;
    }
    return false;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ';'))
        fields.push_back(field);
    return fields;
}

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Every pair of code points that a simple case mapping (uppercase, lowercase, titlecase) or a
// common or simple folding joins.
std::vector<std::pair<std::uint32_t, std::uint32_t>> case_pairs() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    const std::string directory = IMGRECOVER_UNICODE_DATA;
    std::ifstream data(directory + "/UnicodeData.txt");
    std::ifstream folding(directory + "/CaseFolding.txt");
    if (!data || !folding) {
        ADD_FAILURE() << "no UnicodeData.txt and CaseFolding.txt in " << directory
                      << ": install the package unicode-data";
        return pairs;
    }
    std::string line;
    while (std::getline(data, line)) {
        std::vector<std::string> fields = fields_of(line);
        for (std::size_t k = 12; k < 15 && k < fields.size(); ++k) {
            if (!fields[k].empty())
                pairs.emplace_back(std::stoul(fields[0], nullptr, 16),
                                   std::stoul(fields[k], nullptr, 16));
        }
    }
    while (std::getline(folding, line)) {
        std::size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.resize(comment);
        std::vector<std::string> fields = fields_of(line);
        if (fields.size() < 3)
            continue;
        std::string status = trimmed(fields[1]);
        if (status == "C" || status == "S")
            pairs.emplace_back(std::stoul(trimmed(fields[0]), nullptr, 16),
                               std::stoul(trimmed(fields[2]), nullptr, 16));
    }
    EXPECT_GT(pairs.size(), 2000u) << "the Unicode data read looks cut";
    return pairs;
}

std::string key_of(std::uint32_t code) {
    std::string text;
    append_utf8(text, code);
    return file_name_fold_key(text);
}

std::string shown(std::uint32_t code) {
    char text[16];
    static_cast<void>(std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code)));
    return text;
}

// Every pair of the named blocks (a pair with one letter there, the other anywhere) shares a
// key: two names that differ only there are told apart where a case-insensitive file system
// would take them for one (Wine: Ǵ.png and ǵ.png, PHƯƠNG.png and phương.png).
TEST(NamesFold, EveryCasePairOfTheNamedBlocksSharesItsKey) {
    int checked = 0;
    for (const auto& pair : case_pairs()) {
        if (!in_named_block(pair.first) && !in_named_block(pair.second))
            continue;
        EXPECT_EQ(key_of(pair.first), key_of(pair.second))
            << shown(pair.first) << " and " << shown(pair.second);
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

// No key is shared beyond a case class, and every code point outside the classes of the named
// blocks is its own key, surrogates (not characters) aside: the table joins nothing that no
// case mapping joins, so no names are told apart that need not be.
TEST(NamesFold, NoKeyJoinsWhatNoCaseMappingJoins) {
    std::map<std::uint32_t, std::uint32_t> parent;
    auto root = [&parent](std::uint32_t code) {
        for (auto at = parent.find(code); at != parent.end() && at->second != code;
             at = parent.find(code))
            code = at->second;
        return code;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = case_pairs();
    ASSERT_FALSE(pairs.empty());
    for (const auto& pair : pairs) {
        std::uint32_t a = root(pair.first);
        std::uint32_t b = root(pair.second);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
    std::map<std::uint32_t, bool> class_named; // by a class's root: whether it has a named letter
    for (const auto& pair : pairs) {
        for (std::uint32_t code : {pair.first, pair.second}) {
            if (in_named_block(code))
                class_named[root(code)] = true;
        }
    }
    std::map<std::string, std::uint32_t> class_of_key;
    for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        std::uint32_t class_root = root(code);
        std::string key = key_of(code);
        if (class_named.count(class_root) == 0) {
            std::string text;
            append_utf8(text, code);
            ASSERT_EQ(key, text) << shown(code)
                                 << " is folded, though no letter of its case is in a named block";
            continue;
        }
        auto taken = class_of_key.emplace(key, class_root);
        ASSERT_EQ(taken.first->second, class_root)
            << shown(code) << " shares its key with " << shown(taken.first->second);
    }
}

} // namespace
