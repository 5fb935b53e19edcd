// CoreAlloc and CoreFree with a record of every live block, and the memory
// forwarders.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "Internal.h"

namespace {

// Every live block, so that a block CoreAlloc did not give is caught.
struct AllocationRecord {
  std::mutex Lock;
  std::unordered_set<void*> Blocks;
};

// The record is built on the first call, so allocations made during static initialization find it
// ready.
AllocationRecord& Allocations() {
  static AllocationRecord record;
  return record;
}

// Caps a single request, not the total of live blocks.
std::atomic<uint64_t> gAllocationLimit{uint64_t{1} << 30};

}  // namespace

namespace imgcore {

uint64_t AllocationLimit() { return gAllocationLimit.load(std::memory_order_relaxed); }

}  // namespace imgcore


extern "C" {

CORE_API void* CoreAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file) {
  if (imgcore::CountCall(IMG_OP_ALLOC)) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(count) * size;  // cannot wrap: both are 32-bit
  if (bytes > imgcore::AllocationLimit() || bytes > SIZE_MAX - 1) return nullptr;
  // A 0-byte request still gets a block of its own, so the pointer is unique.
  void* block = calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
  if (block == nullptr) return nullptr;
  try {
    AllocationRecord& record = Allocations();
    std::lock_guard<std::mutex> guard(record.Lock);
    record.Blocks.insert(block);
  } catch (...) {
    free(block);
    return nullptr;
  }
  if (IMG_TESTING_LOADED(ImgTestingBlockGiven)) ImgTestingBlockGiven(block, bytes, line, file);
  imgcore::CountLive(IMG_LIVE_ALLOCATIONS, 1);
  return block;
}

CORE_API void CoreFree(void* block, int32_t line, const char16_t* file) {
  if (block == nullptr) return;
  AllocationRecord& record = Allocations();
  bool known;
  {
    std::lock_guard<std::mutex> guard(record.Lock);
    known = record.Blocks.erase(block) != 0;
  }
  if (!known) {
    // A double free or a foreign block: stop here, where the caller is known,
    // rather than corrupt the heap.
    fprintf(stderr, "imgcore: CoreFree of a block CoreAlloc did not give (%s:%d)\n",
            imgcore::NarrowTag(file).c_str(), static_cast<int>(line));
    abort();
  }
  if (IMG_TESTING_LOADED(ImgTestingBlockTaken)) ImgTestingBlockTaken(block);
  free(block);
  imgcore::CountLive(IMG_LIVE_ALLOCATIONS, -1);
}

// The ranges must not overlap, as memcpy requires.
CORE_API void CoreMemCopy(void* destination, const void* source, uint32_t count) {
  if (count == 0) return;
  memcpy(destination, source, count);
}

// Only the low byte of value is used: 0x1FF fills with 0xFF.
CORE_API void CoreMemFill(void* destination, int32_t value, uint32_t count) {
  if (count == 0) return;
  memset(destination, value, count);
}

CORE_API int32_t CoreMemCompare(const void* a, const void* b, uint32_t count) {
  if (count == 0) return 0;
  return memcmp(a, b, count);
}

}  // extern "C"

CORE_API void ImgSetAllocationLimit(uint64_t bytes) {
  gAllocationLimit.store(bytes, std::memory_order_relaxed);
}
