// The restore run: the database read with every name, the paths of MATCH.log read once each and
// copied into DEST while they are digested, each copy given the names its digest lists, and the
// two logs, the index and the summary written at the end.
#include "restore/restore.h"

#include "database/database.h"
#include "digest/digest.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/store.h"
#include "platform/terminal.h"
#include "progress/progress.h"
#include "restore/names.h"
#include "text/escape.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const int restored_status = 0;
const int not_all_restored_status = 1;
const int not_started_status = 2;

// The program's own files in DEST begin with a dot, which the naming rule escapes in every name
// it gives an image: ".imgrecover_restore.index" and the temporary files, "….part".
const PathChar own_prefix[] = PT(".imgrecover_restore.");
const PathChar index_name[] = PT(".imgrecover_restore.index");
const PathChar part_suffix[] = PT(".part");
const char index_head[] = "imgrecover_restore index 1\n";

// clang-format off
const PathChar usage_text[] =
    PT("Usage: imgrecover_restore [--dry-run] [DEST]\n")
    PT("Try 'imgrecover_restore --help' for more information.\n");

const PathChar help_text[] =
    PT("Usage: imgrecover_restore [--dry-run] [DEST]\n")
    PT("Copies every image that a scan found (the paths in MATCH.log) into DEST, once\n")
    PT("under each name that quarrowfix.dat lists for its contents, and lists the names\n")
    PT("still missing. Run it in the folder that holds quarrowfix.dat and the MATCH.log\n")
    PT("that imgrecover_a or imgrecover_w left there. DEST is \"recovered\" when not\n")
    PT("given, and is created when missing.\n")
    PT("\n")
    PT("  --dry-run  read and digest the sources and say what would be done; write\n")
    PT("             nothing\n")
    PT("  --help     show this help and exit\n")
    PT("  --version  show the version and exit\n")
    PT("\n")
    PT("It writes DEST, MISSING.log (the names DEST does not hold) and RESTORE.log (the\n")
    PT("file of each name DEST holds, and where it came from). Exit status: 0 when\n")
    PT("every image found is in DEST, 1 when some could not be restored, 2 when the run\n")
    PT("could not start. See imgrecover_restore(1).\n");
// clang-format on

// ---- Text ----

PathText utf8_text(const std::string& bytes) {
    PathText text;
    assign_utf8_text(text, bytes.data(), bytes.size());
    return text;
}

PathText reason_of(int error) {
    const char* reason = std::strerror(error);
    PathText text;
    assign_8bit_text(text, reason, std::strlen(reason));
    return text;
}

// A name or path as the messages show it: escaped as the logs escape it.
PathText shown_name(const std::string& bytes) {
    return utf8_text(log_field(bytes));
}

void say(const PathChar* format, const PathText& first) {
    print_text(stderr, format, first.c_str());
}

void say(const PathChar* format, const PathText& first, const PathText& second) {
    print_text(stderr, format, first.c_str(), second.c_str());
}

// ---- The command line ----

struct Options {
    bool help = false;
    bool version = false;
    bool dry_run = false;
    PathText dest = PT("recovered");
};

// Reads the arguments into `options`. Returns false after saying what was wrong and the usage.
bool options_read(const std::vector<PathText>& arguments, Options* options) {
    bool dest_given = false;
    bool options_end = false;
    for (const PathText& argument : arguments) {
        if (!options_end && argument == PT("--")) {
            options_end = true;
        } else if (!options_end && argument == PT("--help")) {
            options->help = true;
        } else if (!options_end && argument == PT("--version")) {
            options->version = true;
        } else if (!options_end && argument == PT("--dry-run")) {
            options->dry_run = true;
        } else if (!options_end && argument.size() > 1 && argument[0] == PT('-')) {
            say(PT("imgrecover_restore: unknown option '%s'\n"), argument);
            print_text(stderr, usage_text);
            return false;
        } else if (dest_given || argument.empty()) {
            if (argument.empty())
                print_text(stderr, PT("imgrecover_restore: DEST cannot be empty\n"));
            else
                say(PT("imgrecover_restore: a second DEST '%s'\n"), argument);
            print_text(stderr, usage_text);
            return false;
        } else {
            options->dest = argument;
            dest_given = true;
        }
    }
    return true;
}

// ---- The database ----

// One name the database lists, with the first line that listed it; a pair listed twice is one.
struct Name {
    std::string digest;
    std::string listed;
    std::string file_bytes; // its file in DEST
    enum class State { absent, held, other } state = State::absent;
    bool held_before = false;   // DEST held it when the run started
    PathText copied_from;       // the source that gave it its file in this run
    bool conflict_said = false; // a found image could not be put there, and that was said
};

struct Listing {
    std::vector<Name> names;
    std::vector<std::size_t> by_digest; // the names' numbers, by digest, then in database order
    std::vector<std::size_t> image_of;  // each name's digest, numbered in digest order
    std::size_t images = 0;             // how many digests
};

// The numbers of the names of `digest`, in database order.
std::vector<std::size_t> names_of(const Listing& listing, const std::string& digest) {
    auto first = std::lower_bound(listing.by_digest.begin(), listing.by_digest.end(), digest,
                                  [&listing](std::size_t i, const std::string& text) {
                                      return listing.names[i].digest < text;
                                  });
    auto end = first;
    while (end != listing.by_digest.end() && listing.names[*end].digest == digest)
        ++end;
    return std::vector<std::size_t>(first, end);
}

PathText file_of(const Name& name) {
    return utf8_text(name.file_bytes);
}

void warn_lines(const AllNames& all) {
    for (const DatabaseWarning& warning : all.warnings) {
        int line = static_cast<int>(warning.line);
        switch (warning.kind) {
        case LineWarning::digest_never_matches:
            print_text(stderr,
                       PT("imgrecover_restore: quarrowfix.dat line %d: the digest is not 40 ")
                           PT("lowercase hexadecimal digits, so the line can never match\n"),
                       line);
            break;
        case LineWarning::name_looks_cut:
            print_text(stderr,
                       PT("imgrecover_restore: quarrowfix.dat line %d: a single blank between ")
                           PT("digest and name, so the name is read without its first byte\n"),
                       line);
            break;
        case LineWarning::empty_contents_digest:
            print_text(stderr,
                       PT("imgrecover_restore: quarrowfix.dat line %d: the digest of empty ")
                           PT("contents, which every empty file matches\n"),
                       line);
            break;
        }
    }
}

// The names of the database, its entries' strings moved out of `all`.
Listing listing_of(AllNames& all) {
    std::vector<ListedName> listed;
    listed.reserve(all.entries.size());
    for (ListedLine& entry : all.entries)
        listed.push_back(ListedName{std::move(entry.digest), std::move(entry.name)});
    all.entries = std::vector<ListedLine>();
    std::vector<bool> again;
    std::vector<std::string> files = assign_file_names(listed, &again);
    Listing listing;
    listing.names.reserve(files.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (again[i])
            continue;
        Name name;
        name.digest = std::move(listed[i].digest);
        name.listed = std::move(listed[i].name);
        name.file_bytes = std::move(files[i]);
        listing.names.push_back(std::move(name));
    }
    // Sorted by the digest's first 8 bytes, held beside each number, before the whole digest.
    std::vector<std::pair<std::uint64_t, std::size_t>> order(listing.names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& digest = listing.names[i].digest;
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < 8; ++k)
            start = start << 8 | (k < digest.size() ? static_cast<unsigned char>(digest[k]) : 0u);
        order[i] = {start, i};
    }
    std::sort(order.begin(), order.end(), [&listing](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        int compared = listing.names[a.second].digest.compare(listing.names[b.second].digest);
        return compared != 0 ? compared < 0 : a.second < b.second;
    });
    listing.by_digest.reserve(order.size());
    listing.image_of.resize(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        std::size_t i = order[k].second;
        if (k == 0 || order[k].first != order[k - 1].first ||
            listing.names[i].digest != listing.names[order[k - 1].second].digest)
            ++listing.images;
        listing.image_of[i] = listing.images - 1;
        listing.by_digest.push_back(i);
    }
    return listing;
}

// ---- MATCH.log ----

struct PathLine {
    std::string text;   // as written
    std::size_t number; // counted by line feeds from 1
};

struct PathLines {
    std::vector<PathLine> lines;
    bool utf8 = false; // after a byte-order mark: the wide scanner's log
};

// The lines of MATCH.log that are paths: those that begin with "." and the path separator, up to
// the end of the file (a last line without a line end counts), their CR of a CR LF taken off.
PathLines path_lines_of(const std::string& log) {
    PathLines paths;
    std::size_t at = 0;
    if (log.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        paths.utf8 = true;
        at = 3;
    }
    const char separator = static_cast<char>(path_separator);
    for (std::size_t number = 1; at < log.size(); ++number) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line[0] == '.' && line[1] == separator)
            paths.lines.push_back(PathLine{line, number});
        at = end + 1;
    }
    return paths;
}

bool read_whole(std::FILE* stream, std::string* bytes) {
    char block[65536];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof block, stream)) > 0)
        bytes->append(block, count);
    return std::ferror(stream) == 0;
}

// ---- The index in DEST ----

struct Known {
    unsigned long long size;
    long long modified_ns;
    std::string digest;
};

struct Index {
    std::map<std::string, Known> files;   // by file name in DEST
    std::map<std::string, Known> sources; // by "candidate number, space, line as written"
    std::string bytes;                    // the file as read, to write it only when it changes
};

// Takes the next field of `line` from `at`, up to a blank; false when there is none.
bool next_field(const std::string& line, std::size_t* at, std::string* field) {
    std::size_t end = line.find(' ', *at);
    if (end == std::string::npos || end == *at)
        return false;
    *field = line.substr(*at, end - *at);
    *at = end + 1;
    return true;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One line of the index: kind (F or S), size, modification time, digest, then its key to the
// end of the line. A line that is not so is passed over: the file or source is digested again.
void read_index_line(const std::string& line, Index* index) {
    std::size_t at = 0;
    std::string kind;
    std::string size;
    std::string modified;
    std::string digest;
    if (!next_field(line, &at, &kind) || !next_field(line, &at, &size) ||
        !next_field(line, &at, &modified) || !next_field(line, &at, &digest) || !all_digits(size) ||
        !all_digits(modified) || digest.size() != 40 || at >= line.size())
        return;
    Known known{std::strtoull(size.c_str(), nullptr, 10),
                std::strtoll(modified.c_str(), nullptr, 10), digest};
    std::string key = line.substr(at);
    if (kind == "F")
        index->files[key] = known;
    else if (kind == "S")
        index->sources[key] = known;
}

ChunkRead read_from_store(void* reader, unsigned char* buffer, std::size_t capacity) {
    return read_stored_file(static_cast<StoreReader*>(reader), buffer, capacity);
}

Index index_of(Store* store) {
    Index index;
    StoreRead opened = open_stored_file(store, index_name);
    if (opened.reader == nullptr)
        return index;
    std::string bytes;
    unsigned char buffer[65536];
    for (;;) {
        ChunkRead read = read_stored_file(opened.reader, buffer, sizeof buffer);
        if (read.count == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
    }
    close_stored_file(opened.reader);
    index.bytes = bytes;
    if (bytes.compare(0, sizeof index_head - 1, index_head) != 0)
        return index;
    std::size_t at = sizeof index_head - 1;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break; // a line cut off is not trusted
        read_index_line(bytes.substr(at, end - at), &index);
        at = end + 1;
    }
    return index;
}

std::string index_line(char kind, const Known& known, const std::string& key) {
    char head[128];
    static_cast<void>(std::snprintf(head, sizeof head, "%c %llu %lld %s ", kind, known.size,
                                    known.modified_ns, known.digest.c_str()));
    return head + key + "\n";
}

// ---- The run ----

struct Run {
    Options options;
    Listing listing;
    Store* store = nullptr; // nullptr in a dry run whose DEST does not exist yet
    Index index;
    Index next_index;
    bool failed = false;
    std::size_t absent = 0; // names whose file DEST lacks and no source has given yet
    unsigned long long temporary_count = 0;
    std::map<PathText, bool> store_folders; // folders of sources, whether each is DEST
    std::set<PathText> taken;               // sources that a line of MATCH.log has given
};

PathText dest_file(const Run& run, const PathText& file) {
    PathText path = run.options.dest;
    if (!path.empty() && path.back() != PT('/') && path.back() != path_separator)
        path += path_separator;
    return path + file;
}

// Removes the temporary files an interrupted run left in DEST.
void clear_stale_files(Run& run) {
    std::vector<PathText> names;
    if (!stored_names(run.store, own_prefix, &names))
        return;
    const std::size_t suffix = sizeof part_suffix / sizeof part_suffix[0] - 1;
    for (const PathText& name : names) {
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, part_suffix) == 0)
            static_cast<void>(remove_stored_entry(run.store, name));
    }
}

// Digests the file of DEST `name` holds. Returns the empty text when it cannot be read.
std::string stored_digest(Store* store, const PathText& name) {
    StoreRead opened = open_stored_file(store, name);
    if (opened.reader == nullptr)
        return std::string();
    FileDigest digest = reader_digest(read_from_store, opened.reader);
    close_stored_file(opened.reader);
    return digest.outcome == DigestOutcome::digested ? digest.text : std::string();
}

// Whether DEST holds each name's file with the listed contents: the index answers for a file
// whose size and modification time are those it recorded, a digest for any other.
void find_held_names(Run& run) {
    if (run.store == nullptr)
        return;
    // A DEST that holds nothing but the program's own files (a new one) holds no name: the
    // names of a large database are then not looked up one by one.
    std::vector<PathText> entries;
    if (stored_names(run.store, PT(""), &entries) &&
        std::all_of(entries.begin(), entries.end(), [](const PathText& entry) {
            return entry == PT(".") || entry == PT("..") ||
                   entry.compare(0, sizeof own_prefix / sizeof own_prefix[0] - 1, own_prefix) == 0;
        }))
        return;
    for (Name& name : run.listing.names) {
        StoredEntry entry = stored_entry(run.store, file_of(name));
        if (entry.kind == StoredKind::absent)
            continue;
        if (entry.kind != StoredKind::regular) {
            name.state = Name::State::other;
            continue;
        }
        auto known = run.index.files.find(name.file_bytes);
        std::string digest;
        if (known != run.index.files.end() && known->second.size == entry.size &&
            known->second.modified_ns == entry.modified_ns)
            digest = known->second.digest;
        else
            digest = stored_digest(run.store, file_of(name));
        if (digest == name.digest) {
            name.state = Name::State::held;
            name.held_before = true;
            run.next_index.files[name.file_bytes] = Known{entry.size, entry.modified_ns, digest};
        } else {
            name.state = Name::State::other;
        }
    }
}

void count_absent(Run& run) {
    run.absent = 0;
    for (const Name& name : run.listing.names)
        if (name.state == Name::State::absent)
            ++run.absent;
}

bool any_absent(const Run& run) {
    return run.absent > 0;
}

// Settles a name that lacked its file: now held, or taken by something else.
void settle(Run& run, Name& name, Name::State state) {
    name.state = state;
    --run.absent;
}

// ---- One source ----

// Why a path of MATCH.log is not read.
enum class NotSource { source, outside, holds_nul, in_dest };

std::vector<PathText> components_of(const PathText& path) {
    std::vector<PathText> parts(1);
    for (PathChar character : path) {
        if (character == PT('/') || character == path_separator)
            parts.emplace_back();
        else
            parts.back() += character;
    }
    return parts;
}

// Whether `path` is a source: a path with a NUL is not (the system would read it only up to the
// NUL, which may leave a ".." as its last component), nor one that is absolute, holds a ".."
// component or leads into DEST.
NotSource source_kind(Run& run, const PathText& path) {
    if (path.find(PathChar(0)) != PathText::npos)
        return NotSource::holds_nul;
    if (path.empty() || path[0] == PT('/') || path[0] == path_separator ||
        (path.size() > 1 && path[1] == PT(':')))
        return NotSource::outside;
    std::vector<PathText> parts = components_of(path);
    for (const PathText& part : parts)
        if (part == PT(".."))
            return NotSource::outside;
    if (run.store == nullptr)
        return NotSource::source;
    PathText folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0)
            folder += path_separator;
        folder += parts[i];
        auto known = run.store_folders.find(folder);
        bool in_store =
            known != run.store_folders.end() ? known->second : is_store_folder(run.store, folder);
        run.store_folders[folder] = in_store;
        if (in_store)
            return NotSource::in_dest;
    }
    return NotSource::source;
}

struct Copy {
    StoreFile* file = nullptr;
    PathText name;
};

int write_chunk(void* copy, const unsigned char* bytes, std::size_t count) {
    return write_stored_file(static_cast<Copy*>(copy)->file, bytes, count);
}

// A new temporary file in DEST, under a name no run has used yet.
StoreCreate new_temporary(Run& run, PathText* name) {
    for (;;) {
        char number[64];
        static_cast<void>(std::snprintf(number, sizeof number, "%lld.%llu",
                                        monotonic_milliseconds(), ++run.temporary_count));
        PathText text;
        assign_utf8_text(text, number, std::strlen(number));
        *name = own_prefix + text + part_suffix;
        StoreCreate created = create_stored_file(run.store, *name);
        if (created.file != nullptr || created.error != EEXIST)
            return created;
    }
}

// Copies the file `from` of DEST to a new temporary file there. Returns 0, or the errno.
int copy_stored(Run& run, const PathText& from, long long modified_ns, PathText* temporary) {
    StoreRead opened = open_stored_file(run.store, from);
    if (opened.reader == nullptr)
        return opened.error;
    StoreCreate created = new_temporary(run, temporary);
    if (created.file == nullptr) {
        close_stored_file(opened.reader);
        return created.error;
    }
    static unsigned char buffer[65536];
    int error = 0;
    for (;;) {
        ChunkRead read = read_stored_file(opened.reader, buffer, sizeof buffer);
        if (read.count == 0) {
            error = read.error;
            break;
        }
        error = write_stored_file(created.file, read.bytes, read.count);
        if (error != 0)
            break;
    }
    close_stored_file(opened.reader);
    if (error == 0)
        return finish_stored_file(created.file, modified_ns);
    abandon_stored_file(created.file);
    static_cast<void>(remove_stored_entry(run.store, *temporary));
    return error;
}

void say_write_failed(Run& run, int error) {
    say(PT("imgrecover_restore: cannot write into %s: %s\n"), run.options.dest, reason_of(error));
    run.failed = true;
}

void say_conflict(Run& run, Name& name) {
    if (name.conflict_said)
        return;
    name.conflict_said = true;
    run.failed = true;
    say(PT("imgrecover_restore: %s: something else is there already, left as it is: %s is ")
            PT("not restored\n"),
        dest_file(run, file_of(name)), shown_name(name.listed));
}

// Gives the names of `digest` that DEST lacks the copy in `temporary` (finished), one file each:
// the last takes the temporary file itself, the others copies of it. Returns whether a name got
// its file.
bool place_names(Run& run, const std::string& digest, const PathText& temporary,
                 long long modified_ns, const PathText& source) {
    std::vector<std::size_t> wanted;
    for (std::size_t i : names_of(run.listing, digest)) {
        Name& name = run.listing.names[i];
        if (name.state == Name::State::absent)
            wanted.push_back(i);
        else if (name.state == Name::State::other)
            say_conflict(run, name);
    }
    bool temporary_used = false;
    bool any_placed = false;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        Name& name = run.listing.names[wanted[k]];
        PathText placing = temporary;
        bool last = k + 1 == wanted.size();
        if (!last) {
            int error = copy_stored(run, temporary, modified_ns, &placing);
            if (error != 0) {
                say_write_failed(run, error);
                continue;
            }
        }
        StorePlace placed = place_stored_file(run.store, placing, file_of(name));
        if (placed.outcome == PlaceOutcome::placed) {
            temporary_used = last;
            any_placed = true;
            settle(run, name, Name::State::held);
            name.copied_from = source;
            StoredEntry entry = stored_entry(run.store, file_of(name));
            run.next_index.files[name.file_bytes] = Known{entry.size, entry.modified_ns, digest};
            progress_name_restored();
            continue;
        }
        if (!last)
            static_cast<void>(remove_stored_entry(run.store, placing));
        if (placed.outcome == PlaceOutcome::taken) {
            settle(run, name, Name::State::other);
            say_conflict(run, name);
        } else {
            say_write_failed(run, placed.error);
        }
    }
    if (!temporary_used && !temporary.empty())
        static_cast<void>(remove_stored_entry(run.store, temporary));
    return any_placed;
}

// Whether every name of `digest` is settled: held, or taken by something else.
bool digest_settled(Run& run, const std::string& digest) {
    for (std::size_t i : names_of(run.listing, digest))
        if (run.listing.names[i].state == Name::State::absent)
            return false;
    return true;
}

// What reading one candidate path gave.
enum class Tried { not_opened, changed, failed, done };

struct Candidate {
    PathText path;
    std::string key; // for the index: its number and the line as written
};

// A source that the index knows by size and time and whose names are all settled is not read
// again: its names are taken as they are. Returns whether it was so.
bool taken_from_index(Run& run, const Candidate& candidate, const SourceStatus& status) {
    auto known = run.index.sources.find(candidate.key);
    if (known == run.index.sources.end() || known->second.size != status.size ||
        known->second.modified_ns != status.modified_ns ||
        names_of(run.listing, known->second.digest).empty() ||
        !digest_settled(run, known->second.digest))
        return false;
    run.next_index.sources[candidate.key] = known->second;
    static_cast<void>(
        place_names(run, known->second.digest, PathText(), status.modified_ns, candidate.path));
    return true;
}

// Opens the source at `path` through its folder, as the scanner opens a file. Returns false
// with the errno in `error`; `directory` is then closed.
bool source_opened(const PathText& path, Directory** directory, OpenFile** file, int* error) {
    std::size_t split = path.find_last_of(path_separator);
    *directory = open_directory(path.substr(0, split));
    if (*directory == nullptr) {
        *error = errno;
        return false;
    }
    EntryOpen opened = open_entry(*directory, path.substr(split + 1));
    if (opened.outcome == OpenOutcome::opened) {
        *file = opened.file;
        return true;
    }
    close_directory(*directory);
    *error = opened.outcome == OpenOutcome::not_regular ? EISDIR : opened.error;
    return false;
}

// The names of a found digest when nothing was copied: in a dry run, what would be done; in a
// run whose names were all settled before, the conflicts.
void name_without_copy(Run& run, const std::string& digest, const PathText& path) {
    for (std::size_t i : names_of(run.listing, digest)) {
        Name& name = run.listing.names[i];
        if (name.state == Name::State::absent && run.options.dry_run) {
            print_text(stdout, PT("Would copy %s to %s\n"), path.c_str(),
                       dest_file(run, file_of(name)).c_str());
            settle(run, name, Name::State::held);
            name.copied_from = path;
        } else if (name.state == Name::State::other && run.options.dry_run) {
            if (!name.conflict_said)
                print_text(stderr,
                           PT("imgrecover_restore: %s: something else is there already: %s ")
                               PT("would not be restored\n"),
                           dest_file(run, file_of(name)).c_str(), shown_name(name.listed).c_str());
            name.conflict_said = true;
            run.failed = true;
        } else if (name.state == Name::State::other) {
            say_conflict(run, name);
        }
    }
}

// Finishes the copy of a source digested to its end (or gives it up) and keeps it when its
// digest is listed. Returns 0, or the errno of the finish.
int copy_finished(Run& run, Copy& copy, bool listed, long long modified_ns) {
    int error = 0;
    if (listed)
        error = finish_stored_file(copy.file, modified_ns);
    else
        abandon_stored_file(copy.file);
    if (!listed || error != 0)
        static_cast<void>(remove_stored_entry(run.store, copy.name));
    return error;
}

// Reads one candidate path once, copying it into a temporary file of DEST while it is digested
// where a name still lacks its file, and gives its names their files.
Tried try_candidate(Run& run, const Candidate& candidate, int* error) {
    SourceStatus status = source_status(candidate.path);
    if (!status.known) {
        *error = status.error;
        return Tried::not_opened;
    }
    if (taken_from_index(run, candidate, status))
        return Tried::done;

    // The temporary file comes first: a run ended while the source's open waits (for a lease,
    // a share) leaves it behind, never a file under an image's name.
    Copy copy;
    bool copying = !run.options.dry_run && run.store != nullptr && any_absent(run);
    if (copying) {
        StoreCreate created = new_temporary(run, &copy.name);
        if (created.file == nullptr) {
            say_write_failed(run, created.error);
            return Tried::failed;
        }
        copy.file = created.file;
    }
    Directory* directory = nullptr;
    OpenFile* file = nullptr;
    if (!source_opened(candidate.path, &directory, &file, error)) {
        if (copying) {
            abandon_stored_file(copy.file);
            static_cast<void>(remove_stored_entry(run.store, copy.name));
        }
        return Tried::not_opened;
    }
    PassedDigest passed =
        copying ? passing_digest(file, write_chunk, &copy) : PassedDigest{opened_digest(file), 0};
    const FileDigest& digest = passed.digest;
    close_file(file);
    close_directory(directory);

    bool digested = digest.outcome == DigestOutcome::digested;
    bool listed = digested && !names_of(run.listing, digest.text).empty();
    int finish_error = copying ? copy_finished(run, copy, listed, status.modified_ns) : 0;
    if (passed.refused != 0 || finish_error != 0) {
        say_write_failed(run, passed.refused != 0 ? passed.refused : finish_error);
        return Tried::failed;
    }
    if (!digested) {
        *error = digest.outcome == DigestOutcome::read_failed ? digest.error : EIO;
        say(PT("imgrecover_restore: cannot read %s: %s\n"), candidate.path, reason_of(*error));
        run.failed = true;
        return Tried::failed;
    }
    if (!listed)
        return Tried::changed;
    run.next_index.sources[candidate.key] = Known{status.size, status.modified_ns, digest.text};
    // The status line counts the files copied: a source whose copy gave a name its file.
    if (copying) {
        if (place_names(run, digest.text, copy.name, status.modified_ns, candidate.path))
            progress_file_digested();
    } else {
        name_without_copy(run, digest.text, candidate.path);
    }
    return Tried::done;
}

// A path as the messages show it, a NUL as the scanner would escape it.
PathText nul_shown(const PathText& path) {
    PathText shown;
    for (PathChar character : path) {
        if (character == PathChar(0))
            shown += PT("\\x00");
        else
            shown += character;
    }
    return shown;
}

// Restores the file that one line of MATCH.log stands for: the first of its readings (as written,
// then with the escapes undone) that no earlier line has given and whose digest is listed. Twin
// names, a line feed in one and a backslash and an n in the other, are written alike: their two
// lines give both files. A line that gives nothing where a reading was passed over as given
// cannot be told from that earlier line, and is said with its number.
void restore_line(Run& run, const PathLine& line, bool utf8) {
    std::vector<std::string> candidates = path_candidates(line.text);
    int error = ENOENT;
    bool changed = false;
    bool tried = false;
    bool passed_over = false;
    PathText shown;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        Candidate candidate;
        if (utf8)
            assign_utf8_text(candidate.path, candidates[k].data(), candidates[k].size());
        else
            assign_8bit_text(candidate.path, candidates[k].data(), candidates[k].size());
        if (k == 0)
            shown = candidate.path;
        NotSource kind = source_kind(run, candidate.path);
        if (kind == NotSource::in_dest)
            return;
        if (kind == NotSource::outside) {
            say(PT("imgrecover_restore: %s is not a source: it leads outside the working ")
                    PT("directory\n"),
                candidate.path);
            return;
        }
        if (kind == NotSource::holds_nul) {
            say(PT("imgrecover_restore: %s is not a source: it holds a NUL character\n"),
                nul_shown(candidate.path));
            return;
        }
        if (run.taken.count(candidate.path) != 0) {
            passed_over = true;
            continue;
        }
        candidate.key = std::to_string(k) + " " + line.text;
        Tried outcome = try_candidate(run, candidate, &error);
        if (outcome == Tried::done || outcome == Tried::failed) {
            run.taken.insert(candidate.path);
            return;
        }
        tried = true;
        if (outcome == Tried::changed)
            changed = true;
    }
    if (!tried)
        return; // every reading was given by an earlier line: the same path listed again
    run.failed = true;
    if (passed_over)
        print_text(stderr,
                   PT("imgrecover_restore: MATCH.log line %d: %s cannot be told from an earlier ")
                       PT("line: it reads as the file that line gave, and as no other that ")
                           PT("holds a listed image now\n"),
                   static_cast<int>(line.number), shown.c_str());
    else if (changed)
        say(PT("imgrecover_restore: %s changed since the scan: no name is listed for what it ")
                PT("holds now, so it is not restored\n"),
            shown);
    else
        say(PT("imgrecover_restore: cannot read %s: %s\n"), shown, reason_of(error));
}

// ---- The end of the run ----

bool write_log_file(const PathChar* name, const std::string& bytes) {
    std::FILE* stream = create_log_stream(name);
    if (stream == nullptr) {
        say(PT("imgrecover_restore: cannot write %s: %s\n"), PathText(name), reason_of(errno));
        return false;
    }
    bool written = bytes.empty() || write_bytes(stream, bytes.data(), bytes.size()) == 0;
    if (std::fclose(stream) != 0 || !written) {
        say(PT("imgrecover_restore: cannot write %s\n"), PathText(name));
        return false;
    }
    return true;
}

void write_logs(Run& run) {
    std::string missing;
    std::string restored;
    for (const Name& name : run.listing.names) {
        if (name.state != Name::State::held) {
            missing += log_field(name.listed);
            missing += '\n';
            continue;
        }
        restored += log_field(name.file_bytes) + "\t" + log_field(name.listed) + "\t";
        restored += name.copied_from.empty() ? std::string("(already there)")
                                             : log_field(system_bytes(name.copied_from));
        restored += "\n";
    }
    if (!write_log_file(PT("MISSING.log"), missing))
        run.failed = true;
    if (!write_log_file(PT("RESTORE.log"), restored))
        run.failed = true;
}

void write_index(Run& run) {
    std::string bytes = index_head;
    for (const auto& file : run.next_index.files)
        bytes += index_line('F', file.second, file.first);
    for (const auto& source : run.next_index.sources)
        bytes += index_line('S', source.second, source.first);
    if (bytes == run.index.bytes)
        return;
    PathText temporary;
    StoreCreate created = new_temporary(run, &temporary);
    int error = created.error;
    if (created.file != nullptr) {
        error = write_stored_file(
            created.file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (error == 0)
            error = finish_stored_file(created.file, -1);
        else
            abandon_stored_file(created.file);
        if (error == 0)
            error = replace_stored_file(run.store, temporary, index_name);
        if (error != 0)
            static_cast<void>(remove_stored_entry(run.store, temporary));
    }
    if (error != 0)
        say_write_failed(run, error);
}

void write_summary(const Run& run) {
    int images = static_cast<int>(run.listing.images);
    int held_images = 0;
    int held = 0;
    int missing = 0;
    std::vector<bool> image_held(run.listing.images);
    for (std::size_t i = 0; i < run.listing.names.size(); ++i) {
        if (run.listing.names[i].state != Name::State::held) {
            ++missing;
            continue;
        }
        ++held;
        std::size_t image = run.listing.image_of[i];
        held_images += image_held[image] ? 0 : 1;
        image_held[image] = true;
    }
    int names = static_cast<int>(run.listing.names.size());
    if (run.options.dry_run) {
        print_text(stdout,
                   PT("Dry run: %d of %d images would be in %s, under %d of %d names; %d ")
                       PT("name%s would be missing.\n"),
                   held_images, images, run.options.dest.c_str(), held, names, missing,
                   missing == 1 ? PT("") : PT("s"));
        return;
    }
    print_text(stdout,
               PT("%d of %d images are in %s, under %d of %d names; %d name%s missing ")
                   PT("(MISSING.log).\n"),
               held_images, images, run.options.dest.c_str(), held, names, missing,
               missing == 1 ? PT(" is") : PT("s are"));
}

void on_fatal_signal(int signal_number) {
    progress_erase_signal_safe();
    signal_safe_exit(128 + signal_number);
}

} // namespace

int run_restore(const std::vector<PathText>& arguments) {
    static_cast<void>(open_missing_standard_streams());
    make_unbuffered(stdout);
    Run run;
    if (!options_read(arguments, &run.options))
        return not_started_status;
    if (run.options.help) {
        print_text(stdout, help_text);
        return restored_status;
    }
    if (run.options.version) {
        print_text(stdout, PT("imgrecover_restore (imgrecover) %s\n"),
                   utf8_text(IMGRECOVER_VERSION).c_str());
        return restored_status;
    }

    AllNames all;
    DatabaseLoad loaded = load_all_names(&all);
    int error = errno;
    if (loaded != DatabaseLoad::loaded) {
        say(loaded == DatabaseLoad::not_opened ? PT("imgrecover_restore: cannot open %s: %s\n")
                                               : PT("imgrecover_restore: cannot read %s: %s\n"),
            PathText(PT("quarrowfix.dat")), reason_of(error));
        return not_started_status;
    }

    std::FILE* log = open_stream(PT("MATCH.log"), "rb");
    if (log == nullptr) {
        say(PT("imgrecover_restore: cannot open %s: %s\n"), PathText(PT("MATCH.log")),
            reason_of(errno));
        print_text(stderr, PT("Run imgrecover_a or imgrecover_w here first: the scan writes ")
                               PT("MATCH.log.\n"));
        return not_started_status;
    }
    std::string log_bytes;
    bool log_read = read_whole(log, &log_bytes);
    error = errno;
    static_cast<void>(std::fclose(log));
    if (!log_read) {
        say(PT("imgrecover_restore: cannot read %s: %s\n"), PathText(PT("MATCH.log")),
            reason_of(error));
        return not_started_status;
    }

    StoreOpen opened = open_store(run.options.dest, !run.options.dry_run);
    if (opened.store == nullptr && !(run.options.dry_run && opened.error == ENOENT)) {
        say(PT("imgrecover_restore: cannot make %s: %s\n"), run.options.dest,
            reason_of(opened.error));
        return not_started_status;
    }
    run.store = opened.store;

    warn_lines(all);
    run.listing = listing_of(all);
    if (run.store != nullptr) {
        if (!run.options.dry_run)
            clear_stale_files(run);
        run.index = index_of(run.store);
    }
    find_held_names(run);
    count_absent(run);

    install_fatal_handler(on_fatal_signal);
    PathLines paths = path_lines_of(log_bytes);
    progress_start_copying();
    for (const PathLine& line : paths.lines)
        restore_line(run, line, paths.utf8);
    progress_stop();

    if (!run.options.dry_run) {
        write_index(run);
        write_logs(run);
    }
    if (run.store != nullptr) {
        int synced = close_store(run.store);
        if (synced != 0 && !run.options.dry_run)
            say_write_failed(run, synced);
    }
    write_summary(run);
    return run.failed ? not_all_restored_status : restored_status;
}
