// The sub-commands of bmptool; each returns the process exit status
// (0 success, 1 failure, 2 usage error).
#pragma once

#include <stdint.h>

int RunInfo(int argc, char** argv);     // bmptool info
int RunConvert(int argc, char** argv);  // bmptool convert
int RunPages(int argc, char** argv);    // bmptool pages
int RunSheet(int argc, char** argv);    // bmptool sheet
int RunIcon(int argc, char** argv);     // bmptool icon
int RunAni(int argc, char** argv);      // bmptool ani
int RunXcursor(int argc, char** argv);  // bmptool xcursor

// A whole decimal number (a sign allowed) that fits in 32 bits; false
// otherwise, with value untouched.
bool ParseInt32(const char* text, int32_t* value);

// Flushes stdout now (a command that prints as it goes); a failure is
// reported when the command ends, with the system's reason.
void FlushOutput();
