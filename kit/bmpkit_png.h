/* Ready PNG callbacks for the request records: a host that has no PNG codec
 * of its own plugs these in and reads and writes the PNG pages of icon files.
 *
 *   InfoRequest.PngInfoCallback = bmpkit_png_info_callback;
 *   LoadRequest.PngLoadCallback = bmpkit_png_load_callback;
 *   SaveRequest.PngSaveCallback = bmpkit_png_save_callback;
 *
 * Decoding runs under hard limits (BMPKIT_PNG_MAX_...), so a hostile PNG
 * cannot exhaust memory. The load callback fills the module's temporary
 * descriptor with a 32-bit top-down bitmap of blue, green, red and alpha
 * bytes; from then on the rows the module hands to the LineCallback are
 * those rows (the module sets FileInfoRecord.Flags to
 * FILE_INFO_PNG_LOAD_FLAGS before the call): a host that prepared its target
 * at another depth remakes it at 32 bits on the first such row. */
#ifndef BMPKIT_PNG_H
#define BMPKIT_PNG_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of every PNG decode. */
#define BMPKIT_PNG_MAX_DIMENSION 16384u            /* width and height */
#define BMPKIT_PNG_MAX_CHUNK_BYTES (64u << 20)      /* one chunk, and all ancillary chunks kept */
#define BMPKIT_PNG_MAX_DECODED_BYTES ((uint64_t)256 << 20) /* the decoded RGBA image */

/* Describes the PNG from its header chunks: width, height, depth (32 with
 * alpha or transparency, the palette depth for 1- and 4-bit indexed images,
 * 8 for other indexed ones, else 24), resolution and "PNG" as compression.
 * FLT_SUCCESS, FLT_ERR_FORMAT, or FLT_ERR_INVALID_PARAMETER for a record
 * smaller than FILE_INFO_SIZE. */
BMPKIT_API int32_t FLT_CALL bmpkit_png_info_callback(const uint8_t* png, FileInfoRecord* info,
                                                     int32_t infoSize, uint32_t pngSize,
                                                     int32_t arg5, int32_t arg6);

/* Decodes the PNG into the temporary descriptor (an imgcore bitmap the
 * module frees). FLT_SUCCESS, or FLT_ERR_FORMAT / FLT_ERR_NO_MEMORY with
 * nothing left in the descriptor to free. */
BMPKIT_API int32_t FLT_CALL bmpkit_png_load_callback(const uint8_t* png, ImageDescriptor* image,
                                                     int32_t descriptorSize, uint32_t bitCount,
                                                     int32_t arg5, uint32_t pngSize, int32_t arg7,
                                                     FileInfoRecord* fileInfo);

/* Encodes the 24- or 32-bit imgcore bitmap image as a PNG of bits (1, 4, 8:
 * indexed with the exact colours when they fit, else a quality palette; 24;
 * 32 with alpha) into a block of global memory that the module frees: the
 * kit's PNG writer at its default level on every usable core, the bytes
 * bmpkit_save_memory writes at FMT_PNG for the same pixels and depth.
 * FLT_SUCCESS, FLT_ERR_BITS_PER_PIXEL, FLT_ERR_INVALID_PARAMETER or
 * FLT_ERR_NO_MEMORY. */
BMPKIT_API int32_t FLT_CALL bmpkit_png_save_callback(FltGlobalHandle* block, ImageDescriptor* image,
                                                     int32_t format, int32_t bits, int32_t arg5,
                                                     uint32_t* size, int32_t arg7);

/* Why the last PNG callback on this thread failed ("" when it did not). The
 * module passes up only the code. */
BMPKIT_API const char* bmpkit_png_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
