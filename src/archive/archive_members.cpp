#include "archive/archive_members.h"

#include <archive.h>
#include <archive_entry.h>
#include <climits>
#include <limits>

namespace {

// What every depth of one walk (or of one read of a member) shares.
struct Walk {
    const ArchiveSource* source;
    ArchiveLimits limits;
    const ArchiveHooks* hooks;           // for walk_archive
    const std::vector<unsigned>* target; // for read_member: the member's ordinal
    const std::function<bool(const unsigned char*, std::size_t)>* copy; // for read_member
    std::uint64_t source_read;
    std::uint64_t expanded;
    unsigned long long members;
    bool source_failed;
    bool limit_reached;
    bool stopped;
    MemberCopy copied;
};

// Where one archive's bytes come from: the source (`outer` null), or the member of the archive
// around it that `outer` stands at.
struct Feed {
    Walk* walk;
    struct archive* outer;
    const ArchiveMember* member;
    bool hand_over; // the member's bytes go to the caller as they are read
    std::vector<unsigned char> buffer;
    la_ssize_t outer_status; // the failure of reading `outer`'s member, or 0
    std::uint64_t position;  // in the source, where `outer` is null
};

Walk start_walk(const ArchiveSource& source, const ArchiveLimits& limits) {
    return Walk{&source, limits,  nullptr,
                nullptr, nullptr, 0,
                0,       0,       false,
                false,   false,   MemberCopy{false, MemberOutcome::Read, ArchiveOutcome::Read}};
}

bool past_limit(const Walk& walk) {
    const std::uint64_t size = walk.source->size != 0 ? walk.source->size : walk.source_read;
    if (walk.expanded <= walk.limits.floor) {
        return false;
    }
    const std::uint64_t ratio = walk.limits.ratio;
    if (ratio != 0 && size > std::numeric_limits<std::uint64_t>::max() / ratio) {
        return false;
    }
    return walk.expanded > ratio * size;
}

// Counts `size` more bytes of `member` and, where `to_caller`, hands them over. False when the
// walk must end (the limit is passed, or the caller stops).
bool hand_over(Walk& walk, const ArchiveMember& member, const unsigned char* bytes,
               std::size_t size, bool to_caller) {
    walk.expanded += size;
    if (past_limit(walk)) {
        walk.limit_reached = true;
        return false;
    }
    if (!to_caller) {
        return true;
    }
    bool go_on = true;
    if (walk.copy != nullptr) {
        go_on = (*walk.copy)(bytes, size);
    } else if (walk.hooks->chunk) {
        go_on = walk.hooks->chunk(member, bytes, size);
    }
    walk.stopped = !go_on;
    return go_on;
}

la_ssize_t read_from_source(struct archive* /*reader*/, void* data, const void** block) {
    Feed& feed = *static_cast<Feed*>(data);
    Walk& walk = *feed.walk;
    const long long got =
        walk.source->read(walk.source->context, feed.buffer.data(), feed.buffer.size());
    if (got < 0) {
        walk.source_failed = true;
        return -1;
    }
    walk.source_read += static_cast<std::uint64_t>(got);
    feed.position += static_cast<std::uint64_t>(got);
    *block = feed.buffer.data();
    return static_cast<la_ssize_t>(got);
}

// libarchive's seek, from the start, the current position or the end, as the source's seek from
// the start. Its parameters are libarchive's (archive_seek_callback).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
la_int64_t seek_in_source(struct archive* /*reader*/, void* data, la_int64_t offset, int whence) {
    Feed& feed = *static_cast<Feed*>(data);
    Walk& walk = *feed.walk;
    la_int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<la_int64_t>(feed.position);
    } else if (whence == SEEK_END) {
        if (walk.source->size == 0) {
            return ARCHIVE_FATAL;
        }
        base = static_cast<la_int64_t>(walk.source->size);
    }
    if (offset < -base) {
        return ARCHIVE_FATAL;
    }
    const auto target = static_cast<std::uint64_t>(base + offset);
    if (!walk.source->seek(walk.source->context, target)) {
        walk.source_failed = true;
        return ARCHIVE_FATAL;
    }
    feed.position = target;
    return static_cast<la_int64_t>(target);
}

// The bytes of an archive that is a member of another: read from the outer archive's member and
// handed over on the way, so that the member is read once whether or not it is an archive.
la_ssize_t read_from_member(struct archive* /*reader*/, void* data, const void** block) {
    Feed& feed = *static_cast<Feed*>(data);
    Walk& walk = *feed.walk;
    if (walk.stopped || walk.limit_reached || feed.outer_status != 0) {
        return -1;
    }
    const la_ssize_t got = archive_read_data(feed.outer, feed.buffer.data(), feed.buffer.size());
    if (got < 0) {
        feed.outer_status = got;
        return -1;
    }
    if (got > 0 && !hand_over(walk, *feed.member, feed.buffer.data(), static_cast<std::size_t>(got),
                              feed.hand_over)) {
        return -1;
    }
    *block = feed.buffer.data();
    return got;
}

// A reader of the formats and compressions looked into. A compression is enabled only where
// libarchive was built with its library: otherwise libarchive would run an external program.
struct archive* new_reader() {
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_7zip(reader);
    archive_read_support_format_cpio(reader);
    archive_read_support_format_iso9660(reader);
    if (archive_zlib_version() != nullptr) {
        archive_read_support_filter_gzip(reader);
    }
    if (archive_bzlib_version() != nullptr) {
        archive_read_support_filter_bzip2(reader);
    }
    if (archive_liblzma_version() != nullptr) {
        archive_read_support_filter_xz(reader);
        archive_read_support_filter_lzma(reader);
    }
    if (archive_libzstd_version() != nullptr) {
        archive_read_support_filter_zstd(reader);
    }
    return reader;
}

// The error number libarchive gives bytes of no format it reads, which differs between systems:
// learnt once, from bytes that are no archive.
int unrecognised_format() {
    static const int number = [] {
        static const char not_archive[] = "not an archive";
        struct archive* reader = new_reader();
        archive_read_open_memory(reader, not_archive, sizeof not_archive);
        const int failure = archive_errno(reader);
        archive_read_free(reader);
        return failure;
    }();
    return number;
}

// Why `reader` failed to open, where neither the caller nor the source ended it: its bytes are
// no archive, or they broke off before a format could be told (a truncated compressed stream).
ArchiveOutcome unopened(struct archive* reader) {
    return archive_errno(reader) == unrecognised_format() ? ArchiveOutcome::NotArchive
                                                          : ArchiveOutcome::Damaged;
}

// Opens `reader` on `feed`; true when its bytes are an archive of a format read here.
bool open_reader(struct archive* reader, Feed& feed, bool seekable) {
    archive_read_set_read_callback(reader,
                                   feed.outer == nullptr ? read_from_source : read_from_member);
    if (seekable) {
        archive_read_set_seek_callback(reader, seek_in_source);
    }
    archive_read_set_callback_data(reader, &feed);
    return archive_read_open1(reader) >= ARCHIVE_WARN;
}

// Why a walk ended before an archive's end.
ArchiveOutcome broken_off(const Walk& walk) {
    if (walk.stopped) {
        return ArchiveOutcome::Stopped;
    }
    if (walk.limit_reached) {
        return ArchiveOutcome::ExpansionLimit;
    }
    if (walk.source_failed) {
        return ArchiveOutcome::SourceError;
    }
    return ArchiveOutcome::Damaged;
}

bool regular_member(struct archive_entry* entry) {
    if (archive_entry_filetype(entry) != AE_IFREG) {
        return false;
    }
    // A hard link to an earlier member carries no data of its own.
    return archive_entry_hardlink(entry) == nullptr ||
           (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0);
}

ArchiveMember member_of(struct archive_entry* entry, const std::vector<unsigned>& parent,
                        unsigned index) {
    ArchiveMember member{parent, {}, archive_entry_size_is_set(entry) != 0, 0};
    member.ordinal.push_back(index);
    const char* path = archive_entry_pathname_utf8(entry);
    if (path == nullptr) {
        path = archive_entry_pathname(entry);
    }
    if (path != nullptr) {
        member.path = path;
    }
    if (member.size_known && archive_entry_size(entry) > 0) {
        member.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    return member;
}

// What the failure of reading a member's data says of it.
MemberOutcome failed_member(const Walk& walk, struct archive_entry* entry) {
    if (walk.stopped) {
        return MemberOutcome::Stopped;
    }
    if (walk.limit_reached) {
        return MemberOutcome::GivenUp;
    }
    return archive_entry_is_data_encrypted(entry) != 0 ? MemberOutcome::Encrypted
                                                       : MemberOutcome::Corrupt;
}

// Reads the rest of the member `reader` stands at, handing it over where `to_caller`. Sets
// `fatal` when the archive cannot be read on.
MemberOutcome read_rest(struct archive* reader, struct archive_entry* entry,
                        const ArchiveMember& member, Walk& walk, bool to_caller,
                        std::vector<unsigned char>& buffer, bool& fatal) {
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got == 0) {
            return MemberOutcome::Read;
        }
        if (got < 0) {
            fatal = got == ARCHIVE_FATAL;
            return failed_member(walk, entry);
        }
        if (!hand_over(walk, member, buffer.data(), static_cast<std::size_t>(got), to_caller)) {
            fatal = true;
            return failed_member(walk, entry);
        }
    }
}

ArchiveOutcome walk_members(struct archive* reader, const std::vector<unsigned>& parent,
                            Walk& walk);

// Looks into the member `outer` stands at as an archive, reading as much of it as that takes
// (handed over where `to_caller`). Where it is one at a depth whose members are handed over,
// walks them. Leaves in `outer_status` how reading the member itself went.
ArchiveOutcome look_inside(struct archive* outer, const ArchiveMember& member, Walk& walk,
                           bool to_caller, la_ssize_t& outer_status) {
    Feed feed{&walk, outer, &member, to_caller, std::vector<unsigned char>(archive_chunk_size),
              0,     0};
    struct archive* inner = new_reader();
    ArchiveOutcome outcome = ArchiveOutcome::NotArchive;
    if (!open_reader(inner, feed, false)) {
        if (walk.stopped || walk.limit_reached) {
            outcome = broken_off(walk);
        } else if (feed.outer_status != 0) {
            outcome = ArchiveOutcome::NotRead;
        } else {
            outcome = unopened(inner);
        }
    } else if (member.ordinal.size() >= archive_max_depth) {
        outcome = ArchiveOutcome::TooDeep;
    } else {
        outcome = walk_members(inner, member.ordinal, walk);
        if (outcome == ArchiveOutcome::Damaged && archive_format(inner) == ARCHIVE_FORMAT_7ZIP) {
            outcome = ArchiveOutcome::Unseekable;
        }
    }
    archive_read_free(inner);
    outer_status = feed.outer_status;
    return outcome;
}

// Reads the member `reader` stands at: looked into, then read to its end, handed over.
// Returns what became of its bytes and sets `inside` and `fatal`.
MemberOutcome read_member_of(struct archive* reader, struct archive_entry* entry,
                             const ArchiveMember& member, Walk& walk,
                             std::vector<unsigned char>& buffer, ArchiveOutcome& inside,
                             bool& fatal) {
    inside = ArchiveOutcome::NotRead;
    if (archive_entry_is_data_encrypted(entry) != 0) {
        return MemberOutcome::Encrypted;
    }
    la_ssize_t outer_status = 0;
    inside = look_inside(reader, member, walk, true, outer_status);
    if (walk.stopped || walk.limit_reached) {
        fatal = true;
        return failed_member(walk, entry);
    }
    if (outer_status != 0) {
        fatal = outer_status == ARCHIVE_FATAL;
        return failed_member(walk, entry);
    }
    return read_rest(reader, entry, member, walk, true, buffer, fatal);
}

// read_member's step at the member on the way to its target: the target itself, read to the
// caller, or the archive it lies in, walked towards it.
ArchiveOutcome follow_target(struct archive* reader, struct archive_entry* entry,
                             const ArchiveMember& member, Walk& walk,
                             std::vector<unsigned char>& buffer) {
    if (member.ordinal.size() == walk.target->size()) {
        walk.copied.found = true;
        bool fatal = false;
        walk.copied.outcome = archive_entry_is_data_encrypted(entry) != 0
                                  ? MemberOutcome::Encrypted
                                  : read_rest(reader, entry, member, walk, true, buffer, fatal);
        return fatal ? broken_off(walk) : ArchiveOutcome::Read;
    }
    if (archive_entry_is_data_encrypted(entry) != 0) {
        return ArchiveOutcome::NotRead;
    }
    la_ssize_t outer_status = 0;
    return look_inside(reader, member, walk, false, outer_status);
}

// walk_archive's step at one member: begun, read (and looked into) and ended with the caller's
// hooks. False when the walk cannot go on in this archive.
bool visit_member(struct archive* reader, struct archive_entry* entry, const ArchiveMember& member,
                  Walk& walk, std::vector<unsigned char>& buffer) {
    ++walk.members;
    if (walk.hooks->begin) {
        walk.hooks->begin(member);
    }
    ArchiveOutcome inside = ArchiveOutcome::NotRead;
    bool fatal = false;
    const MemberOutcome bytes = read_member_of(reader, entry, member, walk, buffer, inside, fatal);
    if (walk.hooks->end) {
        walk.hooks->end(member, bytes, inside);
    }
    return !(fatal || walk.stopped || walk.limit_reached || walk.source_failed);
}

// Hands over every regular member of the archive `reader` is open on, whose own ordinal is
// `parent` (none for the outermost), or, for read_member, goes towards its target.
ArchiveOutcome walk_members(struct archive* reader, const std::vector<unsigned>& parent,
                            Walk& walk) {
    std::vector<unsigned char> buffer(archive_chunk_size);
    unsigned index = 0;
    unsigned retries = 0;
    bool header_failed = false;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            return header_failed ? ArchiveOutcome::Damaged : ArchiveOutcome::Read;
        }
        // A read that may succeed if made again, a few times; then the archive is damaged.
        if (status == ARCHIVE_RETRY && ++retries < 16) {
            continue;
        }
        if (status < ARCHIVE_FAILED || status == ARCHIVE_RETRY) {
            return broken_off(walk);
        }
        // A header that could not be read: libarchive goes on to the next one it finds.
        if (status == ARCHIVE_FAILED) {
            header_failed = true;
            continue;
        }
        if (!regular_member(entry)) {
            continue;
        }
        const ArchiveMember member = member_of(entry, parent, index);
        ++index;
        if (walk.target != nullptr) {
            if (member.ordinal.back() == (*walk.target)[member.ordinal.size() - 1]) {
                return follow_target(reader, entry, member, walk, buffer);
            }
            continue;
        }
        if (!visit_member(reader, entry, member, walk, buffer)) {
            return broken_off(walk);
        }
    }
}

// Opens the outermost reader and walks it.
ArchiveOutcome walk_source(Walk& walk) {
    const bool seekable = walk.source->seek != nullptr;
    Feed feed{&walk, nullptr, nullptr, false, std::vector<unsigned char>(archive_chunk_size), 0, 0};
    struct archive* reader = new_reader();
    ArchiveOutcome outcome = ArchiveOutcome::NotArchive;
    if (!open_reader(reader, feed, seekable)) {
        outcome = walk.source_failed ? ArchiveOutcome::SourceError : unopened(reader);
    } else {
        outcome = walk_members(reader, {}, walk);
        if (outcome == ArchiveOutcome::Damaged && !seekable &&
            archive_format(reader) == ARCHIVE_FORMAT_7ZIP) {
            outcome = ArchiveOutcome::Unseekable;
        }
    }
    archive_read_free(reader);
    return outcome;
}

long long read_file_source(void* context, unsigned char* buffer, std::size_t size) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(context);
    const std::size_t got = std::fread(buffer, 1, size, file.file);
    if (got == 0 && std::ferror(file.file) != 0) {
        return -1;
    }
    file.position += got;
    return static_cast<long long>(got);
}

// Seeks by steps that fit in fseek's long, from where the file stands.
bool seek_file_source(void* context, std::uint64_t offset) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(context);
    std::clearerr(file.file);
    while (file.position != offset) {
        const bool forward = offset > file.position;
        const std::uint64_t distance = forward ? offset - file.position : file.position - offset;
        const long step = distance > LONG_MAX ? LONG_MAX : static_cast<long>(distance);
        if (std::fseek(file.file, forward ? step : -step, SEEK_CUR) != 0) {
            return false;
        }
        const auto moved = static_cast<std::uint64_t>(step);
        file.position = forward ? file.position + moved : file.position - moved;
    }
    return true;
}

} // namespace

ArchiveSource archive_file_source(ArchiveFile& file) {
    return ArchiveSource{read_file_source, seek_file_source, &file, file.size};
}

ArchiveWalk walk_archive(const ArchiveSource& source, const ArchiveHooks& hooks,
                         const ArchiveLimits& limits) {
    Walk walk = start_walk(source, limits);
    walk.hooks = &hooks;
    const ArchiveOutcome outcome = walk_source(walk);
    return ArchiveWalk{outcome, walk.members, walk.expanded};
}

MemberCopy read_member(const ArchiveSource& source, const std::vector<unsigned>& ordinal,
                       const std::function<bool(const unsigned char*, std::size_t)>& chunk,
                       const ArchiveLimits& limits) {
    if (ordinal.empty() || ordinal.size() > archive_max_depth) {
        return MemberCopy{false, MemberOutcome::Read, ArchiveOutcome::Read};
    }
    Walk walk = start_walk(source, limits);
    walk.target = &ordinal;
    walk.copy = &chunk;
    walk.copied.archive = walk_source(walk);
    return walk.copied;
}
