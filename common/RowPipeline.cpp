// The row pipeline: reads or decodes every stored row through one read
// buffer and hands it to the host's LineCallback.
#include "Load.h"

#include "../core/CoreTags.h"
#include "Assert.h"
#include "Guards.h"
#include "Layouts.h"
#include "StreamIo.h"

namespace {

// The host's 32-bit CoreAlloc cannot hand out more than this.
constexpr uint64_t kMaxBlock = 0xFFFFFFFFu;

}  // namespace

void StartReadBuffer(ReadBuffer* buffer, uint8_t* data, uint32_t size) {
  buffer->Data = data;
  buffer->Count = size;
  buffer->Position = size + 1;
  buffer->FillBase = 0;
}

uint64_t ConsumedBytes(const ReadBuffer* buffer) {
  return buffer->FillBase + (buffer->Position <= buffer->Count ? buffer->Position : 0);
}

uint32_t FillReadBuffer(CoreStream stream, ReadBuffer* buffer) {
  // Position above Count marks a buffer that holds nothing taken yet.
  if (buffer->Position <= buffer->Count) buffer->FillBase += buffer->Count;
  buffer->Position = 0;
  // A fill that delivered nothing ends the stream for good.
  if (buffer->Count == 0) return 0;
  uint32_t asked = buffer->Count;
  uint32_t got = ReadSome(stream, buffer->Data, asked);
  buffer->Count = got < asked ? got : asked;
  return buffer->Count;
}

uint32_t ReadRowBuffered(CoreStream stream, uint8_t* destination, uint32_t count,
                         ReadBuffer* buffer) {
  uint32_t wanted = count;
  while (wanted > 0) {
    if (buffer->Position >= buffer->Count) {
      if (buffer->Count == 0) break;
      uint32_t size = buffer->Count;
      if (wanted >= size) {
        // Whole fills go straight to the destination: the same bytes as
        // through the buffer, without the copy.
        if (buffer->Position <= buffer->Count) buffer->FillBase += buffer->Count;
        uint32_t asked = wanted - wanted % size;
        uint32_t got = ReadSome(stream, destination, asked);
        if (got > asked) got = asked;
        buffer->FillBase += got;
        destination += got;
        wanted -= got;
        // The last fill was the short one: later fills ask no more than it gave.
        if (got < asked) buffer->Count = got % size;
        buffer->Position = buffer->Count + 1;
        if (got < asked && buffer->Count == 0) break;
        continue;
      }
      if (FillReadBuffer(stream, buffer) < 1) break;
    }
    uint32_t available = buffer->Count - buffer->Position;
    uint32_t take = available < wanted ? available : wanted;
    CoreMemCopy(destination, buffer->Data + buffer->Position, take);
    destination += take;
    buffer->Position += take;
    wanted -= take;
  }
  return count - wanted;
}

namespace {

// The stored rows a load delivers, [First, End): all, or the host's window.
struct RowRange {
  int64_t First;
  int64_t End;
};

int32_t ChooseRowRange(const LoadRequest* request, int32_t height, bool rle, RowRange* range) {
  range->First = 0;
  range->End = height;
  // RLE rows can only be decoded from the first on.
  if (rle || request->UseRowWindow == 0) return FLT_SUCCESS;
  const int64_t count = request->RowWindowCount;
  if (request->Image->ViewPerspective == VIEW_BOTTOM_LEFT)
    range->First =
        static_cast<int64_t>(height) - (static_cast<int64_t>(request->RowWindowTop) + count);
  else
    range->First = request->RowWindowStart;
  range->End = range->First + count;
  // Outside the stored rows a seek would land in the headers or past the data.
  if (count < 0 || range->First < 0 || range->End > height) return FLT_ERR_INVALID_PARAMETER;
  return FLT_SUCCESS;
}

// What the loop over the rows carries from one row to the next.
struct RowReader {
  LoadRequest* Request;
  CoreStream Stream;
  const StoredRows* Rows;
  RowRange Range;
  uint8_t* Row;
  uint32_t Length;       // bytes of a stored row
  uint32_t Compression;  // as decoded
  bool IsRle;
  bool Tolerate;         // a short last row is delivered, its missing bytes 0
  bool RowsMissing;      // a delivered row lacked pixels the file should hold
  bool ConvertTo555;
  BitfieldCounts Counts;
  const ExactLayout* Exact;  // bitfield rows in the exact 32-bit form
  bool WidenTwoBit;
  uint64_t Skipped;      // bytes of pixel data passed over before the first fill
  ReadBuffer Buffer;
  RleState Decoder;     // RLE: end of bitmap and deltas across rows
};

// Reads or decodes stored row r into the row buffer.
int32_t ReadStoredRow(RowReader* reader, int64_t r) {
  uint8_t* row = reader->Row;
  const uint32_t length = reader->Length;
  if (reader->IsRle) {
    const uint32_t produced =
        reader->Compression == BI_RLE24
            ? DecodeRowRle24(row, reader->Stream, length, &reader->Buffer, &reader->Decoder)
        : reader->Compression == BI_RLE8
            ? DecodeRowRle8(row, reader->Stream, length, &reader->Buffer, &reader->Decoder)
            : DecodeRowRle4(row, reader->Stream, length, &reader->Buffer, &reader->Decoder);
    if (reader->Decoder.StreamEnded != 0 &&
        reader->Decoder.EndColumn < static_cast<uint32_t>(reader->Rows->FileWidth))
      reader->RowsMissing = true;
    return produced == length ? FLT_SUCCESS : FLT_ERR_READ;
  }
  const uint32_t produced = ReadRowBuffered(reader->Stream, row, length, &reader->Buffer);
  if (produced < length) {
    if (r < reader->Range.End - 1 && !reader->Tolerate) return FLT_ERR_READ;
    // Only the padding of a row may be absent without a pixel lost.
    if (produced < RowPixelBytes(reader->Rows->FileWidth, reader->Rows->BitsPerPixel))
      reader->RowsMissing = true;
    // The host gets zeros, never the previous row, where the file ended.
    CoreMemFill(row + produced, 0, length - produced);
  }
  if (reader->ConvertTo555)
    ConvertRow16To555(reader->Request->BitfieldMasks, &reader->Counts, row, length);
  const uint32_t pixels = static_cast<uint32_t>(reader->Rows->FileWidth);
  if (reader->Exact != nullptr) ConvertRowToBgra(reader->Exact, row, pixels);
  if (reader->WidenTwoBit) WidenRow2To4(row, pixels);
  return FLT_SUCCESS;
}

int32_t DeliverRow(RowReader* reader, int64_t r) {
  int32_t result = ReadStoredRow(reader, r);
  if (result != FLT_SUCCESS) return result;
  LoadRequest* request = reader->Request;
  const StoredRows& rows = *reader->Rows;
  // The AND mask follows the last stored row; the host gets it before that row.
  if (rows.IconMask && r == rows.Height - 1) {
    uint64_t maskBytes = UINT64_MAX;
    if (rows.MaskLimited) {
      const uint64_t maskStart = reader->Skipped + ConsumedBytes(&reader->Buffer);
      maskBytes = rows.MaskLimit > maskStart ? rows.MaskLimit - maskStart : 0;
    }
    result = ReadIconMask(reader->Stream, request->Image, &reader->Buffer, rows.FileWidth,
                          rows.Height, rows.ShortMaskOpaque, maskBytes);
    if (result != FLT_SUCCESS) return result;
  }
  uint32_t flags = LINE_FLAG_1 | LINE_FLAG_2;
  if (r == 0) flags |= LINE_FIRST_ROW;
  if (r == reader->Range.End - 1) flags |= LINE_LAST_ROW;
  if (!reader->IsRle) flags |= LINE_NOT_RLE;
  return request->LineCallback(request->FileInfo, request->Image, reader->Row, flags,
                               static_cast<int32_t>(r - reader->Range.First), 1,
                               request->LineCallbackData);
}

// Tells a host that asked whether the picture lacks rows (or part of one) the
// file should have held; others see no change in their record.
void ReportMissingRows(LoadRequest* request, bool missing) {
  if (request->Options == nullptr || (request->Options->Flags & LOAD_REPORT_SHORT_ROWS) == 0 ||
      request->FileInfo == nullptr)
    return;
  if (missing)
    request->FileInfo->Flags |= FILE_INFO_ROWS_MISSING;
  else
    request->FileInfo->Flags &= ~static_cast<uint32_t>(FILE_INFO_ROWS_MISSING);
}

}  // namespace

void WidenRow2To4(uint8_t* row, uint32_t pixels) {
  // From the right: byte x / 2 holds no stored pixel left of x once x >= 2,
  // and byte 0 keeps its high nibble until pixel 0 is written.
  for (uint32_t x = pixels; x-- > 0;) {
    uint8_t index = static_cast<uint8_t>((row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
    uint8_t& byte = row[x >> 1];
    byte = (x & 1) == 0 ? static_cast<uint8_t>((byte & 0x0F) | (index << 4))
                        : static_cast<uint8_t>((byte & 0xF0) | index);
  }
}

int32_t ReadImageRows(LoadRequest* request, CoreStream stream, const StoredRows& rows) {
  // The load driver and the headerless load refuse any other geometry.
  BMP_ASSERT_OR(rows.FileWidth > 0 && rows.Height > 0 && rows.BufferWidth >= rows.FileWidth,
                FLT_ERR_INVALID_PARAMETER);
  if (request->ReadBufferSize <= 0) return FLT_ERR_INVALID_PARAMETER;
  // A depth without a row layout would deliver rows nothing filled.
  if (!HasRowLayout(rows.BitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;
  const uint64_t rowLength = RowBytes(rows.FileWidth, rows.BitsPerPixel);
  uint64_t rowBufferBytes = static_cast<uint64_t>(rows.BufferWidth) * 4;
  if (rowBufferBytes < rowLength) rowBufferBytes = rowLength;
  if (rowBufferBytes > kMaxBlock) return FLT_ERR_INVALID_PARAMETER;

  RowReader reader{};
  reader.Request = request;
  reader.Stream = stream;
  reader.Rows = &rows;
  reader.Compression = EffectiveCompression(rows.Compression, rows.BitsPerPixel);
  const bool rle24 =
      rows.Rle24 && reader.Compression == BI_RLE24 && rows.BitsPerPixel == 24;
  // Anything else would reach the host as rows that nothing decoded.
  if (reader.Compression > BI_BITFIELDS && !rle24) return FLT_ERR_FORMAT;
  reader.IsRle = reader.Compression == BI_RLE8 || reader.Compression == BI_RLE4 || rle24;
  int32_t result = ChooseRowRange(request, rows.Height, reader.IsRle, &reader.Range);
  if (result != FLT_SUCCESS) return result;

  BlockGuard rowBlock(BMP_ALLOC(1, static_cast<uint32_t>(rowBufferBytes)));
  if (rowBlock.Block == nullptr) return FLT_ERR_NO_MEMORY;
  BlockGuard readBlock(BMP_ALLOC(1, static_cast<uint32_t>(request->ReadBufferSize)));
  if (readBlock.Block == nullptr) return FLT_ERR_NO_MEMORY;
  // Bytes past the stored row (a wider host) stay zero for every row.
  CoreMemFill(rowBlock.Block, 0, static_cast<uint32_t>(rowBufferBytes));
  reader.Row = rowBlock.Bytes();
  reader.Length = static_cast<uint32_t>(rowLength);
  StartReadBuffer(&reader.Buffer, readBlock.Bytes(), static_cast<uint32_t>(request->ReadBufferSize));

  // The read buffer is still empty, so the first read is the window's first row.
  const int64_t first = reader.Range.First;
  if (first > 0 && !SkipForward(stream, first * static_cast<int64_t>(rowLength)))
    return FLT_ERR_SEEK;
  reader.Skipped = first > 0 ? static_cast<uint64_t>(first) * rowLength : 0;

  const bool deep = rows.BitsPerPixel == 16 || rows.BitsPerPixel == 32;
  reader.Exact = rows.Exact != nullptr && deep && !reader.IsRle ? rows.Exact : nullptr;
  // Exact rows are 4 bytes per pixel of the file's width.
  if (reader.Exact != nullptr && rowBufferBytes < static_cast<uint64_t>(rows.FileWidth) * 4)
    return FLT_ERR_INVALID_PARAMETER;
  reader.WidenTwoBit = rows.WidenTwoBit && rows.BitsPerPixel == 2;
  reader.ConvertTo555 =
      reader.Exact == nullptr && rows.ConvertTo555 && rows.BitsPerPixel == 16 && !reader.IsRle;
  if (reader.ConvertTo555) ComputeBitfieldCounts(request->BitfieldMasks, &reader.Counts);
  reader.Tolerate = request->Options != nullptr &&
                    (request->Options->Flags & LOAD_TOLERATE_SHORT_READ) != 0;
  for (int64_t r = first; r < reader.Range.End; ++r) {
    result = DeliverRow(&reader, r);
    if (result != FLT_SUCCESS) return result;
  }
  ReportMissingRows(request, reader.RowsMissing);
  return FLT_SUCCESS;
}
