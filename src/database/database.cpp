// Loading of quarrowfix.dat: one entry per line of 40 digest bytes, two separator bytes and a
// name; lines that are empty, comments ("#" first) or 42 bytes or shorter are ignored.
#include "database/database.h"

#include "platform/filesystem.h"

#include <cstdio>
#include <cstring>

namespace {

// Declared before the table, so that they are built before it and outlive it. The texts have
// an arena of their own, so that the table's nodes lie close together.
std::pmr::monotonic_buffer_resource table_arena;
std::pmr::monotonic_buffer_resource text_arena;

// Holds the table in static storage without ever destroying it: at exit the arenas are released
// as a whole instead of every node being visited. At most half as many entries as buckets: most
// new digests then find their bucket empty, which loads a large database a third faster for a
// tenth more memory.
union TableStorage {
    TableStorage() : table(&table_arena) {
        table.max_load_factor(0.5f);
    }
    ~TableStorage() {}
    TableStorage(const TableStorage&) = delete;
    TableStorage& operator=(const TableStorage&) = delete;

    DigestTable table;
};

TableStorage table_storage;

} // namespace

DigestTable& digest_table = table_storage.table;

namespace {

const std::size_t digest_length = 40;
const std::size_t name_offset = 42;

std::string_view keep(const char* bytes, std::size_t length) {
    char* copy = static_cast<char*>(text_arena.allocate(length, 1));
    std::memcpy(copy, bytes, length);
    return std::string_view(copy, length);
}

// Adds the entry of one piece of the file, cut before its first CR, LF or zero byte. The first
// line that lists a digest wins.
void add_line(const char* line) {
    std::size_t length = std::strcspn(line, "\r\n");
    if (length <= name_offset || line[0] == '#')
        return;
    std::string_view digest(line, digest_length);
    if (digest_table.find(digest) != digest_table.end())
        return;
    digest_table.emplace(keep(line, digest_length), keep(line + name_offset, length - name_offset));
}

} // namespace

// Reads pieces of at most 1023 bytes up to and including a line feed. A UTF-8 byte-order mark
// at the very start of the stream is passed over.
int read_database(std::FILE* stream) {
    char line[1024];
    bool at_start = true;
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        const char* start = line;
        if (at_start && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0)
            start += 3;
        at_start = false;
        add_line(start);
    }
    return std::ferror(stream) ? -1 : 0;
}

DatabaseLoad load_database() {
    std::FILE* stream = open_stream(PT("quarrowfix.dat"), "r");
    if (stream == nullptr)
        return DatabaseLoad::not_opened;
    int status = read_database(stream);
    static_cast<void>(std::fclose(stream)); // the file was only read
    return status == 0 ? DatabaseLoad::loaded : DatabaseLoad::not_read;
}

bool find_digest(std::string_view digest) {
    return digest_table.find(digest) != digest_table.end();
}

// The old nodes and buckets go back to the arenas before these give their memory back, and the
// fresh table's buckets are taken only afterwards, so that nothing points into released memory.
void reset_database() {
    {
        DigestTable emptied(&table_arena);
        digest_table.swap(emptied);
    }
    table_arena.release();
    text_arena.release();
    digest_table.max_load_factor(0.5f);
}
