// Loading: the load driver, the row pipeline and its buffered reader, the RLE
// decoders, bitfield pixels, headerless data and the icon AND mask on load.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"

// The row pipeline's read buffer. Every byte of pixel data, RLE codes and
// icon mask goes through it, so each reader goes on where the last stopped.
struct ReadBuffer {
  uint8_t* Data;
  uint32_t Count;      // bytes delivered by the last fill; asked for at the next
  uint32_t Position;   // index of the next unread byte
  uint64_t FillBase;   // bytes of the stream consumed before the current fill
};

// Decoder state of an RLE load, all zero at its start.
struct RleState {
  int32_t EndOfBitmap;
  uint32_t PendingX;
  uint32_t SkipRows;
};

// Bytes of one stored row, rounded up to a multiple of 4; 64-bit so that no
// width can wrap it. 0 for a depth without a row layout.
uint64_t RowByteCount(int32_t bitsPerPixel, uint32_t width);

// Reads count bytes through the read buffer; returns the bytes placed.
uint32_t ReadRowBuffered(CoreStream stream, uint8_t* destination, uint32_t count,
                         ReadBuffer* buffer);

bool ReadInfoHeader(CoreStream stream, uint8_t* area, uint32_t areaSize, uint32_t storedSize);
bool ReadPalette(CoreStream stream, uint8_t* entries, uint32_t count);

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

int32_t LoadRawImage(LoadRequest* request, int32_t width, int32_t height, int32_t bitsPerPixel);

int32_t ReadIconMask(CoreStream stream, ImageDescriptor* image, ReadBuffer* buffer);
