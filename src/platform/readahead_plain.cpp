// No look-ahead: every file is opened and read at its turn. Nothing is ever started, so the
// walk finds nothing read ahead.
#include "platform/readahead.h"

#include "platform/readahead_watch.h"

const std::size_t read_ahead_file_limit = 0;
const std::size_t read_ahead_byte_limit = 0;

bool watching_reads() {
    return false;
}

void note_first_read(bool /*waited*/) {}

std::size_t read_ahead_files_held() {
    return 0;
}

std::size_t read_ahead_bytes_held() {
    return 0;
}

bool read_ahead_pays() {
    return false;
}

bool read_ahead(Directory* /*directory*/, const PathText& /*name*/) {
    return false;
}

AheadOpen take_read_ahead(Directory* /*directory*/, const PathText& /*name*/) {
    return AheadOpen{false, EntryOpen{OpenOutcome::failed, nullptr, 0}};
}

void cancel_read_ahead() {}

EarlyChunk take_early_chunk(OpenFile* /*file*/) {
    return EarlyChunk{false, nullptr, ChunkRead{0, 0}};
}

bool fail_next_read_ahead(AheadFault /*fault*/) {
    return false;
}

void read_ahead_at_once(bool /*at_once*/) {}
