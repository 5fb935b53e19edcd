// A test host for fltSave: a source bitmap made with the imaging core, and
// Convert/GetRows/Release callbacks that hand the filter the source's rows
// (the source is made at the depth the test asks for), recording every call
// and returning chosen results at chosen calls.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "filter/bmpfilter.h"
#include "imgcore/imgcore.h"

using PixelRows = std::vector<std::vector<uint8_t>>;

struct SaveHost {
  ImageDescriptor Source{};     // what SaveRequest.Image points at
  ImageDescriptor Converted{};  // handed out by ConvertCallback: a copy of Source
  std::vector<uint8_t> RowBuffer;
  std::vector<uint8_t> PaletteBlock;  // PALETTE_BLOCK_HEAD bytes of 0xEE, then 256 entries
  imgcore::File File = AbsentFile();        // the output, in memory
  SaveOptions Options{};
  SaveRequest Request{};

  // Script.
  int32_t ConvertResult = 1;            // below 1: fails, handing out nothing
  uint32_t FlagsSetByConvert = 0;       // ORed into the flags value by ConvertCallback
  int32_t FailRowsCall = 0;             // this GetRowsCallback call (from 1) returns RowsResult
  int32_t RowsResult = 0;
  std::function<void(SaveHost&)> OnConvert;  // may change Converted, RowBuffer, ...

  // Record.
  int32_t ConvertCalls = 0, GetRowsCalls = 0, ReleaseCalls = 0;
  bool ReleasedBeforeConvert = false;
  int32_t ConvertDepth = 0, ConvertArg6 = 0;
  uint32_t ConvertFlagsIn = 0;
  std::vector<int32_t> RowsAsked;       // row indices, in order
  std::vector<uint32_t> RowFlags;       // the flags value of every GetRowsCallback call
  bool BadArguments = false;            // a callback saw arguments it should not have

  SaveHost();
  ~SaveHost();
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  // Makes the source with imgcore storage; rows in the bitmap's own numbering
  // (row 0 first), palette as 4-byte entries. False if the core refused.
  bool MakeSource(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t view,
                  const PixelRows& rows, const std::vector<uint8_t>& palette = {});
  // Same, from rows of the picture top row first, whatever the view.
  bool MakePicture(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t view,
                   const PixelRows& topFirst, const std::vector<uint8_t>& palette = {});
  // A source described only (no storage): rows handed out hold the row index.
  void DescribeSource(int32_t width, int32_t height, int32_t bitsPerPixel,
                      int32_t view = VIEW_TOP_LEFT);
  void FreeSource();

  // Fills Request for a save into File; Options start at page 1, no flags.
  SaveRequest& Prepare(int32_t format, int32_t bitsPerPixel);
  int32_t Save(int32_t format, int32_t bitsPerPixel);
  std::vector<uint8_t> Output() const { return File.Bytes(); }

  static imgcore::File AbsentFile();
};

// Bytes of a stored row (padded to 32 bits).
uint32_t StoredRowBytes(int32_t width, int32_t bitsPerPixel);
// A palette of count distinct entries (blue, green, red, 0).
std::vector<uint8_t> DistinctPalette(int32_t count);
// A row of width pixels at the depth, with varied values from seed, padded to StoredRowBytes.
std::vector<uint8_t> PatternRow(int32_t width, int32_t bitsPerPixel, uint32_t seed);
