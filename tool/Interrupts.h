// What SIGINT, SIGTERM and SIGHUP do to bmptool: the temporary files it is
// writing (if any) are removed and the process exits with 128 + the signal,
// so an interrupted command leaves every path as it was.
#pragma once

#include <signal.h>

#include <string>

// Installs the handlers; main calls it once, before any command runs.
void InstallInterruptCleanup();

// Creates a temporary file from a mkstemp pattern (ending in XXXXXX) that a
// signal must remove, until forgotten; no signal comes between the two. The
// handler sees a copy of the name, and only whole names. Returns the open
// descriptor with *path its name and *slot the slot to forget (-1 when every
// slot is taken: the file is then not removed by a signal; a command holds
// one or two at a time), or -1 with errno.
int CreateTrackedTemporary(const std::string& pattern, std::string* path, int* slot);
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
