// Writing build-width text to the standard streams and to files.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdio>

// Writes `length` characters of `text` to `stream` as the platform shows text there, in one
// write where it can, then flushes the stream. Returns 0, or -1 when the stream did not take
// all of it.
int write_text(std::FILE* stream, const PathChar* text, std::size_t length);

// Writes `length` bytes to `stream` as they are, with one fwrite, then flushes the stream: for
// the system's own 8-bit texts, which both programs write unconverted. Holds the same lock as
// write_text where the platform has one. Returns 0, or -1 when the stream did not take all.
int write_bytes(std::FILE* stream, const char* bytes, std::size_t length);

// Formats `format` as format_text does and writes the result with write_text. Returns 0, or -1
// when the stream did not take all of it.
int print_text(std::FILE* stream, const PathChar* format, ...);
int print_text_v(std::FILE* stream, const PathChar* format, std::va_list arguments);

// Unbuffers `stream`, so that each print_text is one write and nothing waits in a buffer.
void make_unbuffered(std::FILE* stream);

// The length in bytes of the regular file that `stream` writes, with nothing of it waiting in a
// buffer. Returns false when `stream` writes no regular file or the length cannot be had.
bool stream_file_length(std::FILE* stream, long long* length);

// Cuts the regular file that `stream` writes back to its first `length` bytes, for a text that
// did not go in whole; nothing is written to the stream after it. Returns false when the file
// cannot be cut.
bool cut_stream_file(std::FILE* stream, long long length);

// Where a text handed to write_text or write_bytes stands when the text hook is called.
enum class TextStep { before, after };

// A function that write_text and write_bytes call with the stream just before a text goes to it
// and again just after (on Windows under the output lock). It must not write through them.
using TextHook = void (*)(std::FILE* stream, TextStep step);

// Makes `hook` the one text hook; nullptr: none (as at start).
void set_text_hook(TextHook hook);
