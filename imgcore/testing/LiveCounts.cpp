// The live counts of the testing library: imgcore's objects not yet ended,
// and its blocks with their sizes and tags, for leak checks and peaks.
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imgcore/Internal.h"

namespace {

// Keeps two independent records of what imgcore holds. Signed deltas per object kind go into
// lock-free atomic counters, while blocks go into a mutex-guarded map from address to size and
// tag, which also drives the live and peak byte totals. The query calls at the end read one record
// or the other, and nothing here reconciles them.
std::atomic<int64_t> gLive[IMG_LIVE_KINDS] = {};

struct BlockTag {
  int32_t Line;
  std::string File;
  uint64_t Bytes;
};

struct BlockRecord {
  std::mutex Lock;
  std::unordered_map<const void*, BlockTag> Blocks;
  // Bytes asked for by live blocks, and the most at once since the last reset.
  uint64_t LiveBytes = 0;
  uint64_t PeakBytes = 0;
};

// Built on first use, so a block reported during another file's static initialization still finds
// a constructed map.
BlockRecord& Blocks() {
  static BlockRecord record;
  return record;
}

}  // namespace

extern "C" {

CORE_API void ImgTestingCountLive(int32_t kind, int64_t delta) {
  if (kind >= 0 && kind < IMG_LIVE_KINDS) gLive[kind].fetch_add(delta, std::memory_order_relaxed);
}

CORE_API void ImgTestingBlockGiven(const void* block, uint64_t bytes, int32_t line,
                                   const char16_t* file) {
  BlockRecord& record = Blocks();
  // Narrowed before the lock is taken, which keeps this string building out of the critical
  // section.
  std::string tag = imgcore::NarrowTag(file);
  std::lock_guard<std::mutex> guard(record.Lock);
  record.Blocks[block] = BlockTag{line, std::move(tag), bytes};
  record.LiveBytes += bytes;
  // Blocks of 100 and 50 bytes raise the peak to 150; taking back the 100 leaves 50 live and the
  // peak at 150.
  if (record.LiveBytes > record.PeakBytes) record.PeakBytes = record.LiveBytes;
}

CORE_API void ImgTestingBlockTaken(const void* block) {
  BlockRecord& record = Blocks();
  std::lock_guard<std::mutex> guard(record.Lock);
  auto found = record.Blocks.find(block);
  // An address with no record, null included, changes nothing.
  if (found == record.Blocks.end()) return;
  // The size must be read before erase invalidates the iterator.
  record.LiveBytes -= found->second.Bytes;
  record.Blocks.erase(found);
}

}  // extern "C"

CORE_API ImgLiveCounts ImgGetLiveCounts() {
  ImgLiveCounts counts;
  // Each counter is loaded separately, so with other threads running the fields may reflect
  // different moments.
  counts.Allocations = gLive[IMG_LIVE_ALLOCATIONS].load();
  counts.Streams = gLive[IMG_LIVE_STREAMS].load();
  counts.Bitmaps = gLive[IMG_LIVE_BITMAPS].load();
  counts.GlobalBlocks = gLive[IMG_LIVE_GLOBAL_BLOCKS].load();
  counts.GlobalLocks = gLive[IMG_LIVE_GLOBAL_LOCKS].load();
  counts.Accesses = gLive[IMG_LIVE_ACCESSES].load();
  return counts;
}

CORE_API void ImgVisitLiveAllocationTags(ImgTagVisitor visit, void* context) {
  if (visit == nullptr) return;
  BlockRecord& record = Blocks();
  std::lock_guard<std::mutex> guard(record.Lock);
  for (const auto& entry : record.Blocks) {
    std::string tag = entry.second.File + ":" + std::to_string(entry.second.Line);
    // The lock is still held and not recursive, and the string dies after this iteration, so visit
    // must copy what it keeps.
    visit(tag.c_str(), context);
  }
}

CORE_API ImgAllocationBytes ImgGetAllocationBytes() {
  BlockRecord& record = Blocks();
  std::lock_guard<std::mutex> guard(record.Lock);
  return ImgAllocationBytes{record.LiveBytes, record.PeakBytes};
}

CORE_API void ImgResetPeakAllocationBytes() {
  BlockRecord& record = Blocks();
  std::lock_guard<std::mutex> guard(record.Lock);
  record.PeakBytes = record.LiveBytes;
}
