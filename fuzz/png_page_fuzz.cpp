// libFuzzer target for the check bmptool makes before it copies an icon's
// PNG page out unchanged: the input is the page. Neither check reads past
// the bytes, and a page both vouch for is one libspng decodes, so no page
// bmptool copies out is a PNG nobody can read. The kit's one-piece decode
// of 8-bit RGB and RGBA rows (PngInflate) is held to libspng's: whatever it
// decodes, libspng decodes to the same pixels.
#include <stddef.h>
#include <stdint.h>

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kit/PngChunks.h"
#include "kit/PngInflate.h"

using bmpkit::PngChunksFault;
using bmpkit::PngImageDataInflates;

namespace {

uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Random changes nearly always break a CRC, which stops both checks at
// once: mend every CRC the chunk lengths reach, so the changes get to the
// image data and the headers behind them.
void MendCrcs(std::vector<uint8_t>* page) {
  for (size_t at = 8; at + 12 <= page->size();) {
    const uint64_t length = Big32(page->data() + at);
    if (length > page->size() - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, page->data() + at + 4, length + 4));
    uint8_t* put = page->data() + at + 8 + length;
    for (int k = 0; k < 4; ++k) put[k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += length + 12;
  }
}

// For a page whose chunks passed: when the one-piece decode takes it,
// libspng must decode it too, to the same bytes.
void CheckOnePieceDecode(const std::vector<uint8_t>& page) {
  if (page.size() < 33) return;
  const uint8_t* ihdr = page.data() + 16;
  const uint32_t width = Big32(ihdr), height = Big32(ihdr + 4);
  const uint8_t type = ihdr[9];
  if (ihdr[8] != 8 || ihdr[12] != 0 || (type != 2 && type != 6)) return;
  const uint32_t bpp = type == 2 ? 3 : 4;
  const uint64_t picture = uint64_t{width} * height * bpp;
  if (picture > (uint64_t{64} << 20)) return;  // the fuzzer's memory
  std::vector<uint8_t> block(static_cast<size_t>(picture + height));
  const bool taken = bmpkit::InflatePngRowsInPlace(page.data(), page.size(), width, height, bpp, block.data());
  // Joined inside a copy of the file instead: the same answer, the same
  // pixels, and the file as it was whenever the answer is no.
  std::vector<uint8_t> owned = page, joinedBlock(block.size());
  const bool joined =
      bmpkit::InflatePngRowsInPlace(owned.data(), owned.size(), width, height, bpp, joinedBlock.data(), owned.data());
  if (joined != taken || (!joined && owned != page) ||
      (joined && !std::equal(block.begin(), block.begin() + static_cast<long>(picture), joinedBlock.begin())))
    std::abort();
  if (!taken) return;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, page.data(), page.size());
  const int format = type == 2 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
  size_t decoded = 0;
  int rc = spng_decoded_image_size(ctx, format, &decoded);
  std::vector<uint8_t> pixels;
  if (rc == 0) {
    pixels.resize(decoded);
    rc = spng_decode_image(ctx, pixels.data(), pixels.size(), format, 0);
  }
  spng_ctx_free(ctx);
  if (rc != 0 || pixels.size() != picture || !std::equal(pixels.begin(), pixels.end(), block.begin()))
    std::abort();  // decoded by one, refused or decoded otherwise by the other
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A buffer of the input's own size, so ASan sees any read past it.
  std::vector<uint8_t> page(data, data + size);
  if (size > 0 && (data[size - 1] & 1)) MendCrcs(&page);
  const bool whole = PngChunksFault(page.data(), page.size()).empty();
  if (whole) CheckOnePieceDecode(page);
  const bool inflates = PngImageDataInflates(page.data(), page.size());
  if (!whole || !inflates) return 0;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_buffer(ctx, page.data(), page.size());
  size_t decoded = 0;
  int rc = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &decoded);
  if (rc == 0) {
    std::vector<uint8_t> pixels(decoded);
    rc = spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, 0);
  }
  spng_ctx_free(ctx);
  if (rc != 0) std::abort();  // vouched for, and still refused by a decoder
  return 0;
}
