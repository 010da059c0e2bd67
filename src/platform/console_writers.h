// The writers that the console sources of every system share; used by the platform files only.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdio>

// Writes `length` bytes to `stream` with one fwrite and flushes it, holding no lock: the common
// step of the writers here. Returns 0, or -1 when the stream did not take all of it.
int put_bytes(std::FILE* stream, const char* bytes, std::size_t length);

// Writes `length` characters of `text` to `stream` as the bytes that append_system_text gives,
// with one fwrite, then flushes the stream. Returns 0, or -1 when the stream did not take all.
int write_encoded(std::FILE* stream, const PathChar* text, std::size_t length);

// Writes `length` characters of `text` to `stream` as the system shows text there (Windows: a
// console's wide API for wide text), holding no lock and calling no hook. Returns 0, or -1 when
// the stream did not take all of it.
int write_system_text(std::FILE* stream, const PathChar* text, std::size_t length);

// Takes the output lock where the system has one (Windows), so that no other thread's text
// comes between; gives it back.
void hold_output();
void release_output();
