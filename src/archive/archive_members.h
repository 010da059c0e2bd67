// The members of archives, read through libarchive: whether some bytes are an archive, each
// regular member handed over as a stream of chunks, archives inside archives looked into, and
// a chosen member read again to copy it. The unit writes nothing: it says what happened, and
// the caller writes the texts.
//
// Recognised by their contents, never by a name: zip, tar (plain, or compressed with gzip,
// bzip2, xz, lzma or zstd), 7z, cpio and ISO 9660, as far as the build's libarchive decodes
// them. The compressions come from the libraries libarchive was built with; one that it lacks
// is not decoded (no external program is ever run for it). CONTRIBUTING.md says what the
// Windows build has.
//
// Depth: the archive the caller gives is at depth 1, an archive that is one of its members at
// depth 2, an archive inside that at depth 3. The members of archives at depths 1 to 3 are
// handed over; a member of a depth-3 archive that is itself an archive is handed over as a
// member too, but not looked into (its `inside` says `TooDeep`). A member's depth is the length
// of its ordinal path.
//
// Memory stays bounded whatever a member's size: bytes are handed over in chunks of at most
// `archive_chunk_size` bytes from two buffers of that size per depth (besides libarchive's own
// bounded ones), and a nested archive is read from its member's stream as that stream is
// handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The deepest archive whose members are handed over (see Depth above).
constexpr unsigned archive_max_depth = 3;
// The largest chunk of a member's bytes handed over at once.
constexpr std::size_t archive_chunk_size = std::size_t{64} * 1024;

// The bytes of an archive, read through the caller's functions.
struct ArchiveSource {
    // Reads up to `size` bytes into `buffer` from the current position: the count read, 0 at
    // the end, or -1 when the source cannot be read (the walk then ends with `SourceError`).
    long long (*read)(void* context, unsigned char* buffer, std::size_t size);
    // May be null. Moves the position to `offset` bytes from the start: false when it cannot.
    // Without it the source is read in order from its first byte, each byte once, and a format
    // that must seek (7z) is not read (`Unseekable`); zip is then read by its members' local
    // headers, not by its central directory.
    bool (*seek)(void* context, std::uint64_t offset);
    void* context;
    // The source's size in bytes, for the expansion limit and, with `seek`, for seeking from the
    // end; 0 when it is not known (then the bytes read so far stand for it, and no seek is made
    // from the end).
    std::uint64_t size;
};

// An open stdio file as an archive source, read and sought with stdio's own calls; its first
// byte is where it stands when the source is made. The caller keeps this object alive and the file
// open while the source is used.
struct ArchiveFile {
    std::FILE* file;
    std::uint64_t size;     // the file's size in bytes
    std::uint64_t position; // where it stands, kept here (ftell's long is 32 bits on Windows)
};
ArchiveSource archive_file_source(ArchiveFile& file);

// An archive whose members' bytes (at every depth, counted together) pass both `ratio` times
// the outermost archive's size and `floor` bytes is given up.
struct ArchiveLimits {
    std::uint64_t ratio = 100;
    std::uint64_t floor = std::uint64_t{1} << 30;
};

// One regular member (a file: not a directory, a link or a device).
struct ArchiveMember {
    // Its index among the regular members of its archive, at each depth, outermost first; its
    // depth is ordinal.size(). The same archive walked again gives the same ordinals.
    std::vector<unsigned> ordinal;
    // Its path as the archive gives it (UTF-8 where libarchive has it so, else the archive's
    // own bytes). Only for showing: it may hold "..", a leading "/", any byte.
    std::string path;
    bool size_known;
    std::uint64_t size; // the size its header gives, where size_known
};

// What became of one member's bytes.
enum class MemberOutcome {
    Read,      // every byte handed over, to the member's end
    Encrypted, // its data is encrypted (no passphrase is ever given): none handed over
    Corrupt,   // its data could not be decoded or failed its check (a CRC, a truncated
               // stream): the bytes before the fault were handed over
    GivenUp,   // the expansion limit was reached in it
    Stopped,   // the caller's chunk hook asked to stop
};

// What became of an archive, or of looking into a member as an archive.
enum class ArchiveOutcome {
    NotArchive,     // the bytes are not an archive of a format read here: no member
    Read,           // walked to its end (members may still be `Encrypted` or `Corrupt`)
    Damaged,        // part of its structure could not be read (a truncated or corrupt
                    // archive, or members libarchive cannot find the end of in a stream): the
                    // members in that part were not handed over; the walk went on where
                    // libarchive could find the next member
    Unseekable,     // a format that must seek (7z), where the bytes can only be read in order
                    // (inside another archive, or a source without seek)
    TooDeep,        // an archive below `archive_max_depth`: not looked into
    NotRead,        // the member's bytes could not be read (encrypted, corrupt): not looked into
    ExpansionLimit, // given up at the expansion limit
    SourceError,    // the source's read or seek failed
    Stopped,        // the caller's chunk hook asked to stop
};

// The caller's hooks for a walk; any may be empty. For each member: `begin`, its chunks in order,
// then `end` with what became of its bytes and of looking into it as an archive. A member that
// is an archive has its own members' events between its own chunks (they are read from its
// stream as it is handed over), so a caller that digests keeps one digest per depth.
struct ArchiveHooks {
    std::function<void(const ArchiveMember&)> begin;
    // Returns false to stop the walk (the member ends `Stopped`, and so does every archive
    // around it).
    std::function<bool(const ArchiveMember&, const unsigned char* bytes, std::size_t size)> chunk;
    std::function<void(const ArchiveMember&, MemberOutcome bytes, ArchiveOutcome inside)> end;
};

struct ArchiveWalk {
    ArchiveOutcome outcome;     // of the outermost archive
    unsigned long long members; // members begun, at every depth
    std::uint64_t expanded;     // their bytes handed over, at every depth
};

// Walks the archive in `source` (depth 1), calling `hooks` for each regular member at depths 1
// to 3. Returns `NotArchive` without calling any hook when the bytes are not an archive.
ArchiveWalk walk_archive(const ArchiveSource& source, const ArchiveHooks& hooks,
                         const ArchiveLimits& limits = {});

struct MemberCopy {
    bool found;             // the ordinal names a member of the archive
    MemberOutcome outcome;  // what became of its bytes, where found
    ArchiveOutcome archive; // of the innermost archive walked towards it
};

// Reads the archive in `source` again from its start and hands the bytes of the member at
// `ordinal` (as a walk gave it) to `chunk`, in order, in chunks of at most
// `archive_chunk_size`; no other member's bytes are handed over. `chunk` returns false to stop.
MemberCopy read_member(const ArchiveSource& source, const std::vector<unsigned>& ordinal,
                       const std::function<bool(const unsigned char*, std::size_t)>& chunk,
                       const ArchiveLimits& limits = {});
