// The byte layout of the host records on 32-bit builds, where the module
// meets hosts compiled elsewhere: every field the filter reads or writes must
// sit where the host puts it. A change to FilterRecords.h that moves one of
// them fails to compile here instead of corrupting a host's record.
#pragma once

#include <stddef.h>

#include "FilterRecords.h"

#if FLT_RECORDS_32BIT

// Every check below runs at compile time and adds no code or data to the module. The macro
// compares offsetof with the given byte offset and builds its message from the argument texts, so
// a failure names the record, the field and the expected offset.
#define FLT_ASSERT_OFFSET(record, field, offset) \
  FLT_STATIC_ASSERT(offsetof(record, field) == (offset), #record "." #field " must lie at " #offset)

// 32-bit integers, pointers and handles.
FLT_STATIC_ASSERT(sizeof(void*) == 4, "pointers are 4 bytes");
// The offsets below count on these widths: one wider handle or host value would shift every field
// behind it.
FLT_STATIC_ASSERT(sizeof(FltFileHandle) == 4 && sizeof(CoreStream) == 4 &&
                  sizeof(FltGlobalHandle) == 4 && sizeof(FltHostValue) == 4,
              "handles and host values are 4 bytes");
FLT_STATIC_ASSERT(sizeof(LineCallbackFn) == 4 && sizeof(PngInfoCallbackFn) == 4 &&
                  sizeof(PngLoadCallbackFn) == 4 && sizeof(PngSaveCallbackFn) == 4 &&
                  sizeof(ConvertCallbackFn) == 4 && sizeof(GetRowsCallbackFn) == 4 &&
                  sizeof(ReleaseCallbackFn) == 4,
              "callbacks are 4 bytes");

// Palette is a pointer, so the ViewPerspective offset of 28 (24 + 4) holds only where pointers
// take 4 bytes; that is why these checks are limited to 32-bit builds.
FLT_ASSERT_OFFSET(ImageDescriptor, Width, 0);
FLT_ASSERT_OFFSET(ImageDescriptor, Height, 4);
FLT_ASSERT_OFFSET(ImageDescriptor, BitsPerPixel, 8);
FLT_ASSERT_OFFSET(ImageDescriptor, BytesPerLine, 12);
FLT_ASSERT_OFFSET(ImageDescriptor, Flags, 16);
FLT_ASSERT_OFFSET(ImageDescriptor, ColorCount, 20);
FLT_ASSERT_OFFSET(ImageDescriptor, Palette, 24);
FLT_ASSERT_OFFSET(ImageDescriptor, ViewPerspective, 28);
FLT_ASSERT_OFFSET(ImageDescriptor, Order, 32);
FLT_ASSERT_OFFSET(ImageDescriptor, XResolution, 36);
FLT_ASSERT_OFFSET(ImageDescriptor, YResolution, 40);
// YResolution ends at 44, HostStorage takes 4 bytes and HostFields the remaining 168 - 40 - 8 =
// 120.
FLT_STATIC_ASSERT(sizeof(ImageDescriptor) == 168, "ImageDescriptor is 168 bytes");

FLT_ASSERT_OFFSET(FileInfoRecord, StructSize, 0);
FLT_ASSERT_OFFSET(FileInfoRecord, Format, 4);
FLT_ASSERT_OFFSET(FileInfoRecord, Width, 8);
FLT_ASSERT_OFFSET(FileInfoRecord, Height, 12);
FLT_ASSERT_OFFSET(FileInfoRecord, BitsPerPixel, 16);
FLT_ASSERT_OFFSET(FileInfoRecord, ImageSize, 20);
FLT_ASSERT_OFFSET(FileInfoRecord, Compression, 24);
// FltChar16 is uint_least16_t in C, which may be wider than 16 bits, so the array's size is
// checked too: 24 + 40 puts ViewPerspective at 64.
FLT_STATIC_ASSERT(sizeof(((FileInfoRecord*)0)->Compression) == 40, "Compression is 20 UTF-16 code units");
FLT_ASSERT_OFFSET(FileInfoRecord, ViewPerspective, 64);
FLT_ASSERT_OFFSET(FileInfoRecord, Order, 68);
FLT_ASSERT_OFFSET(FileInfoRecord, PageNumber, 72);
FLT_ASSERT_OFFSET(FileInfoRecord, TotalPages, 76);
FLT_ASSERT_OFFSET(FileInfoRecord, XResolution, 80);
FLT_ASSERT_OFFSET(FileInfoRecord, YResolution, 84);
FLT_ASSERT_OFFSET(FileInfoRecord, Flags, 88);
// Flags ends at 92, and HostFields fills the other 2080 bytes. A new named field must be taken out
// of that filler to keep the total.
FLT_STATIC_ASSERT(sizeof(FileInfoRecord) == 2172, "FileInfoRecord is 2172 bytes");

// The offsets skipped here, 0 and 8, belong to host fields; the size check still covers them.
FLT_ASSERT_OFFSET(LoadOptions, Flags, 4);
FLT_ASSERT_OFFSET(LoadOptions, PageNumber, 12);
FLT_STATIC_ASSERT(sizeof(LoadOptions) == 32, "LoadOptions is 32 bytes");
FLT_ASSERT_OFFSET(SaveOptions, Flags, 4);
FLT_ASSERT_OFFSET(SaveOptions, PageNumber, 12);
FLT_STATIC_ASSERT(sizeof(SaveOptions) == 32, "SaveOptions is 32 bytes");

FLT_ASSERT_OFFSET(InfoRequest, Stream, 0);
FLT_ASSERT_OFFSET(InfoRequest, FileInfo, 4);
FLT_ASSERT_OFFSET(InfoRequest, Options, 8);
FLT_ASSERT_OFFSET(InfoRequest, PngInfoCallback, 12);
FLT_STATIC_ASSERT(sizeof(InfoRequest) == 16, "InfoRequest is 16 bytes");

FLT_ASSERT_OFFSET(LoadRequest, FileHandle, 0);
FLT_ASSERT_OFFSET(LoadRequest, Image, 4);
FLT_ASSERT_OFFSET(LoadRequest, LineCallback, 8);
FLT_ASSERT_OFFSET(LoadRequest, LineCallbackData, 12);
FLT_ASSERT_OFFSET(LoadRequest, ReadBufferSize, 16);
FLT_ASSERT_OFFSET(LoadRequest, UseRowWindow, 20);
FLT_ASSERT_OFFSET(LoadRequest, RowWindowStart, 24);
FLT_ASSERT_OFFSET(LoadRequest, RowWindowTop, 28);
FLT_ASSERT_OFFSET(LoadRequest, RowWindowCount, 32);
// The step from 32 to 40 is HostFieldProgress at 36, which the filter leaves alone.
FLT_ASSERT_OFFSET(LoadRequest, FileInfo, 40);
FLT_ASSERT_OFFSET(LoadRequest, UseRawOffset, 44);
FLT_ASSERT_OFFSET(LoadRequest, RawOffset, 48);
FLT_ASSERT_OFFSET(LoadRequest, RawFlags, 52);
FLT_ASSERT_OFFSET(LoadRequest, RawPalette, 56);
FLT_STATIC_ASSERT(sizeof(((LoadRequest*)0)->RawPalette) == 1024, "RawPalette is 256 entries of 4 bytes");
// The palette is stored inside the record, not pointed to: 56 + 1024 = 1080, and the three masks
// then put Options at 1092.
FLT_ASSERT_OFFSET(LoadRequest, BitfieldMasks, 1080);
FLT_STATIC_ASSERT(sizeof(((LoadRequest*)0)->BitfieldMasks) == 12, "BitfieldMasks are three 32-bit masks");
FLT_ASSERT_OFFSET(LoadRequest, Options, 1092);
FLT_ASSERT_OFFSET(LoadRequest, PngLoadCallback, 1096);
FLT_STATIC_ASSERT(sizeof(LoadRequest) == 1100, "LoadRequest is 1100 bytes");

// The host packs SaveRequest to 2 bytes: the 16-bit host field leaves every
// later field 2 bytes off a 4-byte boundary.
FLT_ASSERT_OFFSET(SaveRequest, FileHandle, 0);
FLT_ASSERT_OFFSET(SaveRequest, Image, 4);
FLT_ASSERT_OFFSET(SaveRequest, BitsPerPixel, 8);
FLT_ASSERT_OFFSET(SaveRequest, Format, 12);
FLT_ASSERT_OFFSET(SaveRequest, Flags, 16);
FLT_ASSERT_OFFSET(SaveRequest, HostParam1, 20);
FLT_ASSERT_OFFSET(SaveRequest, HostParam2, 24);
// HostParam2 ends at 28 and the 16-bit HostFieldQuality at 30, where Options follows directly.
// Default alignment would pad it to 32 and move all four callbacks as well.
FLT_ASSERT_OFFSET(SaveRequest, Options, 30);
FLT_ASSERT_OFFSET(SaveRequest, ConvertCallback, 34);
FLT_ASSERT_OFFSET(SaveRequest, ReleaseCallback, 38);
FLT_ASSERT_OFFSET(SaveRequest, GetRowsCallback, 42);
FLT_ASSERT_OFFSET(SaveRequest, PngSaveCallback, 46);
#if defined(__cplusplus)
// Offsets alone don't show the record's alignment, which decides its tail padding. C++ and C11
// spell the operator differently, and C99 has none, so there this check is left out.
FLT_STATIC_ASSERT(alignof(SaveRequest) == 2, "SaveRequest is packed to 2 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(_Alignof(SaveRequest) == 2, "SaveRequest is packed to 2 bytes");
#endif
// PngSaveCallback ends at 46 + 4 = 50; with 4-byte alignment the size would round up to 52.
FLT_STATIC_ASSERT(sizeof(SaveRequest) == 50, "SaveRequest is 50 bytes");

FLT_ASSERT_OFFSET(DeletePageRequest, FileHandle, 0);
FLT_ASSERT_OFFSET(DeletePageRequest, PageNumber, 4);
FLT_STATIC_ASSERT(sizeof(DeletePageRequest) == 8, "DeletePageRequest is 8 bytes");

#undef FLT_ASSERT_OFFSET

#endif  // FLT_RECORDS_32BIT
