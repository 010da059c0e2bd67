// The directory walk: the traversal's events in the walk's order, each printed, digested and
// reported as it comes.
#include "walk/walk.h"

#include "database/database.h"
#include "digest/digest.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "progress/progress.h"
#include "results/results.h"
#include "walk/traversal.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The path on standard error, then the system's error text on standard output.
void report_unreadable(const PathChar* format, const PathText& path, int error) {
    print_text(stderr, format, path.c_str());
    std::string line = "Error: " + std::to_string(error) + ": " + std::strerror(error) + "\n";
    // A failed write to standard output is found by its error flag at the end of the run.
    static_cast<void>(write_bytes(stdout, line.data(), line.size()));
}

// Digests the regular file of `event` and reports it when the database lists it.
void handle_file(Traversal* traversal, const WalkEvent& event) {
    FileContents contents = event_file(traversal);
    if (contents.open.outcome == OpenOutcome::failed) {
        report_unreadable(PT("Error opening file '%s'.\n"), event.path, contents.open.error);
        return;
    }
    if (contents.open.outcome == OpenOutcome::not_regular)
        return;
    FileDigest digest = reader_digest(contents.read, contents.source);
    event_file_done(contents);
    switch (digest.outcome) {
    case DigestOutcome::digested:
        progress_file_digested();
        if (find_digest(digest.text)) {
            report_match(event.path);
            progress_match();
        }
        break;
    case DigestOutcome::read_failed:
        report_unreadable(PT("Error reading file '%s'.\n"), event.path, digest.error);
        break;
    case DigestOutcome::no_digest:
        break;
    }
}

} // namespace

bool scan_directory(const PathText& directory) {
    Traversal* traversal = start_traversal(directory);
    bool listed = true;
    bool first = true;
    for (const WalkEvent* event = &next_event(traversal); event->step != WalkStep::end;
         event = &next_event(traversal), first = false) {
        switch (event->step) {
        case WalkStep::entered:
            // The status line drawn again after the line names the directory the line does.
            progress_directory(event->path);
            print_text(stderr, PT("Scanning: %s\n"), event->path.c_str());
            break;
        case WalkStep::regular_file:
            handle_file(traversal, *event);
            break;
        case WalkStep::status_failed:
            print_text(stderr, PT("Error getting status of '%s'.\n"), event->path.c_str());
            break;
        case WalkStep::listing_failed:
            print_text(stderr, PT("Error reading directory '%s'.\n"), event->path.c_str());
            break;
        case WalkStep::not_opened:
            print_text(stderr, PT("Error opening directory '%s'.\n"), event->path.c_str());
            listed = listed && !first;
            break;
        case WalkStep::loop:
            print_text(stderr, PT("Skipping directory loop '%s'.\n"), event->path.c_str());
            break;
        case WalkStep::end:
            break;
        }
    }
    end_traversal(traversal);
    return listed;
}
