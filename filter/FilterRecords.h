// The records that cross the module boundary, as the host lays them out.
// Every record belongs to the host. The filter reads the fields named here,
// writes only its documented outputs, and never touches the host fields
// (HostField*), which are there so the records have the host's size and shape.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FilterCodes.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
#define FLT_RECORDS_32BIT 1
#else
#define FLT_RECORDS_32BIT 0
#endif

// A layout check at compile time: static_assert in C++, _Static_assert in
// C11, and in C99 the declaration of an array whose size is negative when the
// check fails (declared again by every check, always with the same type).
#if defined(__cplusplus)
#define FLT_STATIC_ASSERT(check, message) static_assert(check, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLT_STATIC_ASSERT(check, message) _Static_assert(check, message)
#else
#define FLT_STATIC_ASSERT(check, message) extern char flt_static_assert[(check) ? 1 : -1]
#endif

// A UTF-16 code unit: char16_t in C++ (u"" literals), its C equivalent in C.
#ifdef __cplusplus
typedef char16_t FltChar16;
#else
typedef uint_least16_t FltChar16;
#endif

// The host's reference to a file, passed unchanged to CoreOpenStream.
typedef void* FltFileHandle;
// A stream of the imaging core: an opaque value, -1 for none.
typedef intptr_t CoreStream;
// A Windows global-memory handle (HGLOBAL).
typedef void* FltGlobalHandle;
// Host values handed back unchanged: pointer-sized so a host can pass a context.
typedef uintptr_t FltHostValue;

typedef struct FileInfoRecord FileInfoRecord;

// The host's bitmap descriptor, IMAGE_DESCRIPTOR_SIZE bytes on every build.
typedef struct ImageDescriptor {
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t BytesPerLine;
  uint32_t Flags;       // IMAGE_ALLOCATED
  int32_t ColorCount;
  uint8_t* Palette;     // ColorCount entries of blue, green, red, reserved
  int32_t ViewPerspective;
  int32_t Order;
  int32_t XResolution;
  int32_t YResolution;
  void* HostStorage;    // the imaging core's pixel storage
  uint8_t HostFields[IMAGE_DESCRIPTOR_SIZE - 10 * 4 - 2 * sizeof(void*)];
} ImageDescriptor;
FLT_STATIC_ASSERT(sizeof(ImageDescriptor) == IMAGE_DESCRIPTOR_SIZE, "ImageDescriptor must be 168 bytes");

// The host's description of a file, FILE_INFO_SIZE bytes.
struct FileInfoRecord {
  int32_t StructSize;
  int32_t Format;
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t ImageSize;
  FltChar16 Compression[20];
  int32_t ViewPerspective;
  int32_t Order;
  int32_t PageNumber;
  int32_t TotalPages;
  int32_t XResolution;
  int32_t YResolution;
  uint32_t Flags;
  uint8_t HostFields[FILE_INFO_SIZE - 13 * 4 - 20 * 2];
};
FLT_STATIC_ASSERT(sizeof(FileInfoRecord) == FILE_INFO_SIZE, "FileInfoRecord must be 2172 bytes");

typedef struct LoadOptions {
  int32_t HostFieldSize;
  uint32_t Flags;       // LOAD_TOLERATE_SHORT_READ
  int32_t HostFieldQuality;
  int32_t PageNumber;   // counted from 1; clamped by the filter
  int32_t HostFields[4];
} LoadOptions;

typedef struct SaveOptions {
  int32_t HostFieldSize;
  uint32_t Flags;       // SAVE_INSERT_PAGE, SAVE_REPLACE_PAGE, SAVE_KEEP_ALPHA
  int32_t HostFieldQuality;
  int32_t PageNumber;   // counted from 1; -1 selects the end of the file
  int32_t HostFields[4];
} SaveOptions;

// Host callbacks. Every one returns a signed 32-bit result.
typedef int32_t(FLT_CALL* LineCallbackFn)(FileInfoRecord* fileInfo, ImageDescriptor* image,
                                          uint8_t* row, uint32_t flags, int32_t rowIndex,
                                          int32_t rowCount, FltHostValue data);
typedef int32_t(FLT_CALL* PngInfoCallbackFn)(const uint8_t* png, FileInfoRecord* info,
                                             int32_t infoSize, uint32_t pngSize, int32_t arg5,
                                             int32_t arg6);
typedef int32_t(FLT_CALL* PngLoadCallbackFn)(const uint8_t* png, ImageDescriptor* image,
                                             int32_t descriptorSize, uint32_t bitCount,
                                             int32_t arg5, uint32_t pngSize, int32_t arg7,
                                             FileInfoRecord* fileInfo);
typedef int32_t(FLT_CALL* PngSaveCallbackFn)(FltGlobalHandle* block, ImageDescriptor* image,
                                             int32_t format, int32_t bitsPerPixel, int32_t arg5,
                                             uint32_t* size, int32_t arg7);
typedef int32_t(FLT_CALL* ConvertCallbackFn)(ImageDescriptor* source,
                                             ImageDescriptor** convertedDescriptor,
                                             int32_t bitsPerPixel, uint32_t* flags,
                                             uint8_t** rowBuffer, int32_t arg6,
                                             FltHostValue hostParam1, FltHostValue hostParam2,
                                             uint8_t** paletteBlock);
typedef int32_t(FLT_CALL* GetRowsCallbackFn)(ImageDescriptor* source,
                                             ImageDescriptor* convertedDescriptor,
                                             uint8_t* rowBuffer, int32_t row, int32_t rowCount,
                                             uint32_t flags, FltHostValue hostParam1,
                                             FltHostValue hostParam2, uint8_t* paletteBlock);
typedef int32_t(FLT_CALL* ReleaseCallbackFn)(ImageDescriptor* source,
                                             ImageDescriptor** convertedDescriptor,
                                             uint32_t* flags, uint8_t** rowBuffer,
                                             uint8_t** paletteBlock);

typedef struct InfoRequest {
  CoreStream Stream;
  FileInfoRecord* FileInfo;
  LoadOptions* Options;
  PngInfoCallbackFn PngInfoCallback;
} InfoRequest;

typedef struct LoadRequest {
  FltFileHandle FileHandle;
  ImageDescriptor* Image;
  LineCallbackFn LineCallback;
  FltHostValue LineCallbackData;
  int32_t ReadBufferSize;
  int32_t UseRowWindow;
  int32_t RowWindowStart;
  int32_t RowWindowTop;
  int32_t RowWindowCount;
  int32_t HostFieldProgress;
  FileInfoRecord* FileInfo;
  int32_t UseRawOffset;
  int32_t RawOffset;
  uint32_t RawFlags;          // RAW_PALETTE_GIVEN, RAW_MASKS_GIVEN
  uint8_t RawPalette[1024];   // 256 entries of blue, green, red, reserved
  uint32_t BitfieldMasks[3];  // red, green, blue
  LoadOptions* Options;
  PngLoadCallbackFn PngLoadCallback;
} LoadRequest;

#if FLT_RECORDS_32BIT
#pragma pack(push, 2)
#endif
typedef struct SaveRequest {
  FltFileHandle FileHandle;
  ImageDescriptor* Image;
  int32_t BitsPerPixel;
  int32_t Format;
  uint32_t Flags;             // SAVE_DEEP_PIXELS, SAVE_INSERT
  FltHostValue HostParam1;
  FltHostValue HostParam2;
  int16_t HostFieldQuality;
  SaveOptions* Options;
  ConvertCallbackFn ConvertCallback;
  ReleaseCallbackFn ReleaseCallback;
  GetRowsCallbackFn GetRowsCallback;
  PngSaveCallbackFn PngSaveCallback;
} SaveRequest;
#if FLT_RECORDS_32BIT
#pragma pack(pop)
FLT_STATIC_ASSERT(offsetof(SaveRequest, Options) % 4 == 2, "SaveRequest uses 2-byte packing");
#endif

typedef struct DeletePageRequest {
  FltFileHandle FileHandle;
  int32_t PageNumber;
} DeletePageRequest;

#include "RecordLayout.h"
