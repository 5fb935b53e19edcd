// Commands whose host side is not built yet.
#include <cstdio>

#include "Commands.h"

int RunConvert(int, char**) { std::fputs("bmptool: convert is not available yet\n", stderr); return 1; }
int RunPages(int, char**) { std::fputs("bmptool: pages is not available yet\n", stderr); return 1; }
int RunSheet(int, char**) { std::fputs("bmptool: sheet is not available yet\n", stderr); return 1; }
