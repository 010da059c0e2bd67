// libFuzzer target for the escape grammar of text/escape.h: any bytes as a line of MATCH.log and
// as a name.
//
// As a line: its first reading is the line as written, and when the writer could have given the
// line (it shows as itself), every reading shows as the line again. As a name: its shown form
// holds no control a terminal could act on and shows as itself, its log field holds no tab
// either, and reading the shown form gives the name back wherever the name holds no backslash
// (a name with both a control and a backslash may show as another name's line: twin names).
#include "text/escape.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool holds, const char* what) {
    if (holds)
        return;
    static_cast<void>(std::fprintf(stderr, "escape_fuzz: %s\n", what));
    std::abort();
}

// Whether `text` holds a raw C0 control but tab, or DEL (the multi-byte controls are checked by
// the shown form showing as itself).
bool holds_ascii_control(const std::string& text) {
    for (char c : text) {
        unsigned byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return true;
    }
    return false;
}

void check_line(const std::string& line) {
    std::vector<std::string> readings = path_candidates(line);
    require(!readings.empty() && readings.front() == line, "the first reading is not the line");
    require(readings.size() <= 2, "more than two readings");
    if (shown_text(line, false) != line)
        return;
    for (const std::string& reading : readings)
        require(shown_text(reading, false) == line, "a reading does not show as the line");
}

void check_name(const std::string& name) {
    std::string shown = shown_text(name, false);
    require(!holds_ascii_control(shown), "the shown form holds a control");
    require(shown_text(shown, false) == shown, "the shown form does not show as itself");
    std::string field = log_field(name);
    require(field.find('\t') == std::string::npos, "a log field holds a tab");
    require(!holds_ascii_control(field) && shown_text(field, true) == field,
            "a log field holds a control");
    if (name.find('\\') != std::string::npos)
        return;
    std::vector<std::string> readings = path_candidates(shown);
    require(readings.back() == name, "the shown form does not read back as the name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check_line(bytes);
    check_name(bytes);
    return 0;
}
