// The kit's temporary files: each is made already locked (flock) by its
// writer, so that a later edit can tell one whose writer is gone, and is
// listed where an async-signal-safe call (bmpkit_remove_temporaries, which
// a host's signal handler calls) can remove it. The kit installs no
// handler itself: a library must leave the process's signals to its host.
#pragma once

#include <string>

namespace bmpkit {

// Creates a temporary file from a pattern (a path ending in XXXXXX) with
// mode 0600, locked by the returned descriptor for as long as it stays
// open. The name is listed (for bmpkit_remove_temporaries) before the file
// has it, and the file has it only once locked. Returns the open
// descriptor with *path its name and *slot the slot to forget (-1 when every
// slot is taken: the file is then not removed by the call; a command holds
// one or two at a time), or -1 with errno.
int CreateTrackedTemporary(const std::string& pattern, std::string* path, int* slot);
// The name is no temporary to remove any more (renamed or removed).
void ForgetTemporary(int slot);

}  // namespace bmpkit
