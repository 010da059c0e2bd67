// What every read-ahead mechanism shares: how many bytes of a file's first chunk to fetch.
#include "platform/readahead.h"

#include <algorithm>

namespace {

const std::size_t chunk_size = 1048576;
const std::size_t page_size = 4096;

} // namespace

std::size_t take_chunk_bytes(ChunkBudget* budget, long long size) {
    if (size <= 0)
        return 0;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<long long>(size + static_cast<long long>(page_size) - 1, chunk_size));
    wanted -= wanted % page_size;
    if (budget->held + wanted > budget->limit)
        return 0;
    budget->held += wanted;
    return wanted;
}
