// The process-wide table of callbacks that the imaging core supplies.
#pragma once

#include "Core.h"

// Refills the table from the imaging core; every save and every load of a
// file with headers does this first.
void RefillCallbackTable();
// The current entries (null when the core supplies none).
ApplyMaskCallbackFn TableApplyMaskCallback();
MakeMaskCallbackFn TableMakeMaskCallback();
