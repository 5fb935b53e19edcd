// Loading: the load driver, the row pipeline and its buffered reader, the RLE
// decoders, bitfield pixels, headerless data and the icon AND mask on load.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"
#include "FormatMath.h"

// Closes a load's stream on every way out.
struct StreamCloser {
  CoreStream Stream;
  ~StreamCloser() { CoreCloseStream(Stream); }
};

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
};

// Reads count bytes through the read buffer; returns the bytes placed.
uint32_t ReadRowBuffered(CoreStream stream, uint8_t* destination, uint32_t count,
                         ReadBuffer* buffer);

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
};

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

int32_t LoadRawImage(LoadRequest* request, int32_t width, int32_t height, int32_t bitsPerPixel);

// Reads the AND mask that follows the last XOR row (rows of the file's
// image size) into a 1-bit bitmap of image's size and hands both to
// ApplyMaskCallback; returns its result.
int32_t ReadIconMask(CoreStream stream, ImageDescriptor* image, ReadBuffer* buffer,
                     int32_t fileWidth, int32_t fileHeight);
