// Linked into the test copies of the Windows programs that read ahead from their first file,
// without waiting for reads that wait for the device: the end-to-end suite runs them too, so
// that every case also goes through the look-ahead window.
#include "readahead/readahead.h"

namespace {

const bool reads_ahead_from_start = [] {
    read_ahead_at_once(true);
    return true;
}();

} // namespace
