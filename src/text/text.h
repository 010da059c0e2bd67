// Build-width text and the platform calls the rest of the program makes.
//
// imgrecover_w is compiled with IMGRECOVER_WIDE and handles paths and console
// text as wide characters; imgrecover_a handles them as 8-bit characters.
// Everything outside this unit is written once, in terms of PathChar and PT().
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#ifdef IMGRECOVER_WIDE
typedef wchar_t PathChar;
#define PT(literal) L##literal
#else
typedef char PathChar;
#define PT(literal) literal
#endif

typedef std::basic_string<PathChar> PathText;

// 40 lowercase hexadecimal digits, or empty for a file that could not be read.
typedef std::string DigestText;

// What the status query says of a path.
struct EntryStatus {
    unsigned type_bits; // the mode AND 0xF000: 0x4000 directory, 0x8000 regular file
};

// Identity of an open directory, used to recognise a directory met again.
struct DirectoryIdentity {
    unsigned long long device;
    unsigned long long inode;
};

struct DirectoryListing; // an open directory listing; opaque outside the platform file

// ---- Text of the build's width -------------------------------------------

// The character that starts MATCH.log: U+FEFF in the wide build, nothing in the 8-bit one.
extern const PathChar log_mark[];

// Appends `length` characters of `text` to `bytes` as they are written to a file: unchanged in
// the 8-bit build, UTF-8 in the wide build. On POSIX, U+DC80..U+DCFF give back the raw bytes
// 0x80..0xFF; on Windows, a lone UTF-16 surrogate is written as U+FFFD.
void append_system_text(std::string& bytes, const PathChar* text, std::size_t length);

// Replaces `text` with the `length` bytes of a name as a POSIX system gave it: unchanged in the
// 8-bit build; in the wide build decoded as UTF-8, every byte outside a valid sequence kept as
// U+DC00 plus its value, so that append_system_text gives back the same bytes.
void assign_system_text(PathText& text, const char* bytes, std::size_t length);

// Formats `format` and writes it to `stream` with write_text.
// Conversions: %s a const PathChar* (a line feed shown as \n and a carriage return as \r, so a
// path never splits a line), %d an int, %c a PathChar, %% a percent sign.
// Returns 0, or -1 when the stream did not take all of it.
int print_text(std::FILE* stream, const PathChar* format, ...);
int print_text_v(std::FILE* stream, const PathChar* format, std::va_list arguments);

// ---- Platform calls ---------------------------------------------------------

// Writes `length` characters of `text` to `stream` as the platform shows text there, in one
// write where it can, then flushes the stream. Returns 0, or -1 when the stream did not take
// all of it.
int write_text(std::FILE* stream, const PathChar* text, std::size_t length);

// Writes `length` characters of `text` to `stream` as the bytes that append_system_text gives,
// with one fwrite, then flushes the stream. Returns 0, or -1 when the stream did not take all.
int write_encoded(std::FILE* stream, const PathChar* text, std::size_t length);

// Opens the file at `path` with the stdio `mode` ("r", "rb" or "w"). Returns the stream, or
// nullptr with errno set.
std::FILE* open_stream(const PathText& path, const char* mode);

// Opens `path` for listing. Returns nullptr when it does not lead to a directory that can be
// listed.
DirectoryListing* open_listing(const PathText& path);

// Puts the next entry's bare name into `name`, and into `type_bits` its type when the listing
// tells it for certain (a directory or a regular file, not a link to one), else 0: the status
// query would give the same, one system call later. Returns false when the listing has ended
// or failed; the two are not told apart.
bool next_entry(DirectoryListing* listing, PathText& name, unsigned* type_bits);

// The device and inode of the listed directory. Returns 0, or -1 when they cannot be had.
int listing_identity(DirectoryListing* listing, DirectoryIdentity* identity);

void close_listing(DirectoryListing* listing);

// Opens the entry `name` of an open listing for reading bytes, relative to the listed directory
// rather than by the whole path. Returns the stream, or nullptr with errno set; errno 0 when
// the entry is no longer a regular file (replaced since the listing), which is not read.
std::FILE* open_entry_stream(DirectoryListing* listing, const PathText& name);

// Queries the status of `path`, following links. Returns 0 with `status` filled; 1 when `path`
// is a symbolic link that leads nowhere or loops; -1 when the query failed otherwise.
int query_status(const PathText& path, EntryStatus* status);

// Installs `handler` for SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV and SIGILL, in that order,
// with all six blocked while it runs and on a stack of its own (so a stack overflow reaches it).
void install_fatal_handler(void (*handler)(int));

// Unbuffers `stream`, so that each print_text is one write and nothing waits in a buffer.
void make_unbuffered(std::FILE* stream);

// The descriptor under `stream`, for signal_safe_close.
int stream_descriptor(std::FILE* stream);

// Async-signal-safe calls for a signal handler: write bytes to standard error, close a
// descriptor, and end the process at once with `status` (no exit processing).
void signal_safe_write_error(const char* bytes, std::size_t length);
void signal_safe_close(int descriptor);
[[noreturn]] void signal_safe_exit(int status);

// The character that joins a directory's path and an entry's name.
extern const PathChar path_separator;
