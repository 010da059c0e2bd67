// The judgement of first reads and the first chunk, the same on every system.
#include "platform/file_reads.h"

FirstRead judge_first_read(ReadAnswer answer, long long elapsed_microseconds) {
    switch (answer) {
    case ReadAnswer::in_memory:
        return FirstRead::cached;
    case ReadAnswer::would_wait:
        return FirstRead::waited;
    case ReadAnswer::not_asked:
        break;
    }
    // Only an unasked read is judged by time: 999 microseconds count as cached, 1000 as waited.
    return elapsed_microseconds >= timed_wait_microseconds ? FirstRead::waited : FirstRead::cached;
}

void keep_chunk(FirstChunk* chunk, unsigned char* bytes, const ChunkRead& read) {
    drop_chunk(chunk);
    chunk->bytes = bytes;
    chunk->read = ChunkRead{bytes, read.count, read.error};
    // A null buffer leaves nothing pending, so the file's first read goes to the system.
    chunk->pending = bytes != nullptr;
}

bool hand_out_chunk(FirstChunk* chunk, ChunkRead* read) {
    if (!chunk->pending)
        return false;
    // Only the flag is cleared; the buffer stays owned, since the caller still reads from it until
    // drop_chunk.
    chunk->pending = false;
    *read = chunk->read;
    return true;
}

void drop_chunk(FirstChunk* chunk) {
    delete[] chunk->bytes;
    *chunk = no_first_chunk;
}
