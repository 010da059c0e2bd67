// Linked into test copies of the programs that read ahead from their first file, whatever their
// first reads say: the end-to-end cases run them beside the programs as they are, which must
// give the same bytes.
#include "source/file_source.h"

namespace {

const bool reads_ahead_from_start = [] {
    files_ahead_from_start(true);
    return true;
}();

} // namespace
