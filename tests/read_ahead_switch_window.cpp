// A build that reads ahead: off, the window has no mechanism; on, it has the build's first.
#include "read_ahead_switch.h"

#include "readahead/readahead.h"

void read_ahead_in_tests(bool on) {
    use_read_ahead_mechanism(on ? read_ahead_mechanisms().front() : nullptr);
}
