// The escapes of shown paths, written and read in one place. The scanners show a path (in
// MATCH.log and in messages) with every control character escaped, so that it stays on one line
// and cannot drive a terminal; the restore program reads such a line back into the paths it may
// stand for, and escapes its logs' fields the same way. Text is bytes, read as UTF-8; nothing
// here depends on the build's character width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Appends the escape of one control character whose bytes, as written to a file, are `bytes`: a
// line feed as \n, a carriage return as \r, anything else as \xHH (lowercase digits) for each
// byte.
void append_control_escape(std::string& shown, std::string_view bytes);

// `text` as the scanners show a path of a UTF-8 system: every control (a C0 control but tab,
// DEL, a C1 control as its two bytes, a byte 0x80..0x9F outside valid UTF-8) escaped by
// append_control_escape, and with `escape_tab` a tab too (\x09); every other byte as it is.
std::string shown_text(std::string_view text, bool escape_tab);

// A name or path escaped for MISSING.log / RESTORE.log: shown_text with the tab escaped, so that
// fields split on tabs.
std::string log_field(std::string_view text);

// The paths to try for a path line of MATCH.log: the line as written first, then its unescaped
// form where that differs and shown_text gives the line back from it. Only the escapes the
// scanner writes are undone: \n, \r, and \xHH with lowercase digits for a C0 control or DEL, a
// byte 0x80..0x9F, or a C1 control's two UTF-8 bytes (\xc2\x80 to \xc2\x9f); any other
// backslash stays as it is.
std::vector<std::string> path_candidates(std::string_view shown);

// The further readings of a line with from 2 to `most_mixed_escapes` escapes: every mix of
// escapes undone and kept (a name that holds a control beside text that reads as an escape, as
// "a<LF>b\\n.png" shows as "a\\nb\\n.png"), in order of the escapes undone, each one that
// shown_text gives the line back from. Empty for a line with fewer or more escapes.
const std::size_t most_mixed_escapes = 8;
std::vector<std::string> mixed_candidates(std::string_view shown);
