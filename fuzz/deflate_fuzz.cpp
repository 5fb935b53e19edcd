// libFuzzer target for bmptool's run-length deflater: the input's first
// byte splits the rest into up to three pieces deflated one after another
// into one stream (the last ending it), which zlib must inflate back to the
// bytes, within the bound the encoder promises for each piece.
#include <stddef.h>
#include <stdint.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/RunLengthDeflate.h"

using bmpkit::RunLengthDeflate;
using bmpkit::RunLengthDeflateBound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t split = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  size_t cuts[4] = {0, bytes.size() * (split & 0x0F) / 15, 0, bytes.size()};
  cuts[2] = cuts[1] + (bytes.size() - cuts[1]) * (split >> 4) / 15;
  std::vector<uint8_t> stream;
  for (int piece = 0; piece < 3; ++piece) {
    const size_t length = cuts[piece + 1] - cuts[piece];
    // Each piece in a buffer of its own size, so ASan sees a read past it.
    const std::vector<uint8_t> input(bytes.begin() + cuts[piece], bytes.begin() + cuts[piece + 1]);
    std::vector<uint8_t> out(RunLengthDeflateBound(length));
    const size_t written = RunLengthDeflate(input.data(), input.size(), piece == 2, out.data());
    if (written > out.size()) std::abort();
    stream.insert(stream.end(), out.begin(), out.begin() + written);
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  std::vector<uint8_t> back(bytes.size() + 1);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t got = back.size() - z.avail_out;
  const bool consumed = z.avail_in == 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || !consumed || got != bytes.size() ||
      (got > 0 && std::memcmp(back.data(), bytes.data(), got) != 0))
    std::abort();
  return 0;
}
