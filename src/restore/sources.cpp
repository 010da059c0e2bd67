// The sources of the restore: MATCH.log's path lines and their readings, and one read of each
// file that digests it and keeps its bytes for the copy.
#include "restore/sources.h"

#include "digest/sha1.h"
#include "platform/file_system.h"
#include "text/escape.h"

#include <algorithm>

SourceLines source_lines_of(const std::string& log) {
    SourceLines paths;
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
        std::size_t length = end - at;
        if (length > 0 && log[end - 1] == '\r')
            --length;
        if (length > 2 && log[at] == '.' && log[at + 1] == separator)
            paths.lines.push_back(SourceLine{log.substr(at, length), number});
        at = end + 1;
    }
    return paths;
}

std::vector<PathText> readings_of(const SourceLine& line, bool utf8) {
    std::vector<PathText> readings;
    std::vector<std::string> candidates = path_candidates(line.text);
    for (std::string& mixed : mixed_candidates(line.text))
        candidates.push_back(std::move(mixed));
    for (const std::string& candidate : candidates) {
        PathText path;
        if (utf8)
            assign_utf8_text(path, candidate.data(), candidate.size());
        else
            assign_8bit_text(path, candidate.data(), candidate.size());
        readings.push_back(path);
    }
    return readings;
}

namespace {

bool is_separator(PathChar character) {
    return character == PT('/') || character == path_separator;
}

std::vector<PathText> components_of(const PathText& path) {
    std::vector<PathText> parts(1);
    for (PathChar character : path) {
        if (is_separator(character))
            parts.emplace_back();
        else
            parts.back() += character;
    }
    return parts;
}

} // namespace

PathKind path_kind(const PathText& path) {
    if (path.find(PathChar(0)) != PathText::npos)
        return PathKind::holds_nul;
    if (path.empty() || is_separator(path[0]) || (path.size() > 1 && path[1] == PT(':')))
        return PathKind::outside;
    for (const PathText& part : components_of(path))
        if (part == PT(".."))
            return PathKind::outside;
    return PathKind::source;
}

std::vector<PathText> folders_of(const PathText& path) {
    std::vector<PathText> parts = components_of(path);
    std::vector<PathText> folders;
    PathText folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0)
            folder += path_separator;
        folder += parts[i];
        folders.push_back(folder);
    }
    return folders;
}

namespace {

// The most one read asks for: a small file is read whole by one read, a large one in such parts.
const std::size_t read_most = 1 << 20;

std::string hex_of(const unsigned char* raw, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 0xF];
    }
    return text;
}

} // namespace

namespace {

// Reads `node` into `held`, which grows up to `bound` bytes, feeding the digest. Returns whether
// the file ended within the bound; `*error` is a read's errno.
bool fill_held(FsNode* node, Sha1Context* context, std::size_t bound,
               std::vector<unsigned char>* held, std::size_t* filled, int* error) {
    for (;;) {
        if (*filled == held->size()) {
            if (held->size() >= bound)
                return false;
            held->resize(std::min(bound, held->size() * 2));
        }
        unsigned char* into = held->data() + *filled;
        FsMoved read = read_some(node, into, std::min(read_most, held->size() - *filled));
        if (read.count == 0) {
            *error = read.error;
            return true;
        }
        sha1_feed(context, into, read.count);
        *filled += read.count;
    }
}

// Hands `held` and then the rest of `node` to `spill`, feeding the digest. Returns 0, or the errno
// with which `spill` refused; `*error` is a read's errno.
int spill_rest(FsNode* node, Sha1Context* context, std::vector<unsigned char>* held,
               ChunkHook spill, void* spill_context, unsigned long long* size, int* error) {
    int refused = spill(spill_context, held->data(), held->size());
    held->clear();
    std::vector<unsigned char> chunk(read_most);
    while (refused == 0) {
        FsMoved read = read_some(node, chunk.data(), chunk.size());
        if (read.count == 0) {
            *error = read.error;
            break;
        }
        sha1_feed(context, chunk.data(), read.count);
        *size += read.count;
        refused = spill(spill_context, chunk.data(), read.count);
    }
    return refused;
}

} // namespace

SourceRead read_source(const PathText& path, unsigned long long expected, std::size_t bound,
                       std::vector<unsigned char>* held, ChunkHook spill, void* spill_context) {
    held->clear();
    FsOpened opened = file_system()->open(nullptr, path, FsOpenMode::read);
    if (opened.node == nullptr)
        return SourceRead{SourceOutcome::not_opened, std::string(), 0, opened.error};
    Sha1Context* context = sha1_start();
    if (context == nullptr) {
        static_cast<void>(file_system()->close(opened.node));
        return SourceRead{SourceOutcome::read_failed, std::string(), 0, EIO};
    }
    // A file that kept its size is read whole into `held` by one read, and its end by a second.
    std::size_t first = expected < bound ? static_cast<std::size_t>(expected) + 1 : bound;
    held->resize(std::max<std::size_t>(first, 1));
    std::size_t filled = 0;
    int error = 0;
    int refused = 0;
    bool ended = fill_held(opened.node, context, bound, held, &filled, &error);
    held->resize(filled);
    unsigned long long size = filled;
    if (!ended && error == 0)
        refused = spill_rest(opened.node, context, held, spill, spill_context, &size, &error);
    static_cast<void>(file_system()->close(opened.node));
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (refused != 0 || error != 0) {
        held->clear();
        if (refused != 0)
            return SourceRead{SourceOutcome::refused, std::string(), 0, refused};
        return SourceRead{SourceOutcome::read_failed, std::string(), 0, error};
    }
    if (length <= 0)
        return SourceRead{SourceOutcome::read_failed, std::string(), 0, EIO};
    return SourceRead{SourceOutcome::read, hex_of(raw, length), size, 0};
}
