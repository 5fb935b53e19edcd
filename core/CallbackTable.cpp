/*
 * The refill hands the core one shared table to fill; each getter then loads its slot and casts
 * the untyped pointer to that slot's signature.
 */
#include "CallbackTable.h"

namespace {
CoreCallbackTable gCallbackTable;
}

void RefillCallbackTable() { CoreGetCallbacks(&gCallbackTable); }

ApplyMaskCallbackFn TableApplyMaskCallback() {
  return reinterpret_cast<ApplyMaskCallbackFn>(
      gCallbackTable.Slots[CORE_SLOT_APPLY_MASK].load(std::memory_order_acquire));
}

MakeMaskCallbackFn TableMakeMaskCallback() {
  return reinterpret_cast<MakeMaskCallbackFn>(
      gCallbackTable.Slots[CORE_SLOT_MAKE_MASK].load(std::memory_order_acquire));
}
