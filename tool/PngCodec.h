// bmptool's PNG decoding: whole files into a HostImage, and the host's PNG
// callbacks that describe and decode the PNG pages of icon files. Every
// decode runs under hard size limits, so a hostile PNG cannot exhaust memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "HostImage.h"
#include "filter/FilterRecords.h"

// Limits of every PNG decode.
enum : uint32_t {
  PNG_MAX_DIMENSION = 16384,            // width and height
  PNG_MAX_CHUNK_BYTES = 64u << 20,      // one chunk
  PNG_MAX_CHUNK_CACHE_BYTES = 64u << 20 // all ancillary chunks kept
};
constexpr uint64_t PNG_MAX_DECODED_BYTES = 256ull << 20;  // the decoded RGBA8 image

// Decodes a PNG stream to 8-bit RGBA, top row first. False with a reason
// when the data is not a decodable PNG or exceeds the limits.
bool DecodePngToRgba(const uint8_t* data, size_t size, HostImage* out, std::string* error);

// PngInfoCallbackFn: describes the PNG from its header chunks into the
// temporary FileInfoRecord. 1, or FLT_ERR_FORMAT.
int32_t FLT_CALL HostPngInfoCallback(const uint8_t* png, FileInfoRecord* info, int32_t infoSize,
                                     uint32_t pngSize, int32_t arg5, int32_t arg6);

// Why the last HostPngLoadCallback on this thread failed ("" when it did not,
// or after ClearPngPageError): the filter passes up only the code.
const std::string& LastPngPageError();
void ClearPngPageError();

// PngLoadCallbackFn: decodes the PNG into the temporary descriptor as a
// 32-bit top-left BGRA bitmap of the imaging core. 1, or FLT_ERR_FORMAT /
// FLT_ERR_NO_MEMORY with nothing left to free in the descriptor.
int32_t FLT_CALL HostPngLoadCallback(const uint8_t* png, ImageDescriptor* image,
                                     int32_t descriptorSize, uint32_t bitCount, int32_t arg5,
                                     uint32_t pngSize, int32_t arg7, FileInfoRecord* fileInfo);
