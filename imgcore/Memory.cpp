// CoreAlloc and CoreFree with a record of every live block, the memory
// forwarders and the live counts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "Internal.h"

namespace {

struct AllocationTag {
  int32_t Line;
  std::string File;
  uint64_t Bytes;
};

// Lock guards all the other fields. LiveBytes is kept equal to the sum of Bytes over Blocks, and
// PeakBytes is never below it.
struct AllocationRecord {
  std::mutex Lock;
  std::unordered_map<void*, AllocationTag> Blocks;
  // Bytes asked for by live blocks, and the most at once since the last reset.
  uint64_t LiveBytes = 0;
  uint64_t PeakBytes = 0;
};

// The record is built on the first call, so allocations made during static initialization find it
// ready.
AllocationRecord& Allocations() {
  static AllocationRecord record;
  return record;
}

// Caps a single request, not the total of live blocks.
std::atomic<uint64_t> gAllocationLimit{uint64_t{1} << 30};

// Tags are short source names; the bound only guards a missing terminator.
constexpr size_t kMaxTagUnits = 1024;

// Puts the high bits in the lead byte and six bits in each following one: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string NarrowTag(const char16_t* file) {
  std::string out;
  if (file == nullptr) return out;
  for (size_t i = 0; i < kMaxTagUnits && file[i] != 0; ++i) {
    uint32_t unit = file[i];
    // file[i] is not 0 here, so file[i + 1] is at worst the terminator, which fails the range
    // test.
    if (unit >= 0xD800 && unit < 0xDC00 && file[i + 1] >= 0xDC00 && file[i + 1] < 0xE000) {
      uint32_t low = file[++i];
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      out += '?';  // a lone surrogate
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

namespace imgcore {

LiveCounters& Live() {
  static LiveCounters counters;
  return counters;
}

uint64_t AllocationLimit() { return gAllocationLimit.load(std::memory_order_relaxed); }

}  // namespace imgcore

using imgcore::Live;

extern "C" {

// The block comes back zeroed. The fault check runs first, so requests refused later for their
// size are counted too.
CORE_API void* CoreAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file) {
  if (imgcore::CountCall(IMG_OP_ALLOC)) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(count) * size;  // cannot wrap: both are 32-bit
  // The second test matters where size_t is 32 bits: the cast below would otherwise cut the size
  // down.
  if (bytes > imgcore::AllocationLimit() || bytes > SIZE_MAX - 1) return nullptr;
  // A 0-byte request still gets a block of its own, so the pointer is unique.
  void* block = calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
  if (block == nullptr) return nullptr;
  // Copying the tag or growing the map can throw, and no exception may leave a C function. The
  // totals change only after emplace succeeds, so undoing takes just the free.
  try {
    AllocationRecord& record = Allocations();
    std::lock_guard<std::mutex> guard(record.Lock);
    record.Blocks.emplace(block, AllocationTag{line, NarrowTag(file), bytes});
    record.LiveBytes += bytes;
    if (record.LiveBytes > record.PeakBytes) record.PeakBytes = record.LiveBytes;
  } catch (...) {
    free(block);
    return nullptr;
  }
  Live().Allocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// Null is ignored; line and file serve only the message printed before the abort.
CORE_API void CoreFree(void* block, int32_t line, const char16_t* file) {
  if (block == nullptr) return;
  AllocationRecord& record = Allocations();
  bool known;
  {
    std::lock_guard<std::mutex> guard(record.Lock);
    auto found = record.Blocks.find(block);
    known = found != record.Blocks.end();
    if (known) {
      record.LiveBytes -= found->second.Bytes;
      // The entry must go before free: once freed, the address can be handed to another thread,
      // whose emplace would find the old entry and record nothing.
      record.Blocks.erase(found);
    }
  }
  if (!known) {
    // A double free or a foreign block: stop here, where the caller is known,
    // rather than corrupt the heap.
    fprintf(stderr, "imgcore: CoreFree of a block CoreAlloc did not give (%s:%d)\n",
            NarrowTag(file).c_str(), static_cast<int>(line));
    abort();
  }
  free(block);
  Live().Allocations.fetch_sub(1, std::memory_order_relaxed);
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

// Each counter is loaded on its own, so the counts may not match one moment while other threads
// work.
CORE_API ImgLiveCounts ImgGetLiveCounts() {
  ImgLiveCounts counts;
  imgcore::LiveCounters& live = Live();
  counts.Allocations = live.Allocations.load();
  counts.Streams = live.Streams.load();
  counts.Bitmaps = live.Bitmaps.load();
  counts.GlobalBlocks = live.GlobalBlocks.load();
  counts.GlobalLocks = live.GlobalLocks.load();
  counts.Accesses = live.Accesses.load();
  return counts;
}

// visit runs with the record locked, so it must not call CoreAlloc or CoreFree, which take the
// same lock. The tag text lasts only for that call.
CORE_API void ImgVisitLiveAllocationTags(ImgTagVisitor visit, void* context) {
  if (visit == nullptr) return;
  AllocationRecord& record = Allocations();
  std::lock_guard<std::mutex> guard(record.Lock);
  for (const auto& entry : record.Blocks) {
    std::string tag = entry.second.File + ":" + std::to_string(entry.second.Line);
    visit(tag.c_str(), context);
  }
}

CORE_API void ImgSetAllocationLimit(uint64_t bytes) {
  gAllocationLimit.store(bytes, std::memory_order_relaxed);
}

CORE_API ImgAllocationBytes ImgGetAllocationBytes() {
  AllocationRecord& record = Allocations();
  std::lock_guard<std::mutex> guard(record.Lock);
  return ImgAllocationBytes{record.LiveBytes, record.PeakBytes};
}

CORE_API void ImgResetPeakAllocationBytes() {
  AllocationRecord& record = Allocations();
  std::lock_guard<std::mutex> guard(record.Lock);
  // Restarts from what is still live, not from 0: with 300 bytes live and a peak of 900, the peak
  // becomes 300.
  record.PeakBytes = record.LiveBytes;
}
