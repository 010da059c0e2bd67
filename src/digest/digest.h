// The SHA-1 digest of a file's contents.
#pragma once

#include "text/text.h"

// Reads the file at `path` to its end and returns the SHA-1 of its bytes as 40 lowercase
// hexadecimal digits. Returns the empty text when the file cannot be opened or read, after
// writing the failure on standard error and "Error: %d: %s" with errno on standard output;
// also, silently, when no digest context or raw digest can be obtained.
DigestText file_digest(const PathText& path);

// The same for the entry `name` of an open listing, opened relative to the listed directory so
// that the system need not resolve every directory of `path` again; `path` names the file in
// the failure messages. An entry that is no longer a regular file when it is opened (a FIFO, a
// device or a directory put in its place since the listing) is passed over silently, as the
// walk passes over such entries: the empty text, nothing written.
DigestText file_digest(DirectoryListing* listing, const PathText& name, const PathText& path);
