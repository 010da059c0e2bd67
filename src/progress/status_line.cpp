// The status line's text, composed field by field into the room it is given.
#include "progress/status_line.h"

#include "text/columns.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// What stands between two fields, and what stands for the middle of a shortened directory.
const PathChar field_separator[] = PT("  ");
// Must stay equal to the length of field_separator: status_line adds this number to its column
// count and does not measure the text.
const std::size_t separator_columns = 2;
const PathChar ellipsis[] = PT("...");
const std::size_t ellipsis_columns = 3;

// The least room that a shortened directory is shown in.
const std::size_t least_directory_room = 8;

// Widens char by char, which is right for ASCII alone: a multi-byte character would come out as
// several wrong ones.
PathText ascii_text(const char* bytes) {
    PathText text;
    for (; *bytes != 0; ++bytes)
        text += static_cast<PathChar>(*bytes);
    return text;
}

// Text past 63 characters is cut by snprintf, so this is for short numbers and units, not for
// paths.
template <typename... Arguments> PathText printed(const char* format, Arguments... arguments) {
    char bytes[64];
    static_cast<void>(std::snprintf(bytes, sizeof bytes, format, arguments...));
    return ascii_text(bytes);
}

// `format` with its arguments, each path escaped as every shown path is (format_text).
PathText escaped_path(const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    PathText text;
    format_text(text, format, arguments);
    va_end(arguments);
    return text;
}

// A count of 0 takes the plural: "0 files", "1 file", "2 files".
PathText count_text(unsigned long long count, const char* one, const char* many) {
    return printed("%llu %s", count, count == 1 ? one : many);
}

// The estimate of the whole: how much of it is read, and the time left at the average rate.
PathText estimate_text(const StatusCounts& counts) {
    // The caller must have checked that whole_bytes is greater than bytes: this keeps the division
    // from a zero whole and the subtraction below from wrapping.
    unsigned long long whole = counts.whole_bytes;
    // The product is taken in double, since bytes * 100 could overflow an integer. The cast drops
    // the fraction, so 37.9 shows as 37%.
    auto percent = static_cast<unsigned>(static_cast<double>(counts.bytes) * 100.0 /
                                         static_cast<double>(whole));
    PathText text = printed("est. %u%%", percent);
    // With nothing read there is no rate to divide by, and within the first second the average
    // says too little; the percentage then stands alone.
    if (counts.bytes == 0 || counts.elapsed_ms < 1000)
        return text;
    // Time so far, scaled by the bytes left over the bytes read: 1 GiB of 4 GiB in 10 s leaves 10
    // * 3 / 1 = 30 s, shown as "0:30".
    double left_ms = static_cast<double>(counts.elapsed_ms) *
                     static_cast<double>(whole - counts.bytes) / static_cast<double>(counts.bytes);
    text += PT(", ");
    text += duration_text(static_cast<unsigned long long>(left_ms / 1000.0));
    text += PT(" left");
    return text;
}

// The directory as the status line shows it: escaped as every shown path is, and a tab, which
// format_text leaves as it is, as "\t", since a terminal moves a tab to its next stop, whose
// columns the line cannot know.
PathText shown_directory(const PathText& directory) {
    // The directory is passed as an argument, not as the format, so a "%" in its name is plain
    // text.
    PathText escaped = escaped_path(PT("%s"), directory.c_str());
    PathText shown;
    for (PathChar character : escaped) {
        if (character == PT('\t'))
            shown += PT("\\t");
        else
            shown += character;
    }
    return shown;
}

// Where each character of `text` starts, and the columns it takes.
struct Piece {
    std::size_t start;
    std::size_t length;
    std::size_t columns;
};

// Measures forward once, because shorten_middle also walks back from the end and needs to know
// where each character starts. Starts and lengths count PathChar units, not columns.
std::vector<Piece> pieces_of(const PathText& text) {
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        TextColumns next = next_columns(text.data() + at, text.size() - at);
        pieces.push_back(Piece{at, next.length, next.columns});
        at += next.length;
    }
    return pieces;
}

} // namespace

PathText size_text(unsigned long long bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    const std::size_t last_unit = sizeof units / sizeof units[0] - 1;
    if (bytes < 1024)
        return printed("%llu B", bytes);
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit < last_unit) {
        value /= 1024.0;
        ++unit;
    }
    // Rounding comes before the choice of form: 9.96 gives 100 tenths and is shown as "10", not
    // "10.0".
    double tenths = std::round(value * 10.0);
    if (tenths < 100.0)
        return printed("%.1f %s", tenths / 10.0, units[unit]);
    double whole = std::round(value);
    // Rounding can reach the next unit after the loop has stopped: 1048575 bytes are 1023.999 KiB,
    // which round to 1024 and are shown as "1.0 MiB".
    if (whole >= 1024.0 && unit < last_unit)
        return printed("1.0 %s", units[unit + 1]);
    return printed("%.0f %s", whole, units[unit]);
}

PathText rate_text(unsigned long long bytes_per_second) {
    return size_text(bytes_per_second) + PT("/s");
}

PathText duration_text(unsigned long long seconds) {
    unsigned long long hours = seconds / 3600;
    // For 3737 seconds: 62 whole minutes, less the full hour, leave 2, and 17 seconds remain,
    // giving "1:02:17".
    unsigned long long minutes = seconds / 60 % 60;
    unsigned long long rest = seconds % 60;
    if (hours == 0)
        return printed("%llu:%02llu", minutes, rest);
    return printed("%llu:%02llu:%02llu", hours, minutes, rest);
}

FittedText shorten_middle(const PathText& text, std::size_t room) {
    std::vector<Piece> pieces = pieces_of(text);
    std::size_t columns = 0;
    for (const Piece& piece : pieces)
        columns += piece.columns;
    if (columns <= room)
        return FittedText{text, columns};

    // The ellipsis needs a column on each side of it, hence 5 in all. With a room of 10, the head
    // gets (10 - 3) / 2 = 3 columns and the tail 4.
    bool with_ellipsis = room >= ellipsis_columns + 2;
    std::size_t head_room = with_ellipsis ? (room - ellipsis_columns) / 2 : room;
    std::size_t tail_room = with_ellipsis ? room - ellipsis_columns - head_room : 0;
    std::size_t head = 0;
    std::size_t head_columns = 0;
    // A character goes in whole or not at all, so a two-column one can leave a column unused: six
    // of them in a room of 10 give 2 + 3 + 4 = 9 columns. The count returned is the one really
    // taken.
    while (head < pieces.size() && head_columns + pieces[head].columns <= head_room)
        head_columns += pieces[head++].columns;
    std::size_t tail = pieces.size();
    std::size_t tail_columns = 0;
    while (tail > head && tail_columns + pieces[tail - 1].columns <= tail_room)
        tail_columns += pieces[--tail].columns;

    // The cut is made at the end of the last piece kept, in PathChar units; with no piece kept the
    // head is empty.
    FittedText fitted{
        text.substr(0, head == 0 ? 0 : pieces[head - 1].start + pieces[head - 1].length),
        head_columns};
    if (with_ellipsis) {
        fitted.text += ellipsis;
        fitted.text += text.substr(tail < pieces.size() ? pieces[tail].start : text.size());
        fitted.columns += ellipsis_columns + tail_columns;
    }
    return fitted;
}

namespace {

// The fields that fit into `room`, each whole, in order, up to the first that does not (the
// first is cut when even it does not fit), and in `all_fit` whether none was left out. Every
// field is ASCII: one column per character.
FittedText fitted_fields(const std::vector<PathText>& fields, std::size_t room, bool* all_fit) {
    FittedText line{PathText(), 0};
    *all_fit = false;
    for (const PathText& field : fields) {
        std::size_t needed = (line.columns > 0 ? separator_columns : 0) + field.size();
        if (line.columns + needed > room) {
            if (line.columns == 0) {
                line.text = field.substr(0, room);
                line.columns = line.text.size();
            }
            return line;
        }
        if (line.columns > 0)
            line.text += field_separator;
        line.text += field;
        line.columns += needed;
    }
    *all_fit = true;
    return line;
}

} // namespace

FittedText status_line(const StatusCounts& counts, std::size_t room) {
    std::vector<PathText> fields = {
        count_text(counts.files, "file", "files"),      size_text(counts.bytes),
        count_text(counts.matches, "match", "matches"), rate_text(counts.bytes_per_second),
        duration_text(counts.elapsed_ms / 1000),
    };
    if (counts.whole_known && counts.whole_bytes > counts.bytes)
        fields.push_back(estimate_text(counts));
    bool all_fit;
    FittedText line = fitted_fields(fields, room, &all_fit);
    if (!all_fit || counts.directory == nullptr || line.columns + separator_columns >= room)
        return line;
    std::size_t left = room - line.columns - separator_columns;
    PathText shown = shown_directory(*counts.directory);
    FittedText directory = shorten_middle(shown, left);
    if (left < least_directory_room && directory.text != shown)
        return line;
    line.text += field_separator;
    line.text += directory.text;
    line.columns += separator_columns + directory.columns;
    return line;
}

FittedText copy_status_line(const CopyCounts& counts, std::size_t room) {
    std::vector<PathText> fields = {
        count_text(counts.files, "file copied", "files copied"),
        size_text(counts.bytes),
        count_text(counts.names, "name restored", "names restored"),
        rate_text(counts.bytes_per_second),
        duration_text(counts.elapsed_ms / 1000),
    };
    bool all_fit;
    return fitted_fields(fields, room, &all_fit);
}

RateSamples first_rate_samples(long long start_ms) {
    RateSamples samples = {};
    samples.kept[0] = RateSamples::Sample{start_ms, 0};
    // The start counts as a sample, so kept[0] and kept[count - 1] exist from here on;
    // rate_sampled and rate_of read them without checking count.
    samples.count = 1;
    return samples;
}

RateSamples rate_sampled(const RateSamples& samples, long long now_ms, unsigned long long bytes) {
    RateSamples next = samples;
    if (now_ms - next.kept[next.count - 1].ms < 500)
        return next;
    // Room is made before the new sample is written, which keeps the index within the array. The
    // order stays oldest first, as rate_of expects.
    if (next.count == RateSamples::most) {
        for (std::size_t i = 1; i < next.count; ++i)
            next.kept[i - 1] = next.kept[i];
        --next.count;
    }
    next.kept[next.count++] = RateSamples::Sample{now_ms, bytes};
    return next;
}

unsigned long long rate_of(const RateSamples& samples, long long now_ms, unsigned long long bytes) {
    const RateSamples::Sample& oldest = samples.kept[0];
    // Also covers a count below the sample's, where the unsigned difference would wrap to a huge
    // rate.
    if (now_ms <= oldest.ms || bytes < oldest.bytes)
        return 0;
    // Milliseconds become seconds through the factor 1000: 4096 bytes more in 2000 ms give 2048 a
    // second. Until a sample is dropped, the oldest is the start, so this is the average of the
    // whole run.
    return static_cast<unsigned long long>(static_cast<double>(bytes - oldest.bytes) * 1000.0 /
                                           static_cast<double>(now_ms - oldest.ms));
}
