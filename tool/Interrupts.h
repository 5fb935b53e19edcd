// What SIGINT, SIGTERM and SIGHUP do to bmptool: the temporary file it is
// writing (if any) is removed and the process exits with 128 + the signal,
// so an interrupted command leaves every path as it was.
#pragma once

#include <signal.h>

// Installs the handlers; main calls it once, before any command runs.
void InstallInterruptCleanup();

// The temporary file a signal must remove, or none (null). The path is
// copied; each change is made with the signals held back, so a handler never
// sees half a name.
void SetPendingTemporary(const char* path);

// Holds the signals back for its lifetime: a name created and registered
// inside is never left behind by a signal between the two.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};
