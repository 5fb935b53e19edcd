// The sub-commands of bmptool; each returns the process exit status
// (0 success, 1 failure, 2 usage error).
#pragma once

int RunInfo(int argc, char** argv);     // bmptool info
int RunConvert(int argc, char** argv);  // bmptool convert
int RunPages(int argc, char** argv);    // bmptool pages
int RunSheet(int argc, char** argv);    // bmptool sheet
