// Helpers of the unit tests, which are built in both widths against the program's library.
#pragma once

#include "test_support.h"
#include "text/text.h"

#include <string>

// The build's text of a path made by the test helpers. Windows names are UTF-16 already, so
// its wide build has no decoding of system bytes to use.
inline PathText path_text(const std::string& path) {
#if defined(_WIN32) && defined(IMGRECOVER_WIDE)
    return wide_path(path);
#else
    PathText text;
    assign_system_text(text, path.data(), path.size());
    return text;
#endif
}
