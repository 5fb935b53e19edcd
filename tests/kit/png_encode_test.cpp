// The kit's PNG writer, decoded by libspng: every plan (every deflater and
// filter, one band and many, one thread and several) gives back the exact
// rows, palette and transparency; and the kit's pictures get the colour
// type they need.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/PngEncode.h"
#include "kit/RunLengthDeflate.h"
#include "kit/ThreadBudget.h"

namespace {

using namespace bmpkit;

// Lets unique_ptr own the context, so each return from Decode frees it, the failed one included.
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Palette holds four bytes an entry, laid out as PngPicture::Palette is, so the two compare
// directly. It stays empty when the PNG has no palette. HasTrns is set only together with a
// palette.
struct Decoded {
  spng_ihdr Header{};
  std::vector<uint8_t> Rows;     // as stored (SPNG_FMT_PNG), packed rows
  std::vector<uint8_t> Palette;  // red, green, blue, alpha
  bool HasTrns = false;
  bool HasPhys = false;
  spng_phys Phys{};
};

// Decodes with every check libspng makes (CRCs, the Adler-32, the lengths).
bool Decode(const std::vector<uint8_t>& png, Decoded* out, std::string* why) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  // The two actions cover critical and ancillary chunks: a bad checksum in tRNS or pHYs fails the
  // decode just as one in IDAT does.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  int rc = spng_get_ihdr(ctx.get(), &out->Header);
  size_t size = 0;
  // Each step runs only while the ones before it returned 0, so the code turned into text in why
  // is that of the first failure.
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
  if (rc == 0) {
    out->Rows.resize(size);
    rc = spng_decode_image(ctx.get(), out->Rows.data(), size, SPNG_FMT_PNG, 0);
  }
  if (rc != 0) {
    *why = spng_strerror(rc);
    return false;
  }
  // A nonzero return here means only that there is no palette to read, as in a true-colour PNG, so
  // it does not fail the decode.
  spng_plte plte{};
  if (spng_get_plte(ctx.get(), &plte) == 0) {
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      out->Palette.insert(out->Palette.end(),
                          {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255});
    spng_trns trns{};
    if (spng_get_trns(ctx.get(), &trns) == 0) {
      out->HasTrns = true;
      // tRNS may list fewer entries than the palette has; those past its end keep the 255 set
      // above, which is PNG's rule for them. The second bound keeps the writes inside Palette.
      for (uint32_t i = 0; i < trns.n_type3_entries && i < plte.n_entries; ++i)
        out->Palette[4 * i + 3] = trns.type3_alpha[i];
    }
  }
  out->HasPhys = spng_get_phys(ctx.get(), &out->Phys) == 0;
  return true;
}

// A picture whose rows are a fixed, varied byte pattern: gradients, noise
// and repeats, so every filter and match kind has something to do.
PngPicture MakePicture(uint32_t width, uint32_t height, PngColorType type, uint8_t depth) {
  PngPicture picture;
  picture.Width = width;
  picture.Height = height;
  picture.ColorType = type;
  picture.BitDepth = depth;
  // A full palette of 2^depth entries, so whatever bits FillRow makes are a valid index. Every
  // third entry has its own index as alpha: depth 2 gives alphas 0, 255, 255, 3. Entry 0 is thus
  // fully transparent at every depth, and comparing palettes also checks tRNS.
  if (type == PNG_COLOR_INDEXED) {
    for (uint32_t i = 0; i < (1u << depth); ++i)
      picture.Palette.insert(picture.Palette.end(),
                             {uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i), uint8_t(i % 3 ? 255 : i)});
  }
  const size_t rowBytes = static_cast<size_t>(picture.RowBytes());
  // The row length is captured by value, so the function outlives this call and survives copies of
  // the picture, but it does not follow a later change of Width. A row depends on y alone: rows
  // can be asked for in any order, more than once and from several threads.
  picture.FillRow = [rowBytes](uint32_t y, uint8_t* row) {
    uint32_t seed = y * 2654435761u + 12345u;
    for (size_t i = 0; i < rowBytes; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      uint8_t smooth = static_cast<uint8_t>(i / 3 + y * 2);
      // Rows 7 to 13, 28 to 34 and so on repeat 0 1 2 3 4; the others are a slow gradient that
      // wraps at 256, with noise of 0 to 7 from the xorshift added.
      row[i] = (y / 7) % 3 == 1 ? static_cast<uint8_t>(i % 5) : static_cast<uint8_t>(smooth + (seed & 7));
    }
  };
  return picture;
}

// The reference rows come straight from FillRow, without the writer. At depths below 8 the bits
// past the last pixel are whatever FillRow left there, so pass both sides through ClearPadding
// before comparing.
std::vector<uint8_t> RowsOf(const PngPicture& picture) {
  const size_t rowBytes = static_cast<size_t>(picture.RowBytes());
  std::vector<uint8_t> rows(rowBytes * picture.Height);
  for (uint32_t y = 0; y < picture.Height; ++y) picture.FillRow(y, rows.data() + y * rowBytes);
  return rows;
}

// Bits past the last pixel of a packed row carry nothing.
void ClearPadding(const PngPicture& picture, std::vector<uint8_t>* rows) {
  const uint64_t bits = uint64_t{picture.Width} * (picture.ColorType == PNG_COLOR_RGBA ? 32
                                                   : picture.ColorType == PNG_COLOR_RGB ? 24
                                                                                        : picture.BitDepth);
  if (bits % 8 == 0) return;
  const size_t rowBytes = static_cast<size_t>(picture.RowBytes());
  // Keeps the high bits, where PNG packs the leftmost pixels. 13 pixels of 4 bits are 52 bits, 4
  // of them in the last byte, so the mask is 0xF0; 9 pixels of 1 bit leave one bit and the mask
  // 0x80.
  const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - bits % 8));
  for (uint32_t y = 0; y < picture.Height; ++y) (*rows)[y * rowBytes + rowBytes - 1] &= keep;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros return nothing and cannot be used in a
// function with a result. After a failed write the caller still gets the bytes collected so far.
std::vector<uint8_t> Write(const PngPicture& picture, const PngPlan& plan) {
  std::vector<uint8_t> out;
  // Pieces are appended as they arrive and without a lock, so the writer has to call the sink in
  // file order and from one thread at a time, even when its bands are deflated on four.
  PngSink sink = [&out](const uint8_t* bytes, size_t size, std::string*) {
    out.insert(out.end(), bytes, bytes + size);
    return true;
  };
  std::string error;
  EXPECT_TRUE(WritePng(picture, plan, sink, &error)) << error;
  return out;
}

struct PictureCase {
  const char* Name;
  uint32_t Width, Height;
  PngColorType Type;
  uint8_t Depth;
};

// The narrow indexed widths end inside a byte: 7 pixels of 2 bits take 14 bits.
// EveryPlanDecodesToTheExactRows takes a height of 400 or more as the mark of a many-band picture,
// so a tall entry added here is run with fewer plans.
const PictureCase kPictures[] = {
    {"rgb", 61, 47, PNG_COLOR_RGB, 8},
    {"rgba", 33, 40, PNG_COLOR_RGBA, 8},
    {"rgb one pixel wide", 1, 90, PNG_COLOR_RGB, 8},
    {"indexed 8", 50, 37, PNG_COLOR_INDEXED, 8},
    {"indexed 4, odd width", 13, 31, PNG_COLOR_INDEXED, 4},
    {"indexed 2", 7, 20, PNG_COLOR_INDEXED, 2},
    {"indexed 1", 9, 25, PNG_COLOR_INDEXED, 1},
    {"one row", 300, 1, PNG_COLOR_RGB, 8},
    {"wide rgba", 800, 60, PNG_COLOR_RGBA, 8},
    // Past a band's size several times over: the bands' streams are spliced
    // at bit positions that vary with the rows each holds.
    {"many bands, rgb", 3, 200000, PNG_COLOR_RGB, 8},
    {"many bands, indexed 1", 40, 300000, PNG_COLOR_INDEXED, 1},
    {"many bands, wide rgba", 1500, 400, PNG_COLOR_RGBA, 8},
};

// Nine plans for each of five filters, 45 in all, and a failure names only the plan's index.
// Divide it by nine: the quotient is the filter, the remainder the place within the nine. Plan 25
// is quotient 2, Up, and remainder 7, RunLengthBands on four threads. Keep this in mind when
// changing the order.
std::vector<PngPlan> AllPlans() {
  std::vector<PngPlan> plans;
  for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
    for (int level : {1, 6, 12}) plans.push_back({PngDeflater::LibdeflateWhole, level, filter, 1});
    // Bands deflated alone and spliced, on several threads and on one.
    for (int level : {1, 6, 12}) plans.push_back({PngDeflater::LibdeflateBands, level, filter, 4});
    plans.push_back({PngDeflater::LibdeflateBands, 6, filter, 1});
    plans.push_back({PngDeflater::RunLengthBands, 6, filter, 4});
    plans.push_back({PngDeflater::RunLengthBands, 6, filter, 1});
  }
  return plans;
}

TEST(PngWriter, EveryPlanDecodesToTheExactRows) {
  const std::vector<PngPlan> plans = AllPlans();
  for (const PictureCase& c : kPictures) {
    PngPicture picture = MakePicture(c.Width, c.Height, c.Type, c.Depth);
    std::vector<uint8_t> expected = RowsOf(picture);
    ClearPadding(picture, &expected);
    // The pictures of many bands go through the band plans at their
    // quickest levels: they are there for the splices.
    const bool manyBands = c.Height >= 400;
    for (size_t p = 0; p < plans.size(); ++p) {
      // Drops four plans of each nine, the three whole ones and the bands at level 12, which
      // leaves 25 plans for a tall picture.
      if (manyBands && (plans[p].Deflater == PngDeflater::LibdeflateWhole || plans[p].Level == 12)) continue;
      SCOPED_TRACE(std::string(c.Name) + ", plan " + std::to_string(p));
      Decoded got;
      std::string why;
      ASSERT_TRUE(Decode(Write(picture, plans[p]), &got, &why)) << why;
      EXPECT_EQ(got.Header.width, c.Width);
      EXPECT_EQ(got.Header.height, c.Height);
      EXPECT_EQ(got.Header.color_type, c.Type);
      EXPECT_EQ(got.Header.bit_depth, c.Depth);
      // FillRow sets bits in the padding too, and expected had them cleared, so the decoded rows
      // need the same treatment.
      ClearPadding(picture, &got.Rows);
      // ASSERT ends the whole test at the first wrong picture, so the plans and pictures after it
      // are not tried.
      ASSERT_EQ(got.Rows, expected);
      if (c.Type == PNG_COLOR_INDEXED) {
        // Includes each entry's alpha, which Decode takes from tRNS.
        EXPECT_EQ(got.Palette, picture.Palette);
      }
    }
  }
}

// The filter type of every row, read from the inflated image data.
std::vector<uint8_t> RowFilters(const std::vector<uint8_t>& png, const PngPicture& picture) {
  std::vector<uint8_t> stream;
  // Starts past the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type, the
  // data and a 4-byte CRC, hence the step of 12 + length. The image data is one zlib stream that
  // may be cut anywhere between IDAT chunks, so all of them are joined before inflating. The
  // lengths are not checked against the file's end; the caller decodes the PNG first.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) stream.insert(stream.end(), &png[at + 8], &png[at + 8] + length);
    at += 12 + size_t{length};
  }
  // PNG puts one filter-type byte ahead of each row: 2000 RGB pixels make 6001 bytes.
  const size_t filteredRow = static_cast<size_t>(picture.RowBytes()) + 1;
  std::vector<uint8_t> rows(filteredRow * picture.Height);
  // On entry this is the room in rows, which uncompress must not pass; on return it is the number
  // of bytes written.
  uLongf size = static_cast<uLongf>(rows.size());
  EXPECT_EQ(uncompress(rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  std::vector<uint8_t> filters;
  for (uint32_t y = 0; y < picture.Height; ++y) filters.push_back(rows[y * filteredRow]);
  return filters;
}

// Each band takes the filter its rows are best predicted by, Up or Sub
// where they do about as well as Paeth, and decodes to its rows.
TEST(PngWriter, FilterChosenPerBand) {
  PngPicture down = MakePicture(2000, 600, PNG_COLOR_RGB, 8);
  down.FillRow = [](uint32_t, uint8_t* row) {  // every row the one above: Up's residues are zero
    // 6000 is 2000 pixels of 3 bytes, so it has to change with the width. Left and upper-left
    // neighbours are equal here, so Paeth's estimate, left + up - upper left, is exactly the byte
    // above: Paeth leaves zeros as Up does, and Up is the one expected. Sub would leave 7s.
    for (size_t i = 0; i < 6000; ++i) row[i] = static_cast<uint8_t>(i * 7 / 3);
  };
  // A checkerboard of 2 x 2 squares: Up misses every other row, Sub every
  // other column, Paeth only a square's first pixel.
  PngPicture checker = down;
  checker.FillRow = [](uint32_t y, uint8_t* row) {
    for (size_t x = 0; x < 2000; ++x)
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = ((x / 2) ^ (y / 2)) & 1 ? 200 : 50;
  };
  // Filter is the type byte as PNG numbers it: 2 is Up, 4 is Paeth.
  const struct {
    const char* Name;
    const PngPicture* Picture;
    uint8_t Filter;
  } cases[] = {{"rows that repeat", &down, 2}, {"a checkerboard", &checker, 4}};
  for (const auto& c : cases) {
    for (PngDeflater deflater : {PngDeflater::LibdeflateBands, PngDeflater::RunLengthBands}) {
      SCOPED_TRACE(c.Name);
      // Paeth is the plan's filter in both cases, so a 2 in the rows that repeat can only come
      // from the choice made per band.
      PngPlan plan{deflater, 6, PngFilter::Paeth, 4};
      plan.FilterPerBand = true;
      const std::vector<uint8_t> png = Write(*c.Picture, plan);
      Decoded got;
      std::string why;
      ASSERT_TRUE(Decode(png, &got, &why)) << why;
      EXPECT_EQ(got.Rows, RowsOf(*c.Picture));
      // The bands past the first (whose top row has no row above to predict it).
      const std::vector<uint8_t> filters = RowFilters(png, *c.Picture);
      // Looks at rows 300 to 599 only. That skips the first band as long as a band holds no more
      // than 300 of these rows, 1,800,300 bytes with their filter bytes.
      EXPECT_EQ(std::vector<uint8_t>(filters.begin() + c.Picture->Height / 2, filters.end()),
                std::vector<uint8_t>(c.Picture->Height - c.Picture->Height / 2, c.Filter));
    }
  }
  // The writer's own choice for a large colour picture chooses per band.
  EXPECT_TRUE(ChoosePngPlan(down, PngLevel::Default, 3).FilterPerBand);
  EXPECT_FALSE(ChoosePngPlan(down, PngLevel::Fast, 3).FilterPerBand);
}

TEST(PngWriter, PlanFollowsThePicture) {
  // Past the size deflated in one piece: noise (a photograph's grain) and a
  // drawing of flat, repeated blocks.
  PngPicture noise = MakePicture(2200, 1400, PNG_COLOR_RGB, 8);
  // A gradient that climbs one step every 40 bytes plus grain of 0 to 31 from the generator's top
  // five bits. The largest value is 164 + 31 = 195, so nothing wraps.
  noise.FillRow = [](uint32_t y, uint8_t* row) {
    uint32_t seed = y * 2654435761u + 1u;
    for (size_t i = 0; i < 6600; ++i) {
      seed = seed * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(i / 40 + (seed >> 27));
    }
  };
  PngPicture drawing = noise;
  drawing.FillRow = [](uint32_t y, uint8_t* row) {
    // Blocks of 30 bytes by 40 rows. Going right the values run 0, 120, 240, 60, 180 and start
    // again, so the pattern comes back every 150 bytes, a repeat that a search for earlier matches
    // can find.
    for (size_t i = 0; i < 6600; ++i) row[i] = static_cast<uint8_t>((i / 30 * 7 + y / 40) % 5 * 60);
  };
  EXPECT_EQ(ChoosePngPlan(noise, PngLevel::Default, 3).Deflater, PngDeflater::RunLengthBands);
  EXPECT_EQ(ChoosePngPlan(drawing, PngLevel::Default, 3).Deflater, PngDeflater::LibdeflateBands);
  // Indices of a photograph: no trial, libdeflate at any grain.
  PngPicture indices = noise;
  indices.ColorType = PNG_COLOR_INDEXED;
  // One byte an index, so 6600 pixels keep the row at the 6600 bytes the copied FillRow writes.
  // The 256 palette entries cover its values.
  indices.Width = 6600;
  indices.Palette.assign(256 * 4, 255);
  EXPECT_EQ(ChoosePngPlan(indices, PngLevel::Default, 3).Deflater, PngDeflater::LibdeflateBands);
  // Best is libdeflate's strongest search for every kind of picture.
  for (const PngPicture* p : {&noise, &drawing, &indices}) {
    const PngPlan best = ChoosePngPlan(*p, PngLevel::Best, 3);
    EXPECT_EQ(best.Deflater, PngDeflater::LibdeflateBands);
    EXPECT_EQ(best.Level, 12);
  }
  EXPECT_EQ(ChoosePngPlan(noise, PngLevel::Default, 3).Threads, 3u);
  EXPECT_EQ(ChoosePngPlan(noise, PngLevel::Default, 1).Threads, 1u);
  // 60,000 bytes of rows, against 9,240,000 for the pictures above.
  PngPicture small = MakePicture(200, 100, PNG_COLOR_RGB, 8);
  EXPECT_EQ(ChoosePngPlan(small, PngLevel::Default, 3).Deflater, PngDeflater::LibdeflateWhole);

  Decoded got;
  std::string why;
  // Choosing the plan, writing and RowsOf may each ask for the same rows, which works because
  // FillRow gives the same bytes every time.
  ASSERT_TRUE(Decode(Write(drawing, ChoosePngPlan(drawing, PngLevel::Default, 3)), &got, &why)) << why;
  EXPECT_EQ(got.Rows, RowsOf(drawing));
}

TEST(PngWriter, PaletteTransparencyAndResolution) {
  PngPicture picture = MakePicture(10, 10, PNG_COLOR_INDEXED, 2);
  // Three entries at a depth that could index four. MakePicture's own rows could use index 3, so
  // they are replaced as well.
  picture.Palette = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255};  // only entry 1 is not opaque
  picture.FillRow = [](uint32_t y, uint8_t* row) {
    // 10 pixels of 2 bits fill 3 bytes. The byte is 0x00, 0x55 or 0xAA, four equal indices of 0, 1
    // or 2, so each entry is used and none past the palette.
    std::memset(row, static_cast<int>(y % 3 * 0x55), 3);
  };
  picture.XResolution = 96;
  picture.YResolution = 0;  // one known axis stands for both
  Decoded got;
  std::string why;
  ASSERT_TRUE(Decode(Write(picture, PngPlan{}), &got, &why)) << why;
  EXPECT_EQ(got.Palette, picture.Palette);
  EXPECT_TRUE(got.HasTrns);
  ASSERT_TRUE(got.HasPhys);
  EXPECT_EQ(got.Phys.ppu_x, 3780u);  // 96 dpi in pixels per metre
  EXPECT_EQ(got.Phys.ppu_y, 3780u);
  // PNG's code for the metre; 0 would mean that only the ratio of the two axes is known.
  EXPECT_EQ(got.Phys.unit_specifier, 1);

  picture.Palette = {1, 2, 3, 255};  // all opaque: no tRNS at all
  // With one entry left, index 0 is the only valid one.
  picture.FillRow = [](uint32_t, uint8_t* row) { std::memset(row, 0, 3); };
  Decoded opaque;
  ASSERT_TRUE(Decode(Write(picture, PngPlan{}), &opaque, &why)) << why;
  EXPECT_FALSE(opaque.HasTrns);
}

// A refusal has three parts: WritePng returns false, gives a reason, and has not called the sink,
// so a caller that writes to a file has not begun a broken one.
TEST(PngWriter, RefusesWhatItCannotWrite) {
  struct Case {
    const char* Name;
    uint32_t Width, Height;
    PngColorType Type;
    uint8_t Depth;
    size_t PaletteEntries;
  } cases[] = {
      {"empty", 0, 5, PNG_COLOR_RGB, 8, 0},
      {"taller than PNG holds", 5, 0x80000000u, PNG_COLOR_RGB, 8, 0},
      {"16-bit colour", 5, 5, PNG_COLOR_RGB, 16, 0},
      {"indexed without a palette", 5, 5, PNG_COLOR_INDEXED, 8, 0},
      {"palette larger than the depth", 5, 5, PNG_COLOR_INDEXED, 1, 3},
      {"row too long for the deflaters", 0x7FFFFFFFu, 1, PNG_COLOR_RGBA, 8, 0},
  };
  for (const Case& c : cases) {
    // Built as one pixel at depth 8 and then given the case's values, so nothing of the refused
    // size is allocated here. FillRow stays that of a one-pixel picture.
    PngPicture picture = MakePicture(1, 1, c.Type, 8);
    picture.Width = c.Width;
    picture.Height = c.Height;
    picture.BitDepth = c.Depth;
    // Replaces the 256 entries MakePicture gives an indexed picture; a count of 0 leaves no
    // palette. Three entries at depth 1 are one more than its two indices reach.
    picture.Palette.assign(c.PaletteEntries * 4, 0);
    bool wrote = false;
    PngSink sink = [&wrote](const uint8_t*, size_t, std::string*) {
      wrote = true;
      return true;
    };
    std::string error;
    EXPECT_FALSE(WritePng(picture, PngPlan{}, sink, &error)) << c.Name;
    EXPECT_FALSE(error.empty()) << c.Name;
    EXPECT_FALSE(wrote) << c.Name;
  }
}

TEST(PngWriter, SinkFailureStopsTheWrite) {
  // Several bands' worth of rows.
  PngPicture picture = MakePicture(900, 1000, PNG_COLOR_RGB, 8);
  for (PngDeflater deflater : {PngDeflater::LibdeflateWhole, PngDeflater::LibdeflateBands,
                               PngDeflater::RunLengthBands}) {
    // The first call, and two further into the file. The last needs the writer to make at least
    // nine calls for this picture with every deflater.
    for (int failAt : {1, 4, 9}) {
      int calls = 0;
      PngSink sink = [&](const uint8_t*, size_t, std::string* error) {
        // Every call from failAt on fails, so the count equals failAt only if the writer makes no
        // further call after the first refusal, even with other bands still being deflated.
        if (++calls < failAt) return true;
        *error = "disk full";
        return false;
      };
      std::string error;
      PngPlan plan{deflater, 6, PngFilter::Up, 4};
      EXPECT_FALSE(WritePng(picture, plan, sink, &error));
      EXPECT_EQ(error, "disk full");
      EXPECT_EQ(calls, failAt);
    }
  }
}

// --- the run-length deflater -------------------------------------------------------

// Inflates raw deflate with zlib; false unless the stream ends where the
// bytes do.
bool InflateRaw(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and Adler-32, with a window of
  // 2^15 bytes.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // The size is known only after inflating, so the buffer takes the worst case, and the extra 1024
  // keeps room for tiny streams. The noise packs to about its own 200,000 bytes, which means a
  // buffer of over 200 MB; think of that before adding a larger case.
  out->assign(packed.size() * 1032 + 1024, 0);  // deflate expands at most 1032 times
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = inflate(&z, Z_FINISH);
  // Z_STREAM_END needs a block marked final; no input left over means nothing follows it. A stream
  // cut short fails the first condition and trailing bytes the second.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  out->resize(out->size() - z.avail_out);
  inflateEnd(&z);
  return whole;
}

std::vector<uint8_t> RunLengthPacked(const std::vector<uint8_t>& bytes, bool last) {
  // RunLengthDeflate receives a pointer and no capacity, so the buffer must already have the full
  // bound; the returned length then trims it.
  std::vector<uint8_t> packed(RunLengthDeflateBound(bytes.size()));
  packed.resize(RunLengthDeflate(bytes.data(), bytes.size(), last, packed.data()));
  return packed;
}

// Runs at and around the longest match, runs that start a block, bytes no
// code shortens (stored), and blocks past the largest symbol count, each
// as one final stream and as a stream continued by a second one.
TEST(RunLengthDeflate, InflatesToItsBytesAloneAndContinued) {
  auto repeat = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
  std::vector<uint8_t> noise(200000), lowNoise(300000), mixed;
  uint32_t seed = 99;
  // The top byte of the generator, because the low bits of such a generator repeat after short
  // periods.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  for (size_t i = 0; i < lowNoise.size(); ++i)
    lowNoise[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 30) * (i % 7 == 0 ? 3 : 1);
  // Deflate's longest match is 258 bytes, and a run needs one literal before a match can copy it.
  // So 259 is a literal and one full match, 517 a literal and two; the lengths beside them leave a
  // remainder or fall just short.
  for (size_t run : {1, 2, 3, 4, 10, 257, 258, 259, 260, 516, 517, 1000})
    for (size_t k = 0; k < run; ++k) mixed.push_back(static_cast<uint8_t>(run));
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"two equal bytes", {7, 7}},
      {"one long run", repeat(100000, 0)},
      {"runs of every length class", mixed},
      {"incompressible", noise},
      {"more symbols than a block holds", lowNoise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool last : {true, false}) {
      std::vector<uint8_t> packed = RunLengthPacked(c.Bytes, last);
      EXPECT_LE(packed.size(), RunLengthDeflateBound(c.Bytes.size()));
      // A continued stream is followed by another one, as the bands are.
      std::vector<uint8_t> expected = c.Bytes;
      // Joining whole bytes works only if a stream that is not last ends on a byte boundary and
      // marks no block as final. InflateRaw would otherwise stop early or misread the tail.
      if (!last) {
        const std::vector<uint8_t> tail = {1, 2, 3, 3, 3, 3, 3};
        const std::vector<uint8_t> more = RunLengthPacked(tail, true);
        packed.insert(packed.end(), more.begin(), more.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
      }
      std::vector<uint8_t> got;
      ASSERT_TRUE(InflateRaw(packed, &got)) << (last ? "final" : "continued");
      EXPECT_EQ(got, expected) << (last ? "final" : "continued");
    }
  }
  // Incompressible bytes cost little more than themselves; one value, a
  // couple of bits a run.
  EXPECT_LE(RunLengthPacked(noise, true).size(), noise.size() + noise.size() / 1000 + 64);
  // After one literal, 99,999 zeros take 388 matches of up to 258. At two bits a match that is 97
  // bytes, and the rest of the 200 is room for the block's header and codes.
  EXPECT_LE(RunLengthPacked(repeat(100000, 0), true).size(), 200u);
}

// --- the cores shared by a batch's workers ---------------------------------------

TEST(ThreadBudget, EachWorkerGetsAnEvenShareOfTheCores) {
  // The share is cores divided by workers, rounded down, and at least 1: 15 cores for 4 workers
  // give 3, for 40 workers 1. No workers counts as one, and no cores still gives one thread.
  struct Case {
    unsigned Cores;
    size_t Workers;
    unsigned Share;
  } cases[] = {
      {15, 0, 15}, {15, 1, 15}, {15, 2, 7}, {15, 4, 3}, {15, 15, 1},
      {15, 40, 1},  // more workers than cores: one thread each, never none
      {1, 3, 1},   {0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadsPerWorker(c.Cores, c.Workers), c.Share) << c.Cores << " cores, " << c.Workers << " workers";
  }
}

// Workers of a batch writing at once, each with its share: every PNG decodes
// to its rows, and neither the plan's trial nor the bands run on more
// threads than the share.
TEST(PngConcurrency, BatchWorkersWriteAtOnceWithinTheirShare) {
  const size_t workers = 3;
  const unsigned share = ThreadsPerWorker(6, workers);
  // The plans below are meant to run on more than one thread; a share of 1 would leave the limit
  // hardly tried.
  ASSERT_EQ(share, 2u);
  // Several bands' worth of rows.
  const PngPicture source = MakePicture(1500, 400, PNG_COLOR_RGB, 8);
  const std::vector<uint8_t> expected = RowsOf(source);
  const PngPlan plans[] = {
      {PngDeflater::LibdeflateBands, 6, PngFilter::Paeth, share},
      {PngDeflater::RunLengthBands, 6, PngFilter::Paeth, share},
  };
  // Workers note their faults as text under this mutex, and the main thread reports them after the
  // joins. The same mutex guards the sets of thread ids.
  std::mutex mutex;
  std::vector<std::string> faults;
  auto work = [&](size_t w) {
    // Past the size deflated in one piece: the plan tries groups of rows.
    std::set<std::thread::id> trialThreads;
    PngPicture large = MakePicture(3000, 1000, PNG_COLOR_RGB, 8);
    // A copy taken before FillRow is replaced; a wrapper that called large.FillRow would call
    // itself without end.
    const auto largeRows = large.FillRow;
    large.FillRow = [&](uint32_t y, uint8_t* row) {
      {
        // Held only for the insert, so the rows themselves are still made in parallel.
        std::lock_guard<std::mutex> lock(mutex);
        trialThreads.insert(std::this_thread::get_id());
      }
      largeRows(y, row);
    };
    const PngPlan chosen = ChoosePngPlan(large, PngLevel::Default, share);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The set counts distinct threads over the whole trial, not those running at one moment:
      // starting a fresh thread for every group of rows could fail here even with only two alive
      // at a time. An empty set would mean that no trial read any row, so the limit had not been
      // tried.
      if (chosen.Threads != share || trialThreads.size() > share || trialThreads.empty())
        faults.push_back("worker " + std::to_string(w) + ": a plan of " + std::to_string(chosen.Threads) +
                         " threads tried on " + std::to_string(trialThreads.size()));
    }
    for (const PngPlan& plan : plans) {
      std::set<std::thread::id> rowThreads;
      PngPicture picture = source;
      picture.FillRow = [&](uint32_t y, uint8_t* row) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          rowThreads.insert(std::this_thread::get_id());
        }
        source.FillRow(y, row);
      };
      std::vector<uint8_t> png;
      PngSink sink = [&png](const uint8_t* bytes, size_t size, std::string*) {
        png.insert(png.end(), bytes, bytes + size);
        return true;
      };
      std::string error;
      Decoded got;
      // Decode is skipped after a failed write, so error keeps the writer's own message.
      const bool ok = WritePng(picture, plan, sink, &error) && Decode(png, &got, &error);
      // Taken only now that WritePng has returned: FillRow locks the same mutex, which is not
      // recursive, so holding it across the write would deadlock.
      std::lock_guard<std::mutex> lock(mutex);
      const std::string name = "worker " + std::to_string(w) + ", deflater " +
                               std::to_string(static_cast<int>(plan.Deflater));
      if (!ok) faults.push_back(name + ": " + error);
      else if (got.Rows != expected) faults.push_back(name + ": other rows");
      if (rowThreads.size() > share) faults.push_back(name + ": " + std::to_string(rowThreads.size()) + " threads");
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work, w);
  for (std::thread& t : threads) t.join();
  // Read without the lock, as all workers have been joined. The message is evaluated only when the
  // check fails, so front is never called on an empty list.
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// --- the kit's pictures --------------------------------------------------------

// A BmpkitImage with its pixels held beside it.
struct Image {
  // View points into the vectors beside it. A copy therefore has to point at its own vectors,
  // which the copy constructor does through Point, and assignment is deleted because the default
  // one would keep the other image's pointers. Call Point again after any change that may move
  // Pixels or Hidden.
  BmpkitImage View{};
  std::vector<uint8_t> Pixels, Hidden;
  Image() { std::memset(&View, 0, sizeof View); }
  Image(const Image& other) : View(other.View), Pixels(other.Pixels), Hidden(other.Hidden) { Point(); }
  Image& operator=(const Image&) = delete;
  void Point() {
    View.pixels = Pixels.data();
    // A null pointer tells the kit that the image has no mask.
    View.hidden = Hidden.empty() ? nullptr : Hidden.data();
  }
};

Image MakeRgba(int32_t width, int32_t height, int32_t sourceBits, uint32_t colours, bool translucent) {
  Image image;
  image.View.width = width;
  image.View.height = height;
  image.View.bits_per_pixel = sourceBits;
  image.Pixels.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image.Pixels.size() / 4; ++i) {
    // The bytes below depend on c modulo 256, so a count above 256 still yields at most 256
    // distinct colours.
    uint32_t c = static_cast<uint32_t>((i * 7 + i / 5) % colours);
    image.Pixels[4 * i + 0] = static_cast<uint8_t>(c * 3);
    image.Pixels[4 * i + 1] = static_cast<uint8_t>(c * 5 + 1);
    image.Pixels[4 * i + 2] = static_cast<uint8_t>(c * 7 + 2);
    // With translucent set, every fourth c has itself as alpha: 0, 4, 8 and so on. A multiple of
    // four is never 255, so each of these is truly not opaque.
    image.Pixels[4 * i + 3] = translucent && c % 4 == 0 ? static_cast<uint8_t>(c) : 255;
  }
  image.Point();
  return image;
}

bool Encode(const BmpkitImage& image, int32_t bits, std::vector<uint8_t>* png, std::string* error,
            int32_t* bitsWritten = nullptr, int32_t* code = nullptr) {
  // Callers pass the same vector for several images, and the sink only appends.
  png->clear();
  const PngSink sink = [png](const uint8_t* bytes, size_t size, std::string*) {
    png->insert(png->end(), bytes, bytes + size);
    return true;
  };
  PngChoice choice;
  // 0 leaves the depth to the kit; other values ask for that many bits a pixel.
  choice.Bits = bits;
  return EncodePngImage(image, choice, sink, bitsWritten, error, code);
}

// The decoded pixels as RGBA, whatever the colour type.
std::vector<uint8_t> RgbaOf(const Decoded& d) {
  std::vector<uint8_t> rgba;
  const uint32_t w = d.Header.width, h = d.Header.height, depth = d.Header.bit_depth;
  const size_t rowBytes = d.Rows.size() / h;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = d.Rows.data() + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      if (d.Header.color_type == PNG_COLOR_RGB) {
        rgba.insert(rgba.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
      } else if (d.Header.color_type == PNG_COLOR_RGBA) {
        rgba.insert(rgba.end(), row + 4 * x, row + 4 * x + 4);
      } else {
        uint32_t bit = x * depth;
        // Leftmost pixels sit in the high bits. At depth 2, pixel 5 starts at bit 10: byte 1,
        // shifted right by 8 - 2 - 2 = 4, masked with 3. At depth 8 the shift is 0 and the mask
        // 255.
        uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        rgba.insert(rgba.end(), d.Palette.begin() + 4 * index, d.Palette.begin() + 4 * index + 4);
      }
    }
  }
  return rgba;
}

TEST(PngOfKitImage, ColourTypeFollowsThePicture) {
  struct Case {
    const char* Name;
    int32_t SourceBits;
    uint32_t Colours;
    bool Translucent;
    uint8_t ColorType, Depth;
  } cases[] = {
      {"opaque true colour: RGB", 24, 5000, false, PNG_COLOR_RGB, 8},
      {"true colour with alpha: RGBA", 32, 5000, true, PNG_COLOR_RGBA, 8},
      {"32-bit source, all opaque: RGB", 32, 5000, false, PNG_COLOR_RGB, 8},
      {"no depth given, all opaque: RGB", 0, 5000, false, PNG_COLOR_RGB, 8},
      {"few colours from a true-colour source stay true colour", 24, 3, false, PNG_COLOR_RGB, 8},
      {"8-bit source: palette", 8, 200, false, PNG_COLOR_INDEXED, 8},
      {"8-bit source of 16 colours: 4-bit palette", 8, 16, false, PNG_COLOR_INDEXED, 4},
      {"4-bit source of 3 colours: 2-bit palette", 4, 3, false, PNG_COLOR_INDEXED, 2},
      {"1-bit source: 1-bit palette", 1, 2, false, PNG_COLOR_INDEXED, 1},
      {"indexed with alpha: palette and tRNS", 8, 40, true, PNG_COLOR_INDEXED, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // 37 pixels end inside a byte at 1, 2 and 4 bits, so the packing of the last byte is tried
    // too.
    const Image image = MakeRgba(37, 23, c.SourceBits, c.Colours, c.Translucent);
    std::vector<uint8_t> png;
    std::string error;
    int32_t bits = 0;
    ASSERT_TRUE(Encode(image.View, 0, &png, &error, &bits)) << error;
    Decoded got;
    ASSERT_TRUE(Decode(png, &got, &error)) << error;
    EXPECT_EQ(got.Header.color_type, c.ColorType);
    EXPECT_EQ(got.Header.bit_depth, c.Depth);
    // The reported figure is bits per pixel, not the header's depth, which is 8 for both RGB and
    // RGBA.
    EXPECT_EQ(bits, c.ColorType == PNG_COLOR_RGBA ? 32 : c.ColorType == PNG_COLOR_RGB ? 24 : c.Depth);
    // An RGBA picture carries alpha in its pixels and needs no tRNS, even when translucent.
    EXPECT_EQ(got.HasTrns, c.ColorType == PNG_COLOR_INDEXED && c.Translucent);
    EXPECT_EQ(RgbaOf(got), image.Pixels);
  }
}

TEST(PngOfKitImage, ChosenDepths) {
  struct Case {
    int32_t Bits;
    uint32_t Colours;
    uint8_t ColorType, Depth;
    bool Exact;
  } cases[] = {
      {32, 300, PNG_COLOR_RGBA, 8, true},
      {24, 300, PNG_COLOR_RGB, 8, true},
      {8, 200, PNG_COLOR_INDEXED, 8, true},
      {4, 16, PNG_COLOR_INDEXED, 4, true},
      {1, 2, PNG_COLOR_INDEXED, 1, true},
      {4, 300, PNG_COLOR_INDEXED, 4, false},  // a quality palette of 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bits);
    // The source is always 24-bit, so an indexed result comes from the depth asked for and not
    // from the source.
    const Image image = MakeRgba(30, 20, 24, c.Colours, false);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(Encode(image.View, c.Bits, &png, &error)) << error;
    Decoded got;
    ASSERT_TRUE(Decode(png, &got, &error)) << error;
    EXPECT_EQ(got.Header.color_type, c.ColorType);
    EXPECT_EQ(got.Header.bit_depth, c.Depth);
    if (c.Exact) {
      EXPECT_EQ(RgbaOf(got), image.Pixels);
    } else {
      // Sixteen colours cannot hold this picture exactly, so only the palette's size is checked.
      EXPECT_LE(got.Palette.size(), 16u * 4);
    }
  }
  std::vector<uint8_t> png;
  std::string error;
  int32_t code = 0;
  // The temporary image lives until the end of the full expression, so the view's pointers hold
  // during the call.
  EXPECT_FALSE(Encode(MakeRgba(3, 3, 24, 9, false).View, 16, &png, &error, nullptr, &code));
  EXPECT_EQ(code, FLT_ERR_BITS_PER_PIXEL);
  EXPECT_NE(error.find("1, 4, 8, 24 or 32"), std::string::npos);
}

Image MakeIndexed(int32_t width, int32_t height, std::vector<uint8_t> palette) {
  Image image;
  image.View.width = width;
  image.View.height = height;
  image.View.indexed = 1;
  image.View.palette_count = static_cast<int32_t>(palette.size() / 4);
  std::memcpy(image.View.palette, palette.data(), palette.size());
  image.Pixels.resize(static_cast<size_t>(width) * height);
  // Indices run 0 to 5 whatever the palette's size, so a palette of fewer than six entries leaves
  // some of them without a colour.
  for (size_t i = 0; i < image.Pixels.size(); ++i) image.Pixels[i] = static_cast<uint8_t>(i % 6);
  image.Point();
  return image;
}

// Indices past a short palette are black, at the depth the indices need;
// a full palette is written whole, whatever the indices use.
TEST(PngOfKitImage, KeptIndicesAndTheirPalette) {
  const std::vector<uint8_t> two = {10, 20, 30, 255, 40, 50, 60, 255};
  Image image = MakeIndexed(6, 2, two);
  std::vector<uint8_t> png;
  std::string error;
  ASSERT_TRUE(Encode(image.View, 0, &png, &error)) << error;
  Decoded got;
  ASSERT_TRUE(Decode(png, &got, &error)) << error;
  // The highest index, 5, needs three bits, and PNG's next depth is 4. The palette then grows from
  // two entries to six, the four new ones black.
  EXPECT_EQ(got.Header.bit_depth, 4);
  ASSERT_EQ(got.Palette.size(), 6u * 4);
  const std::vector<uint8_t> rgba = RgbaOf(got);
  for (size_t i = 0; i < 12; ++i) {
    const size_t index = i % 6;
    const std::vector<uint8_t> want = index < 2 ? std::vector<uint8_t>(&two[4 * index], &two[4 * index] + 4)
                                                : std::vector<uint8_t>{0, 0, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4), want) << "pixel " << i;
  }
  // All 256 entries are alike and the pixels use six of them, yet neither fact may shorten the
  // palette.
  Image full = MakeIndexed(6, 2, std::vector<uint8_t>(256 * 4, 7));
  ASSERT_TRUE(Encode(full.View, 0, &png, &error)) << error;
  Decoded whole;
  ASSERT_TRUE(Decode(png, &whole, &error)) << error;
  EXPECT_EQ(whole.Header.bit_depth, 8);
  EXPECT_EQ(whole.Palette.size(), 256u * 4);
  // Indices the depth cannot hold go through their colours.
  ASSERT_TRUE(Encode(image.View, 1, &png, &error)) << error;
  Decoded one;
  ASSERT_TRUE(Decode(png, &one, &error)) << error;
  EXPECT_EQ(one.Header.bit_depth, 1);
  EXPECT_EQ(one.Header.color_type, PNG_COLOR_INDEXED);
  // Three colours, the two given and black, have to share two entries, so the pixels cannot all be
  // exact and only the limits are checked.
  EXPECT_LE(one.Palette.size(), 2u * 4);
}

// Pixels an icon page's mask hides are transparent in its PNG.
TEST(PngOfKitImage, HiddenPixelsAreTransparent) {
  Image image = MakeIndexed(6, 2, {10, 20, 30, 255, 40, 50, 60, 255, 1, 2, 3, 255, 4, 5, 6, 255,
                                   7, 8, 9, 255, 11, 12, 13, 255});
  image.Hidden.assign(12, 0);
  // Pixel 3 has index 3 and pixel 7 index 1, both of which also appear on visible pixels (9 and
  // 1). Making the palette entry itself transparent would therefore hide too much.
  image.Hidden[3] = image.Hidden[7] = 1;
  // MakeIndexed set the pointers while Hidden was still empty, so without this the view would have
  // no mask.
  image.Point();
  for (int32_t bits : {0, 32, 8}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(Encode(image.View, bits, &png, &error)) << error;
    Decoded got;
    ASSERT_TRUE(Decode(png, &got, &error)) << error;
    const std::vector<uint8_t> rgba = RgbaOf(got);
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(rgba[4 * i + 3], image.Hidden[i] ? 0 : 255) << "pixel " << i;
      // What colour lies under a hidden pixel is left open; only its alpha is fixed.
      if (!image.Hidden[i]) {
        EXPECT_EQ(std::memcmp(&rgba[4 * i], &image.View.palette[4 * (i % 6)], 3), 0) << "pixel " << i;
      }
    }
  }
}

// A 24-bit bitmap is held as packed RGB: at every depth its PNG is the one
// its RGBA twin gets, byte for byte.
TEST(PngOfKitImage, PackedRgbWritesAsItsRgbaTwin) {
  for (uint32_t colours : {5u, 3000u}) {
    const Image rgba = MakeRgba(41, 19, 24, colours, false);
    Image packed;
    // Brings the size and source depth, but also pointers to the twin's pixels, which Point
    // replaces below.
    packed.View = rgba.View;
    packed.View.indexed = BMPKIT_PIXELS_RGB;
    packed.Pixels.resize(rgba.Pixels.size() / 4 * 3);
    // Drops only the alpha byte, which is 255 throughout because the twin was made opaque.
    for (size_t i = 0; i < rgba.Pixels.size() / 4; ++i) std::memcpy(&packed.Pixels[3 * i], &rgba.Pixels[4 * i], 3);
    packed.Point();
    for (int32_t bits : {0, 32, 24, 8, 4, 1}) {
      SCOPED_TRACE(std::to_string(colours) + " colours, " + std::to_string(bits) + " bits");
      std::vector<uint8_t> want, got;
      std::string error;
      int32_t wantBits = 0, gotBits = 0;
      ASSERT_TRUE(Encode(rgba.View, bits, &want, &error, &wantBits)) << error;
      ASSERT_TRUE(Encode(packed.View, bits, &got, &error, &gotBits)) << error;
      EXPECT_EQ(gotBits, wantBits);
      // Equal bytes, not just equal pixels: the palette's order, the plan and the deflated data
      // must all come out the same for both layouts, also at 4 and 1 bits, where colours have to
      // be merged.
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
