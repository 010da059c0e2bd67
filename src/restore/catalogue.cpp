// The catalogue: the database's entries, each pair of digest and name once, the file each gets
// in DEST by the naming rule, and an order by digest in which the names of one digest are found.
#include "restore/catalogue.h"

#include "restore/names.h"

#include <algorithm>
#include <cstdint>
#include <utility>

Catalogue catalogue_of(AllNames& all) {
    std::vector<ListedName> listed;
    std::vector<unsigned long> lines;
    listed.reserve(all.entries.size());
    lines.reserve(all.entries.size());
    for (ListedLine& entry : all.entries) {
        listed.push_back(ListedName{std::move(entry.digest), std::move(entry.name)});
        lines.push_back(entry.line);
    }
    all.entries = std::vector<ListedLine>();
    std::vector<bool> again;
    std::vector<std::string> files = assign_file_names(listed, &again);
    Catalogue catalogue;
    catalogue.warnings = all.warnings;
    catalogue.names.reserve(files.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (again[i])
            continue;
        catalogue.names.push_back(CatalogueName{
            std::move(listed[i].digest), std::move(listed[i].name), std::move(files[i]), lines[i]});
    }
    // Sorted by the digest's first 8 bytes, held beside each number, before the whole digest.
    std::vector<CatalogueName>& names = catalogue.names;
    std::vector<std::pair<std::uint64_t, std::size_t>> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& digest = names[i].digest;
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < 8; ++k)
            start = start << 8 | (k < digest.size() ? static_cast<unsigned char>(digest[k]) : 0u);
        order[i] = {start, i};
    }
    std::sort(order.begin(), order.end(), [&names](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        int compared = names[a.second].digest.compare(names[b.second].digest);
        return compared != 0 ? compared < 0 : a.second < b.second;
    });
    catalogue.by_digest.reserve(order.size());
    catalogue.image_of.resize(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        std::size_t i = order[k].second;
        if (k == 0 || order[k].first != order[k - 1].first ||
            names[i].digest != names[order[k - 1].second].digest)
            ++catalogue.images;
        catalogue.image_of[i] = catalogue.images - 1;
        catalogue.by_digest.push_back(i);
    }
    return catalogue;
}

std::vector<std::size_t> names_of(const Catalogue& catalogue, const std::string& digest) {
    const std::vector<CatalogueName>& names = catalogue.names;
    auto first = std::lower_bound(
        catalogue.by_digest.begin(), catalogue.by_digest.end(), digest,
        [&names](std::size_t i, const std::string& text) { return names[i].digest < text; });
    auto end = first;
    while (end != catalogue.by_digest.end() && names[*end].digest == digest)
        ++end;
    return std::vector<std::size_t>(first, end);
}

PathText file_of(const CatalogueName& name) {
    PathText file;
    assign_utf8_text(file, name.file_bytes.data(), name.file_bytes.size());
    return file;
}
