// bmptool's PNG writer: filtering, the two deflaters, the chunks, and the
// pictures bmptool holds turned into PNG rows.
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

#include "ByteOrder.h"
#include "PngChunks.h"
#include "Quantize.h"
#include "RunLengthDeflate.h"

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

// Chunk data is written where it lies: length, type, data, CRC of type and data.
bool WriteChunk(const PngSink& sink, const char type[4], const uint8_t* data, size_t size,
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

// IDAT chunks stay small enough for decoders that bound a chunk's size.
constexpr size_t kIdatChunkBytes = 1u << 20;

bool WriteIdat(const PngSink& sink, const uint8_t* data, size_t size, std::string* error) {
  for (size_t done = 0; done < size;) {
    size_t piece = std::min(kIdatChunkBytes, size - done);
    if (!WriteChunk(sink, "IDAT", data + done, piece, error)) return false;
    done += piece;
  }
  return true;
}

// Dots per inch to pixels per metre, rounded. pHYs holds at most 2^31 - 1,
// and a header's largest pixels-per-metre value rounds to a resolution just
// past it: such a resolution is written at the limit instead of failing the
// whole image.
uint32_t DpiToPixelsPerMetre(int32_t dpi) {
  const int64_t limit = 0x7FFFFFFF;
  int64_t perMetre = (static_cast<int64_t>(dpi) * 10000 + 127) / 254;
  return static_cast<uint32_t>(perMetre < limit ? perMetre : limit);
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
  if (!WriteChunk(sink, "IHDR", ihdr, sizeof ihdr, error)) return false;

  int32_t x = picture.XResolution, y = picture.YResolution;
  if (x > 0 || y > 0) {
    // pHYs holds both axes; a single known one stands for both.
    if (x <= 0) x = y;
    if (y <= 0) y = x;
    uint8_t phys[9];
    PutU32BigEndian(phys, DpiToPixelsPerMetre(x));
    PutU32BigEndian(phys + 4, DpiToPixelsPerMetre(y));
    phys[8] = 1;  // metres
    if (!WriteChunk(sink, "pHYs", phys, sizeof phys, error)) return false;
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
    if (!WriteChunk(sink, "PLTE", plte, entries * 3, error)) return false;
    if (alphaEntries > 0 && !WriteChunk(sink, "tRNS", trns, alphaEntries, error)) return false;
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

// Produces the filtered rows of a run of rows, in order, keeping only the
// row above.
class RowFilterer {
 public:
  RowFilterer(const PngPicture& picture, PngFilter filter)
      : picture_(picture), filter_(filter), rowBytes_(static_cast<size_t>(picture.RowBytes())),
        bpp_(BytesPerPixel(picture)), cur_(rowBytes_), prev_(rowBytes_) {}

  // Makes row y the next to filter (reading the row above it when there is one).
  void Seek(uint32_t y) {
    if (y == 0) {
      std::fill(prev_.begin(), prev_.end(), 0);
    } else {
      picture_.FillRow(y - 1, prev_.data());
    }
    next_ = y;
  }
  // Writes the next row's filter byte and filtered bytes (rowBytes + 1) to out.
  void Next(uint8_t* out) {
    picture_.FillRow(next_, cur_.data());
    FilterRow(filter_, bpp_, cur_.data(), prev_.data(), rowBytes_, out);
    cur_.swap(prev_);
    ++next_;
  }
  size_t FilteredRowBytes() const { return rowBytes_ + 1; }

 private:
  const PngPicture& picture_;
  PngFilter filter_;
  size_t rowBytes_, bpp_;
  std::vector<uint8_t> cur_, prev_;
  uint32_t next_ = 0;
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

// --- zlib in bands -----------------------------------------------------------

// One band of rows, deflated as a raw stream that continues the one before:
// its window starts with the previous band's last 32 KiB and it ends on a
// byte boundary (a sync flush), or with the final block for the last band.
struct Band {
  uint32_t FirstRow = 0, EndRow = 0;
  Bytes Deflated;
  uint32_t Adler = 1;       // of the band's filtered bytes alone
  uint64_t Length = 0;      // filtered bytes
  bool Done = false;
  std::string Error;
};

constexpr size_t kWindowBytes = 32768;
constexpr uint64_t kSmallestBandBytes = 256u << 10;
constexpr uint64_t kRunLengthBandBytes = 1u << 20;

int ZlibStrategy(PngStrategy strategy) {
  switch (strategy) {
    case PngStrategy::Filtered: return Z_FILTERED;
    case PngStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case PngStrategy::Rle: return Z_RLE;
    default: return Z_DEFAULT_STRATEGY;
  }
}

// A raw deflate stream into a growing buffer.
class BandStream {
 public:
  BandStream() = default;
  BandStream(const BandStream&) = delete;
  BandStream& operator=(const BandStream&) = delete;
  ~BandStream() {
    if (open_) deflateEnd(&z_);
  }
  // Room for the most inputBytes can take, so the buffer never moves; its
  // pages are touched only as the stream fills them.
  bool Open(int level, int strategy, const uint8_t* dictionary, size_t dictionaryBytes,
            uint64_t inputBytes) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return false;
    open_ = true;
    if (dictionaryBytes > 0 &&
        deflateSetDictionary(&z_, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK)
      return false;
    const uint64_t bound = std::min<uint64_t>(deflateBound(&z_, static_cast<uLong>(inputBytes)), SIZE_MAX / 4);
    out_.resize(std::max<size_t>(static_cast<size_t>(bound), 4096));
    return true;
  }
  // flush: Z_NO_FLUSH, Z_SYNC_FLUSH (ends on a byte boundary) or Z_FINISH.
  bool Put(const uint8_t* bytes, size_t size, int flush) {
    z_.next_in = const_cast<uint8_t*>(bytes);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (produced_ == out_.size()) out_.resize(out_.size() * 2);
      size_t room = std::min<size_t>(out_.size() - produced_, 1u << 30);
      z_.next_out = out_.data() + produced_;
      z_.avail_out = static_cast<uInt>(room);
      int rc = deflate(&z_, flush);
      produced_ += room - z_.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      // Done once the input is taken and the flush had room to finish.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return true;
    }
  }
  size_t Size() const { return produced_; }
  Bytes Take() {
    out_.resize(produced_);
    return std::move(out_);
  }

 private:
  z_stream z_{};
  bool open_ = false;
  Bytes out_;
  size_t produced_ = 0;
};

bool DeflateBand(const PngPicture& picture, const PngPlan& plan, bool last, Band* band) {
  RowFilterer rows(picture, plan.Filter);
  const size_t filteredRow = rows.FilteredRowBytes();
  // Rows are filtered and deflated a group at a time.
  const size_t groupRows = std::max<size_t>(1, (256u << 10) / filteredRow);
  Bytes group(groupRows * filteredRow);

  // The dictionary: the filtered bytes that end just before this band.
  std::vector<uint8_t> before;
  size_t keep = 0;
  if (band->FirstRow > 0) {
    uint32_t back = static_cast<uint32_t>(
        std::min<uint64_t>(band->FirstRow, (kWindowBytes + filteredRow - 1) / filteredRow));
    before.resize(static_cast<size_t>(back) * filteredRow);
    rows.Seek(band->FirstRow - back);
    for (uint32_t i = 0; i < back; ++i) rows.Next(before.data() + static_cast<size_t>(i) * filteredRow);
    keep = std::min(kWindowBytes, before.size());
  } else {
    rows.Seek(0);
  }

  const uint64_t bandBytes = static_cast<uint64_t>(band->EndRow - band->FirstRow) * filteredRow;
  const bool both = plan.Strategy == PngStrategy::SmallerOfRleAndDefault;
  BandStream streams[2];
  const int level = std::clamp(plan.Level, 1, 9);
  const int first = both ? Z_RLE : ZlibStrategy(plan.Strategy);
  const uint8_t* dictionary = before.data() + before.size() - keep;
  if (!streams[0].Open(level, first, dictionary, keep, bandBytes) ||
      (both && !streams[1].Open(level, Z_DEFAULT_STRATEGY, dictionary, keep, bandBytes))) {
    band->Error = "out of memory for the PNG compressor";
    return false;
  }
  uint32_t adler = libdeflate_adler32(1, nullptr, 0);
  for (uint32_t y = band->FirstRow; y < band->EndRow;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(groupRows, band->EndRow - y));
    for (uint32_t i = 0; i < n; ++i) rows.Next(group.data() + static_cast<size_t>(i) * filteredRow);
    size_t bytes = static_cast<size_t>(n) * filteredRow;
    adler = libdeflate_adler32(adler, group.data(), bytes);
    y += n;
    const int flush = y < band->EndRow ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    if (!streams[0].Put(group.data(), bytes, flush) ||
        (both && !streams[1].Put(group.data(), bytes, flush))) {
      band->Error = "the PNG compressor failed";
      return false;
    }
  }
  band->Deflated = both && streams[1].Size() < streams[0].Size() ? streams[1].Take() : streams[0].Take();
  band->Adler = adler;
  band->Length = bandBytes;
  return true;
}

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

// A band's filtered rows, in one piece, into a thread's buffer that serves
// all its bands (its pages are cleared once, not once a band).
bool FilterBand(const PngPicture& picture, PngFilter filter, Band* band, Bytes* filtered) {
  RowFilterer rows(picture, filter);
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
bool DeflateBandAlone(const PngPicture& picture, const PngPlan& plan, bool last,
                      libdeflate_compressor* compressor, Bytes* filtered, Band* band) {
  if (!FilterBand(picture, plan.Filter, band, filtered)) return false;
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
  if (!FilterBand(picture, plan.Filter, band, filtered)) return false;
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
  const uint64_t rows = plan.BandBytes != 0 ? plan.BandBytes / filteredRow
                                            : (picture.Height + wanted - 1) / wanted;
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
        if (plan.Deflater == PngDeflater::RunLengthBands) DeflateBandRunLength(picture, plan, last, &filtered, &band);
        else if (!alone) DeflateBand(picture, plan, last, &band);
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

// Pictures up to this many filtered bytes are deflated in one piece (the
// rows held whole: a bound on the memory beyond the picture).
constexpr uint64_t kWholeBytes = 8u << 20;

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

// --- pictures as bmptool holds them ------------------------------------------

bool CheckImage(const HostImage& image, std::string* error) {
  if (image.Width <= 0 || image.Height <= 0) return Fail(error, "the image is empty");
  const uint64_t pixels = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height);
  const bool fits = image.Indexed()     ? image.Indices.size() == pixels && image.Palette.size() % 4 == 0
                    : image.PackedRgb() ? image.Rgb.size() == pixels * 3u
                                        : image.Rgba.size() == pixels * 4u;
  if (!fits) return Fail(error, "the image's pixel buffer does not match its size");
  return true;
}

// An indexed picture as an indexed PNG of depth bits: its own indices and
// palette (padded with black up to the largest index used).
bool EncodeKeptIndices(const HostImage& image, uint8_t depth, PngLevel level, unsigned threads,
                       const PngSink& out, std::string* error);

PngPicture PictureOf(const HostImage& image, PngColorType type, uint8_t depth) {
  PngPicture picture;
  picture.Width = static_cast<uint32_t>(image.Width);
  picture.Height = static_cast<uint32_t>(image.Height);
  picture.ColorType = type;
  picture.BitDepth = depth;
  picture.XResolution = image.XResolution;
  picture.YResolution = image.YResolution;
  return picture;
}

const uint8_t* RgbaRow(const HostImage& image, uint32_t y) {
  return image.Rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width) * 4;
}

PngPicture RgbaPicture(const HostImage& image) {
  PngPicture picture = PictureOf(image, PNG_COLOR_RGBA, 8);
  const size_t bytes = static_cast<size_t>(image.Width) * 4;
  picture.FillRow = [&image, bytes](uint32_t y, uint8_t* row) { std::memcpy(row, RgbaRow(image, y), bytes); };
  return picture;
}

// Packed RGB rows are PNG's own.
PngPicture PackedRgbPicture(const HostImage& image) {
  PngPicture picture = PictureOf(image, PNG_COLOR_RGB, 8);
  const size_t bytes = static_cast<size_t>(image.Width) * 3;
  picture.FillRow = [&image, bytes](uint32_t y, uint8_t* row) {
    std::memcpy(row, image.Rgb.data() + static_cast<size_t>(y) * bytes, bytes);
  };
  return picture;
}

PngPicture RgbPicture(const HostImage& image) {
  PngPicture picture = PictureOf(image, PNG_COLOR_RGB, 8);
  const size_t width = static_cast<size_t>(image.Width);
  picture.FillRow = [&image, width](uint32_t y, uint8_t* row) {
    const uint8_t* p = RgbaRow(image, y);
    for (size_t x = 0; x < width; ++x) {
      row[3 * x + 0] = p[4 * x + 0];
      row[3 * x + 1] = p[4 * x + 1];
      row[3 * x + 2] = p[4 * x + 2];
    }
  };
  return picture;
}

void PackIndices(const uint8_t* indices, size_t width, uint8_t depth, uint8_t* row) {
  if (depth == 8) {
    std::memcpy(row, indices, width);
    return;
  }
  const size_t perByte = 8u / depth;
  std::memset(row, 0, (width * depth + 7) / 8);
  for (size_t x = 0; x < width; ++x) {
    unsigned shift = 8u - depth * (static_cast<unsigned>(x % perByte) + 1u);
    row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (indices[x] << shift));
  }
}

// The colours of an RGBA picture when there are few of them, and each pixel's
// index looked up from its colour: a small open-addressed table, read-only
// once built, so the rows can be mapped on every thread.
class ExactPalette {
 public:
  // False when the picture has more than maxColors colours.
  bool Build(const HostImage& image, uint32_t maxColors) {
    keys_.assign(kSlots, 0);
    values_.assign(kSlots, 0);
    used_.assign(kSlots, 0);
    const size_t pixels = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
    uint32_t last = 0;
    bool haveLast = false;
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t key;
      std::memcpy(&key, &image.Rgba[4 * i], 4);
      if (haveLast && key == last) continue;
      last = key;
      haveLast = true;
      size_t slot = Find(key);
      if (used_[slot]) continue;
      if (palette_.size() / 4 >= maxColors) return false;
      used_[slot] = 1;
      keys_[slot] = key;
      values_[slot] = static_cast<uint8_t>(palette_.size() / 4);
      palette_.insert(palette_.end(), &image.Rgba[4 * i], &image.Rgba[4 * i] + 4);
    }
    return true;
  }
  uint8_t IndexOf(uint32_t key) const { return values_[Find(key)]; }
  const std::vector<uint8_t>& Palette() const { return palette_; }

 private:
  static constexpr size_t kSlots = 1024;  // 256 colours at most: never more than a quarter full
  size_t Find(uint32_t key) const {
    size_t slot = (key * 2654435761u) >> 22;
    while (used_[slot] && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
    return slot;
  }
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> values_, used_;
  std::vector<uint8_t> palette_;
};

uint8_t DepthForColors(size_t colors) {
  return colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
}

// threads: 0 for every usable core.
bool WriteTo(const PngPicture& picture, PngLevel level, unsigned threads, const PngSink& out,
             std::string* error) {
  try {
    return WritePng(picture, ChoosePngPlan(picture, level, threads != 0 ? threads : UsableCores()), out,
                    error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory for the PNG");
  }
}

bool EncodeKeptIndices(const HostImage& image, uint8_t depth, PngLevel level, unsigned threads,
                       const PngSink& out, std::string* error) {
  PngPicture picture = PictureOf(image, PNG_COLOR_INDEXED, depth);
  picture.Palette = image.Palette;
  // Only a palette shorter than the depth reaches can miss an index used
  // (the scan of every index is skipped otherwise).
  if (picture.Palette.size() / 4 < (size_t{1} << depth)) {
    const size_t used = static_cast<size_t>(LargestIndex(image)) + 1;
    for (size_t i = picture.Palette.size() / 4; i < used; ++i)
      picture.Palette.insert(picture.Palette.end(), {0, 0, 0, 255});
  }
  // A palette longer than the depth holds keeps the entries the depth reaches.
  picture.Palette.resize(std::min<size_t>(picture.Palette.size(), size_t{4} << depth));
  const size_t width = static_cast<size_t>(image.Width);
  picture.FillRow = [&image, width, depth](uint32_t y, uint8_t* row) {
    PackIndices(image.Indices.data() + static_cast<size_t>(y) * width, width, depth, row);
  };
  return WriteTo(picture, level, threads, out, error);
}

bool EncodeExact(const HostImage& image, const ExactPalette& palette, uint8_t depth, PngLevel level,
                 unsigned threads, const PngSink& out, std::string* error) {
  PngPicture picture = PictureOf(image, PNG_COLOR_INDEXED, depth);
  picture.Palette = palette.Palette();
  const size_t width = static_cast<size_t>(image.Width);
  picture.FillRow = [&image, &palette, width, depth](uint32_t y, uint8_t* row) {
    const uint8_t* p = RgbaRow(image, y);
    thread_local std::vector<uint8_t> indices;
    indices.resize(width);
    for (size_t x = 0; x < width; ++x) {
      uint32_t key;
      std::memcpy(&key, p + 4 * x, 4);
      indices[x] = palette.IndexOf(key);
    }
    PackIndices(indices.data(), width, depth, row);
  };
  return WriteTo(picture, level, threads, out, error);
}

}  // namespace

uint64_t PngPicture::RowBytes() const {
  uint64_t channels = ColorType == PNG_COLOR_RGBA ? 4 : ColorType == PNG_COLOR_RGB ? 3 : 1;
  return (uint64_t{Width} * channels * BitDepth + 7) / 8;
}

bool ParsePngLevel(const std::string& text, PngLevel* level) {
  if (text == "fast") *level = PngLevel::Fast;
  else if (text == "default") *level = PngLevel::Default;
  else if (text == "best") *level = PngLevel::Best;
  else return false;
  return true;
}

PngPlan ChoosePngPlan(const PngPicture& picture, PngLevel level, unsigned cores) {
  PngPlan plan;
  // Indexed rows gain nothing from prediction between neighbouring indices.
  // On colour rows Paeth is the one fixed filter that does well on both
  // photographs and drawings; Up costs less and does nearly as well on
  // photographs, which is what fast is for.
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
    // best of both strategies on photographs, far smaller on indices and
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
  plan.Strategy = rle ? PngStrategy::Rle : PngStrategy::Default;
  return plan;
}

bool WritePng(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
              std::string* error) {
  if (!CheckPicture(picture, error)) return false;
  if (!WriteHeaderChunks(picture, sink, error)) return false;
  bool ok = plan.Deflater == PngDeflater::LibdeflateWhole ? DeflateWhole(picture, plan, sink, error)
                                                          : DeflateBands(picture, plan, sink, error);
  return ok && WriteChunk(sink, "IEND", nullptr, 0, error);
}

static bool EncodePngAutoTo(const HostImage& image, PngLevel level, unsigned threads, const PngSink& out,
                            std::string* error, int32_t* bitsWritten) {
  if (!CheckImage(image, error)) return false;
  int32_t unused = 0;
  int32_t& bits = bitsWritten != nullptr ? *bitsWritten : unused;
  if (image.Indexed()) {
    // The file's own palette, at the depth its size needs (as Pillow does).
    const size_t listed = image.Palette.size() / 4;
    const size_t entries = listed >= 256 ? listed : std::max<size_t>(listed, size_t{LargestIndex(image)} + 1);
    const uint8_t depth = DepthForColors(std::min<size_t>(entries, 256));
    bits = depth;
    return EncodeKeptIndices(image, depth, level, threads, out, error);
  }
  if (image.PackedRgb()) {
    bits = 24;
    return WriteTo(PackedRgbPicture(image), level, threads, out, error);
  }
  if (image.SourceBits > 0 && image.SourceBits <= 8) {
    ExactPalette palette;
    if (palette.Build(image, 256)) {
      const uint8_t depth = DepthForColors(palette.Palette().size() / 4);
      bits = depth;
      return EncodeExact(image, palette, depth, level, threads, out, error);
    }
  }
  const bool opaque = AllOpaque(image);
  bits = opaque ? 24 : 32;
  return WriteTo(opaque ? RgbPicture(image) : RgbaPicture(image), level, threads, out, error);
}

static bool EncodePngRgbaTo(const HostImage& image, unsigned threads, const PngSink& out,
                            std::string* error) {
  if (!CheckImage(image, error)) return false;
  if (image.Indexed() || image.PackedRgb()) {
    HostImage expanded = image;
    ExpandToRgba(&expanded);
    return EncodePngRgbaTo(expanded, threads, out, error);
  }
  return WriteTo(RgbaPicture(image), PngLevel::Default, threads, out, error);
}

static bool EncodePngTo(const HostImage& image, int32_t bitsPerPixel, const PngSink& out,
                        std::string* error, PngLevel level, unsigned threads) {
  if (!CheckImage(image, error)) return false;
  if (image.Indexed()) {
    // Indices the depth holds are kept; otherwise the colours go through RGBA.
    const bool keep = (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) &&
                      LargestIndex(image) < (1u << bitsPerPixel);
    if (keep) return EncodeKeptIndices(image, static_cast<uint8_t>(bitsPerPixel), level, threads, out, error);
    HostImage expanded = image;
    ExpandToRgba(&expanded);
    return EncodePngTo(expanded, bitsPerPixel, out, error, level, threads);
  }
  if (image.PackedRgb()) {
    if (bitsPerPixel == 24) return WriteTo(PackedRgbPicture(image), level, threads, out, error);
    HostImage expanded = image;
    ExpandToRgba(&expanded);
    return EncodePngTo(expanded, bitsPerPixel, out, error, level, threads);
  }
  switch (bitsPerPixel) {
    case 32: return WriteTo(RgbaPicture(image), level, threads, out, error);
    case 24: return WriteTo(RgbPicture(image), level, threads, out, error);
    case 8:
    case 4:
    case 1: break;
    default:
      return Fail(error, "a PNG is written at 1, 4, 8, 24 or 32 bits, not " +
                             std::to_string(bitsPerPixel));
  }
  const uint8_t depth = static_cast<uint8_t>(bitsPerPixel);
  ExactPalette exact;
  if (exact.Build(image, 1u << depth)) return EncodeExact(image, exact, depth, level, threads, out, error);
  // More colours than the depth holds: a quality palette (alpha kept).
  IndexedImage indexed;
  if (!MakeIndexedImage(image.Rgba.data(), image.Width, image.Height, 1 << depth, true, &indexed))
    return Fail(error, "cannot make a palette of " + std::to_string(1 << depth) + " colours");
  PngPicture picture = PictureOf(image, PNG_COLOR_INDEXED, depth);
  picture.Palette.assign(indexed.Palette.begin(),
                         indexed.Palette.begin() + 4 * static_cast<size_t>(indexed.ColorCount));
  const size_t width = static_cast<size_t>(image.Width);
  picture.FillRow = [&indexed, width, depth](uint32_t y, uint8_t* row) {
    PackIndices(indexed.Indices.data() + static_cast<size_t>(y) * width, width, depth, row);
  };
  return WriteTo(picture, level, threads, out, error);
}

namespace {

PngSink VectorSink(std::vector<uint8_t>* out) {
  out->clear();
  return [out](const uint8_t* bytes, size_t size, std::string*) {
    out->insert(out->end(), bytes, bytes + size);
    return true;
  };
}

// Writes through stdio to an open file; the first failure is kept in errno.
PngSink FileSink(FILE* file) {
  return [file](const uint8_t* bytes, size_t size, std::string* error) {
    if (std::fwrite(bytes, 1, size, file) == size) return true;
    return Fail(error, std::string("cannot write the file: ") + std::strerror(errno));
  };
}

}  // namespace

bool EncodePngAuto(const HostImage& image, PngLevel level, std::vector<uint8_t>* out,
                   std::string* error, int32_t* bitsWritten) {
  return EncodePngAutoTo(image, level, 0, VectorSink(out), error, bitsWritten);
}

bool EncodePngRgba(const HostImage& image, std::vector<uint8_t>* out, std::string* error) {
  return EncodePngRgbaTo(image, 0, VectorSink(out), error);
}

bool EncodePng(const HostImage& image, int32_t bitsPerPixel, std::vector<uint8_t>* out,
               std::string* error, PngLevel level) {
  return EncodePngTo(image, bitsPerPixel, VectorSink(out), error, level, 0);
}

bool WritePngFile(const std::string& path, const HostImage& image, int32_t bitsPerPixel,
                  PngLevel level, int32_t* bitsWritten, std::string* error, unsigned threads) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail(error, std::string("cannot create the file: ") + std::strerror(errno));
  const PngSink sink = FileSink(file);
  bool ok = bitsPerPixel == 0 ? EncodePngAutoTo(image, level, threads, sink, error, bitsWritten)
                              : EncodePngTo(image, bitsPerPixel, sink, error, level, threads);
  if (ok && bitsWritten != nullptr && bitsPerPixel != 0) *bitsWritten = bitsPerPixel;
  const int closeErrno = std::fclose(file) == 0 ? 0 : errno;
  if (ok && closeErrno != 0)
    return Fail(error, std::string("cannot write the file: ") + std::strerror(closeErrno));
  return ok;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail(error, std::string("cannot create the file: ") + std::strerror(errno));
  size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  int writeErrno = errno;
  bool ok = written == bytes.size();
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeErrno = errno;
  }
  if (!ok) return Fail(error, std::string("cannot write the file: ") + std::strerror(writeErrno));
  return true;
}
