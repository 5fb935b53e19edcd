// Loading: the load driver, the row pipeline and its buffered reader, the RLE
// decoders, bitfield pixels, headerless data and the icon AND mask on load.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"
#include "FormatMath.h"
#include "InfoHeader.h"

// The row pipeline's read buffer. Every byte of pixel data, RLE codes and
// icon mask goes through it, so each reader goes on where the last stopped.
struct ReadBuffer {
  uint8_t* Data;
  uint32_t Count;      // bytes delivered by the last fill; asked for at the next
  uint32_t Position;   // index of the next unread byte; Count + 1: nothing buffered
  uint64_t FillBase;   // bytes of the stream consumed before the current fill
};

// An empty read buffer over size bytes at data: the first read fills it.
void StartReadBuffer(ReadBuffer* buffer, uint8_t* data, uint32_t size);
// Bytes taken from the buffer since it was started (the pixel data start).
uint64_t ConsumedBytes(const ReadBuffer* buffer);
// Refills the buffer from the stream, asking for as many bytes as the last
// fill delivered; returns the bytes delivered (0: the stream is used up).
uint32_t FillReadBuffer(CoreStream stream, ReadBuffer* buffer);

// Decoder state of an RLE load, all zero at its start.
struct RleState {
  int32_t EndOfBitmap;
  uint32_t PendingX;
  uint32_t SkipRows;
  // The last row decoded met the end of the stream, having placed pixels up
  // to column EndColumn: a row the file holds only part of (or none).
  int32_t StreamEnded;
  uint32_t EndColumn;
};

// Reads count bytes through the read buffer; returns the bytes placed.
uint32_t ReadRowBuffered(CoreStream stream, uint8_t* destination, uint32_t count,
                         ReadBuffer* buffer);

struct ExactLayout;

// What the row pipeline reads: the stored rows of one image.
struct StoredRows {
  int32_t FileWidth;     // pixels of a stored row
  // At least FileWidth: sizes the row buffer, 4 bytes per pixel, so that a
  // host wider than the file stays inside it.
  int64_t BufferWidth;
  int32_t Height;        // stored rows
  int32_t BitsPerPixel;
  uint32_t Compression;  // as stored
  bool ConvertTo555;     // 16-bit bitfield pixels reach the host as 5-5-5
  bool IconMask;         // an icon image: its AND mask follows the last row
  // For a host that asked: bitfield rows in the exact 32-bit form, 2-bit
  // rows as 4-bit rows, compression 4 at 24 bits as OS/2 RLE24.
  const ExactLayout* Exact = nullptr;
  bool WidenTwoBit = false;
  bool Rle24 = false;
  // An AND mask that ends early leaves its missing rows opaque; with
  // MaskLimited no byte at or past MaskLimit (counted from the first byte
  // of pixel data) is taken for mask.
  bool ShortMaskOpaque = false;
  bool MaskLimited = false;
  uint64_t MaskLimit = 0;
};

// Widens the first pixels of a 2-bit row in place to 4-bit indices; the row
// must have room for (pixels + 1) / 2 bytes.
void WidenRow2To4(uint8_t* row, uint32_t pixels);

// The row pipeline: every stored row (or the host's window of them) through
// one read buffer to the host's LineCallback.
int32_t ReadImageRows(LoadRequest* request, CoreStream stream, const StoredRows& rows);

// The next byte of RLE data, 0 once the stream is used up.
uint8_t NextRleByte(CoreStream stream, ReadBuffer* buffer);
// One row of RLE8 / RLE4 data into row (rowLength bytes); returns rowLength.
uint32_t DecodeRowRle8(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                       RleState* state);
uint32_t DecodeRowRle4(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                       RleState* state);
// OS/2 RLE24: as RLE8 with 3-byte blue, green, red pixels in place of indices.
uint32_t DecodeRowRle24(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                        RleState* state);

// Shift and width of each channel of 16-bit bitfield pixels, computed once per load.
struct BitfieldCounts {
  uint32_t Shift[3];
  uint32_t Width[3];
};

int32_t CheckBitfieldMasks(const uint32_t* masks, bool* convert, int32_t bitsPerPixel);
// Counts of the red, green and blue masks; a zero mask has shift 0, width 0.
void ComputeBitfieldCounts(const uint32_t* masks, BitfieldCounts* counts);
// Converts rowLength / 2 16-bit pixels of row in place to 5-5-5.
void ConvertRow16To555(const uint32_t* masks, const BitfieldCounts* counts, uint8_t* row,
                       uint32_t rowLength);

// The exact form of bitfield pixels: every channel (red, green, blue, alpha)
// scaled from its width to 8 bits, rounded to nearest; an absent alpha is
// opaque. Prepared once per load.
enum : uint32_t { EXACT_TABLE_BITS = 12 };
struct ExactLayout {
  int32_t BitsPerPixel;  // 16 or 32
  uint32_t Mask[4];      // the lowest run of each mask: red, green, blue, alpha
  uint32_t Shift[4];
  uint32_t Width[4];
  bool Tabled[4];        // the channel is scaled through Table
  bool Direct;           // 32-bit blue, green, red bytes as stored
  bool Bytewise;         // 32-bit: every channel a whole byte (alpha may be absent)
  bool Aligned;          // Bytewise, every channel on a byte boundary: Order applies
  uint8_t Order[16];     // the stored byte of each delivered byte of 4 pixels (0x80: none)
  uint8_t Table[4][1u << EXACT_TABLE_BITS];
};
// True when masks (red, green, blue, alpha) describe a picture of that depth.
bool IsUsableExactMasks(const uint32_t* masks, int32_t bitsPerPixel);
void PrepareExactLayout(const uint32_t* masks, int32_t bitsPerPixel, ExactLayout* layout);
// Converts the first pixels of row in place to 4 bytes each; the row must
// have room for pixels x 4 bytes.
void ConvertRowToBgra(const ExactLayout* layout, uint8_t* row, uint32_t pixels);

// How a load with the host's option flags delivers the image.
struct Delivery {
  bool Exact = false;         // bitfield rows in the exact 32-bit form, with Masks
  uint32_t Masks[4] = {0, 0, 0, 0};
  bool WidenTwoBit = false;   // 2-bit rows as 4-bit rows
  bool Rle24 = false;         // OS/2 RLE24 rows
  bool EmbeddedPng = false;   // the pixel data is a PNG stream for the host's decoder
  uint32_t InfoFlags = 0;     // FILE_INFO_ROWS_BGRA, FILE_INFO_ROWS_4BIT, FILE_INFO_ALPHA
};
// Whether an image's bitfield masks decide its delivery, so the query and
// the load read them: BI_BITFIELDS above 8 bits, and the alpha form for a
// host that asked for exact pixels.
bool ReadsBitfieldMasks(const InfoHeader& header, uint32_t optionFlags);
// What a refusal of the rules below refused, for a host that explains it
// (the header's values say the rest).
enum class RefusedFeature : uint8_t {
  None,
  Compression,  // the header's compression at its bit count
  BitCount,     // a bit count with no row layout
  Masks,        // bitfield masks the rows cannot be read with
  Width,        // a width of 0 or less, or wider than any row buffer
  Height,       // a height of 0 (or one that cannot be negated)
};
// FLT_SUCCESS with the plan, or FLT_ERR_FORMAT for an image that no
// delivery fits (a depth, compression or masks it cannot take), *why (when
// given) saying which. The masks of an image that ReadsBitfieldMasks must be
// in header.Masks.
int32_t PlanDelivery(const InfoHeader& header, bool iconPage, uint32_t optionFlags,
                     Delivery* plan, RefusedFeature* why = nullptr);
// The stored masks of a bitfields image (above 8 bits) that the load reads
// as stored (not the exact form): FLT_SUCCESS, with *convertTo555 telling
// whether 16-bit pixels are converted, or FLT_ERR_FORMAT, *why (when given)
// saying which feature is refused.
int32_t CheckStoredMasks(const InfoHeader& header, const Delivery& plan, bool* convertTo555,
                         RefusedFeature* why = nullptr);
// Refuses geometry that no row buffer can hold or no descriptor can
// describe: FLT_SUCCESS or FLT_ERR_FORMAT, *why (when given) saying which.
int32_t CheckGeometry(const InfoHeader& header, RefusedFeature* why = nullptr);
// Where the PNG stream of a bitmap with compression 5 (Delivery::EmbeddedPng)
// lies: from the data offset, as long as the header's image size says, or
// to the end of the file. FLT_ERR_READ when the file ends before the offset
// or the stream lies beyond 32-bit positions.
// The page of an icon or cursor file that a load or a query with the host's
// page number takes: the number held to 1..count (count at least 1).
inline int32_t IconPageToRead(int32_t asked, uint32_t count) {
  if (asked < 1) return 1;
  return static_cast<uint32_t>(asked) > count ? static_cast<int32_t>(count) : asked;
}
int32_t FindEmbeddedPng(CoreStream stream, const InfoHeader& header, uint64_t dataOffset,
                        uint32_t* offset, uint32_t* size);

// The load of a file whose stream is open and stands at its start (the
// stream stays open).
int32_t LoadFromOpenStream(LoadRequest* request, CoreStream stream);

int32_t LoadRawImage(LoadRequest* request, int32_t width, int32_t height, int32_t bitsPerPixel);

// Reads the AND mask that follows the last XOR row (rows of the file's
// image size) into a 1-bit bitmap of image's size and hands both to
// ApplyMaskCallback; returns its result.
// With shortOpaque, mask rows that the stream or maskBytes (the bytes that
// belong to the mask) do not hold whole are opaque instead of an error.
int32_t ReadIconMask(CoreStream stream, ImageDescriptor* image, ReadBuffer* buffer,
                     int32_t fileWidth, int32_t fileHeight, bool shortOpaque = false,
                     uint64_t maskBytes = UINT64_MAX);
