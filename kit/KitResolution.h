// The resolution a save writes from a BmpkitImage.
#pragma once

#include <stdint.h>

#include "bmpkit.h"

namespace bmpkit {

// Pixels per metre of each axis: the image's own where it gives them, an
// axis it leaves 0 from its dots per inch (0 when that is not known either).
// False when it gives neither: the save converts dots per inch as it always
// has.
bool SavedPixelsPerMetre(const BmpkitImage& image, uint32_t* x, uint32_t* y);

}  // namespace bmpkit
