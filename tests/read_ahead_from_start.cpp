// Linked into test copies of the programs that read ahead from their first file, whatever their
// first reads say: the end-to-end cases run them beside the programs as they are, which must
// give the same bytes.
#include "readahead/readahead.h"

namespace {

const bool reads_ahead_from_start = [] {
    read_ahead_at_once(true);
    return true;
}();

} // namespace
