// Text of the build's width: the character type, the conversion between it and the system's
// bytes, and the formatting of messages.
//
// imgrecover_w is compiled with IMGRECOVER_WIDE and handles paths and console text as wide
// characters; imgrecover_a handles them as 8-bit characters. Everything outside this unit is
// written once, in terms of PathChar and PT().
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#ifdef IMGRECOVER_WIDE
typedef wchar_t PathChar;
#define PT(literal) L##literal
#else
typedef char PathChar;
#define PT(literal) literal
#endif

typedef std::basic_string<PathChar> PathText;

// The character that starts MATCH.log: U+FEFF in the wide build, nothing in the 8-bit one.
extern const PathChar log_mark[];

// Appends `length` characters of `text` to `bytes` as they are written to a file: unchanged in
// the 8-bit build, UTF-8 in the wide build. On POSIX, U+DC80..U+DCFF give back the raw bytes
// 0x80..0xFF, and a value without a UTF-8 form (any other surrogate, or one above U+10FFFF),
// which no name can hold, is written as U+FFFD; on Windows, a lone UTF-16 surrogate is written
// as U+FFFD.
void append_system_text(std::string& bytes, const PathChar* text, std::size_t length);

// The bytes of `text` as append_system_text gives them: a name or path as a POSIX system takes it.
inline std::string system_bytes(const PathText& text) {
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    return bytes;
}

// Replaces `text` with the `length` bytes of a name as a POSIX system gave it: unchanged in the
// 8-bit build; in the wide build decoded as UTF-8, every byte outside a valid sequence kept as
// U+DC00 plus its value, so that append_system_text gives back the same bytes.
void assign_system_text(PathText& text, const char* bytes, std::size_t length);

// Replaces `text` with `length` bytes of UTF-8 text, as the wide scanner writes MATCH.log: in
// the wide build decoded (on POSIX as assign_system_text decodes; on Windows to UTF-16, a byte
// outside a valid sequence becoming U+FFFD), in the 8-bit build unchanged.
void assign_utf8_text(PathText& text, const char* bytes, std::size_t length);

// Replaces `text` with `length` bytes of the system's 8-bit text, as the 8-bit scanner writes
// MATCH.log: on POSIX as assign_system_text reads a name, on Windows in the wide build decoded
// from the ANSI code page; in the 8-bit build unchanged.
void assign_8bit_text(PathText& text, const char* bytes, std::size_t length);

// Replaces `text` with `format` and its arguments. Conversions: %s a const PathChar*, shown so
// that it can neither split a line nor drive a terminal (a line feed as \n, a carriage return
// as \r, and every other control character but tab as \xHH for each of its bytes: see
// controls.h), %d an int, %% a percent sign.
void format_text(PathText& text, const PathChar* format, std::va_list arguments);
