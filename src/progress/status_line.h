// The text of the status line: a run's counts in the forms a person reads at a glance, fitted
// to the room a terminal gives it, and the read rate. Pure functions.
#pragma once

#include "text/text.h"

#include <cstddef>

// A text and the terminal columns it takes.
struct FittedText {
    PathText text;
    std::size_t columns;
};

// A byte count in binary units: "512 B", "1.2 KiB", "85 MiB", "1023 GiB"; one decimal below
// 10 of a unit, rounded to the nearest shown value, which moves to the next unit at 1024.
PathText size_text(unsigned long long bytes);

// A rate of bytes per second: size_text and "/s".
PathText rate_text(unsigned long long bytes_per_second);

// A time in whole seconds: "0:05", "12:34", "1:02:17", "26:00:00" (hours are not folded into
// days).
PathText duration_text(unsigned long long seconds);

// `text` (already escaped, so holding no control character) as it fits into `room` columns:
// whole when it fits, else its beginning, "..." and its end, the end given the column more; in
// fewer than 5 columns, only as much of its beginning as fits. No character is split.
FittedText shorten_middle(const PathText& text, std::size_t room);

// What the status line shows.
struct StatusCounts {
    unsigned long long files;            // files digested
    unsigned long long bytes;            // bytes read from them
    unsigned long long matches;          // matching files reported
    unsigned long long bytes_per_second; // the read rate over the last seconds
    unsigned long long elapsed_ms;       // since the walk started
    bool whole_known;                    // whole_bytes estimates all that the walk will read
    unsigned long long whole_bytes;
    const PathText* directory; // the directory being scanned, as the walk names it
};

// The status line for `counts` in at most `room` columns, for example
// "1234 files  1.2 GiB  2 matches  85 MiB/s  1:02:17  est. 37%, 1:45:00 left  ./photos/2019".
// The fields come in that order and each is shown whole or not at all, from the first that does
// not fit on (the first is cut when even it does not fit); the directory, escaped as format_text
// escapes paths and with a tab shown as "\t" (a terminal gives a tab no width of its own), takes
// the room that is left, shortened in the middle, when that is at least 8 columns or all it needs.
// The estimate is shown while the bytes read are less than the whole; its time left assumes that
// the rest is read at the average rate so far.
FittedText status_line(const StatusCounts& counts, std::size_t room);

// What the restore program's status line shows while it copies.
struct CopyCounts {
    unsigned long long files;            // source files read (and copied where a name needed it)
    unsigned long long bytes;            // bytes read from them
    unsigned long long names;            // names given their file in DEST
    unsigned long long bytes_per_second; // the read rate over the last seconds
    unsigned long long elapsed_ms;       // since the copying started
};

// The restore program's status line for `counts` in at most `room` columns, for example
// "12 files copied  85 MiB  14 names restored  85 MiB/s  0:05": fitted as status_line fits its
// fields, with no estimate and no directory.
FittedText copy_status_line(const CopyCounts& counts, std::size_t room);

// The samples of the byte count that the read rate is taken from, as the status line is drawn.
struct RateSamples {
    struct Sample {
        long long ms;
        unsigned long long bytes;
    };
    static const std::size_t most = 8;
    Sample kept[most];
    std::size_t count;
};

// The samples of a run whose count is 0 at `start_ms`.
RateSamples first_rate_samples(long long start_ms);

// `samples` with `bytes`, read by `now_ms`, kept as a sample when half a second has passed since
// the last one kept. At most 8 are kept, the oldest dropped first.
RateSamples rate_sampled(const RateSamples& samples, long long now_ms, unsigned long long bytes);

// The read rate over the last few seconds: bytes per second from the oldest sample kept to
// `bytes` at `now_ms`; 0 when no time has passed since it.
unsigned long long rate_of(const RateSamples& samples, long long now_ms, unsigned long long bytes);
