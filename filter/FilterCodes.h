// Format codes, result codes and flag bits shared by the filter and its hosts.
#pragma once

#include <stdint.h>

// Enumerations with a fixed underlying type where the language has them
// (C++), plain enumerations in C: every value fits an int either way.
#ifdef __cplusplus
#define FLT_ENUM(type) enum : type
#else
#define FLT_ENUM(type) enum
#endif

// Calling convention of the entry points and of every callback that crosses
// the module boundary. The 32-bit Windows module uses __stdcall like the
// hosts it is loaded by; everywhere else the platform default applies.
#if defined(_WIN32) && !defined(_WIN64)
#define FLT_CALL __stdcall
#else
#define FLT_CALL
#endif

// Format codes (FileInfoRecord.Format, SaveRequest.Format).
FLT_ENUM(int32_t) {
  FMT_BMP = 6,
  FMT_OS2 = 14,
  FMT_OS2_2 = 74,
  FMT_PNG = 75,
  FMT_BMP_RLE = 84,
  FMT_ICO = 91,
  FMT_CUR = 92,
  FMT_RAW = 156,
  FMT_RAW_RLE4 = 157,
  FMT_RAW_RLE8 = 158,
  FMT_RAW_BITFIELDS = 159,
  FMT_ICO_PNG = 321,
};

// Result codes of every entry point and of most internal operations.
FLT_ENUM(int32_t) {
  FLT_SUCCESS = 1,
  FLT_FAILURE = 0,
  FLT_ERR_NO_MEMORY = -1,
  FLT_ERR_SEEK = -4,
  FLT_ERR_WRITE = -5,
  FLT_ERR_READ = -7,
  FLT_ERR_FORMAT = -9,
  FLT_ERR_OPEN = -10,
  FLT_ERR_ICON_SIZE = -11,
  FLT_ERR_INVALID_PARAMETER = -13,
  FLT_ERR_CREATE = -14,
  FLT_ERR_BITS_PER_PIXEL = -27,
  FLT_ERR_PAGE_RANGE = -310,
  FLT_ERR_LAST_PAGE = -311,
};

// View perspectives (ImageDescriptor.ViewPerspective, FileInfoRecord.ViewPerspective).
FLT_ENUM(int32_t) {
  VIEW_TOP_LEFT = 1,
  VIEW_BOTTOM_LEFT = 4,
};

// ImageDescriptor.Flags
FLT_ENUM(uint32_t) { IMAGE_ALLOCATED = 0x1 };

// LineCallback row flags.
FLT_ENUM(uint32_t) {
  LINE_FLAG_1 = 0x1,
  LINE_FLAG_2 = 0x2,
  LINE_FIRST_ROW = 0x4,
  LINE_LAST_ROW = 0x8,
  LINE_NOT_RLE = 0x20,
};

// LoadOptions.Flags
FLT_ENUM(uint32_t) { LOAD_TOLERATE_SHORT_READ = 0x10000 };

// LoadRequest.RawFlags
FLT_ENUM(uint32_t) {
  RAW_PALETTE_GIVEN = 0x1000,
  RAW_MASKS_GIVEN = 0x2000,
};

// SaveRequest.Flags
FLT_ENUM(uint32_t) {
  SAVE_INSERT = 0x4,
  SAVE_DEEP_PIXELS = 0x1000,
};

// SaveOptions.Flags
FLT_ENUM(uint32_t) {
  SAVE_REPLACE_PAGE = 0x400,
  SAVE_INSERT_PAGE = 0x800,
};

// FileInfoRecord.Flags value set before PngLoadCallback; its meaning is the host's.
FLT_ENUM(uint32_t) { FILE_INFO_PNG_LOAD_FLAGS = 0x1000 };

// The palette block a host's ConvertCallback hands out: its colour entries
// (blue, green, red, reserved) begin this many bytes in.
FLT_ENUM(uint32_t) { PALETTE_BLOCK_HEAD = 8 };

FLT_ENUM(int32_t) {
  IMAGE_DESCRIPTOR_SIZE = 168,
  FILE_INFO_SIZE = 2172,
};
