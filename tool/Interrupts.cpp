#include "Interrupts.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, which may only make async-signal-safe calls: a
// slot's name is written before it is marked Named, and the handler reads
// only named slots.
// Every member has a constant initial value, so the slots start zeroed
// without a constructor touching each slot's page at start-up.
struct PendingTemporary {
  std::atomic<bool> Taken{false};
  std::atomic<bool> Named{false};
  char Path[PATH_MAX] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

PendingTemporary gPending[16];

void RemoveTemporariesAndExit(int signal) {
  for (PendingTemporary& pending : gPending)
    if (pending.Named.load(std::memory_order_acquire)) unlink(pending.Path);
  _exit(128 + signal);
}

sigset_t CleanedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCleanedSignals) sigaddset(&set, signal);
  return set;
}

int TrackTemporary(const char* path) {
  const size_t length = strlen(path);
  if (length >= PATH_MAX) return -1;  // mkstemp's names are far shorter
  for (int slot = 0; slot < static_cast<int>(sizeof gPending / sizeof gPending[0]); ++slot) {
    PendingTemporary& pending = gPending[slot];
    if (pending.Taken.exchange(true)) continue;
    memcpy(pending.Path, path, length + 1);
    pending.Named.store(true, std::memory_order_release);
    return slot;
  }
  return -1;
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporariesAndExit;
  // A second signal while the first is handled waits; the first exits.
  action.sa_mask = CleanedSignals();
  for (int signal : kCleanedSignals) {
    struct sigaction previous;
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t held = CleanedSignals();
  sigprocmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= static_cast<int>(sizeof gPending / sizeof gPending[0])) return;
  gPending[slot].Named.store(false, std::memory_order_release);
  gPending[slot].Taken.store(false, std::memory_order_release);
}

int CreateTrackedTemporary(const std::string& pattern, std::string* path, int* slot) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  SignalsHeld held;
  const int fd = mkstemp(name.data());
  if (fd < 0) return -1;
  *path = name.data();
  *slot = TrackTemporary(name.data());
  return fd;
}
