// A build that reads every file at its turn: nothing to turn.
#include "read_ahead_switch.h"

void read_ahead_in_tests(bool /*on*/) {}
