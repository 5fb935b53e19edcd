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
  // A packed DIB: an info header, its masks or colour table and the pixel
  // rows, with no file header (the Windows clipboard's form, often ".dib").
  // Described and loaded only for a host that sets LOAD_MORE_LAYOUTS.
  FMT_DIB = 322,
  // An animated cursor (.ani): a RIFF "ACON" file whose frames are whole icon
  // or cursor files. Described and loaded only for a host that sets
  // LOAD_ANIMATED_CURSORS.
  FMT_ANI = 323,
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

// LoadOptions.Flags. fltInfo reads them too, through InfoRequest.Options, so
// that its description matches what fltLoad with the same flags delivers.
FLT_ENUM(uint32_t) {
  LOAD_TOLERATE_SHORT_READ = 0x10000,
  // Exact pixels. Every 16-bit image and every 32-bit bitfields image (any
  // mask layout, alpha masks, compression 6) is delivered as 32-bit rows of
  // blue, green, red, alpha bytes, each channel of w bits scaled exactly:
  // v becomes round(v * 255 / (2^w - 1)); an image without an alpha mask
  // is opaque (255), and so is a 32-bit BI_RGB bitmap, whose fourth byte is
  // unused. fltInfo sets FILE_INFO_ROWS_BGRA for such an image, so the host
  // prepares a 32-bit bitmap. Without this flag 16-bit rows arrive as
  // 5-5-5 and 32-bit rows as stored, in the one 8-8-8 layout.
  LOAD_EXACT_PIXELS = 0x20000,
  // Layouts read in addition: 2-bit images (delivered as 4-bit rows,
  // FILE_INFO_ROWS_4BIT), packed DIB files (FMT_DIB), OS/2 RLE24
  // (compression 4 at 24 bits in an OS/2 2.x header), PNG data inside a
  // bitmap (compression 5, handed to PngInfoCallback and PngLoadCallback
  // exactly as a PNG icon page is), icon and cursor pages whose image header
  // is a 52-, 56-, 108- or 124-byte Windows header, and icon pages whose AND
  // mask is cut short (the missing rows opaque; nothing past the page is
  // read as mask).
  LOAD_MORE_LAYOUTS = 0x40000,
  // fltLoad tells whether the picture lacks rows the file should hold: it
  // sets FILE_INFO_ROWS_MISSING in LoadRequest.FileInfo->Flags when an
  // uncompressed file ends before the pixels of its last row (the rows
  // delivered with their missing bytes 0, as LOAD_TOLERATE_SHORT_READ or the
  // short last row allow) or an RLE stream ends, without its end-of-bitmap
  // code, before a row's last pixel (that row and the rest delivered blank),
  // and clears it otherwise. What is delivered, and whether the load
  // succeeds, is the same with and without the flag. A missing padding
  // byte after the last pixel of the last row loses no pixel.
  LOAD_REPORT_SHORT_ROWS = 0x80000,
  // Animated cursors (FMT_ANI). LoadOptions.PageNumber selects a frame,
  // held to 1..frames as an icon's page is. fltInfo describes the first
  // page of that frame's icon or cursor file as the icon readers do (size,
  // depth, the other option bits' flags), with Format FMT_ANI, PageNumber
  // the frame and TotalPages the frames; fltLoad, given a FileInfoRecord
  // whose Format is FMT_ANI, loads that page, and leaves Format FMT_ANI.
  // The container is checked whole first: a chunk past its parent, a
  // missing or repeated header or frame list, no frames or steps (or more
  // than 65535), a frame list holding other chunks than icon files or
  // another number of them than the header says, a rate or sequence chunk
  // not of one entry per step, a sequence naming a missing frame (or, with
  // no sequence, more steps than frames) is FLT_ERR_FORMAT; a file that
  // ends before its RIFF chunk is FLT_ERR_READ. Without the flag an .ani is
  // refused as before.
  LOAD_ANIMATED_CURSORS = 0x100000,
  // PNG pages of cursor files, which Windows reads: fltInfo describes such a
  // page (format FMT_CUR, compression "PNG", the depth the host's PNG
  // decoder gives, since the entry's planes and bit count hold the hotspot)
  // and fltLoad hands it to PngLoadCallback as it does an icon's PNG page.
  // Without this flag fltInfo refuses such a page (FLT_ERR_FORMAT).
  LOAD_CURSOR_PNG_PAGES = 0x200000,
};

// FileInfoRecord.Flags bits that fltInfo sets or clears, leaving the other
// bits as they were, when the host set LOAD_EXACT_PIXELS or
// LOAD_MORE_LAYOUTS. FileInfoRecord.BitsPerPixel stays the file's own depth.
FLT_ENUM(uint32_t) {
  // fltLoad delivers 32-bit rows of blue, green, red, alpha: prepare a
  // 32-bit bitmap.
  FILE_INFO_ROWS_BGRA = 0x20000,
  // fltLoad delivers 4-bit rows (each 2-bit index widened) with the file's
  // colours in the first entries of a 16-entry palette: prepare a 4-bit bitmap.
  FILE_INFO_ROWS_4BIT = 0x40000,
  // The fourth byte of each delivered 32-bit pixel is alpha, 0 transparent
  // to 255 opaque: the image has an alpha mask, or it is a 32-bit icon or
  // cursor page. An icon page whose fourth bytes are all 0 is the older form
  // whose transparency is its AND mask alone.
  FILE_INFO_ALPHA = 0x80000,
};

// FileInfoRecord.Flags bit that fltLoad sets or clears for a host that set
// LOAD_REPORT_SHORT_ROWS: rows (or part of one) were missing from the file
// and were delivered as zeros.
FLT_ENUM(uint32_t) { FILE_INFO_ROWS_MISSING = 0x100000 };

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
  // Keeps the alpha of a 32-bit save, which the host's 32-bit rows carry in
  // the fourth byte of each pixel (blue, green, red, alpha). FMT_BMP: the
  // file gets a 124-byte BITMAPV5HEADER with BI_BITFIELDS masks red
  // 0x00FF0000, green 0x0000FF00, blue 0x000000FF and alpha 0xFF000000
  // (without the flag: the 40-byte header, BI_RGB, the fourth byte unused).
  // FMT_ICO and FMT_CUR, new files and pages alike: 32 bits is accepted
  // (without the flag it is refused), and the AND mask is made from the
  // alpha: a pixel is masked out where its alpha is 0, and the host's mask
  // callback is not called. Other formats and depths ignore the flag.
  SAVE_KEEP_ALPHA = 0x2000,
  // The image's XResolution and YResolution are pixels per metre, written
  // to the header's fields exactly as given (read as unsigned 32-bit), for
  // a host that keeps a resolution finer than whole dots per inch. Without
  // the flag they are dots per inch, converted. FMT_BMP, FMT_BMP_RLE and
  // FMT_OS2_2 new files; OS/2 1.x and icon images hold no resolution.
  SAVE_RESOLUTION_PER_METRE = 0x4000,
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
