// The fault plan: counts every fallible call per class and fails the armed one.
#include <atomic>
#include <mutex>

#include "Internal.h"

namespace {

// Counting is lock-free, so a core with no fault armed costs a host two
// atomic increments a call; only an armed plan takes the lock.
struct FaultPlan {
  std::mutex Lock;
  std::atomic<int64_t> Counts[IMG_OP_COUNT] = {};
  std::atomic<bool> Armed{false};
  bool Fired = false;
  ImgOp Op = IMG_OP_ANY;
  int64_t Nth = 0;
  int32_t ShortBy = -1;
};

FaultPlan& Plan() {
  static FaultPlan plan;
  return plan;
}

bool ValidOp(ImgOp op) { return op >= IMG_OP_ANY && op < IMG_OP_COUNT; }

}  // namespace

extern "C" CORE_API __attribute__((noinline)) void ImgFaultBreakpoint() {
  // Keeps the call from being folded away, so a debugger can stop here.
  __asm__ __volatile__("" ::: "memory");
}

namespace imgcore {

bool CountCall(ImgOp op, int32_t* shortBy, bool canFail) {
  // A call that cannot fail (a 0-byte read or write) is not counted, so the
  // fault loop's Nth call is always one that can be made to fail.
  if (!canFail) return false;
  FaultPlan& plan = Plan();
  int64_t inClass = plan.Counts[op].fetch_add(1, std::memory_order_relaxed) + 1;
  int64_t inAny = plan.Counts[IMG_OP_ANY].fetch_add(1, std::memory_order_relaxed) + 1;
  if (!plan.Armed.load(std::memory_order_acquire)) return false;
  bool fire = false;
  {
    std::lock_guard<std::mutex> guard(plan.Lock);
    if (plan.Armed && !plan.Fired) {
      int64_t counted = plan.Op == IMG_OP_ANY ? inAny : (plan.Op == op ? inClass : -1);
      if (counted == plan.Nth) {
        plan.Fired = true;
        plan.Armed = false;
        fire = true;
        if (shortBy != nullptr) *shortBy = plan.ShortBy;
      }
    }
  }
  if (fire) ImgFaultBreakpoint();
  return fire;
}

uint32_t ShortCount(uint32_t count, int32_t shortBy) {
  if (shortBy < 0 || static_cast<uint32_t>(shortBy) >= count) return 0;
  return count - static_cast<uint32_t>(shortBy);
}

}  // namespace imgcore

CORE_API void ImgSetFault(ImgOp op, int64_t nth, int32_t shortBy) {
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  for (std::atomic<int64_t>& count : plan.Counts) count.store(0, std::memory_order_relaxed);
  plan.Fired = false;
  plan.Armed = ValidOp(op) && nth >= 1;
  plan.Op = plan.Armed ? op : IMG_OP_ANY;
  plan.Nth = nth;
  plan.ShortBy = shortBy;
}

CORE_API void ImgClearFault() {
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  plan.Armed = false;
  plan.Fired = false;
}

CORE_API bool ImgFaultFired() {
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  return plan.Fired;
}

CORE_API int64_t ImgCallCount(ImgOp op) {
  if (!ValidOp(op)) return 0;
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  return plan.Counts[op].load(std::memory_order_relaxed);
}

CORE_API void ImgResetCounts() {
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  for (std::atomic<int64_t>& count : plan.Counts) count.store(0, std::memory_order_relaxed);
}
