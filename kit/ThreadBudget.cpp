// The cores, and each concurrent job's share of them.
#include "ThreadBudget.h"

#include <sched.h>

#include <thread>

namespace bmpkit {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask is larger than cpu_set_t; the count below then stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for unknown.
  return n > 0 ? n : 1;
}

unsigned ThreadsPerWorker(unsigned cores, size_t workers) {
  if (workers <= 1) return cores > 0 ? cores : 1;
  // 8 cores for 3 workers give 2 each; 2 for 4 give 0, raised to 1.
  const size_t share = cores / workers;
  return share > 0 ? static_cast<unsigned>(share) : 1;
}

}  // namespace bmpkit
