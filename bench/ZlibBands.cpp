// zlib in bands, for the PNG plans benchmark.
#include "ZlibBands.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Deflate cannot match further back than this, so a longer dictionary would add nothing.
constexpr size_t kWindowBytes = 32768;

int StrategyOf(ZlibStrategy strategy) {
  switch (strategy) {
    case ZlibStrategy::Filtered: return Z_FILTERED;
    case ZlibStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case ZlibStrategy::Rle: return Z_RLE;
    default: return Z_DEFAULT_STRATEGY;
  }
}

// The deflated size of filtered bytes in one band, continuing `window`.
size_t DeflateBand(const std::vector<uint8_t>& bytes, const uint8_t* window, size_t windowBytes, int level,
                   int strategy, bool last) {
  z_stream z{};
  // Negative window bits give raw deflate, with no header or checksum, so the bands can follow one
  // another in one stream. ZlibBandsBytes counts the wrapper once.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return 0;
  if (windowBytes > 0) deflateSetDictionary(&z, window, static_cast<uInt>(windowBytes));
  // There is a single deflate call and no loop, so the whole band must fit; the extra 64 bytes
  // leave room for the flush marker.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const size_t size = out.size() - z.avail_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END || (!last && rc == Z_OK) ? size : 0;
}

}  // namespace

size_t ZlibBandsBytes(const bmpkit::PngPicture& picture, const ZlibBandsPlan& plan) {
  // PNG puts a filter type byte before each row.
  const size_t filteredRow = static_cast<size_t>(picture.RowBytes()) + 1;
  const unsigned threads = std::max(1u, plan.Threads);
  // Three bands a thread let a thread that finishes early take another.
  const uint32_t bands = std::min<uint32_t>(threads * 3, picture.Height);
  const uint32_t rowsPerBand = (picture.Height + bands - 1) / bands;
  std::vector<size_t> sizes(bands, 0);
  std::atomic<uint32_t> next{0};
  auto work = [&]() {
    // The counter gives each band to one thread, which writes only its own slot in sizes, so no
    // lock is needed.
    for (uint32_t b = next.fetch_add(1); b < bands; b = next.fetch_add(1)) {
      const uint32_t first = b * rowsPerBand;
      const uint32_t end = std::min<uint32_t>(picture.Height, first + rowsPerBand);
      if (first >= end) continue;
      // The rows before the band that its window reaches, filtered with it.
      const uint32_t back = first == 0 ? 0 : std::min<uint32_t>(first, static_cast<uint32_t>((kWindowBytes + filteredRow - 1) / filteredRow));
      std::vector<uint8_t> all(static_cast<size_t>(end - first + back) * filteredRow);
      bmpkit::FilterPngRows(picture, plan.Filter, first - back, end, all.data());
      const size_t before = static_cast<size_t>(back) * filteredRow;
      // With 3001-byte filtered rows, back is 11 (from the second band on, if enough rows precede
      // it) and before is 33011; the window is cut to 32768, so the dictionary starts at byte 243.
      // The first band has no window.
      const size_t window = std::min(kWindowBytes, before);
      const std::vector<uint8_t> band(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      const uint8_t* dictionary = all.data() + before - window;
      // Only the band holding the bottom row may close the stream.
      const bool last = end == picture.Height;
      if (plan.Strategy == ZlibStrategy::SmallerOfRleAndDefault) {
        const size_t rle = DeflateBand(band, dictionary, window, plan.Level, Z_RLE, last);
        const size_t standard = DeflateBand(band, dictionary, window, plan.Level, Z_DEFAULT_STRATEGY, last);
        sizes[b] = std::min(rle, standard);
      } else {
        sizes[b] = DeflateBand(band, dictionary, window, plan.Level, StrategyOf(plan.Strategy), last);
      }
    }
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread works too.
  for (unsigned t = 1; t < std::min<unsigned>(threads, bands); ++t) helpers.emplace_back(work);
  work();
  // Every helper must be done before sizes is read.
  for (std::thread& t : helpers) t.join();
  size_t total = 2 + 4;  // zlib's header and Adler-32
  for (size_t size : sizes) {
    if (size == 0) return 0;
    total += size;
  }
  return total;
}
