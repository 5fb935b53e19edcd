// A deflate encoder whose only matches are runs: a byte repeated from the
// one before (distance 1), as zlib's run-length strategy finds them. On
// filtered photographs that compresses as well as a full match search; this
// encoder does it in two tight passes a block (the symbols and their counts,
// then the codes), several times faster than zlib.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bmpkit {

// The most bytes RunLengthDeflate writes for `size` bytes.
size_t RunLengthDeflateBound(size_t size);

// Deflates bytes as raw deflate blocks into out, which has room for
// RunLengthDeflateBound(size) bytes, and returns the bytes written. The
// blocks end with the final one when `last`; otherwise on a byte boundary
// (an empty stored block), so that more blocks can follow. Runs never reach
// back before `bytes`.
size_t RunLengthDeflate(const uint8_t* bytes, size_t size, bool last, uint8_t* out);

}  // namespace bmpkit
