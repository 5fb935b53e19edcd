// What SIGINT, SIGTERM and SIGHUP do to bmptool: the temporary files it is
// writing (if any; the kit lists them) are removed and the process exits
// with 128 + the signal, so an interrupted command leaves every path as it
// was.
#pragma once

// Installs the handlers; main calls it once, before any command runs.
void InstallInterruptCleanup();
