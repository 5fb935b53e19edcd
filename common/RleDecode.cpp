// RLE8, RLE4 and RLE24 decoders: one stored row per call, the state carrying
// end of bitmap and deltas from one row to the next.
#include "Load.h"

namespace {

// Copies count bytes of RLE data to destination (null: drops them). Bytes
// past the end of the stream are not placed; the row keeps its zeros there.
void TakeRleBytes(CoreStream stream, ReadBuffer* buffer, uint8_t* destination, uint32_t count) {
  while (count > 0) {
    if (buffer->Position >= buffer->Count && FillReadBuffer(stream, buffer) < 1) return;
    uint32_t available = buffer->Count - buffer->Position;
    uint32_t take = available < count ? available : count;
    if (destination != nullptr) {
      CoreMemCopy(destination, buffer->Data + buffer->Position, take);
      destination += take;
    }
    buffer->Position += take;
    count -= take;
  }
}

// The pad byte keeps every code on a 16-bit boundary of the pixel data,
// whatever the size of the read buffer.
void SkipPadByte(CoreStream stream, ReadBuffer* buffer) {
  if ((ConsumedBytes(buffer) & 1) != 0) NextRleByte(stream, buffer);
}

// x moved by delta, held at limit: nothing past the row is ever written, so
// the column needs no more range than that.
uint32_t AdvanceColumn(uint32_t x, uint32_t delta, uint32_t limit) {
  uint64_t moved = static_cast<uint64_t>(x) + delta;
  return moved > limit ? limit : static_cast<uint32_t>(moved);
}

void PutNibble(uint8_t* row, uint32_t x, uint8_t value) {
  uint8_t& byte = row[x / 2];
  if ((x & 1) == 0)
    byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
  else
    byte = static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
}

// Starts a row: blank, and false when the state says it stays blank.
bool BeginRleRow(uint8_t* row, uint32_t rowLength, RleState* state, uint32_t* x) {
  CoreMemFill(row, 0, rowLength);
  state->StreamEnded = 0;
  if (state->EndOfBitmap == 1) return false;
  if (state->SkipRows != 0) {
    --state->SkipRows;
    return false;
  }
  *x = state->PendingX;
  state->PendingX = 0;
  return true;
}

enum class Escape { Continue, RowEnd };

// After a code that met the end of the stream every later byte reads as 0,
// an end of line, so the row ends there; the state keeps the column the row
// had reached before that code, all it holds of the file's pixels.
bool EndedByStream(const ReadBuffer* buffer, uint32_t columnBefore, RleState* state) {
  if (buffer->Count != 0) return false;
  state->StreamEnded = 1;
  state->EndColumn = columnBefore;
  return true;
}

// Escapes 0 to 2, common to every decoder. Returns RowEnd when the row is done.
Escape HandleEscape(uint8_t code, CoreStream stream, ReadBuffer* buffer, RleState* state,
                    uint32_t* x, uint32_t limit) {
  if (code == 0) return Escape::RowEnd;
  if (code == 1) {
    state->EndOfBitmap = 1;
    return Escape::RowEnd;
  }
  uint8_t dx = NextRleByte(stream, buffer);
  uint8_t dy = NextRleByte(stream, buffer);
  if (dy == 0) {
    *x = AdvanceColumn(*x, dx, limit);
    return Escape::Continue;
  }
  state->SkipRows = static_cast<uint32_t>(dy) - 1;
  state->PendingX = AdvanceColumn(*x, dx, limit);
  return Escape::RowEnd;
}

// An absolute run of count pixels of pixelBytes each, placed from column *x
// up to limit. The rest of a cut run is still pixel data: dropped, so the
// codes stay in step.
void TakeAbsoluteRun(CoreStream stream, ReadBuffer* buffer, uint8_t* row, uint32_t* x,
                     uint32_t limit, uint32_t count, uint32_t pixelBytes) {
  uint32_t room = *x < limit ? limit - *x : 0;
  uint32_t kept = count < room ? count : room;
  TakeRleBytes(stream, buffer, row + static_cast<uint64_t>(*x) * pixelBytes, kept * pixelBytes);
  TakeRleBytes(stream, buffer, nullptr, (count - kept) * pixelBytes);
  *x += kept;
  SkipPadByte(stream, buffer);
}

}  // namespace

uint8_t NextRleByte(CoreStream stream, ReadBuffer* buffer) {
  if (buffer->Position < buffer->Count) return buffer->Data[buffer->Position++];
  // An exhausted stream reads as zeros: a run of end-of-line escapes.
  if (FillReadBuffer(stream, buffer) < 1) return 0;
  buffer->Position = 1;
  return buffer->Data[0];
}

uint32_t DecodeRowRle8(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                       RleState* state) {
  uint32_t x = 0;
  if (!BeginRleRow(row, rowLength, state, &x)) return rowLength;
  // Every pass takes at least two bytes, or meets the end of the stream.
  uint32_t before = x;
  do {
    before = x;
    uint8_t n = NextRleByte(stream, buffer);
    if (n != 0) {
      uint8_t color = NextRleByte(stream, buffer);
      uint32_t room = x < rowLength ? rowLength - x : 0;
      uint32_t fit = n < room ? n : room;
      if (fit > 0) CoreMemFill(row + x, color, fit);
      x += fit;
      continue;
    }
    uint8_t m = NextRleByte(stream, buffer);
    if (m < 3) {
      if (HandleEscape(m, stream, buffer, state, &x, rowLength) == Escape::RowEnd) {
        EndedByStream(buffer, before, state);
        break;
      }
      continue;
    }
    TakeAbsoluteRun(stream, buffer, row, &x, rowLength, m, 1);
  } while (!EndedByStream(buffer, before, state));
  return rowLength;
}

uint32_t DecodeRowRle4(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                       RleState* state) {
  uint32_t x = 0;
  if (!BeginRleRow(row, rowLength, state, &x)) return rowLength;
  // Pixels are nibbles: a row of rowLength bytes holds twice as many.
  uint32_t limit = rowLength > 0x7FFFFFFFu ? 0xFFFFFFFFu : rowLength * 2;
  uint32_t before = x;
  do {
    before = x;
    uint8_t n = NextRleByte(stream, buffer);
    if (n != 0) {
      uint8_t color = NextRleByte(stream, buffer);
      for (uint32_t k = 0; k < n && x < limit; ++k, ++x)
        PutNibble(row, x, (k & 1) == 0 ? static_cast<uint8_t>(color >> 4) : color);
      continue;
    }
    uint8_t m = NextRleByte(stream, buffer);
    if (m < 3) {
      if (HandleEscape(m, stream, buffer, state, &x, limit) == Escape::RowEnd) {
        EndedByStream(buffer, before, state);
        break;
      }
      continue;
    }
    uint32_t runBytes = (static_cast<uint32_t>(m) + 1) / 2;
    uint32_t bytesTaken = 0;
    uint8_t pair = 0;
    for (uint32_t k = 0; k < m && x < limit; ++k, ++x) {
      if ((k & 1) == 0) {
        pair = NextRleByte(stream, buffer);
        ++bytesTaken;
      }
      PutNibble(row, x, (k & 1) == 0 ? static_cast<uint8_t>(pair >> 4) : pair);
    }
    TakeRleBytes(stream, buffer, nullptr, runBytes - bytesTaken);
    SkipPadByte(stream, buffer);
  } while (!EndedByStream(buffer, before, state));
  return rowLength;
}

uint32_t DecodeRowRle24(uint8_t* row, CoreStream stream, uint32_t rowLength, ReadBuffer* buffer,
                        RleState* state) {
  uint32_t x = 0;
  if (!BeginRleRow(row, rowLength, state, &x)) return rowLength;
  // Pixels are 3 bytes; the padding of the row holds no whole pixel.
  const uint32_t limit = rowLength / 3;
  uint32_t before = x;
  do {
    before = x;
    uint8_t n = NextRleByte(stream, buffer);
    if (n != 0) {
      uint8_t pixel[3];
      for (uint8_t& byte : pixel) byte = NextRleByte(stream, buffer);
      for (uint32_t k = 0; k < n && x < limit; ++k, ++x) CoreMemCopy(row + x * 3, pixel, 3);
      continue;
    }
    uint8_t m = NextRleByte(stream, buffer);
    if (m < 3) {
      if (HandleEscape(m, stream, buffer, state, &x, limit) == Escape::RowEnd) {
        EndedByStream(buffer, before, state);
        break;
      }
      continue;
    }
    TakeAbsoluteRun(stream, buffer, row, &x, limit, m, 3);
  } while (!EndedByStream(buffer, before, state));
  return rowLength;
}
