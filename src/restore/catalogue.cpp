// The catalogue: the database's entries, each pair of digest and name once, and the file each
// gets in DEST by the naming rule.
#include "restore/catalogue.h"

#include "restore/names.h"

#include <unordered_set>

Catalogue catalogue_of(const AllNames& all) {
    std::vector<ListedName> listed;
    listed.reserve(all.entries.size());
    for (const ListedLine& entry : all.entries)
        listed.push_back(ListedName{entry.digest, entry.name});
    std::vector<std::string> files = assign_file_names(listed);
    Catalogue catalogue;
    catalogue.warnings = all.warnings;
    catalogue.names.reserve(listed.size());
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The digest's length first (at most 40 bytes), so that digest and name split there.
        std::string key(1, static_cast<char>(listed[i].digest.size()));
        key += listed[i].digest;
        key += listed[i].name;
        if (!seen.insert(key).second)
            continue;
        CatalogueName name;
        name.digest = listed[i].digest;
        name.listed = listed[i].name;
        name.file_bytes = files[i];
        assign_utf8_text(name.file, files[i].data(), files[i].size());
        name.line = all.entries[i].line;
        catalogue.by_digest[name.digest].push_back(catalogue.names.size());
        catalogue.names.push_back(std::move(name));
    }
    return catalogue;
}
