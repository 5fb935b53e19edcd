// Commands whose host side is not built yet.
#include <cstdio>

#include "Commands.h"

