// The fault plan of the testing library: counts every fallible call of
// imgcore per class and fails the armed one, or ends the process there.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "imgcore/Internal.h"

namespace {

// Counting is lock-free, so a core with no fault armed costs a host two
// atomic increments a call; only an armed plan takes the lock.
struct FaultPlan {
  std::mutex Lock;
  std::atomic<int64_t> Counts[IMG_OP_COUNT] = {};
  std::atomic<bool> Armed{false};
  bool Fired = false;
  bool Stop = false;  // the armed call ends the process instead of failing
  ImgOp Op = IMG_OP_ANY;
  int64_t Nth = 0;
  int32_t ShortBy = -1;
};

FaultPlan& Plan() {
  static FaultPlan plan;
  return plan;
}

bool ValidOp(ImgOp op) { return op >= IMG_OP_ANY && op < IMG_OP_COUNT; }

void Arm(ImgOp op, int64_t nth, int32_t shortBy, bool stop) {
  FaultPlan& plan = Plan();
  std::lock_guard<std::mutex> guard(plan.Lock);
  for (std::atomic<int64_t>& count : plan.Counts) count.store(0, std::memory_order_relaxed);
  plan.Fired = false;
  plan.Armed = ValidOp(op) && nth >= 1;
  plan.Stop = stop;
  plan.Op = plan.Armed ? op : IMG_OP_ANY;
  plan.Nth = nth;
  plan.ShortBy = shortBy;
}

// "N" or "CLASS:N"; false for anything else.
bool ParseStopAt(const char* text, ImgOp* op, int64_t* nth) {
  static const struct {
    const char* Name;
    ImgOp Op;
  } kClasses[] = {{"alloc", IMG_OP_ALLOC}, {"open", IMG_OP_OPEN},  {"read", IMG_OP_READ},
                  {"write", IMG_OP_WRITE}, {"seek", IMG_OP_SEEK},  {"bitmap", IMG_OP_BITMAP}};
  *op = IMG_OP_ANY;
  const char* number = text;
  if (const char* colon = strchr(text, ':')) {
    bool known = false;
    for (const auto& c : kClasses) {
      if (strlen(c.Name) == static_cast<size_t>(colon - text) &&
          strncmp(text, c.Name, strlen(c.Name)) == 0) {
        *op = c.Op;
        known = true;
      }
    }
    if (!known) return false;
    number = colon + 1;
  }
  if (*number < '1' || *number > '9') return false;
  int64_t value = 0;
  for (; *number != '\0'; ++number) {
    if (*number < '0' || *number > '9') return false;
    const int digit = *number - '0';
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *nth = value;
  return true;
}

// Armed while imgcore is loaded, before a host can make any call.
[[maybe_unused]] const bool kStopFromEnvironment = [] {
  const char* text = getenv(IMG_STOP_ENVIRONMENT);
  ImgOp op;
  int64_t nth;
  if (text == nullptr || !ParseStopAt(text, &op, &nth)) return false;
  Arm(op, nth, -1, true);
  return true;
}();

[[noreturn]] void StopProcess() {
  ImgFaultBreakpoint();
  _exit(IMG_STOP_EXIT_STATUS);
}

}  // namespace

extern "C" CORE_API __attribute__((noinline)) void ImgFaultBreakpoint() {
  // Keeps the call from being folded away, so a debugger can stop here.
  __asm__ __volatile__("" ::: "memory");
}

extern "C" CORE_API bool ImgTestingCountCall(int32_t callOp, int32_t* shortBy) {
  const ImgOp op = static_cast<ImgOp>(callOp);
  if (!ValidOp(op) || op == IMG_OP_ANY) return false;
  FaultPlan& plan = Plan();
  int64_t inClass = plan.Counts[op].fetch_add(1, std::memory_order_relaxed) + 1;
  int64_t inAny = plan.Counts[IMG_OP_ANY].fetch_add(1, std::memory_order_relaxed) + 1;
  if (!plan.Armed.load(std::memory_order_acquire)) return false;
  bool fire = false;
  bool stop = false;
  {
    std::lock_guard<std::mutex> guard(plan.Lock);
    if (plan.Armed && !plan.Fired) {
      int64_t counted = plan.Op == IMG_OP_ANY ? inAny : (plan.Op == op ? inClass : -1);
      if (counted == plan.Nth) {
        plan.Fired = true;
        plan.Armed = false;
        fire = true;
        stop = plan.Stop;
        if (shortBy != nullptr) *shortBy = plan.ShortBy;
      }
    }
  }
  if (stop) StopProcess();
  if (fire) ImgFaultBreakpoint();
  return fire;
}

CORE_API void ImgSetFault(ImgOp op, int64_t nth, int32_t shortBy) {
  Arm(op, nth, shortBy, false);
}

CORE_API void ImgSetStop(ImgOp op, int64_t nth) { Arm(op, nth, -1, true); }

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
