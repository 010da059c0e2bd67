// The index's text: a first line, then "F size time digest name" for each file of DEST and
// "S size time digest path" for each source, where time is seconds since 1970 (with a minus
// before it), a dot and nine digits of nanoseconds.
#include "restore/index.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char head_one[] = "imgrecover_restore index 1\n";
const char head_two[] = "imgrecover_restore index 2\n";

std::string time_text(StoredTime time) {
    char text[64];
    static_cast<void>(
        std::snprintf(text, sizeof text, "%lld.%09ld", time.seconds, time.nanoseconds));
    return text;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads "[-]seconds.nanoseconds" (nine digits), or in the first version nanoseconds since 1970.
bool read_time(const std::string& text, bool first_version, StoredTime* time) {
    if (first_version) {
        if (!all_digits(text) || text.size() > 19)
            return false;
        unsigned long long whole = std::strtoull(text.c_str(), nullptr, 10);
        if (whole > 9223372036854775807ULL)
            return false;
        auto nanoseconds = static_cast<long long>(whole);
        *time =
            StoredTime{nanoseconds / 1000000000LL, static_cast<long>(nanoseconds % 1000000000LL)};
        return true;
    }
    std::size_t dot = text.find('.');
    if (dot == std::string::npos)
        return false;
    bool negative = text[0] == '-';
    std::string seconds = text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0));
    std::string fraction = text.substr(dot + 1);
    if (!all_digits(seconds) || seconds.size() > 18 || !all_digits(fraction) ||
        fraction.size() != 9)
        return false;
    long long whole = std::strtoll(seconds.c_str(), nullptr, 10);
    *time = StoredTime{negative ? -whole : whole, std::strtol(fraction.c_str(), nullptr, 10)};
    return true;
}

// Takes the next field of `line` from `at`, up to a blank; false when there is none.
bool next_field(const std::string& line, std::size_t* at, std::string* field) {
    std::size_t end = line.find(' ', *at);
    if (end == std::string::npos || end == *at)
        return false;
    *field = line.substr(*at, end - *at);
    *at = end + 1;
    return true;
}

void read_line(const std::string& line, bool first_version, Index* index) {
    std::size_t at = 0;
    std::string kind;
    std::string size;
    std::string modified;
    std::string digest;
    StoredTime time{0, 0};
    if (!next_field(line, &at, &kind) || !next_field(line, &at, &size) ||
        !next_field(line, &at, &modified) || !next_field(line, &at, &digest) || !all_digits(size) ||
        size.size() > 19 || !read_time(modified, first_version, &time) || digest.size() != 40 ||
        at >= line.size())
        return;
    unsigned long long bytes = std::strtoull(size.c_str(), nullptr, 10);
    std::string key = line.substr(at);
    if (kind == "F")
        index->files[key] = Known{bytes, time, digest};
    else if (kind == "S" && !first_version)
        index->sources[source_key(key, bytes, time)] = digest;
}

std::string line_of(char kind, unsigned long long size, StoredTime time, const std::string& digest,
                    const std::string& key) {
    char head[64];
    static_cast<void>(std::snprintf(head, sizeof head, "%c %llu ", kind, size));
    return head + time_text(time) + " " + digest + " " + key + "\n";
}

} // namespace

std::string source_key(const std::string& path, unsigned long long size, StoredTime modified) {
    char head[64];
    static_cast<void>(std::snprintf(head, sizeof head, "%llu ", size));
    return head + time_text(modified) + " " + path;
}

Index index_of_bytes(const std::string& bytes) {
    Index index;
    bool first_version = bytes.compare(0, sizeof head_one - 1, head_one) == 0;
    if (!first_version && bytes.compare(0, sizeof head_two - 1, head_two) != 0)
        return index;
    std::size_t at = sizeof head_two - 1;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break; // a line cut off is not trusted
        read_line(bytes.substr(at, end - at), first_version, &index);
        at = end + 1;
    }
    return index;
}

std::string index_bytes(const Index& index) {
    std::string bytes = head_two;
    for (const auto& file : index.files)
        bytes +=
            line_of('F', file.second.size, file.second.modified, file.second.digest, file.first);
    for (const auto& source : index.sources) {
        // The key is "size time path": its line is "S size time digest path".
        std::size_t size_end = source.first.find(' ');
        std::size_t time_end = source.first.find(' ', size_end + 1);
        bytes += "S " + source.first.substr(0, time_end) + " " + source.second + " " +
                 source.first.substr(time_end + 1) + "\n";
    }
    return bytes;
}

const std::string* known_file(const Index& index, const std::string& file, unsigned long long size,
                              StoredTime modified) {
    auto known = index.files.find(file);
    if (known == index.files.end() || known->second.size != size ||
        known->second.modified.seconds != modified.seconds ||
        known->second.modified.nanoseconds != modified.nanoseconds)
        return nullptr;
    return &known->second.digest;
}
