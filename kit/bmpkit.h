/* bmpkit: the common jobs of a bmpfilter host in one call each.
 *
 * Describe a file and its pages, load a page into an RGBA (or indexed)
 * buffer, save a buffer in a format and depth, and add, replace or delete
 * the pages of an icon or cursor file. Every call goes through the module's
 * four entry points with the kit's own host callbacks (PNG pages through
 * libspng, see bmpkit_png.h) and imgcore's streams and bitmaps.
 *
 * Conventions of every call:
 *   - the result is FLT_SUCCESS (1) or the code of the failure: a result code
 *     of the module (FLT_ERR_...) or one of the BMPKIT_ERR_... codes below;
 *     bmpkit_last_error() says why in plain words;
 *   - pixels are 8-bit RGBA, 4 bytes a pixel, or one palette index a byte
 *     (or, loaded with BMPKIT_LOAD_RGB, RGB, 3 bytes a pixel),
 *     top row first, rows packed without padding, whatever the file's order;
 *   - pages count from 1;
 *   - calls may run on several threads at once; bmpkit_use_module is the
 *     exception (call it before any other).
 */
#ifndef BMPKIT_H
#define BMPKIT_H

#include <stddef.h>
#include <stdint.h>

#include "../filter/bmpfilter.h"

#if defined(_WIN32)
#if defined(BMPKIT_BUILDING)
#define BMPKIT_API __declspec(dllexport)
#else
#define BMPKIT_API __declspec(dllimport)
#endif
#else
#define BMPKIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Failures found by the kit itself, beside the module's result codes. */
enum {
  BMPKIT_ERR_TOO_LARGE = -1001, /* the picture has more pixels than bmpkit_max_pixels() */
  BMPKIT_ERR_NO_SIZE = -1002,   /* the file gives no usable picture size */
  BMPKIT_ERR_PNG = -1003,       /* a PNG file or PNG page that does not decode or encode */
  BMPKIT_ERR_NOT_ICON = -1004,  /* a page edit on a file that is not an icon or cursor file */
  BMPKIT_ERR_INDEXED = -1005,   /* an indexed load of a page deeper than 8 bits */
  BMPKIT_ERR_FAILURE = -1006    /* the module answered 0 (FLT_FAILURE) */
};

/* The picture a load holds by default: 1 GiB of RGBA. */
#define BMPKIT_MAX_BYTES ((uint64_t)1 << 30)
/* The default of bmpkit_set_max_pixels: the pixels of BMPKIT_MAX_BYTES. */
#define BMPKIT_DEFAULT_MAX_PIXELS (BMPKIT_MAX_BYTES / 4)

/* Where a file comes from: a path, or bytes in memory (path NULL). */
typedef struct BmpkitSource {
  const char* path;
  const void* data;
  size_t size;
} BmpkitSource;

/* Headerless pixel data (FMT_RAW .. FMT_RAW_BITFIELDS), described by the host. */
typedef struct BmpkitRaw {
  int32_t format;          /* FMT_RAW, FMT_RAW_RLE4, FMT_RAW_RLE8 or FMT_RAW_BITFIELDS */
  int32_t width;
  int32_t height;
  int32_t bits_per_pixel;
  int32_t top_down;        /* 1: the first row is the top one */
  int32_t use_offset;      /* 1: the pixels start at offset, else at the start */
  int32_t offset;
  int32_t palette_count;   /* 0: the module's default palette */
  uint8_t palette[1024];   /* palette_count entries of blue, green, red, reserved */
  int32_t masks_given;     /* 1: masks hold the red, green and blue bitfields */
  uint32_t masks[3];
} BmpkitRaw;

/* One page as the module describes it. */
typedef struct BmpkitInfo {
  int32_t format;          /* FMT_BMP, FMT_BMP_RLE, FMT_OS2, FMT_OS2_2, FMT_ICO, FMT_CUR, FMT_ICO_PNG */
  int32_t width;
  int32_t height;
  int32_t bits_per_pixel;
  char compression[24];    /* "RLE8", "PNG", ... as the module names it, "" for none */
  int32_t top_down;        /* 1: stored top row first */
  int32_t x_resolution;    /* dots per inch, 0 when the file does not say */
  int32_t y_resolution;
  int32_t page;            /* the page described (the module clamps the one asked for) */
  int32_t pages;           /* pages in the file */
  int32_t png_page;        /* 1: the page is stored as PNG */
  int32_t hotspot_x;       /* cursors: the page's hotspot; -1 in other files */
  int32_t hotspot_y;
} BmpkitInfo;

/* A picture in memory. Loads fill one (free it with bmpkit_image_free);
 * saves read one the host filled. */
typedef struct BmpkitImage {
  int32_t width;
  int32_t height;
  int32_t indexed;         /* 0: pixels are RGBA; 1: one palette index a pixel;
                              BMPKIT_PIXELS_RGB (saves only): packed opaque RGB */
  uint8_t* pixels;         /* width x height x 4 bytes, width x height indices,
                              or width x height x 3 bytes for BMPKIT_PIXELS_RGB */
  int32_t palette_count;   /* indexed: entries in palette */
  uint8_t palette[1024];   /* indexed: red, green, blue, alpha entries */
  uint8_t* hidden;         /* indexed icon pages: 1 where the AND mask hides the pixel; else NULL */
  int32_t bits_per_pixel;  /* load: the depth that keeps the page: the file's own, 32 where its
                              pixels carry alpha (a PNG page with alpha, say);
                              save: the depth a save uses when none is asked (0: 24, 8 indexed) */
  int32_t x_resolution;    /* dots per inch, 0 when not known */
  int32_t y_resolution;
} BmpkitImage;

/* Load flags. */
enum {
  BMPKIT_LOAD_INDEXED = 0x1,      /* palette indices and the palette (pages of 1 to 8 bits;
                                     other pages fail with BMPKIT_ERR_INDEXED) */
  BMPKIT_LOAD_KEEP_INDICES = 0x2, /* indices and palette where a bitmap has them (1 to 8 bits),
                                     RGBA for every other page (icons, deeper pages, PNG) */
  BMPKIT_LOAD_RGB = 0x4           /* packed RGB, 3 bytes a pixel, instead of RGBA (indices
                                     still where the flags above give them): for hosts that
                                     show pictures opaque; a page's alpha, if it has one, is
                                     dropped, so load RGBA to keep it. Such an image is not
                                     a save's input as it is: set its indexed to
                                     BMPKIT_PIXELS_RGB to save it. */
};

/* BmpkitImage.indexed of a save's picture held as packed RGB, 3 bytes a
 * pixel, top row first, every pixel opaque (a load with BMPKIT_LOAD_RGB
 * of an opaque page gives such pixels). A 24-bit BMP is written from it
 * with no RGBA copy of the picture. */
enum { BMPKIT_PIXELS_RGB = 2 };

/* Page edits of bmpkit_save (BmpkitSave.edit). */
enum {
  BMPKIT_NEW_FILE = 0,     /* a new file (an existing one is replaced) */
  BMPKIT_ADD_PAGE = 1,     /* insert before page (-1: at the end); a missing or empty file becomes a new one */
  BMPKIT_REPLACE_PAGE = 2  /* replace page; a missing or empty file becomes a new one */
};

typedef struct BmpkitSave {
  int32_t format;          /* FMT_BMP, FMT_BMP_RLE, FMT_OS2, FMT_OS2_2, FMT_ICO, FMT_CUR, FMT_ICO_PNG */
  int32_t bits_per_pixel;  /* 0: 32 for a picture with alpha where the format keeps it (BMP, ICO,
                              CUR, ICO-PNG), else the image's own depth where the format holds
                              it, else 24 */
  int32_t edit;            /* BMPKIT_NEW_FILE, BMPKIT_ADD_PAGE, BMPKIT_REPLACE_PAGE */
  int32_t page;            /* the page an edit adds before or replaces */
  /* FMT_PNG only (other formats never read them): */
  int32_t png_level;       /* BMPKIT_PNG_LEVEL_DEFAULT (0), _FAST or _BEST */
  int32_t threads;         /* the most threads the writer starts; 0: one a usable core */
} BmpkitSave;

/* What a save wrote (the module writes an RLE format at other depths uncompressed). */
typedef struct BmpkitSaved {
  int32_t format;
  int32_t bits_per_pixel;
  int32_t kept_alpha;      /* 1: a 32-bit file whose pixels carry the alpha */
} BmpkitSaved;

/* The entry points the kit calls: by default those of the libbmpfilter it
 * is linked with. A host that loads another module at run time hands its
 * entry points here once, before any other kit call; NULL restores the
 * default. */
typedef struct BmpkitModule {
  FltInfoFn info;
  FltLoadFn load;
  FltSaveFn save;
  FltDeletePageFn delete_page;
} BmpkitModule;
BMPKIT_API void bmpkit_use_module(const BmpkitModule* module);

/* Describes a page of a file (page 0: the first). */
BMPKIT_API int32_t bmpkit_info(const BmpkitSource* source, int32_t page, BmpkitInfo* info);
BMPKIT_API int32_t bmpkit_info_file(const char* path, int32_t page, BmpkitInfo* info);

/* Loads a page into image. Reads anything the module reads, PNG files (one
 * page) and, with raw, headerless data. flags: BMPKIT_LOAD_... above. On
 * failure image is left empty. */
BMPKIT_API int32_t bmpkit_load(const BmpkitSource* source, int32_t page, uint32_t flags,
                               const BmpkitRaw* raw, BmpkitImage* image);
BMPKIT_API int32_t bmpkit_load_file(const char* path, int32_t page, BmpkitImage* image);
/* Frees what a load put into image and empties it. */
BMPKIT_API void bmpkit_image_free(BmpkitImage* image);

/* Saves image to path: a new file, or a page edit of an icon or cursor file. */
BMPKIT_API int32_t bmpkit_save(const char* path, const BmpkitImage* image, const BmpkitSave* save,
                               BmpkitSaved* saved);
BMPKIT_API int32_t bmpkit_save_file(const char* path, const BmpkitImage* image, int32_t format,
                                    int32_t bits_per_pixel);
/* Saves a new file into memory: *data (free it with bmpkit_free) and *size;
 * saved (may be NULL) receives what was written. */
BMPKIT_API int32_t bmpkit_save_memory(const BmpkitImage* image, int32_t format,
                                      int32_t bits_per_pixel, uint8_t** data, size_t* size,
                                      BmpkitSaved* saved);
BMPKIT_API void bmpkit_free(void* data);

/* Page edits of icon and cursor files, in place. The format follows the
 * file: cursor pages in a cursor file (a new file: a path ending in .cur),
 * icon pages otherwise, PNG pages when png is 1. */
BMPKIT_API int32_t bmpkit_add_page(const char* path, const BmpkitImage* image, int32_t before,
                                   int32_t png, int32_t bits_per_pixel);
BMPKIT_API int32_t bmpkit_replace_page(const char* path, int32_t page, const BmpkitImage* image,
                                       int32_t png, int32_t bits_per_pixel);
BMPKIT_API int32_t bmpkit_delete_page(const char* path, int32_t page);

/* Maps an RGBA picture onto at most max_colors colours (2 to 256): its exact
 * colours, in ascending order, when they fit, else a quality palette
 * (libimagequant, dithered). Fills indexed (indices and an RGBA palette; free
 * it with bmpkit_image_free). Flags: */
enum {
  BMPKIT_QUANTIZE_KEEP_ALPHA = 0x1, /* alpha takes part; else every pixel counts as opaque */
  BMPKIT_QUANTIZE_EXACT_ONLY = 0x2  /* BMPKIT_ERR_INDEXED when the colours do not fit */
};
BMPKIT_API int32_t bmpkit_quantize(const BmpkitImage* rgba, int32_t max_colors, uint32_t flags,
                                   BmpkitImage* indexed);

/* The largest picture a load makes, in pixels (default
 * BMPKIT_DEFAULT_MAX_PIXELS), checked from the headers before anything is
 * allocated: a file of a few bytes may claim gigapixels. Larger ones fail
 * with BMPKIT_ERR_TOO_LARGE. Process-wide; set it before loads run. */
BMPKIT_API void bmpkit_set_max_pixels(uint64_t pixels);
BMPKIT_API uint64_t bmpkit_max_pixels(void);

/* Why the last failed call on this thread failed ("" after a success). */
BMPKIT_API const char* bmpkit_last_error(void);
/* Plain words for a result code of the module or the kit. */
BMPKIT_API const char* bmpkit_result_text(int32_t code);
/* The name of a format code: "BMP", "BMP-RLE", "OS2", "OS2v2", "ICO", "CUR",
   "ICO-PNG", "PNG", "DIB", or "unknown". */
BMPKIT_API const char* bmpkit_format_name(int32_t format);

/* --- PNG files -------------------------------------------------------------
 * bmpkit_save and bmpkit_save_memory write PNG files with format FMT_PNG (a
 * new file only; no page edits). bits_per_pixel 0 chooses as the picture
 * needs: an indexed picture keeps its palette, at the fewest bits its
 * entries need (1, 2, 4 or 8); a picture whose bits_per_pixel is 8 or less
 * is indexed when its colours fit; else 24 bits (RGB) when every pixel is
 * opaque and 32 (RGBA) when one is not. 1, 4 and 8 are indexed (the
 * picture's own indices when they fit, else its exact colours when they
 * fit, else a quality palette; tRNS for colours that are not opaque), 24
 * drops the alpha, 32 keeps it. The same picture at the same depth, level
 * and threads gives the same bytes from either call and, at the default
 * level on every usable core, from bmpkit_png_save_callback. */
enum {
  BMPKIT_PNG_LEVEL_DEFAULT = 0, /* a fixed filter, libdeflate level 6 or run-length bands */
  BMPKIT_PNG_LEVEL_FAST = 1,    /* the quickest search */
  BMPKIT_PNG_LEVEL_BEST = 2     /* libdeflate's strongest search, up to three times the time */
};
/* The level named "default", "fast" or "best"; -1 for any other name. */
BMPKIT_API int32_t bmpkit_png_level_named(const char* name);

/* bmpkit_save_memory with every choice of a BmpkitSave (its edit must be
 * BMPKIT_NEW_FILE). */
BMPKIT_API int32_t bmpkit_save_memory_as(const BmpkitImage* image, const BmpkitSave* save,
                                         uint8_t** data, size_t* size, BmpkitSaved* saved);

/* The cores this process may run on (its CPU affinity), at least 1; and the
 * threads each of `workers` jobs running at once may start so that together
 * they stay within `cores` (an even share, at least 1): a host running
 * several PNG saves at once gives each that share as BmpkitSave.threads. */
BMPKIT_API uint32_t bmpkit_usable_cores(void);
BMPKIT_API uint32_t bmpkit_threads_per_worker(uint32_t cores, size_t workers);

/* Copies page of an icon or cursor file (source) out as a PNG file when
 * the page is stored as PNG: *data (free it with bmpkit_free) and *size
 * receive the page's own bytes, unchanged, once they are known to decode:
 * every chunk whole with its CRC, and the image data inflating to the rows
 * its header calls for (a fraction of a decode), or, where that check
 * cannot vouch for them, a full decode. FLT_SUCCESS; FLT_ERR_FORMAT for a
 * page that does not decode (bmpkit_last_error() says why, after "the PNG
 * page does not decode: "); BMPKIT_ERR_PNG for a page that is not stored
 * as PNG; BMPKIT_ERR_TOO_LARGE for one beyond bmpkit_max_pixels(); else
 * the failure of describing the page. */
BMPKIT_API int32_t bmpkit_copy_png_page(const BmpkitSource* source, int32_t page, uint8_t** data,
                                        size_t* size);

#ifdef __cplusplus
}
#endif

/* Animated cursors and X11 cursor files: a section of their own. */
#include "bmpkit_ani.h"

#endif
