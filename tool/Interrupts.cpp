#include "Interrupts.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "kit/bmpkit.h"

namespace {

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporariesAndExit(int signal) {
  bmpkit_remove_temporaries();  // async-signal-safe
  _exit(128 + signal);
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporariesAndExit;
  // A second signal while the first is handled waits; the first exits.
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanedSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCleanedSignals) {
    struct sigaction previous;
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}
