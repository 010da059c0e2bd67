// libFuzzer target for the escape grammar of text/escape.h: any bytes as a line of MATCH.log and
// as a name.
//
// As a line: its first reading is the line as written, and when the writer could have given the
// line (it shows as itself), every reading shows as the line again. As a name: its shown form
// holds no control a terminal could act on and shows as itself, its log field holds no tab
// either, and reading the shown form gives the name back: with every escape undone where the
// name holds no backslash, else as one of the mixes of escapes undone and kept (a name with both
// a control and text that reads as an escape; twin names show as one line), where the shown form
// has few enough backslashes to mix.
#include "text/escape.h"

#include <algorithm>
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
    std::vector<std::string> mixed = mixed_candidates(line);
    require(mixed.size() < (1u << most_mixed_escapes), "more mixed readings than mixes");
    for (const std::string& reading : mixed)
        require(shown_text(reading, false) == line, "a mixed reading does not show as the line");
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
    std::vector<std::string> readings = path_candidates(shown);
    if (name.find('\\') == std::string::npos) {
        require(readings.back() == name, "the shown form does not read back as the name");
        return;
    }
    // With a backslash, the name is one mix of the escapes undone and kept, where there are few.
    if (std::count(shown.begin(), shown.end(), '\\') > static_cast<long>(most_mixed_escapes))
        return;
    for (std::string& reading : mixed_candidates(shown))
        readings.push_back(reading);
    require(std::find(readings.begin(), readings.end(), name) != readings.end(),
            "the shown form does not read back as the name in any mix");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check_line(bytes);
    check_name(bytes);
    return 0;
}
