// The file names in DEST, by one rule that gives the same bytes on every system.
//
// A listed name is read as UTF-8 and becomes one file name by escaping, as %XX (the byte in two
// uppercase hexadecimal digits), every byte of:
// - '%' itself, and the path separators '/' and '\';
// - every control: NUL and the other C0 controls (tab included), DEL, and the C1 controls
//   U+0080..U+009F (both bytes of their UTF-8 form);
// - the characters Windows refuses in a name: < > : " | ? *;
// - every byte that is not part of a valid UTF-8 sequence (overlong forms, surrogates and values
//   above U+10FFFF included);
// - a dot that begins the name, so that ".", ".." and every dot-file are escaped and a name that
//   begins with "." is never an image's (the program's own files in DEST take such names);
// - the run of dots and spaces that ends the name, which Windows would drop;
// - the first letter of a Windows device name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0..COM9,
//   LPT0..LPT9, and COM/LPT followed by a superscript one, two or three (U+00B9, U+00B2,
//   U+00B3), in any ASCII letter case, alone or before an extension ("con.txt",
//   "nul.tar.gz"), and also with spaces between it and the extension's dot ("Con .jpg"): the
//   part before the first dot, its trailing spaces left out, is what is compared;
// - every '~' of a name shaped like a Windows short (8.3) name (at most one dot, at most 8 bytes
//   before it and at most 3 after it), which could otherwise be taken for the short name of
//   another file in DEST.
// Every other character is kept as it is. Unescaping every %XX gives back the listed name.
//
// In a name the rule gives, '%' is always followed by two uppercase hexadecimal digits, except
// in these forms, which the escaping alone never gives:
// - "%_" is the file of the empty name;
// - a name whose escaped form is longer than 255 bytes is cut, at the start of a character or
//   of an escape, so that with "%~", 16 lowercase hexadecimal digits of the SHA-1 of the whole
//   listed name, and its extension (from its last dot, when that is at most 16 bytes once
//   escaped) it takes at most 255 bytes;
// - where two entries of the database would share a file (assign_file_names), the later one's
//   name takes "%+" and 16 lowercase hexadecimal digits of the SHA-1 of its digest and name
//   before its extension, its escaped name cut as above where the whole would exceed 255 bytes.
// 255 bytes of UTF-8 are at most 255 UTF-16 units, so every name fits both systems' limits.
//
// Two file names are taken to be one on a case-insensitive file system when their fold keys
// are equal: each letter mapped to one letter of its case class by a fixed table, never by the
// locale, so that both systems agree. The table (fold_table.inc, made by scripts/make-fold-table
// from the Unicode data) joins every letter of ASCII, Latin-1 Supplement, Latin Extended-A and -B,
// Latin Extended Additional, Greek and Coptic, Cyrillic and Cyrillic Supplement, Armenian and
// fullwidth Latin, and the Kelvin and Angstrom signs, with every letter a simple case mapping or
// folding pairs it with (sharp s with capital sharp s, dotless i and I with dot with I, and in
// other blocks such as IPA Extensions): a case-insensitive file system (NTFS's upcase table,
// Wine's) folds no two letters that the table keeps apart. Letters of other scripts (Georgian,
// Cherokee, Glagolitic, Deseret, ...) are compared as they are, and so are the composed and
// decomposed forms of one accented letter.
#include "restore/names.h"

#include "digest/sha1.h"
#include "text/controls.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

namespace {

const std::size_t longest_file_name = 255;
const std::size_t longest_kept_extension = 16;
const std::size_t marker_digits = 16;
const char empty_name_file[] = "%_";
const char shortened_marker[] = "%~";
const char distinguished_marker[] = "%+";

// A listed name with the rule's escapes, and the offsets at which it may be cut: the start of
// every kept character and of every escape, and its end.
struct EscapedName {
    std::string text;
    std::vector<std::size_t> cuts;
};

// One character of a listed name (or one byte that is not part of valid UTF-8), and whether
// the rule escapes it.
struct NameUnit {
    std::size_t start;
    std::size_t length;
    bool escaped;
};

bool is_refused_by_windows(std::uint32_t code) {
    switch (code) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

bool is_always_escaped(std::uint32_t code) {
    return code == '%' || code == '/' || code == '\\' || code == '\t' || is_ascii_control(code) ||
           is_c1_control(code) || is_refused_by_windows(code);
}

bool ascii_equal_ignoring_case(std::string_view text, std::string_view capitals) {
    if (text.size() != capitals.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != capitals[i])
            return false;
    }
    return true;
}

// Whether Windows takes a name to be a device: the part before its first dot, without the
// spaces that end it, compared with the device names.
bool is_windows_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : fixed) {
        if (ascii_equal_ignoring_case(base, device))
            return true;
    }
    if (base.size() < 4)
        return false;
    std::string_view prefix = base.substr(0, 3);
    if (!ascii_equal_ignoring_case(prefix, "COM") && !ascii_equal_ignoring_case(prefix, "LPT"))
        return false;
    std::string_view number = base.substr(3);
    if (number.size() == 1)
        return number[0] >= '0' && number[0] <= '9';
    return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
}

// Whether a name has the shape of a Windows short name: at most one dot, at most 8 bytes
// before it and 3 after it.
bool has_short_name_shape(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return name.size() <= 8;
    return dot <= 8 && name.size() - dot - 1 <= 3 &&
           name.find('.', dot + 1) == std::string_view::npos;
}

std::vector<NameUnit> name_units(std::string_view name) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::vector<NameUnit> units;
    units.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t code;
        std::size_t length = decode_utf8(bytes + at, name.size() - at, &code);
        if (length == 0)
            units.push_back(NameUnit{at, 1, true});
        else
            units.push_back(NameUnit{at, length, is_always_escaped(code)});
        at += length == 0 ? 1 : length;
    }
    if (units.empty())
        return units;
    if (name[0] == '.')
        units.front().escaped = true;
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
        char c = name[unit->start];
        if (unit->length != 1 || (c != '.' && c != ' '))
            break;
        unit->escaped = true;
    }
    if (is_windows_device_name(name))
        units.front().escaped = true;
    if (has_short_name_shape(name)) {
        for (NameUnit& unit : units) {
            if (name[unit.start] == '~')
                unit.escaped = true;
        }
    }
    return units;
}

void append_escape(std::string& text, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    text += '%';
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
}

// Whether the rule keeps every byte of a name as it is, found without decoding it where it is
// short printable ASCII: the names of most databases. False says nothing.
bool is_kept_whole(std::string_view name) {
    if (name.size() > longest_file_name || name[0] == '.' || name.back() == '.' ||
        name.back() == ' ')
        return false;
    static const std::vector<bool> kept = [] {
        std::vector<bool> table(128, false);
        for (std::uint32_t c = ' '; c < '~'; ++c)
            table[c] = !is_always_escaped(c);
        return table;
    }();
    for (char c : name) {
        if (c < 0 || !kept[static_cast<std::size_t>(c)])
            return false;
    }
    return !is_windows_device_name(name);
}

// The escaped name, with its cuts where `with_cuts`.
EscapedName escaped_name(std::string_view name, bool with_cuts = true) {
    EscapedName escaped;
    escaped.text.reserve(name.size());
    for (const NameUnit& unit : name_units(name)) {
        if (!unit.escaped) {
            if (with_cuts)
                escaped.cuts.push_back(escaped.text.size());
            escaped.text.append(name.substr(unit.start, unit.length));
            continue;
        }
        for (std::size_t i = 0; i < unit.length; ++i) {
            if (with_cuts)
                escaped.cuts.push_back(escaped.text.size());
            append_escape(escaped.text, static_cast<unsigned char>(name[unit.start + i]));
        }
    }
    if (with_cuts)
        escaped.cuts.push_back(escaped.text.size());
    return escaped;
}

// The first 16 lowercase hexadecimal digits of the SHA-1 of `bytes`.
std::string digest_digits(std::string_view bytes) {
    Sha1Context* context = sha1_start();
    if (context == nullptr)
        throw std::bad_alloc();
    sha1_feed(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsigned char raw[64];
    int length = sha1_finish(context, raw, sizeof raw);
    if (length < static_cast<int>(marker_digits / 2))
        throw std::bad_alloc();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < marker_digits / 2; ++i) {
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 0xF];
    }
    return text;
}

// The escaped name's extension: from its last unescaped dot (never its first byte, which the
// rule escapes when it is a dot), when that part is short enough to keep.
std::size_t extension_start(const std::string& text) {
    std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || text.size() - dot > longest_kept_extension)
        return text.size();
    return dot;
}

// The escaped name with `marker` before its extension, cut first where the whole would exceed
// 255 bytes.
std::string marked_name(const EscapedName& escaped, const std::string& marker) {
    std::size_t extension = extension_start(escaped.text);
    std::size_t room = longest_file_name - marker.size() - (escaped.text.size() - extension);
    std::size_t cut = 0;
    for (std::size_t at : escaped.cuts) {
        if (at <= room && at <= extension)
            cut = at;
    }
    return escaped.text.substr(0, cut) + marker + escaped.text.substr(extension);
}

// The fold key's code point for each letter of a case class, where that is not the letter
// itself (scripts/make-fold-table).
struct FoldEntry {
    std::uint32_t code;
    std::uint32_t key;
};

const FoldEntry fold_table[] = {
#include "restore/fold_table.inc"
};

// The fold key's code point of `c`.
std::uint32_t folded(std::uint32_t c) {
    const FoldEntry* end = fold_table + sizeof fold_table / sizeof fold_table[0];
    const FoldEntry* found =
        std::lower_bound(fold_table, end, c, [](const FoldEntry& entry, std::uint32_t code) {
            return entry.code < code;
        });
    return found != end && found->code == c ? found->key : c;
}

// Numbers (of entries) by a hash that the caller computes, in open addressing: one flat array,
// no allocation per number. Each slot holds a hash and the number plus one (0: empty).
struct NumberTable {
    std::vector<std::pair<std::size_t, std::size_t>> slots;
};

NumberTable number_table(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count)
        size *= 2;
    return NumberTable{std::vector<std::pair<std::size_t, std::size_t>>(size)};
}

// The number in `table` whose hash is `hash` and for which `same` is true; when there is none,
// adds `number` and returns it. The table never holds more numbers than it was made for.
template <typename Same>
std::size_t find_or_add(NumberTable& table, std::size_t hash, std::size_t number, Same same) {
    std::size_t mask = table.slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::pair<std::size_t, std::size_t>& slot = table.slots[at];
        if (slot.second == 0) {
            slot = {hash, number + 1};
            return number;
        }
        if (slot.first == hash && same(slot.second - 1))
            return slot.second - 1;
    }
}

// Replaces `key` with the fold key of `file_name`, in the memory `key` holds already.
void assign_fold_key(std::string& key, std::string_view file_name) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file_name.data());
    key.clear();
    for (std::size_t at = 0; at < file_name.size();) {
        if (bytes[at] < 0x80) {
            key += static_cast<char>(bytes[at] >= 'a' && bytes[at] <= 'z' ? bytes[at] - 0x20
                                                                          : bytes[at]);
            ++at;
            continue;
        }
        std::uint32_t code;
        std::size_t length = decode_utf8(bytes + at, file_name.size() - at, &code);
        if (length == 0) {
            key += file_name[at];
            ++at;
            continue;
        }
        append_utf8(key, folded(code));
        at += length;
    }
}

} // namespace

std::string restored_file_name(std::string_view listed_name) {
    if (listed_name.empty())
        return empty_name_file;
    if (is_kept_whole(listed_name))
        return std::string(listed_name);
    EscapedName escaped = escaped_name(listed_name, false);
    if (escaped.text.size() <= longest_file_name)
        return std::move(escaped.text);
    return marked_name(escaped_name(listed_name), shortened_marker + digest_digits(listed_name));
}

std::string file_name_fold_key(std::string_view file_name) {
    std::string key;
    assign_fold_key(key, file_name);
    return key;
}

std::vector<std::string> assign_file_names(const std::vector<ListedName>& entries,
                                           std::vector<bool>* repeated) {
    std::vector<std::string> names(entries.size());
    if (repeated != nullptr)
        repeated->assign(entries.size(), false);
    // The entries whose files are taken, by the hash of their fold keys. A pair listed again
    // tries the same names as its first listing did and meets it where that one's file is.
    NumberTable taken = number_table(entries.size());
    std::hash<std::string_view> hash;
    std::string key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedName& entry = entries[i];
        std::string name = restored_file_name(entry.name);
        for (unsigned attempt = 0;; ++attempt) {
            assign_fold_key(key, name);
            std::size_t holder =
                find_or_add(taken, hash(key), i, [&names, &key](std::size_t other) {
                    return file_name_fold_key(names[other]) == key;
                });
            if (holder == i)
                break;
            if (entries[holder].digest == entry.digest && entries[holder].name == entry.name) {
                if (repeated != nullptr)
                    (*repeated)[i] = true;
                break;
            }
            // The digest text never holds a line feed, so digest, line feed and name are one
            // pair's bytes alone; a repeated attempt (when even that form is taken) adds its
            // number.
            std::string bytes = entry.digest + '\n' + entry.name;
            if (attempt > 0)
                bytes += '\n' + std::to_string(attempt);
            name =
                marked_name(escaped_name(entry.name), distinguished_marker + digest_digits(bytes));
        }
        names[i] = std::move(name);
    }
    return names;
}
