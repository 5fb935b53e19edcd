/* bmpkit: how many threads the kit's calls may start.
 *
 * Some calls work on several threads at once (the palette quantizer behind
 * bmpkit_quantize and the indexed saves). A host that runs several jobs at
 * once gives each job's thread its share of the machine, so that together
 * they stay within the cores instead of each taking all of them. */
#ifndef BMPKIT_THREADS_H
#define BMPKIT_THREADS_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The threads the kit's calls made from the calling thread may use at once,
 * the calling thread included; 0 (the default) for every core the process
 * may run on. A thread's own setting: other threads keep theirs. A smaller
 * limit the host set for OpenMP (OMP_NUM_THREADS) still holds. */
BMPKIT_API void bmpkit_set_threads(uint32_t threads);
/* The threads calls from the calling thread may use: its setting, or the
 * cores the process may run on. */
BMPKIT_API uint32_t bmpkit_threads(void);

#ifdef __cplusplus
}
#endif

#endif
