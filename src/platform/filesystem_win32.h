// What the Windows platform files share: paths in the system's form and the runtime's errno for
// a system error.
#pragma once

#include <string>
#include <windows.h>

// The system's UTF-16 form of a name or path of the build's width: the wide build's text as it
// is, the 8-bit build's converted from the ANSI code page.
const std::wstring& system_text(const std::wstring& text);
std::wstring system_text(const std::string& text);

// `path` made absolute by the system, in the form it gives; empty when it cannot be.
std::wstring full_path(const std::wstring& path);

// The extended-length form of `path` made absolute ("\\?\C:\dir", "\\?\UNC\server\share\dir"),
// on which the system applies no MAX_PATH limit. Empty when it cannot be made absolute.
std::wstring extended_path(const std::wstring& path);

// The extended-length form of `path` with its components as they are: a name that ends in a dot
// or a space, or that is a device's ("con", "nul.txt", "aux"), is the entry of that name, as a
// listing gives it. A relative path is joined to the working directory; "." components and empty
// ones are dropped, "/" is taken for "\\". A path with a ".." component, or one relative to the
// current drive's root or to a drive's own folder ("\\dir", "D:dir"), is made absolute by the
// system as extended_path does. Empty when it cannot be made absolute.
std::wstring literal_extended_path(const std::wstring& path);

struct FsNode;

// The system's path of an open node, NUL-ended; a directory's ends in a backslash.
const wchar_t* node_path(const FsNode* node);

// The C runtime's errno for the system error `error`, as the runtime's own calls set it.
int errno_of(DWORD error);
