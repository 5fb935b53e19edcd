// The module's own description record for hosts that show every field of it.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "KitInternal.h"
#include "PngChunks.h"
#include "bmpkit_png.h"
#include "bmpkit_record.h"

using namespace bmpkit;

namespace {

// A PNG file's record from its header chunks, as the PNG callback fills a
// PNG page's.
bool DescribePngFile(const BmpkitSource* source, FileInfoRecord* record) {
  std::vector<uint8_t> head;
  std::string reason;
  if (!ReadSourceBytes(source, size_t(1) << 16, &head, &reason) ||
      !StartsWithPngSignature(head.data(), head.size()))
    return false;
  FileInfoRecord described{};
  described.StructSize = FILE_INFO_SIZE;
  if (bmpkit_png_info_callback(head.data(), &described, FILE_INFO_SIZE, static_cast<uint32_t>(head.size()), 0,
                               0) != FLT_SUCCESS)
    return false;
  *record = described;
  record->Format = FMT_PNG;
  record->PageNumber = 0;
  record->TotalPages = 0;
  return true;
}

}  // namespace

extern "C" {

BMPKIT_API int32_t bmpkit_describe_record(const BmpkitSource* source, int32_t page, FileInfoRecord* record,
                                          BmpkitInfo* facts) {
  if (record == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the description");
  memset(record, 0, sizeof *record);
  record->StructSize = FILE_INFO_SIZE;
  if (facts != nullptr) memset(facts, 0, sizeof *facts);
  try {
    // A path is opened once for the record, the PNG header and the facts.
    CallSource call;
    const int32_t opened = call.Open(source);
    if (opened != FLT_SUCCESS) return opened;
    source = call.Get();
    KitFile file;
    std::string reason;
    if (!PrepareFile(source, &file, &reason)) return Fail(FLT_ERR_OPEN, reason);
    // The query reads headers only: a small stream buffer is enough.
    CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ, 256);
    if (stream == -1) return Fail(FLT_ERR_OPEN, "cannot open the file");
    ClearPngError();
    LoadOptions options{};
    options.PageNumber = page;
    options.Flags = kAskedLayouts;
    InfoRequest request{};
    request.Stream = stream;
    request.FileInfo = record;
    request.Options = &options;
    request.PngInfoCallback = bmpkit_png_info_callback;
    const int32_t rc = CurrentModule().info(&request);
    CoreCloseStream(stream);
    if (rc == FLT_ERR_FORMAT && DescribePngFile(source, record)) {
      if (facts != nullptr) {
        facts->format = FMT_PNG;
        facts->hotspot_x = facts->hotspot_y = -1;
        snprintf(facts->kind_name, sizeof facts->kind_name, "%s", bmpkit_kind_name(FMT_PNG, BMPKIT_HEADER_NONE));
      }
      return Succeed();
    }
    // The kit's description gives the facts, and explains a refusal by the
    // module's own rules.
    BmpkitInfo described;
    const int32_t explained = bmpkit_info(source, page, facts != nullptr ? facts : &described);
    if (rc == FLT_SUCCESS || explained != FLT_SUCCESS) return explained;
    return FailWithCode(rc);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
