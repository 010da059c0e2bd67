// Loading of quarrowfix.dat: one entry per line of 40 digest bytes, two separator bytes and a
// name; lines that are empty, comments ("#" first) or 42 bytes or shorter are ignored.
#include "database/database.h"

#include "platform/filesystem.h"

#include <algorithm>
#include <cerrno>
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

// Adds the entry of one piece of a line, which holds no line end and is cut before its first
// zero byte. The first line that lists a digest wins.
void add_line(const char* line) {
    std::size_t length = std::strlen(line);
    if (length <= name_offset || line[0] == '#')
        return;
    std::string_view digest(line, digest_length);
    if (digest_table.find(digest) != digest_table.end())
        return;
    digest_table.emplace(keep(line, digest_length), keep(line + name_offset, length - name_offset));
}

// What the scanner's loader does with each piece and each line feed: the table, and nothing
// for a line feed, so that its loop counts no lines.
struct TableSink {
    static const bool counts_lines = false;
    static void piece(const char* line) {
        add_line(line);
    }
    static void line_feed() {}
};

// The line being read: at most 1023 bytes, the most one piece of a line holds, and a zero byte.
struct Piece {
    char bytes[1024];
    std::size_t length;
    bool first; // the stream's first piece, which may begin with a byte-order mark
};

const std::size_t longest_piece = sizeof Piece::bytes - 1;

// Ends the piece and hands it to the sink. A UTF-8 byte-order mark at the very start of the
// stream is passed over.
template <typename Sink> void end_piece(Piece& piece, Sink& sink) {
    piece.bytes[piece.length] = '\0';
    const char* start = piece.bytes;
    if (piece.first && std::strncmp(start, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    piece.first = false;
    piece.length = 0;
    sink.piece(start);
}

// Adds `length` bytes of a line to the piece; a line longer than a piece goes on as further
// pieces, each read as a line of its own.
template <typename Sink>
void append_to_piece(Piece& piece, const char* bytes, std::size_t length, Sink& sink) {
    while (length > 0) {
        std::size_t taken = std::min(length, longest_piece - piece.length);
        std::memcpy(piece.bytes + piece.length, bytes, taken);
        piece.length += taken;
        bytes += taken;
        length -= taken;
        if (piece.length == longest_piece)
            end_piece(piece, sink);
    }
}

// The first CR or LF in [at, end), or `end`. The next LF (nullptr before the first search) is
// kept between calls, so that a block of CR-ended lines is searched for it once, not once per
// line.
const char* line_break(const char* at, const char* end, const char*& next_line_feed) {
    if (next_line_feed == nullptr || next_line_feed < at) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        next_line_feed = found != nullptr ? static_cast<const char*>(found) : end;
    }
    const void* carriage_return =
        std::memchr(at, '\r', static_cast<std::size_t>(next_line_feed - at));
    return carriage_return != nullptr ? static_cast<const char*>(carriage_return) : next_line_feed;
}

// Takes the lines of one block read from the stream. Every CR and every LF ends a line, so
// lines ended by LF, by CR LF or by CR alone (old Mac files) give the same entries: the empty
// line between a CR and its LF gives none. A sink that counts lines is told of every LF after
// the piece it ends.
template <typename Sink>
void take_block(Piece& piece, const char* at, const char* end, Sink& sink) {
    const char* next_line_feed = nullptr;
    while (at < end) {
        const char* found = line_break(at, end, next_line_feed);
        append_to_piece(piece, at, static_cast<std::size_t>(found - at), sink);
        if (found == end)
            return;
        end_piece(piece, sink);
        if (Sink::counts_lines && *found == '\n')
            sink.line_feed();
        at = found + 1;
    }
}

// Reads `stream` to its end through the line rules into `sink`. Returns 0 at the end of the
// stream, -1 when a read failed.
template <typename Sink> int read_lines(std::FILE* stream, Sink& sink) {
    char block[65536];
    Piece piece = {};
    piece.first = true;
    // fread gives less than a whole block only at the end of the stream or on an error.
    std::size_t count;
    do {
        count = std::fread(block, 1, sizeof block, stream);
        take_block(piece, block, block + count, sink);
    } while (count == sizeof block);
    if (piece.length > 0)
        end_piece(piece, sink);
    return std::ferror(stream) ? -1 : 0;
}

const char empty_contents_digest[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

bool lowercase_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Every entry in order, with its line, and the warnings of the lines that list one.
struct NamesSink {
    static const bool counts_lines = true;
    AllNames* names;
    unsigned long line;
    void piece(const char* text) {
        std::size_t length = std::strlen(text);
        if (length <= name_offset || text[0] == '#')
            return;
        std::string_view digest(text, digest_length);
        if (!lowercase_hex(digest))
            names->warnings.push_back({LineWarning::digest_never_matches, line});
        else if (digest == empty_contents_digest)
            names->warnings.push_back({LineWarning::empty_contents_digest, line});
        // "digest  name" and sha1sum's binary "digest *name" leave the name whole; one blank
        // and then the name gives the name without its first byte.
        if (blank(text[digest_length]) && !blank(text[digest_length + 1]) &&
            text[digest_length + 1] != '*')
            names->warnings.push_back({LineWarning::name_looks_cut, line});
        names->entries.push_back(
            {std::string(digest), std::string(text + name_offset, length - name_offset), line});
    }
    void line_feed() {
        ++line;
    }
};

} // namespace

int read_database(std::FILE* stream) {
    TableSink sink;
    return read_lines(stream, sink);
}

int read_all_names(std::FILE* stream, AllNames* names) {
    NamesSink sink{names, 1};
    return read_lines(stream, sink);
}

DatabaseLoad load_database() {
    std::FILE* stream = open_stream(PT("quarrowfix.dat"), "r");
    if (stream == nullptr)
        return DatabaseLoad::not_opened;
    int status = read_database(stream);
    static_cast<void>(std::fclose(stream)); // the file was only read
    return status == 0 ? DatabaseLoad::loaded : DatabaseLoad::not_read;
}

DatabaseLoad load_all_names(AllNames* names) {
    std::FILE* stream = open_stream(PT("quarrowfix.dat"), "r");
    if (stream == nullptr)
        return DatabaseLoad::not_opened;
    // An entry's line holds more than name_offset bytes and a line end, so the file's length
    // bounds the number of entries: their list is made once, never moved as it grows. A stream
    // that cannot seek (a pipe) is read as it comes.
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        long size = std::ftell(stream);
        if (std::fseek(stream, 0, SEEK_SET) != 0) {
            int error = errno;
            static_cast<void>(std::fclose(stream));
            errno = error;
            return DatabaseLoad::not_read;
        }
        if (size > 0)
            names->entries.reserve(static_cast<std::size_t>(size) / (name_offset + 2));
    }
    std::clearerr(stream);
    int status = read_all_names(stream, names);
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
