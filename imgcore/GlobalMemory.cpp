// Windows global memory: stand-ins for the system calls off Windows, and the
// tracked handles that CoreFreeHandle and CoreFreeGlobal release.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Internal.h"


namespace {

// Handles the filter asked the core to track, with their kind.
struct TrackedHandles {
  std::mutex Lock;
  std::unordered_map<FltGlobalHandle, int32_t> Kinds;
};

TrackedHandles& Tracked() {
  static TrackedHandles tracked;
  return tracked;
}

// Forgets a tracked handle; true when it was tracked.
bool Untrack(FltGlobalHandle handle) {
  TrackedHandles& tracked = Tracked();
  std::lock_guard<std::mutex> guard(tracked.Lock);
  return tracked.Kinds.erase(handle) != 0;
}

#if !defined(_WIN32)
// A movable block: the handle is the header, never the data pointer.
struct GlobalBlock {
  uint8_t* Data;
  uintptr_t Size;
  int64_t Locks;
};

struct GlobalRegistry {
  std::mutex Lock;
  std::unordered_set<GlobalBlock*> Blocks;
};

GlobalRegistry& Globals() {
  static GlobalRegistry registry;
  return registry;
}

// Runs use on a live block under the registry's lock; false for anything
// CoreGlobalAlloc did not give.
template <typename Use>
bool WithBlock(FltGlobalHandle handle, Use use) {
  if (handle == nullptr) return false;
  GlobalBlock* block = static_cast<GlobalBlock*>(handle);
  GlobalRegistry& registry = Globals();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (registry.Blocks.count(block) == 0) return false;
  use(*block);
  return true;
}
#endif

void ReleaseBlock(FltGlobalHandle handle) {
  if (handle == nullptr) return;
  bool wasTracked = Untrack(handle);
#if defined(_WIN32)
  // The system keeps no count we can read, so tracked handles are the count.
  if (wasTracked) imgcore::CountLive(IMG_LIVE_GLOBAL_BLOCKS, -1);
#else
  (void)wasTracked;
#endif
  CoreGlobalFree(handle);
}

}  // namespace

extern "C" {

#if !defined(_WIN32)

CORE_API FltGlobalHandle CoreGlobalAlloc(uint32_t flags, uintptr_t bytes) {
  if (bytes > imgcore::AllocationLimit()) return nullptr;
  GlobalBlock* block = static_cast<GlobalBlock*>(calloc(1, sizeof(GlobalBlock)));
  if (block == nullptr) return nullptr;
  size_t room = bytes == 0 ? 1 : static_cast<size_t>(bytes);
  block->Data = static_cast<uint8_t*>((flags & CORE_GMEM_ZEROINIT) ? calloc(room, 1) : malloc(room));
  if (block->Data == nullptr) {
    free(block);
    return nullptr;
  }
  block->Size = bytes;
  try {
    GlobalRegistry& registry = Globals();
    std::lock_guard<std::mutex> guard(registry.Lock);
    registry.Blocks.insert(block);
  } catch (...) {
    free(block->Data);
    free(block);
    return nullptr;
  }
  imgcore::CountLive(IMG_LIVE_GLOBAL_BLOCKS, 1);
  return block;
}

CORE_API void* CoreGlobalLock(FltGlobalHandle handle) {
  void* data = nullptr;
  if (!WithBlock(handle, [&](GlobalBlock& block) {
        ++block.Locks;
        data = block.Data;
      }))
    return nullptr;
  imgcore::CountLive(IMG_LIVE_GLOBAL_LOCKS, 1);
  return data;
}

CORE_API int32_t CoreGlobalUnlock(FltGlobalHandle handle) {
  bool dropped = false;
  int64_t left = 0;
  WithBlock(handle, [&](GlobalBlock& block) {
    if (block.Locks == 0) return;
    left = --block.Locks;
    dropped = true;
  });
  if (dropped) imgcore::CountLive(IMG_LIVE_GLOBAL_LOCKS, -1);
  return left > 0 ? 1 : 0;
}

CORE_API FltGlobalHandle CoreGlobalFree(FltGlobalHandle handle) {
  if (handle == nullptr) return nullptr;
  GlobalBlock* block = static_cast<GlobalBlock*>(handle);
  {
    GlobalRegistry& registry = Globals();
    std::lock_guard<std::mutex> guard(registry.Lock);
    if (registry.Blocks.erase(block) == 0) return handle;  // not ours: fails as on Windows
  }
  // Locks still held stay counted: freeing a block does not excuse a missing unlock.
  free(block->Data);
  free(block);
  imgcore::CountLive(IMG_LIVE_GLOBAL_BLOCKS, -1);
  return nullptr;
}

CORE_API uintptr_t CoreGlobalSize(FltGlobalHandle handle) {
  uintptr_t size = 0;
  WithBlock(handle, [&](GlobalBlock& block) { size = block.Size; });
  return size;
}

#endif  // !_WIN32

CORE_API void CoreTrackHandle(int32_t kind, FltGlobalHandle handle, int32_t line,
                              const char16_t* file) {
  (void)line;
  (void)file;
  if (handle == nullptr) return;
  bool added = false;
  try {
    TrackedHandles& tracked = Tracked();
    std::lock_guard<std::mutex> guard(tracked.Lock);
    added = tracked.Kinds.insert_or_assign(handle, kind).second;
  } catch (...) {
    return;
  }
#if defined(_WIN32)
  if (added) imgcore::CountLive(IMG_LIVE_GLOBAL_BLOCKS, 1);
#else
  (void)added;
#endif
}

CORE_API void CoreFreeHandle(FltGlobalHandle handle, int32_t line, const char16_t* file) {
  (void)line;
  (void)file;
  ReleaseBlock(handle);
}

CORE_API void CoreFreeGlobal(FltGlobalHandle handle, int32_t line, const char16_t* file) {
  (void)line;
  (void)file;
  ReleaseBlock(handle);
}

}  // extern "C"
