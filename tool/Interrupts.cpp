#include "Interrupts.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, which may only make async-signal-safe calls.
char gPendingTemporary[PATH_MAX] = {};

void RemoveTemporaryAndExit(int signal) {
  if (gPendingTemporary[0] != '\0') unlink(gPendingTemporary);
  _exit(128 + signal);
}

sigset_t CleanedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCleanedSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndExit;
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

void SetPendingTemporary(const char* path) {
  SignalsHeld held;
  if (path == nullptr || strlen(path) >= sizeof gPendingTemporary) {
    // mkstemp's names are far shorter than PATH_MAX; an oversized one is
    // simply not removed by a signal.
    gPendingTemporary[0] = '\0';
  } else {
    memcpy(gPendingTemporary, path, strlen(path) + 1);
  }
}
