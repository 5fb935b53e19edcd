// The calling thread's share of the cores for the kit's parallel work.
#include <sched.h>

#include <thread>

#include "bmpkit_threads.h"

namespace {

thread_local uint32_t tThreads = 0;

uint32_t ProcessCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace

extern "C" BMPKIT_API void bmpkit_set_threads(uint32_t threads) { tThreads = threads; }

extern "C" BMPKIT_API uint32_t bmpkit_threads(void) {
  return tThreads != 0 ? tThreads : ProcessCores();
}
