// The row pipeline: reads or decodes every stored row through one read
// buffer and hands it to the host's LineCallback.
#include "Load.h"

#include "../core/CoreTags.h"
#include "Layouts.h"
#include "StreamIo.h"

namespace {

// The host's 32-bit CoreAlloc cannot hand out more than this.
constexpr uint64_t kMaxBlock = 0xFFFFFFFFu;

struct PipelineBuffers {
  uint8_t* Row = nullptr;
  uint8_t* Read = nullptr;
  ~PipelineBuffers() {
    if (Read != nullptr) BMP_FREE(Read);
    if (Row != nullptr) BMP_FREE(Row);
  }
};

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
  uint32_t got = CoreRead(stream, buffer->Data, asked);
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
        uint32_t got = CoreRead(stream, destination, asked);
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

int32_t ReadImageRows(LoadRequest* request, CoreStream stream, int32_t fileWidth,
                      int64_t bufferWidth, int32_t height, int32_t bitsPerPixel,
                      uint32_t compression, bool convert, uint16_t signature) {
  if (fileWidth <= 0 || height <= 0 || bufferWidth < fileWidth) return FLT_ERR_INVALID_PARAMETER;
  if (request->ReadBufferSize <= 0) return FLT_ERR_INVALID_PARAMETER;
  // A depth without a row layout would deliver rows nothing filled.
  if (!HasRowLayout(bitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;
  uint64_t rowLength = RowBytes(fileWidth, bitsPerPixel);
  uint64_t rowBufferBytes = static_cast<uint64_t>(bufferWidth) * 4;
  if (rowBufferBytes < rowLength) rowBufferBytes = rowLength;
  if (rowBufferBytes > kMaxBlock) return FLT_ERR_INVALID_PARAMETER;

  compression = EffectiveCompression(compression, bitsPerPixel);
  // Anything else would reach the host as rows that nothing decoded.
  if (compression > BI_BITFIELDS) return FLT_ERR_FORMAT;
  bool rle = compression == BI_RLE8 || compression == BI_RLE4;

  int64_t first = 0;
  int64_t end = height;
  if (!rle && request->UseRowWindow != 0) {
    int64_t count = request->RowWindowCount;
    if (request->Image->ViewPerspective == VIEW_BOTTOM_LEFT)
      first = static_cast<int64_t>(height) - (static_cast<int64_t>(request->RowWindowTop) + count);
    else
      first = request->RowWindowStart;
    end = first + count;
    // Outside the stored rows a seek would land in the headers or past the data.
    if (count < 0 || first < 0 || end > height) return FLT_ERR_INVALID_PARAMETER;
  }

  PipelineBuffers buffers;
  buffers.Row = static_cast<uint8_t*>(BMP_ALLOC(1, static_cast<uint32_t>(rowBufferBytes)));
  if (buffers.Row == nullptr) return FLT_ERR_NO_MEMORY;
  buffers.Read = static_cast<uint8_t*>(BMP_ALLOC(1, static_cast<uint32_t>(request->ReadBufferSize)));
  if (buffers.Read == nullptr) return FLT_ERR_NO_MEMORY;
  // Bytes past the stored row (a wider host) stay zero for every row.
  CoreMemFill(buffers.Row, 0, static_cast<uint32_t>(rowBufferBytes));

  ReadBuffer readBuffer;
  StartReadBuffer(&readBuffer, buffers.Read, static_cast<uint32_t>(request->ReadBufferSize));
  RleState rleState{0, 0, 0};

  if (first > 0) {
    // The read buffer is still empty, so the first read is the window's first row.
    if (!SkipForward(stream, first * static_cast<int64_t>(rowLength))) return FLT_ERR_SEEK;
  }

  BitfieldCounts counts{};
  bool convertRows = convert && bitsPerPixel == 16 && !rle;
  if (convertRows) ComputeBitfieldCounts(request->BitfieldMasks, &counts);

  uint32_t length = static_cast<uint32_t>(rowLength);
  bool tolerate = request->Options != nullptr &&
                  (request->Options->Flags & LOAD_TOLERATE_SHORT_READ) != 0;
  int32_t result = FLT_SUCCESS;
  for (int64_t r = first; r < end; ++r) {
    uint8_t* row = buffers.Row;
    if (rle) {
      uint32_t produced = compression == BI_RLE8
                              ? DecodeRowRle8(row, stream, length, &readBuffer, &rleState)
                              : DecodeRowRle4(row, stream, length, &readBuffer, &rleState);
      if (produced != length) return FLT_ERR_READ;
    } else {
      uint32_t produced = ReadRowBuffered(stream, row, length, &readBuffer);
      if (produced < length) {
        if (r < end - 1 && !tolerate) return FLT_ERR_READ;
        // The host gets zeros, never the previous row, where the file ended.
        CoreMemFill(row + produced, 0, length - produced);
      }
      if (convertRows) ConvertRow16To555(request->BitfieldMasks, &counts, row, length);
    }

    if (r == height - 1 && signature == SIGNATURE_ICON_DIR) {
      result = ReadIconMask(stream, request->Image, &readBuffer, fileWidth, height);
      if (result != FLT_SUCCESS) return result;
    }

    uint32_t flags = LINE_FLAG_1 | LINE_FLAG_2;
    if (r == 0) flags |= LINE_FIRST_ROW;
    if (r == end - 1) flags |= LINE_LAST_ROW;
    if (!rle) flags |= LINE_NOT_RLE;
    result = request->LineCallback(request->FileInfo, request->Image, row, flags,
                                   static_cast<int32_t>(r - first), 1, request->LineCallbackData);
    if (result != FLT_SUCCESS) break;
  }
  return result;
}
