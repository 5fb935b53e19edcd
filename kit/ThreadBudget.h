// How the kit's threads share the machine: the cores the process may run
// on, and the share of them each of several jobs running at once may use
// (a batch's workers each writing a PNG in bands).
#pragma once

#include <stddef.h>

namespace bmpkit {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned UsableCores();

// The threads each of `workers` jobs running at once may start so that
// together they stay within `cores`: an even share, rounded down, at least 1.
unsigned ThreadsPerWorker(unsigned cores, size_t workers);

}  // namespace bmpkit
