// Turns reading ahead off and on again for the unit tests of the walk, which run each case both
// ways: off, every file is opened and read at its turn; on, the build's file source reads ahead
// from the first file as the programs do. A build without reading ahead reads every file at its
// turn either way (read_ahead_switch_plain.cpp).
#pragma once

void read_ahead_in_tests(bool on);
