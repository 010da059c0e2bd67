// A build without read-ahead: every file is opened and read at its turn.
#include "platform/readahead.h"

const ReadAheadMechanism* read_ahead_mechanism() {
    return nullptr;
}

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    return {};
}
