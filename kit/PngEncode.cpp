// The kit's PNG writer: filtering, the deflaters, the chunks, and the
// kit's pictures turned into PNG rows.
#include "PngEncode.h"

#include <libdeflate.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "KitInternal.h"
#include "PngChunks.h"
#include "RunLengthDeflate.h"
#include "ThreadBudget.h"

namespace bmpkit {

// Chunk data is written where it lies: length, type, data, CRC of type and data.
bool WritePngChunk(const PngSink& sink, const char type[4], const uint8_t* data, size_t size,
                   std::string* error) {
  uint8_t head[8];
  PutU32BigEndian(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size > 0) crc = libdeflate_crc32(crc, data, size);
  uint8_t tail[4];
  PutU32BigEndian(tail, crc);
  return sink(head, 8, error) && (size == 0 || sink(data, size, error)) && sink(tail, 4, error);
}

namespace {

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// Bytes that are written before they are read: a resize leaves new bytes
// as they come, so no page of a large buffer is cleared or touched before
// the deflater writes it.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// --- chunks ------------------------------------------------------------------

// IDAT chunks stay small enough for decoders that bound a chunk's size.
constexpr size_t kIdatChunkBytes = 1u << 20;

bool WriteIdat(const PngSink& sink, const uint8_t* data, size_t size, std::string* error) {
  for (size_t done = 0; done < size;) {
    size_t piece = std::min(kIdatChunkBytes, size - done);
    if (!WritePngChunk(sink, "IDAT", data + done, piece, error)) return false;
    done += piece;
  }
  return true;
}

bool WriteHeaderChunks(const PngPicture& picture, const PngSink& sink, std::string* error) {
  if (!sink(kPngSignature, sizeof kPngSignature, error)) return false;
  uint8_t ihdr[13];
  PutU32BigEndian(ihdr, picture.Width);
  PutU32BigEndian(ihdr + 4, picture.Height);
  ihdr[8] = picture.BitDepth;
  ihdr[9] = picture.ColorType;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  if (!WritePngChunk(sink, "IHDR", ihdr, sizeof ihdr, error)) return false;

  uint32_t x = picture.XPixelsPerMetre, y = picture.YPixelsPerMetre;
  if (x == 0 && picture.XResolution > 0) x = PixelsPerMetreFromDpi(picture.XResolution);
  if (y == 0 && picture.YResolution > 0) y = PixelsPerMetreFromDpi(picture.YResolution);
  if (x > 0 || y > 0) {
    // pHYs holds both axes; a single known one stands for both.
    if (x == 0) x = y;
    if (y == 0) y = x;
    // pHYs holds at most 2^31 - 1.
    x = std::min<uint32_t>(x, 0x7FFFFFFFu);
    y = std::min<uint32_t>(y, 0x7FFFFFFFu);
    uint8_t phys[9];
    PutU32BigEndian(phys, x);
    PutU32BigEndian(phys + 4, y);
    phys[8] = 1;  // metres
    if (!WritePngChunk(sink, "pHYs", phys, sizeof phys, error)) return false;
  }

  if (picture.ColorType == PNG_COLOR_INDEXED) {
    size_t entries = picture.Palette.size() / 4;
    uint8_t plte[256 * 3], trns[256];
    size_t alphaEntries = 0;
    for (size_t i = 0; i < entries; ++i) {
      std::memcpy(&plte[3 * i], &picture.Palette[4 * i], 3);
      trns[i] = picture.Palette[4 * i + 3];
      // tRNS may stop after the last entry that is not opaque.
      if (trns[i] != 255) alphaEntries = i + 1;
    }
    if (!WritePngChunk(sink, "PLTE", plte, entries * 3, error)) return false;
    if (alphaEntries > 0 && !WritePngChunk(sink, "tRNS", trns, alphaEntries, error)) return false;
  }
  return true;
}

bool CheckPicture(const PngPicture& picture, std::string* error) {
  if (picture.Width == 0 || picture.Height == 0 || picture.Width > 0x7FFFFFFFu ||
      picture.Height > 0x7FFFFFFFu)
    return Fail(error, "a PNG is 1 to 2147483647 pixels wide and high");
  if (!picture.FillRow) return Fail(error, "the picture has no rows");
  // A row goes to the deflaters in one piece, which take at most 2^32 - 1 bytes.
  if (picture.RowBytes() >= (1u << 30)) return Fail(error, "the picture is too wide for a PNG row");
  bool depthOk = picture.ColorType == PNG_COLOR_INDEXED
                     ? (picture.BitDepth == 1 || picture.BitDepth == 2 || picture.BitDepth == 4 ||
                        picture.BitDepth == 8)
                     : picture.BitDepth == 8 && (picture.ColorType == PNG_COLOR_RGB ||
                                                 picture.ColorType == PNG_COLOR_RGBA);
  if (!depthOk) return Fail(error, "that colour type and depth are not written");
  if (picture.ColorType == PNG_COLOR_INDEXED) {
    size_t entries = picture.Palette.size() / 4;
    if (picture.Palette.size() % 4 != 0 || entries == 0 || entries > (1u << picture.BitDepth))
      return Fail(error, "the palette does not fit the depth");
  }
  return true;
}

// --- filtering ---------------------------------------------------------------

// The predictor of the left (a), upper (b) and upper-left (c) bytes, in a
// branch-free form the compiler can vectorise: |p - a| = |b - c| and so on.
inline uint8_t Paeth(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

#if defined(__SSE2__)
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's predictor on eight bytes widened to 16 bits.
inline __m128i PaethLanes(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = Abs16(_mm_sub_epi16(b, c));
  const __m128i pb = Abs16(_mm_sub_epi16(a, c));
  const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
  return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bc));
}
#endif

// Paeth-filters bytes from `first` on, sixteen at a time where the vector
// unit allows (the left byte is the unfiltered one, so no byte waits for
// the one before); returns where the bytes left over start.
size_t PaethSixteens(size_t first, size_t bpp, const uint8_t* cur, const uint8_t* prev, size_t n,
                     uint8_t* o) {
  size_t i = first;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i a = load(cur + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
    const __m128i low = PaethLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = PaethLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(load(cur + i), _mm_packus_epi16(low, high)));
  }
#else
  (void)bpp, (void)cur, (void)prev, (void)n, (void)o;
#endif
  return i;
}

// out[0] is the filter type, out[1..n] the filtered bytes; prev is the row
// above (all zero for the first row); bpp the bytes a pixel takes (1 below
// 8 bits a pixel).
void FilterRow(PngFilter filter, size_t bpp, const uint8_t* cur, const uint8_t* prev, size_t n,
               uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* o = out + 1;
  switch (filter) {
    case PngFilter::None:
      std::memcpy(o, cur, n);
      break;
    case PngFilter::Sub:
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
      break;
    case PngFilter::Up:
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case PngFilter::Average:
      for (size_t i = 0; i < n; ++i) {
        unsigned left = i >= bpp ? cur[i - bpp] : 0;
        o[i] = static_cast<uint8_t>(cur[i] - ((left + prev[i]) >> 1));
      }
      break;
    case PngFilter::Paeth:
      for (size_t i = 0; i < bpp && i < n; ++i) o[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      for (size_t i = bpp < n ? PaethSixteens(bpp, bpp, cur, prev, n, o) : n; i < n; ++i)
        o[i] = static_cast<uint8_t>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      break;
  }
}

size_t BytesPerPixel(const PngPicture& picture) {
  size_t channels = picture.ColorType == PNG_COLOR_RGBA ? 4 : picture.ColorType == PNG_COLOR_RGB ? 3 : 1;
  size_t bits = channels * picture.BitDepth;
  return bits < 8 ? 1 : bits / 8;
}

// The sum of the residues' sizes (as signed bytes) of filtered rows: the
// cheap measure of how well a filter predicts.
uint64_t ResidueSum(const uint8_t* filtered, size_t n) {
  uint64_t sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i wide = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    wide = _mm_add_epi64(wide, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), wide);
  sum = lanes[0] + lanes[1];
#endif
  for (; i < n; ++i) sum += static_cast<uint8_t>(filtered[i] < 128 ? filtered[i] : 256 - filtered[i]);
  return sum;
}

// The residue sums ResidueSum would give a row under Up and under Sub,
// without filtering it.
void UpAndSubSums(size_t bpp, const uint8_t* cur, const uint8_t* prev, size_t n, uint64_t* up, uint64_t* sub) {
  const auto size = [](uint8_t r) -> uint64_t { return r < 128 ? r : 256 - r; };
  uint64_t u = 0, s = 0;
  size_t i = 0;
  for (; i < bpp && i < n; ++i) {
    u += size(static_cast<uint8_t>(cur[i] - prev[i]));
    s += size(cur[i]);
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i wideUp = zero, wideSub = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i ru = _mm_sub_epi8(c, b), rs = _mm_sub_epi8(c, a);
    wideUp = _mm_add_epi64(wideUp, _mm_sad_epu8(_mm_min_epu8(ru, _mm_sub_epi8(zero, ru)), zero));
    wideSub = _mm_add_epi64(wideSub, _mm_sad_epu8(_mm_min_epu8(rs, _mm_sub_epi8(zero, rs)), zero));
  }
  uint64_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), wideUp);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2), wideSub);
  u += lanes[0] + lanes[1];
  s += lanes[2] + lanes[3];
#endif
  for (; i < n; ++i) {
    u += size(static_cast<uint8_t>(cur[i] - prev[i]));
    s += size(static_cast<uint8_t>(cur[i] - cur[i - bpp]));
  }
  *up = u;
  *sub = s;
}

// Produces the filtered rows of a run of rows, in order, keeping only the
// row above. With eachRow, a row given Up or Sub takes whichever of the two
// leaves the smaller residues (the filter given wins ties): both are as cheap
// to undo, and the choice a row at a time is worth about 0.1 % on a photo.
class RowFilterer {
 public:
  RowFilterer(const PngPicture& picture, PngFilter filter, bool eachRow = false)
      : picture_(picture), filter_(filter),
        eachRow_(eachRow && (filter == PngFilter::Up || filter == PngFilter::Sub)),
        rowBytes_(static_cast<size_t>(picture.RowBytes())), bpp_(BytesPerPixel(picture)), cur_(rowBytes_),
        prev_(rowBytes_) {}

  // Makes row y the next to filter (reading the row above it when there is one).
  void Seek(uint32_t y) {
    if (y == 0) {
      std::fill(prev_.begin(), prev_.end(), 0);
      above_ = prev_.data();
    } else {
      above_ = Row(y - 1, prev_.data());
    }
    next_ = y;
  }
  // Writes the next row's filter byte and filtered bytes (rowBytes + 1) to out.
  void Next(uint8_t* out) {
    const uint8_t* row = Row(next_, cur_.data());
    PngFilter filter = filter_;
    if (eachRow_) {
      uint64_t up = 0, sub = 0;
      UpAndSubSums(bpp_, row, above_, rowBytes_, &up, &sub);
      if (up != sub) filter = up < sub ? PngFilter::Up : PngFilter::Sub;
    }
    FilterRow(filter, bpp_, row, above_, rowBytes_, out);
    if (row == cur_.data()) {
      cur_.swap(prev_);
      above_ = prev_.data();
    } else {
      above_ = row;
    }
    ++next_;
  }
  size_t FilteredRowBytes() const { return rowBytes_ + 1; }

 private:
  const PngPicture& picture_;
  PngFilter filter_;
  bool eachRow_;
  size_t rowBytes_, bpp_;
  std::vector<uint8_t> cur_, prev_;
  const uint8_t* above_ = nullptr;  // the row above the next: prev_, or in the picture
  uint32_t next_ = 0;

  // Row y where it lies, or filled into buffer.
  const uint8_t* Row(uint32_t y, uint8_t* buffer) const {
    if (picture_.RowAt) return picture_.RowAt(y);
    picture_.FillRow(y, buffer);
    return buffer;
  }
};

// zlib's header: deflate with a 32 KiB window, and the level class the
// stream was made at.
void ZlibHeader(int zlibLevel, uint8_t out[2]) {
  uint8_t levelClass = zlibLevel <= 1 ? 0 : zlibLevel <= 5 ? 1 : zlibLevel == 6 ? 2 : 3;
  out[0] = 0x78;
  uint8_t flg = static_cast<uint8_t>(levelClass << 6);
  flg = static_cast<uint8_t>(flg + (31 - (0x7800u + flg) % 31) % 31);
  out[1] = flg;
}

// --- libdeflate in one piece -------------------------------------------------

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

bool DeflateWhole(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
                  std::string* error) {
  RowFilterer rows(picture, plan.Filter);
  const uint64_t total = static_cast<uint64_t>(rows.FilteredRowBytes()) * picture.Height;
  if (total > SIZE_MAX / 2) return Fail(error, "the picture is too large to compress in one piece");
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(std::clamp(plan.Level, 1, 12)));
  if (!compressor) return Fail(error, "out of memory for the PNG compressor");
  Bytes filtered(static_cast<size_t>(total));
  rows.Seek(0);
  for (uint32_t y = 0; y < picture.Height; ++y)
    rows.Next(filtered.data() + static_cast<size_t>(y) * rows.FilteredRowBytes());
  Bytes packed(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  size_t size = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                         packed.data(), packed.size());
  if (size == 0) return Fail(error, "the PNG compressor failed");
  Bytes().swap(filtered);
  return WriteIdat(sink, packed.data(), size, error);
}

// --- bands -------------------------------------------------------------------

// One band of rows, deflated as a raw stream on its own that ends on a byte
// boundary, or with the final block for the last band.
struct Band {
  uint32_t FirstRow = 0, EndRow = 0;
  Bytes Deflated;
  uint32_t Adler = 1;       // of the band's filtered bytes alone
  uint64_t Length = 0;      // filtered bytes
  bool Done = false;
  std::string Error;
};

// Bands small enough that a picture of a megapixel or less still spreads
// over several cores; each band alone loses only its first window's matches.
constexpr uint64_t kSmallestBandBytes = 128u << 10;
constexpr uint64_t kRunLengthBandBytes = 1u << 20;

// A complete raw deflate stream made into one the next band's stream can
// follow: its last block loses the final mark and an empty stored block
// brings its end to a byte boundary. libdeflate says neither where its last
// block starts nor at which bit its stream ends, so zlib's inflate walks the
// blocks to find both. False when the bytes are not one whole stream.
bool EndWithoutFinalBlock(Bytes* stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  struct End {
    z_stream& Z;
    ~End() { inflateEnd(&Z); }
  } end{z};
  uint8_t scratch[1u << 16];
  z.next_in = stream->data();
  uint64_t lastBlockBit = 0;  // where the block being decoded began
  uint64_t endBit = 0;
  size_t fed = 0;
  for (;;) {
    // zlib counts input in 32 bits: the stream is fed in pieces.
    if (z.avail_in == 0 && fed < stream->size()) {
      const size_t piece = std::min<size_t>(stream->size() - fed, 1u << 30);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    // A call that ends a block from bits already taken, with nothing to
    // write, reports no progress; only input running out is a fault.
    const int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // At a block boundary data_type holds the bits left over from the last
    // byte taken (below 64), 64 once the block just ended was the final one,
    // and 128.
    if ((z.data_type & 128) == 0) {
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == stream->size()) return false;
      continue;
    }
    const uint64_t taken = static_cast<uint64_t>(z.next_in - stream->data());
    const uint64_t bit = taken * 8 - static_cast<uint64_t>(z.data_type & 63);
    if (z.data_type & 64) {
      endBit = bit;
      break;
    }
    lastBlockBit = bit;
  }
  (*stream)[lastBlockBit / 8] = static_cast<uint8_t>((*stream)[lastBlockBit / 8] & ~(1u << (lastBlockBit % 8)));
  const unsigned used = static_cast<unsigned>(endBit % 8);
  stream->resize(static_cast<size_t>((endBit + 7) / 8));
  if (used != 0) stream->back() = static_cast<uint8_t>(stream->back() & ((1u << used) - 1));
  // The stored block's three header bits are zero: they fit in the last
  // byte's spare bits, or take one more byte.
  if (used == 0 || used > 5) stream->push_back(0);
  stream->insert(stream->end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}


// The filter for a band's rows: fallback (the plan's) against Up and Sub on
// up to eight rows spread over the band. Up or Sub win ties and near ties:
// a reader undoes them at a fraction of Paeth's cost.
PngFilter ChooseBandFilter(const PngPicture& picture, PngFilter fallback, const Band& band) {
  const size_t rowBytes = static_cast<size_t>(picture.RowBytes());
  const uint32_t rows = band.EndRow - band.FirstRow;
  const uint32_t samples = std::min<uint32_t>(8, rows);
  if (samples == 0) return fallback;
  std::vector<uint8_t> cur(rowBytes), prev(rowBytes), out(rowBytes + 1);
  const size_t bpp = BytesPerPixel(picture);
  const PngFilter candidates[] = {PngFilter::Up, PngFilter::Sub, fallback};
  uint64_t sums[3] = {0, 0, 0};
  for (uint32_t s = 0; s < samples; ++s) {
    const uint32_t y = band.FirstRow + static_cast<uint32_t>(uint64_t{rows} * s / samples);
    picture.FillRow(y, cur.data());
    if (y > 0) picture.FillRow(y - 1, prev.data());
    else std::fill(prev.begin(), prev.end(), 0);
    for (int c = 0; c < 3; ++c) {
      FilterRow(candidates[c], bpp, cur.data(), prev.data(), rowBytes, out.data());
      sums[c] += ResidueSum(out.data() + 1, rowBytes);
    }
  }
  const int simple = sums[1] < sums[0] ? 1 : 0;
  return sums[2] * 100 < sums[simple] * 97 ? fallback : candidates[simple];
}

// A band's filtered rows, in one piece, into a thread's buffer that serves
// all its bands (its pages are cleared once, not once a band).
bool FilterBand(const PngPicture& picture, PngFilter filter, bool eachRow, Band* band, Bytes* filtered) {
  RowFilterer rows(picture, filter, eachRow);
  const size_t filteredRow = rows.FilteredRowBytes();
  const uint64_t bandBytes = static_cast<uint64_t>(band->EndRow - band->FirstRow) * filteredRow;
  if (bandBytes > SIZE_MAX / 4) {
    band->Error = "the picture is too large to compress";
    return false;
  }
  filtered->resize(static_cast<size_t>(bandBytes));
  rows.Seek(band->FirstRow);
  for (uint32_t y = band->FirstRow; y < band->EndRow; ++y)
    rows.Next(filtered->data() + static_cast<size_t>(y - band->FirstRow) * filteredRow);
  band->Adler = libdeflate_adler32(1, filtered->data(), filtered->size());
  band->Length = bandBytes;
  return true;
}

// One band deflated by libdeflate on its own, with no window from the band
// before: a little larger than a continued stream, at about half zlib's
// time at the same level.
PngFilter BandFilter(const PngPicture& picture, const PngPlan& plan, const Band& band) {
  return plan.FilterPerBand ? ChooseBandFilter(picture, plan.Filter, band) : plan.Filter;
}

bool DeflateBandAlone(const PngPicture& picture, const PngPlan& plan, bool last,
                      libdeflate_compressor* compressor, Bytes* filtered, Band* band) {
  if (!FilterBand(picture, BandFilter(picture, plan, *band), plan.FilterPerBand, band, filtered)) return false;
  band->Deflated.resize(libdeflate_deflate_compress_bound(compressor, filtered->size()));
  const size_t size = libdeflate_deflate_compress(compressor, filtered->data(), filtered->size(),
                                                  band->Deflated.data(), band->Deflated.size());
  band->Deflated.resize(size);
  if (size == 0 || (!last && !EndWithoutFinalBlock(&band->Deflated))) {
    band->Error = "the PNG compressor failed";
    return false;
  }
  return true;
}

// One band deflated alone by the run-length encoder, which ends it on a
// byte boundary itself.
bool DeflateBandRunLength(const PngPicture& picture, const PngPlan& plan, bool last, Bytes* filtered,
                          Band* band) {
  if (!FilterBand(picture, BandFilter(picture, plan, *band), plan.FilterPerBand, band, filtered)) return false;
  band->Deflated.resize(RunLengthDeflateBound(filtered->size()));
  band->Deflated.resize(RunLengthDeflate(filtered->data(), filtered->size(), last, band->Deflated.data()));
  return true;
}

bool DeflateBands(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
                  std::string* error) {
  const uint64_t filteredRow = picture.RowBytes() + 1;
  const unsigned threads = std::max(1u, plan.Threads);
  // Three bands a thread, so a slow core does not hold up the end, in
  // whole rounds (the rows split evenly, no short band left over); none so
  // small that its start and flush cost much. Run-length bands carry no
  // window, so they stay small enough for their filtered rows to be in the
  // cache when they are deflated, however few the threads.
  const uint64_t total = filteredRow * picture.Height;
  uint64_t wanted = std::clamp<uint64_t>(total / kSmallestBandBytes, 1, threads * 3ull);
  if (plan.Deflater == PngDeflater::RunLengthBands) wanted = std::max(wanted, total / kRunLengthBandBytes);
  const uint64_t rows = (picture.Height + wanted - 1) / wanted;
  const uint32_t rowsPerBand = static_cast<uint32_t>(std::clamp<uint64_t>(rows, 1, picture.Height));
  const uint32_t bandCount = static_cast<uint32_t>((picture.Height + uint64_t{rowsPerBand} - 1) / rowsPerBand);
  std::vector<Band> bands(bandCount);
  for (uint32_t b = 0; b < bandCount; ++b) {
    bands[b].FirstRow = b * rowsPerBand;
    bands[b].EndRow = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{b + 1} * rowsPerBand, picture.Height));
  }

  std::mutex mutex;
  std::condition_variable doneSignal;
  std::atomic<uint32_t> nextBand{0};
  std::atomic<bool> stop{false};
  const bool alone = plan.Deflater == PngDeflater::LibdeflateBands;
  auto work = [&]() {
    // A thread's libdeflate compressor serves all its bands.
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        alone ? libdeflate_alloc_compressor(std::clamp(plan.Level, 1, 12)) : nullptr);
    Bytes filtered;
    for (;;) {
      uint32_t b = nextBand.fetch_add(1);
      if (b >= bandCount || stop.load()) return;
      Band& band = bands[b];
      try {
        const bool last = b + 1 == bandCount;
        if (!alone) DeflateBandRunLength(picture, plan, last, &filtered, &band);
        else if (!compressor) band.Error = "out of memory for the PNG compressor";
        else DeflateBandAlone(picture, plan, last, compressor.get(), &filtered, &band);
      } catch (const std::bad_alloc&) {
        band.Error = "out of memory while compressing the PNG";
      }
      std::lock_guard<std::mutex> lock(mutex);
      band.Done = true;
      doneSignal.notify_all();
    }
  };
  std::vector<std::thread> workers;
  struct JoinAll {
    std::vector<std::thread>& Threads;
    std::atomic<bool>& Stop;
    ~JoinAll() {
      Stop = true;
      for (std::thread& t : Threads) t.join();
    }
  } joinAll{workers, stop};
  const unsigned workerCount = std::min<unsigned>(threads, bandCount);
  try {
    workers.reserve(workerCount);
    for (unsigned i = 0; i < workerCount; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still finish the work.
  }
  if (workers.empty()) work();

  // The bands go out in order as they finish, each freed once written.
  uint8_t header[2];
  ZlibHeader(plan.Level, header);
  uint32_t adler = 1;
  Bytes stream;
  for (uint32_t b = 0; b < bandCount; ++b) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      doneSignal.wait(lock, [&] { return bands[b].Done; });
    }
    Band& band = bands[b];
    if (!band.Error.empty()) return Fail(error, band.Error);
    adler = static_cast<uint32_t>(adler32_combine(adler, band.Adler, static_cast<z_off_t>(band.Length)));
    stream.swap(band.Deflated);
    Bytes().swap(band.Deflated);
    if (b == 0) stream.insert(stream.begin(), header, header + 2);
    if (b + 1 == bandCount) {
      uint8_t tail[4];
      PutU32BigEndian(tail, adler);
      stream.insert(stream.end(), tail, tail + 4);
    }
    if (!WriteIdat(sink, stream.data(), stream.size(), error)) return false;
    Bytes().swap(stream);
  }
  return true;
}

// --- the plan ----------------------------------------------------------------

// Pictures up to this many filtered bytes (an icon's 256 x 256 RGBA page
// among them) are deflated in one piece, on one core. Anything larger goes
// to bands on every core: one core's level 6 over a few megabytes took as
// long as the bands of a picture four times the size, a step in time at
// the threshold with no gain in size.
constexpr uint64_t kWholeBytes = 384u << 10;

// A trial on a few groups of rows spread over the picture: a run-length
// match search against libdeflate's quickest full search. Photographs repeat
// little beyond the pixel before, so the first comes out about as small;
// drawings repeat whole runs of pixels, and it comes out far larger. The
// groups are tried on up to `cores` threads at once: the trial is on the
// critical path, before any band starts.
bool LooksLikePhotograph(const PngPicture& picture, PngFilter filter, unsigned cores) {
  const size_t filteredRow = static_cast<size_t>(picture.RowBytes()) + 1;
  const uint32_t groupRows = static_cast<uint32_t>(std::clamp<size_t>((64u << 10) / filteredRow, 1, picture.Height));
  const uint32_t samples = std::min<uint32_t>(8, picture.Height / groupRows);
  if (samples == 0) return false;
  std::vector<uint64_t> rleBytes(samples, 0), searchBytes(samples, 0);
  std::atomic<uint32_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    RowFilterer rows(picture, filter);
    Bytes group(static_cast<size_t>(groupRows) * filteredRow);
    std::unique_ptr<libdeflate_compressor, CompressorFree> quick(libdeflate_alloc_compressor(1));
    if (!quick) {
      failed = true;
      return;
    }
    Bytes packed(std::max(libdeflate_deflate_compress_bound(quick.get(), group.size()),
                          RunLengthDeflateBound(group.size())));
    for (uint32_t s = next.fetch_add(1); s < samples && !failed; s = next.fetch_add(1)) {
      const uint32_t y = static_cast<uint32_t>((uint64_t{picture.Height - groupRows} * s) / std::max<uint32_t>(1, samples - 1));
      rows.Seek(y);
      for (uint32_t i = 0; i < groupRows; ++i) rows.Next(group.data() + static_cast<size_t>(i) * filteredRow);
      searchBytes[s] = libdeflate_deflate_compress(quick.get(), group.data(), group.size(), packed.data(), packed.size());
      rleBytes[s] = RunLengthDeflate(group.data(), group.size(), true, packed.data());
    }
  };
  auto guarded = [&]() {
    try {
      work();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned t = 1; t < std::min<unsigned>(std::max(1u, cores), samples); ++t) helpers.emplace_back(guarded);
  } catch (const std::system_error&) {
    // Fewer threads still finish the trial.
  }
  guarded();
  for (std::thread& t : helpers) t.join();
  if (failed) return false;
  uint64_t rle = 0, search = 0;
  for (uint32_t s = 0; s < samples; ++s) {
    rle += rleBytes[s];
    search += searchBytes[s];
  }
  return rle * 100 <= search * 105;
}

// --- the kit's pictures --------------------------------------------------------

bool IsPackedRgb(const BmpkitImage& image) { return image.indexed == BMPKIT_PIXELS_RGB; }
bool HoldsIndices(const BmpkitImage& image) { return image.indexed != 0 && !IsPackedRgb(image); }

size_t PixelCount(const BmpkitImage& image) {
  return static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

// One PNG being written: the failure's code and reason land here.
struct Job {
  const PngChoice& Choice;
  const PngSink& Sink;
  std::string* Error;
  int32_t Code = FLT_SUCCESS;
  int32_t Bits = 0;  // what the file holds

  bool Fail(int32_t code, const std::string& reason) {
    Code = code;
    if (Error != nullptr) *Error = reason;
    return false;
  }
  bool Write(const PngPicture& picture) {
    Bits = picture.ColorType == PNG_COLOR_RGBA  ? 32
           : picture.ColorType == PNG_COLOR_RGB ? 24
                                                : picture.BitDepth;
    const unsigned threads = Choice.Threads != 0 ? Choice.Threads : UsableCores();
    bool sinkFailed = false;
    const PngSink sink = [this, &sinkFailed](const uint8_t* bytes, size_t size, std::string* error) {
      sinkFailed = !Sink(bytes, size, error);
      return !sinkFailed;
    };
    if (WritePng(picture, ChoosePngPlan(picture, Choice.Level, threads), sink, Error)) return true;
    // The picture was checked before: what else fails is memory (or the
    // compressor, for want of it).
    Code = sinkFailed ? int32_t{FLT_ERR_WRITE} : int32_t{FLT_ERR_NO_MEMORY};
    return false;
  }
};

PngPicture PictureOf(const BmpkitImage& image, PngColorType type, uint8_t depth) {
  PngPicture picture;
  picture.Width = static_cast<uint32_t>(image.width);
  picture.Height = static_cast<uint32_t>(image.height);
  picture.ColorType = type;
  picture.BitDepth = depth;
  picture.XResolution = image.x_resolution;
  picture.YResolution = image.y_resolution;
  picture.XPixelsPerMetre = image.x_pixels_per_metre;
  picture.YPixelsPerMetre = image.y_pixels_per_metre;
  return picture;
}

const uint8_t* RowOf(const uint8_t* pixels, const BmpkitImage& image, uint32_t y, size_t step) {
  return pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width) * step;
}

// RGBA rows are PNG's own; so are packed RGB rows.
PngPicture CopiedRowsPicture(const BmpkitImage& image, const uint8_t* pixels, PngColorType type) {
  PngPicture picture = PictureOf(image, type, 8);
  const size_t step = type == PNG_COLOR_RGBA ? 4 : 3;
  const size_t bytes = static_cast<size_t>(image.width) * step;
  picture.FillRow = [&image, pixels, step, bytes](uint32_t y, uint8_t* row) {
    memcpy(row, RowOf(pixels, image, y, step), bytes);
  };
  picture.RowAt = [&image, pixels, step](uint32_t y) { return RowOf(pixels, image, y, step); };
  return picture;
}

PngPicture RgbFromRgbaPicture(const BmpkitImage& image, const uint8_t* rgba) {
  PngPicture picture = PictureOf(image, PNG_COLOR_RGB, 8);
  const size_t width = static_cast<size_t>(image.width);
  picture.FillRow = [&image, rgba, width](uint32_t y, uint8_t* row) { RgbaToRgb(RowOf(rgba, image, y, 4), width, row); };
  return picture;
}

PngPicture IndexedRowsPicture(const BmpkitImage& image, const uint8_t* indices, uint8_t depth,
                          std::vector<uint8_t> palette) {
  PngPicture picture = PictureOf(image, PNG_COLOR_INDEXED, depth);
  picture.Palette = std::move(palette);
  const int32_t width = image.width;
  picture.FillRow = [&image, indices, width, depth](uint32_t y, uint8_t* row) {
    memset(row, 0, (static_cast<size_t>(width) * depth + 7) / 8);
    PackIndices(RowOf(indices, image, y, 1), width, depth, row);
  };
  return picture;
}

uint8_t LargestIndex(const BmpkitImage& image) {
  // A block at a time, stopping at 255: most 8-bit pictures reach it early.
  constexpr size_t kBlock = 1u << 16;
  const size_t pixels = PixelCount(image);
  uint8_t largest = 0;
  for (size_t start = 0; start < pixels && largest != 255; start += kBlock) {
    const size_t end = std::min(pixels, start + kBlock);
    for (size_t i = start; i < end; ++i) largest = std::max(largest, image.pixels[i]);
  }
  return largest;
}

// The largest index of one picture, scanned the first time it is asked.
class LargestIndexOnce {
 public:
  explicit LargestIndexOnce(const BmpkitImage& image) : image_(image) {}
  uint8_t operator()() {
    if (!known_) largest_ = LargestIndex(image_), known_ = true;
    return largest_;
  }

 private:
  const BmpkitImage& image_;
  bool known_ = false;
  uint8_t largest_ = 0;
};

// An indexed or packed-RGB picture as RGBA: indices beyond the palette are
// opaque black, pixels the hidden mask covers transparent.
void ExpandToRgba(const BmpkitImage& image, Bytes* rgba) {
  const size_t pixels = PixelCount(image);
  rgba->resize(pixels * 4);
  uint8_t* out = rgba->data();
  if (IsPackedRgb(image)) {
    for (size_t i = 0; i < pixels; ++i) {
      memcpy(out + 4 * i, image.pixels + 3 * i, 3);
      out[4 * i + 3] = 255;
    }
    return;
  }
  static const uint8_t kBlack[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t index = image.pixels[i];
    memcpy(out + 4 * i, index < image.palette_count ? image.palette + 4 * index : kBlack, 4);
    if (image.hidden != nullptr && image.hidden[i]) out[4 * i + 3] = 0;
  }
}

uint8_t DepthForColors(size_t colors) {
  return colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
}

// An indexed picture as an indexed PNG of depth bits: its own indices and
// palette (padded with black up to the largest index used, cut to the
// entries the depth reaches).
bool WriteKeptIndices(const BmpkitImage& image, uint8_t depth, LargestIndexOnce* largest, Job* job) {
  std::vector<uint8_t> palette(image.palette, image.palette + 4 * static_cast<size_t>(image.palette_count));
  // Only a palette shorter than the depth reaches can miss an index used
  // (the scan of every index is skipped otherwise).
  if (palette.size() / 4 < (size_t{1} << depth)) {
    const size_t used = size_t{(*largest)()} + 1;
    for (size_t i = palette.size() / 4; i < used; ++i) palette.insert(palette.end(), {0, 0, 0, 255});
  }
  palette.resize(std::min<size_t>(palette.size(), size_t{4} << depth));
  return job->Write(IndexedRowsPicture(image, image.pixels, depth, std::move(palette)));
}

bool WriteIndexed(const BmpkitImage& image, const IndexedPicture& indexed, uint8_t depth, Job* job) {
  return job->Write(IndexedRowsPicture(image, indexed.Indices.data(), depth, indexed.Palette));
}

// An RGBA picture (image's pixels, or its expansion) at bits.
bool WriteRgba(const BmpkitImage& image, const uint8_t* rgba, int32_t bits, Job* job) {
  const size_t pixels = PixelCount(image);
  if (bits == 0) {
    // A source of 8 bits or fewer keeps a palette when its colours fit.
    if (image.bits_per_pixel > 0 && image.bits_per_pixel <= 8) {
      IndexedPicture exact;
      if (MakeExactIndexedPicture(rgba, image.width, image.height, 256, true, &exact))
        return WriteIndexed(image, exact, DepthForColors(static_cast<size_t>(exact.ColorCount)), job);
    }
    return job->Write(AllOpaque(rgba, pixels) ? RgbFromRgbaPicture(image, rgba)
                                              : CopiedRowsPicture(image, rgba, PNG_COLOR_RGBA));
  }
  if (bits == 32) return job->Write(CopiedRowsPicture(image, rgba, PNG_COLOR_RGBA));
  if (bits == 24) return job->Write(RgbFromRgbaPicture(image, rgba));
  // The exact colours when they fit, else a quality palette (alpha kept);
  // at 1 bit an opaque picture of more colours is black and white.
  IndexedPicture indexed;
  std::string why;
  PaletteChoice choice;
  choice.BlackAndWhite = bits == 1;
  if (!MakeIndexedPicture(rgba, image.width, image.height, 1 << bits, true, choice, &indexed, &why))
    return why.empty() ? job->Fail(FLT_ERR_NO_MEMORY, "out of memory for the palette")
                       : job->Fail(BMPKIT_ERR_FAILURE, "the palette cannot be made: " + why);
  return WriteIndexed(image, indexed, static_cast<uint8_t>(bits), job);
}

bool Encode(const BmpkitImage& image, Job* job) {
  const int32_t bits = job->Choice.Bits;
  if (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return job->Fail(FLT_ERR_BITS_PER_PIXEL,
                     "a PNG is written at 1, 4, 8, 24 or 32 bits, not " + std::to_string(bits));
  if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr)
    return job->Fail(FLT_ERR_INVALID_PARAMETER, "the image is empty");
  // A row goes to the deflaters in one piece, which take at most 2^32 - 1 bytes.
  if (static_cast<uint64_t>(image.width) * 4 >= (1u << 30))
    return job->Fail(FLT_ERR_INVALID_PARAMETER, "the picture is too wide for a PNG row");
  if (HoldsIndices(image) && (image.palette_count < 0 || image.palette_count > 256))
    return job->Fail(FLT_ERR_INVALID_PARAMETER, "an indexed picture has 0 to 256 palette entries");
  if (HoldsIndices(image) && image.hidden == nullptr) {
    LargestIndexOnce largest(image);
    if (bits == 0) {
      // The picture's own palette, at the depth its size needs (as Pillow does).
      const size_t listed = static_cast<size_t>(image.palette_count);
      const size_t entries = listed >= 256 ? listed : std::max<size_t>(listed, size_t{largest()} + 1);
      return WriteKeptIndices(image, DepthForColors(entries), &largest, job);
    }
    // Indices the depth holds are kept; otherwise the colours go through RGBA.
    if ((bits == 1 || bits == 4 || bits == 8) && largest() < (1u << bits))
      return WriteKeptIndices(image, static_cast<uint8_t>(bits), &largest, job);
  }
  if (IsPackedRgb(image) && (bits == 0 || bits == 24))
    return job->Write(CopiedRowsPicture(image, image.pixels, PNG_COLOR_RGB));
  if (image.indexed == 0) return WriteRgba(image, image.pixels, bits, job);
  Bytes rgba;
  ExpandToRgba(image, &rgba);
  return WriteRgba(image, rgba.data(), bits, job);
}

}  // namespace

uint64_t PngPicture::RowBytes() const {
  uint64_t channels = ColorType == PNG_COLOR_RGBA ? 4 : ColorType == PNG_COLOR_RGB ? 3 : 1;
  return (uint64_t{Width} * channels * BitDepth + 7) / 8;
}

PngPlan ChoosePngPlan(const PngPicture& picture, PngLevel level, unsigned cores) {
  PngPlan plan;
  // Indexed rows gain nothing from prediction between neighbouring indices.
  // On colour rows Paeth is the one fixed filter that does well on both
  // photographs and drawings; Up costs less and does nearly as well on
  // photographs, which is what fast is for. At the default level the bands
  // of a large picture each choose between Paeth, Up and Sub, and the rows of
  // an Up or Sub band between those two (FilterPerBand).
  if (picture.ColorType == PNG_COLOR_INDEXED) plan.Filter = PngFilter::None;
  else plan.Filter = level == PngLevel::Fast ? PngFilter::Up : PngFilter::Paeth;
  const uint64_t bytes = (picture.RowBytes() + 1) * picture.Height;
  const int searchLevel = level == PngLevel::Fast ? 1 : level == PngLevel::Default ? 6 : 9;
  if (bytes <= kWholeBytes) {
    // libdeflate is several times faster than zlib on one core at the same
    // size; the rows of a small picture are held whole at little cost, and
    // one piece keeps every match.
    plan.Deflater = PngDeflater::LibdeflateWhole;
    plan.Level = level == PngLevel::Best ? 12 : searchLevel;
    plan.Threads = 1;
    return plan;
  }
  plan.Threads = std::max(1u, cores);
  plan.Level = searchLevel;
  if (level == PngLevel::Best) {
    // libdeflate's strongest search, band by band: no larger than zlib's
    // best of its strategies on photographs, far smaller on indices and
    // drawings (a fifth on the 8-bit photo), at up to three times the time.
    plan.Deflater = PngDeflater::LibdeflateBands;
    plan.Level = 12;
    return plan;
  }
  // Run-length matching pays only on filtered colour rows, where a
  // photograph's pixel repeats its neighbour's residue; indices of a
  // photograph do not repeat that way, so they skip the trial. Everything
  // else goes to libdeflate band by band, at half zlib's time.
  const bool rle = picture.ColorType != PNG_COLOR_INDEXED && LooksLikePhotograph(picture, plan.Filter, plan.Threads);
  plan.Deflater = rle ? PngDeflater::RunLengthBands : PngDeflater::LibdeflateBands;
  plan.FilterPerBand = level == PngLevel::Default && picture.ColorType != PNG_COLOR_INDEXED;
  return plan;
}

bool WritePng(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
              std::string* error) {
  if (!CheckPicture(picture, error)) return false;
  try {
    if (!WriteHeaderChunks(picture, sink, error)) return false;
    bool ok = plan.Deflater == PngDeflater::LibdeflateWhole ? DeflateWhole(picture, plan, sink, error)
                                                            : DeflateBands(picture, plan, sink, error);
    return ok && WritePngChunk(sink, "IEND", nullptr, 0, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory for the PNG");
  }
}

void FilterPngRows(const PngPicture& picture, PngFilter filter, uint32_t first, uint32_t end,
                   uint8_t* out) {
  RowFilterer rows(picture, filter);
  rows.Seek(first);
  for (uint32_t y = first; y < end; ++y)
    rows.Next(out + static_cast<size_t>(y - first) * rows.FilteredRowBytes());
}

bool EncodePngImage(const BmpkitImage& image, const PngChoice& choice, const PngSink& sink,
                    int32_t* bitsWritten, std::string* error, int32_t* code) {
  Job job{choice, sink, error};
  bool ok = false;
  try {
    ok = Encode(image, &job);
  } catch (const std::bad_alloc&) {
    ok = job.Fail(FLT_ERR_NO_MEMORY, "out of memory for the PNG");
  }
  if (code != nullptr) *code = ok ? int32_t{FLT_SUCCESS} : job.Code;
  if (ok && bitsWritten != nullptr) *bitsWritten = job.Bits;
  return ok;
}

}  // namespace bmpkit
