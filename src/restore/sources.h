// The sources: the lines of MATCH.log that are paths, the paths each line reads as, which of
// them may be read at all, and the reading of one source, digested in the one read that may
// also copy it.
#pragma once

#include "digest/digest.h"
#include "text/text.h"

#include <cstddef>
#include <string>
#include <vector>

struct SourceLine {
    std::string text;   // as written, without its line end
    std::size_t number; // counted by line feeds from 1
};

struct SourceLines {
    std::vector<SourceLine> lines;
    bool utf8 = false; // after a byte-order mark: the wide scanner's log
};

// The lines of MATCH.log that are paths: those that begin with "." and the path separator, up to
// the end of the file (a last line without a line end counts), the CR of a CR LF taken off. A
// log that begins with a UTF-8 byte-order mark is read as UTF-8.
SourceLines source_lines_of(const std::string& log);

// The paths a line stands for, in the order they are tried: as written, then with the escapes
// the scanner writes undone where that differs, then each mix of escapes undone and kept (a line
// of at most most_mixed_escapes escapes); as UTF-8 after a byte-order mark, else as the system's
// 8-bit text.
std::vector<PathText> readings_of(const SourceLine& line, bool utf8);

// Why a path is not read.
enum class PathKind {
    source,    // it may be read
    outside,   // absolute, with a drive, or with a ".." component: it leads outside
    holds_nul, // the system would read it only up to the NUL
};

PathKind path_kind(const PathText& path);

// The folders a relative path lies in, from the first down to the one that holds it: "a/b/c"
// gives "a" and "a/b" (joined by the system's separator).
std::vector<PathText> folders_of(const PathText& path);

// What reading a source came to.
enum class SourceOutcome {
    read,        // `digest` and `size` tell what was read
    not_opened,  // the open failed with `error`
    read_failed, // a read failed with `error` (EIO when no digest could be had)
    refused,     // the spill refused a chunk with `error`; the rest was not read
};

struct SourceRead {
    SourceOutcome outcome;
    std::string digest;
    unsigned long long size;
    int error;
};

// Reads the regular file at `path` (relative to the working directory, following links) to its
// end once, digesting it. Its bytes are kept in `held` while they fit in `bound` bytes; past that
// everything read so far and every later chunk goes to `spill` instead, and `held` is left empty.
// `expected` is the size its status gave, so that a file that kept it is read in one go. Safe on
// several threads at once (with `spill` as safe).
SourceRead read_source(const PathText& path, unsigned long long expected, std::size_t bound,
                       std::vector<unsigned char>* held, ChunkHook spill, void* spill_context);
