// What SIGINT, SIGTERM and SIGHUP do to bmptool: the temporary files it is
// writing (if any) are removed and the process exits with 128 + the signal,
// so an interrupted command leaves every path as it was.
#pragma once

#include <signal.h>

// Installs the handlers; main calls it once, before any command runs.
void InstallInterruptCleanup();

// A temporary file a signal must remove, until forgotten. The path is
// copied, and a handler only ever sees whole names. Returns the slot to
// forget, or -1 when every slot is taken (the file is then not removed by a
// signal; a command holds one or two at a time).
int TrackTemporary(const char* path);
void ForgetTemporary(int slot);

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
