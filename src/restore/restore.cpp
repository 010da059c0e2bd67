// The restore run, a driver over its stages: the catalogue of the database's names, what DEST
// holds already (through the index), the sources of MATCH.log read once each, the decision for
// each digest read, and the sink that gives names their files (or, in a dry run, says what it
// would do); then the two logs, the index and the summary.
#include "restore/restore.h"

#include "database/database.h"
#include "digest/digest.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/store.h"
#include "platform/terminal.h"
#include "progress/progress.h"
#include "restore/catalogue.h"
#include "restore/decision.h"
#include "restore/index.h"
#include "restore/prefetch.h"
#include "restore/sink.h"
#include "restore/sources.h"
#include "restore/staged_file.h"
#include "text/escape.h"

#include <cerrno>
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
// it gives an image: the index, the lock and the staged files (staged_file.h).
const PathChar own_prefix[] = PT(".imgrecover_restore.");
const PathChar index_name[] = PT(".imgrecover_restore.index");
const PathChar lock_name[] = PT(".imgrecover_restore.lock");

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

void warn_lines(const Catalogue& catalogue) {
    for (const DatabaseWarning& warning : catalogue.warnings) {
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

bool read_whole(std::FILE* stream, std::string* bytes) {
    char block[65536];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof block, stream)) > 0)
        bytes->append(block, count);
    return std::ferror(stream) == 0;
}

// ---- DEST at the start ----

ChunkRead read_from_store(void* reader, unsigned char* buffer, std::size_t capacity) {
    return read_stored_file(static_cast<StoreReader*>(reader), buffer, capacity);
}

// The bytes of the index in DEST; empty when there is none.
std::string index_file_bytes(Store* store) {
    std::string bytes;
    StoreRead opened = open_stored_file(store, index_name);
    if (opened.reader == nullptr)
        return bytes;
    unsigned char buffer[65536];
    for (;;) {
        ChunkRead read = read_stored_file(opened.reader, buffer, sizeof buffer);
        if (read.count == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
    }
    close_stored_file(opened.reader);
    return bytes;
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

// The run's own state beside the sinks': the index read at the start, the sink, what was taken.
struct Run {
    Options options;
    Catalogue catalogue;
    Restoring restoring;
    const Sink* sink = &writing_sink;
    Index index;
    std::string index_bytes;                // as read, to write the index only when it changes
    std::map<PathText, bool> store_folders; // folders of sources, whether each is DEST
    std::set<PathText> taken;               // sources that a line of MATCH.log has given
    std::vector<unsigned char> held;        // the bytes of the source being read
    Prefetch* prefetch = nullptr;           // the sources read ahead, or nullptr
};

// Sources of at most this many bytes are held in memory while they are read (and read ahead);
// a larger one is staged in DEST as it is read, where a name may still need it.
const std::size_t held_bound = 32u << 20;

// Whether DEST holds each name's file with the listed contents: the index answers for a file
// whose size and modification time are those it recorded, a digest for any other.
void find_held_names(Run& run) {
    Restoring& restoring = run.restoring;
    if (restoring.store == nullptr)
        return;
    // A DEST that holds nothing but the program's own files (a new one) holds no name's file, and
    // is asked for none; in any other each name is asked for, as a case-insensitive file system
    // answers for a name that differs only in case.
    std::vector<PathText> present;
    if (stored_names(restoring.store, PathText(), &present)) {
        const PathText own(own_prefix);
        bool only_own = true;
        for (const PathText& entry : present)
            if (entry != PT(".") && entry != PT("..") && entry.compare(0, own.size(), own) != 0)
                only_own = false;
        if (only_own)
            return;
    }
    for (std::size_t i = 0; i < run.catalogue.names.size(); ++i) {
        const CatalogueName& name = run.catalogue.names[i];
        PathText file = file_of(name);
        StoredEntry entry = stored_entry(restoring.store, file);
        if (entry.kind == StoredKind::absent)
            continue;
        if (entry.kind != StoredKind::regular) {
            set_held(restoring.holdings, i, Held::other);
            continue;
        }
        const std::string* known =
            known_file(run.index, name.file_bytes, entry.size, entry.modified);
        std::string digest = known != nullptr ? *known : stored_digest(restoring.store, file);
        if (digest == name.digest) {
            set_held(restoring.holdings, i, Held::held);
            restoring.holdings.names[i].before = true;
            restoring.next_index.files[name.file_bytes] = Known{entry.size, entry.modified, digest};
        } else {
            set_held(restoring.holdings, i, Held::other);
        }
    }
}

// ---- One source ----

// Whether `path` lies in DEST: its copies there are no sources.
bool in_dest(Run& run, const PathText& path) {
    if (run.restoring.store == nullptr)
        return false;
    for (const PathText& folder : folders_of(path)) {
        auto known = run.store_folders.find(folder);
        bool in_store = known != run.store_folders.end()
                            ? known->second
                            : is_store_folder(run.restoring.store, folder);
        run.store_folders[folder] = in_store;
        if (in_store)
            return true;
    }
    return false;
}

// A source too large to hold in memory is only digested by its first read; where a name needs
// it, a second read stages it (digest_only, then stage_chunk into a Spill).
int digest_only(void* /*context*/, const unsigned char* /*bytes*/, std::size_t /*count*/) {
    return 0;
}

struct Spill {
    Store* store;
    StagedFile* staged = nullptr;
};

int stage_chunk(void* context, const unsigned char* bytes, std::size_t count) {
    auto* spill = static_cast<Spill*>(context);
    if (spill->staged == nullptr) {
        Staging created = staged_create(spill->store);
        if (created.staged == nullptr)
            return created.error;
        spill->staged = created.staged;
    }
    return staged_write(spill->staged, bytes, count);
}

// What staging a source too large to hold came to.
enum class Staged { staged, changed, failed };

// Reads the source at `path` again into a staged file of DEST, whose digest must still be
// `digest`: a file that changed since its first read is given to no name (its copy goes).
Staged stage_again(Run& run, const PathText& path, const SourceStatus& status,
                   const std::string& digest, StagedFile** staged) {
    Restoring& restoring = run.restoring;
    Spill spill{restoring.store};
    std::vector<unsigned char> none;
    SourceRead again = read_source(path, status.size, 0, &none, stage_chunk, &spill);
    if (again.outcome == SourceOutcome::read)
        progress_bytes(static_cast<std::size_t>(again.size));
    if (again.outcome == SourceOutcome::read && again.digest == digest && spill.staged != nullptr) {
        *staged = spill.staged;
        return Staged::staged;
    }
    if (spill.staged != nullptr)
        staged_roll_back(restoring.store, spill.staged);
    if (again.outcome == SourceOutcome::refused) {
        say_write_failed(restoring, again.error);
        return Staged::failed;
    }
    if (again.outcome == SourceOutcome::not_opened || again.outcome == SourceOutcome::read_failed) {
        say(PT("imgrecover_restore: cannot read %s: %s\n"), path, reason_of(again.error));
        restoring.failed = true;
        return Staged::failed;
    }
    return Staged::changed;
}

// Gives the names of `digest` that lack a file the source's contents and meets those that
// something else holds. A source too large to hold (its bytes not in `run.held`) is staged by a
// second read first, only where the sink writes and a name needs it.
Staged give_names(Run& run, const std::string& digest, const PathText& path,
                  const SourceStatus& status, const SourceRead* read) {
    Restoring& restoring = run.restoring;
    Decision decision = decide(run.catalogue, restoring.holdings, digest);
    for (std::size_t i : decision.conflicts)
        run.sink->conflict(restoring, i);
    if (decision.give.empty() || read == nullptr)
        return Staged::staged;
    StagedFile* staged = nullptr;
    if (run.sink->writes && run.held.size() != read->size) {
        Staged outcome = stage_again(run, path, status, digest, &staged);
        if (outcome != Staged::staged)
            return outcome;
    }
    Gift gift{digest, decision.give, path, status.modified, run.held.data(), read->size, staged};
    run.sink->give(restoring, gift);
    return Staged::staged;
}

// What reading one reading of a line gave.
enum class Tried { not_opened, changed, failed, done };

// Reads one path once, digesting it and keeping or staging its bytes, and gives its names their
// files. A source that the index knows by path, size and time, whose names are all settled, is
// not read at all.
Tried try_source(Run& run, const PathText& path, Prefetched* ahead, int* error) {
    Restoring& restoring = run.restoring;
    SourceStatus status = ahead != nullptr ? ahead->status : source_status(path);
    if (!status.known) {
        *error = status.error;
        return Tried::not_opened;
    }
    if (!status.regular) {
        *error = EISDIR;
        return Tried::not_opened;
    }
    std::string key = source_key(system_bytes(path), status.size, status.modified);
    auto known = run.index.sources.find(key);
    if (known != run.index.sources.end() &&
        settled(run.catalogue, restoring.holdings, known->second)) {
        restoring.next_index.sources[key] = known->second;
        give_names(run, known->second, path, status, nullptr);
        return Tried::done;
    }

    SourceRead read{};
    if (ahead != nullptr && ahead->read) {
        read = ahead->source;
        run.held.swap(ahead->bytes);
        prefetch_give_back(run.prefetch, &ahead->bytes);
    } else {
        read = read_source(path, status.size, held_bound, &run.held, digest_only, nullptr);
    }
    if (read.outcome == SourceOutcome::read)
        progress_bytes(static_cast<std::size_t>(read.size));
    switch (read.outcome) {
    case SourceOutcome::not_opened:
        *error = read.error;
        return Tried::not_opened;
    case SourceOutcome::refused:
        say_write_failed(restoring, read.error);
        return Tried::failed;
    case SourceOutcome::read_failed:
        *error = read.error;
        say(PT("imgrecover_restore: cannot read %s: %s\n"), path, reason_of(*error));
        restoring.failed = true;
        return Tried::failed;
    case SourceOutcome::read:
        break;
    }
    if (names_of(run.catalogue, read.digest).empty())
        return Tried::changed;
    switch (give_names(run, read.digest, path, status, &read)) {
    case Staged::staged:
        break;
    case Staged::changed:
        return Tried::changed;
    case Staged::failed:
        restoring.next_index.sources[key] = read.digest;
        return Tried::failed;
    }
    restoring.next_index.sources[key] = read.digest;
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
void restore_line(Run& run, const SourceLine& line, std::size_t number,
                  const std::vector<PathText>& readings) {
    int error = ENOENT;
    bool changed = false;
    bool tried = false;
    bool passed_over = false;
    for (std::size_t k = 0; k < readings.size(); ++k) {
        const PathText& path = readings[k];
        PathKind kind = path_kind(path);
        if (kind == PathKind::outside) {
            say(PT("imgrecover_restore: %s is not a source: it leads outside the working ")
                    PT("directory\n"),
                path);
            return;
        }
        if (kind == PathKind::holds_nul) {
            say(PT("imgrecover_restore: %s is not a source: it holds a NUL character\n"),
                nul_shown(path));
            return;
        }
        if (in_dest(run, path))
            return;
        if (run.taken.count(path) != 0) {
            passed_over = true;
            continue;
        }
        Prefetched ahead{};
        bool read_ahead = k == 0 && run.prefetch != nullptr;
        if (read_ahead)
            prefetch_take(run.prefetch, number, &ahead);
        Tried outcome = try_source(run, path, read_ahead ? &ahead : nullptr, &error);
        if (outcome == Tried::done || outcome == Tried::failed) {
            run.taken.insert(path);
            return;
        }
        tried = true;
        if (outcome == Tried::changed)
            changed = true;
    }
    if (!tried)
        return; // every reading was given by an earlier line: the same path listed again
    run.restoring.failed = true;
    const PathText& shown = readings.front();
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
    for (std::size_t i = 0; i < run.catalogue.names.size(); ++i) {
        const CatalogueName& name = run.catalogue.names[i];
        const Holding& holding = run.restoring.holdings.names[i];
        if (holding.state != Held::held) {
            missing += log_field(name.listed);
            missing += '\n';
            continue;
        }
        restored += log_field(name.file_bytes) + "\t" + log_field(name.listed) + "\t";
        restored += holding.copied_from.empty() ? std::string("(already there)")
                                                : log_field(system_bytes(holding.copied_from));
        restored += "\n";
    }
    if (!write_log_file(PT("MISSING.log"), missing))
        run.restoring.failed = true;
    if (!write_log_file(PT("RESTORE.log"), restored))
        run.restoring.failed = true;
}

// Writes the index anew where it changed: the files DEST holds now, and every source of this run
// and of the runs before.
void write_index(Run& run) {
    Restoring& restoring = run.restoring;
    for (const auto& source : run.index.sources)
        restoring.next_index.sources.insert(source);
    std::string bytes = index_bytes(restoring.next_index);
    if (bytes == run.index_bytes)
        return;
    Staging created = staged_create(restoring.store);
    int error = created.error;
    if (created.staged != nullptr) {
        StagedFile* staged = created.staged;
        PathText temporary = staged->name;
        error = staged_write(staged, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size());
        if (error == 0)
            error = sync_stored_file(staged->file);
        if (error == 0) {
            error = staged_close(staged);
        } else {
            staged_roll_back(restoring.store, staged);
        }
        if (error == 0)
            error = replace_stored_file(restoring.store, temporary, index_name);
        if (error != 0)
            static_cast<void>(remove_stored_entry(restoring.store, temporary));
    }
    if (error != 0)
        say_write_failed(restoring, error);
}

void write_summary(const Run& run) {
    int images = static_cast<int>(run.catalogue.images);
    int held_images = 0;
    int held = 0;
    int missing = 0;
    std::vector<bool> image_held(run.catalogue.images);
    for (std::size_t i = 0; i < run.catalogue.names.size(); ++i) {
        if (run.restoring.holdings.names[i].state != Held::held) {
            ++missing;
            continue;
        }
        ++held;
        std::size_t image = run.catalogue.image_of[i];
        held_images += image_held[image] ? 0 : 1;
        image_held[image] = true;
    }
    int names = static_cast<int>(run.catalogue.names.size());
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

// Reads the database with every name and MATCH.log whole. Returns false after saying what
// could not be read.
bool inputs_read(AllNames* all, std::string* log_bytes) {
    DatabaseLoad loaded = load_all_names(all);
    int error = errno;
    if (loaded != DatabaseLoad::loaded) {
        say(loaded == DatabaseLoad::not_opened ? PT("imgrecover_restore: cannot open %s: %s\n")
                                               : PT("imgrecover_restore: cannot read %s: %s\n"),
            PathText(PT("quarrowfix.dat")), reason_of(error));
        return false;
    }

    std::FILE* log = open_stream(PT("MATCH.log"), "rb");
    if (log == nullptr) {
        say(PT("imgrecover_restore: cannot open %s: %s\n"), PathText(PT("MATCH.log")),
            reason_of(errno));
        print_text(stderr, PT("Run imgrecover_a or imgrecover_w here first: the scan writes ")
                               PT("MATCH.log.\n"));
        return false;
    }
    bool log_read = read_whole(log, log_bytes);
    error = errno;
    static_cast<void>(std::fclose(log));
    if (!log_read) {
        say(PT("imgrecover_restore: cannot read %s: %s\n"), PathText(PT("MATCH.log")),
            reason_of(error));
        return false;
    }
    return true;
}

// Restores every path line of MATCH.log in turn, the sources read ahead, and makes every file
// given durable and named.
void restore_lines(Run& run, const std::string& log_bytes) {
    SourceLines paths = source_lines_of(log_bytes);
    std::vector<std::vector<PathText>> readings;
    std::vector<PathText> first_readings;
    readings.reserve(paths.lines.size());
    for (const SourceLine& line : paths.lines) {
        readings.push_back(readings_of(line, paths.utf8));
        const PathText& first = readings.back().front();
        // Read ahead: the first reading of each line that is a source, not one of DEST's copies.
        bool ahead = path_kind(first) == PathKind::source && !in_dest(run, first);
        first_readings.push_back(ahead ? first : PathText());
    }
    run.prefetch =
        prefetch_start(first_readings, &run.index, PrefetchBounds{4, 256, 256u << 20, held_bound});
    progress_start_copying();
    for (std::size_t i = 0; i < paths.lines.size(); ++i)
        restore_line(run, paths.lines[i], i, readings[i]);
    run.sink->finish(run.restoring);
    progress_stop();
    if (run.prefetch != nullptr)
        prefetch_stop(run.prefetch);
}

// The run's own temporary files go with it; DEST is left as the last committed batch left it.
void on_fatal_signal(int signal_number) {
    staged_remove_on_signal();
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
    std::string log_bytes;
    if (!inputs_read(&all, &log_bytes))
        return not_started_status;

    // The one place a dry run differs: its sink writes nothing, and DEST is neither made nor
    // locked.
    bool dry = run.options.dry_run;
    run.sink = dry ? &dry_sink : &writing_sink;
    StoreOpen opened = open_store(run.options.dest, !dry);
    if (opened.store == nullptr && !(dry && opened.error == ENOENT)) {
        say(PT("imgrecover_restore: cannot make %s: %s\n"), run.options.dest,
            reason_of(opened.error));
        return not_started_status;
    }
    Restoring& restoring = run.restoring;
    restoring.store = opened.store;
    restoring.dest = run.options.dest;
    bool locked = false;
    if (run.sink->writes) {
        StoreLocked lock = lock_store(restoring.store, lock_name);
        if (lock.outcome == StoreLock::in_use) {
            say(PT("imgrecover_restore: %s is in use by another run of imgrecover_restore\n"),
                run.options.dest);
            static_cast<void>(close_store(restoring.store));
            return not_started_status;
        }
        locked = lock.outcome == StoreLock::locked;
    }

    run.catalogue = catalogue_of(all);
    all = AllNames();
    warn_lines(run.catalogue);
    restoring.catalogue = &run.catalogue;
    restoring.holdings = holdings_of(run.catalogue);
    if (restoring.store != nullptr) {
        // Only a run that holds the lock knows that no other is writing its files.
        if (locked)
            clear_staged_files(restoring.store);
        run.index_bytes = index_file_bytes(restoring.store);
        run.index = index_of_bytes(run.index_bytes);
    }
    find_held_names(run);

    install_fatal_handler(on_fatal_signal);
    restore_lines(run, log_bytes);

    if (!dry) {
        write_index(run);
        write_logs(run);
    }
    if (restoring.store != nullptr) {
        int synced = close_store(restoring.store);
        if (synced != 0 && !dry)
            say_write_failed(restoring, synced);
    }
    write_summary(run);
    return restoring.failed ? not_all_restored_status : restored_status;
}
