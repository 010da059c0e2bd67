// The escape grammar: the writer (append_control_escape, shown_text) and the reader
// (path_candidates) side by side, so that what one writes the other reads.
#include "text/escape.h"

#include "text/controls.h"
#include "text/utf8.h"

#include <cstdint>

namespace {

// The value of the escape \xHH (lowercase digits) at `at`, or -1 when there is none.
int hex_escape_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size() || text[at] != '\\' || text[at + 1] != 'x')
        return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 4; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9')
            value = value * 16 + (c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + (c - 'a' + 10);
        else
            return -1;
    }
    return value;
}

// One escape the writer gives, in a shown line: where it stands, how long it is, and the byte
// it stands for.
struct EscapeSite {
    std::size_t at;
    std::size_t length;
    std::string bytes;
};

// The escapes of `shown`, in order.
std::vector<EscapeSite> escapes_of(std::string_view shown) {
    std::vector<EscapeSite> sites;
    for (std::size_t at = 0; at < shown.size();) {
        if (shown[at] != '\\' || at + 1 == shown.size()) {
            ++at;
            continue;
        }
        if (shown[at + 1] == 'n' || shown[at + 1] == 'r') {
            sites.push_back(EscapeSite{at, 2, shown[at + 1] == 'n' ? "\n" : "\r"});
            at += 2;
            continue;
        }
        int value = hex_escape_at(shown, at);
        int next = hex_escape_at(shown, at + 4);
        if (value == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control's two bytes, or the text \xc2 before a stray byte's escape: two sites,
            // which only a reading that shows as the line again joins.
            sites.push_back(EscapeSite{at, 4, std::string(1, static_cast<char>(value))});
            sites.push_back(EscapeSite{at + 4, 4, std::string(1, static_cast<char>(next))});
            at += 8;
        } else if (value >= 0 && (is_ascii_control(static_cast<std::uint32_t>(value)) ||
                                  is_c1_control(static_cast<std::uint32_t>(value)))) {
            sites.push_back(EscapeSite{at, 4, std::string(1, static_cast<char>(value))});
            at += 4;
        } else {
            ++at;
        }
    }
    return sites;
}

// `shown` with the escapes of `sites` undone: all of them, or those whose bit is set in `undone`
// (the first 64).
std::string reading_with(std::string_view shown, const std::vector<EscapeSite>& sites, bool all,
                         unsigned long undone) {
    std::string text;
    std::size_t from = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (!all && (i >= 64 || (undone >> i & 1u) == 0))
            continue;
        text.append(shown.substr(from, sites[i].at - from));
        text += sites[i].bytes;
        from = sites[i].at + sites[i].length;
    }
    text.append(shown.substr(from));
    return text;
}

// `shown` with every escape the writer gives undone.
std::string unescaped(std::string_view shown) {
    return reading_with(shown, escapes_of(shown), true, 0);
}

} // namespace

void append_control_escape(std::string& shown, std::string_view bytes) {
    if (bytes == "\n") {
        shown += "\\n";
        return;
    }
    if (bytes == "\r") {
        shown += "\\r";
        return;
    }
    static const char digits[] = "0123456789abcdef";
    for (char byte : bytes) {
        unsigned value = static_cast<unsigned char>(byte);
        shown += "\\x";
        shown += digits[value >> 4];
        shown += digits[value & 0xF];
    }
}

std::string shown_text(std::string_view text, bool escape_tab) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    bool printable_ascii = true;
    for (std::size_t at = 0; at < text.size(); ++at)
        printable_ascii = printable_ascii && bytes[at] >= 0x20 && bytes[at] < 0x7F;
    if (printable_ascii)
        return std::string(text);
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code;
        std::size_t length = decode_utf8(bytes + at, text.size() - at, &code);
        bool control;
        if (length == 0) {
            length = 1;
            control = is_c1_control(bytes[at]);
        } else {
            control = (escape_tab && code == '\t') || is_ascii_control(code) || is_c1_control(code);
        }
        if (control)
            append_control_escape(shown, text.substr(at, length));
        else
            shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

std::string log_field(std::string_view text) {
    return shown_text(text, true);
}

std::vector<std::string> path_candidates(std::string_view shown) {
    std::vector<std::string> candidates{std::string(shown)};
    std::string text = unescaped(shown);
    // A reading the writer would not have shown as this line is not one: a byte of the line
    // before an escape (a lead byte 0xC2 before \x85) would otherwise join what was undone.
    if (text != shown && shown_text(text, false) == shown)
        candidates.push_back(std::move(text));
    return candidates;
}

std::vector<std::string> mixed_candidates(std::string_view shown) {
    std::vector<std::string> mixed;
    std::vector<EscapeSite> sites = escapes_of(shown);
    if (sites.size() < 2 || sites.size() > most_mixed_escapes)
        return mixed;
    const unsigned long all = (1ul << sites.size()) - 1;
    for (unsigned long undone = 1; undone < all; ++undone) {
        std::string text = reading_with(shown, sites, false, undone);
        if (shown_text(text, false) == shown)
            mixed.push_back(std::move(text));
    }
    return mixed;
}
