// The information query behind fltInfo (InfoQuery, declared in Bmp.h).
#pragma once

#include "Bmp.h"
