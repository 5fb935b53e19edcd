/* bmpkit: the common jobs of a bmpfilter host in one call each.
 *
 * Describe a file and its pages, load a page into an RGBA (or indexed)
 * buffer, save a buffer in a format and depth, and add, replace or delete
 * the pages of an icon or cursor file. Every call goes through the module's
 * four entry points with the kit's own host callbacks (PNG pages decoded
 * by libspng and written by the kit's PNG writer, see bmpkit_png.h) and
 * imgcore's streams and bitmaps.
 *
 * Conventions of every call:
 *   - the result is FLT_SUCCESS (1) or the code of the failure: a result code
 *     of the module (FLT_ERR_...) or one of the BMPKIT_ERR_... codes below;
 *     bmpkit_last_error() says why in plain words, bmpkit_last_failure()
 *     gives its kind and the refused feature for a host to decide on;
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

/* An input opened once (bmpkit_input_open / bmpkit_input_from_fd below):
 * every call handed it reads through its one descriptor, or from its bytes
 * in memory for a pipe, a FIFO or a terminal. */
typedef struct BmpkitInput BmpkitInput;

/* Where a file comes from: an opened input, else a path (opened once for
 * each call, a FIFO read whole), else bytes in memory (path NULL). */
typedef struct BmpkitSource {
  const char* path;
  const void* data;
  size_t size;
  BmpkitInput* input;      /* when set, path, data and size are not looked at */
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
  /* What the headers of the page say (the facts of bmpkit_describe_page). */
  int32_t header;          /* BMPKIT_HEADER_...: the info header's version */
  uint32_t header_size;    /* its size as stored; 0 for PNG data */
  char kind_name[16];      /* "BMP", "BMP v2", ... as bmpkit_kind_name gives it */
  int32_t has_alpha;       /* BMPKIT_ALPHA_... below: whether a load takes the alpha from the file */
  int32_t page_kind;       /* BMPKIT_PAGE_...: classic or PNG page; NONE for a file without pages */
  uint32_t page_offset;    /* icon and cursor pages: the directory entry's image offset */
  uint32_t page_bytes;     /*   and its bytes in resource */
  int32_t entry_width;     /*   the entry's width and height (a stored 0 reads as 256) */
  int32_t entry_height;
  int32_t entry_bits;      /*   the entry's bit count field (a cursor's holds the hotspot: 0) */
  int32_t entry_colors;    /*   the entry's colour count */
  /* The module's description as it filled it, for hosts that show its own
   * fields as they are (a PNG file's: page 0 of 0, as no module page). */
  int32_t image_size;            /* FileInfoRecord.ImageSize */
  int32_t view_perspective;      /* FileInfoRecord.ViewPerspective (VIEW_...) */
  int32_t order;                 /* FileInfoRecord.Order */
  int32_t described_page;        /* FileInfoRecord.PageNumber (0 for a file without pages) */
  int32_t described_pages;       /* FileInfoRecord.TotalPages */
  int32_t described_x_resolution; /* FileInfoRecord.XResolution and YResolution, unclamped */
  int32_t described_y_resolution;
  uint32_t described_flags;      /* FileInfoRecord.Flags (FILE_INFO_...) */
  uint16_t described_compression[20]; /* FileInfoRecord.Compression, UTF-16, 0-terminated */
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
  uint32_t x_pixels_per_metre; /* saves: the resolution exactly, for one finer than whole dots
                                  per inch (BMP, RLE and OS/2 2.x headers, PNG pHYs); 0: from
                                  x_resolution. Loads leave both 0. */
  uint32_t y_pixels_per_metre;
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

/* Load flags: rows the file lacks (a cut uncompressed file, an RLE stream
 * that ends early). Without either, a load keeps the module's own tolerance:
 * a cut RLE stream loads with the rest of the picture blank, an uncompressed
 * file loads when only its last row is short and fails with FLT_ERR_READ
 * when it ends sooner. */
enum {
  BMPKIT_LOAD_ROWS_WHOLE = 0x100,  /* fail with FLT_ERR_READ when any row lacks pixels */
  BMPKIT_LOAD_ROWS_PARTIAL = 0x200 /* load what the file holds, the missing pixels 0 (RGBA:
                                      opaque black, or transparent on icon pages); with
                                      BMPKIT_LOAD_ROWS_WHOLE too, WHOLE holds */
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

/* BmpkitSave.hotspot_given of a hotspot carried over from another page. */
enum { BMPKIT_HOTSPOT_KEPT = 2 };

typedef struct BmpkitSave {
  int32_t format;          /* FMT_BMP, FMT_BMP_RLE, FMT_OS2, FMT_OS2_2, FMT_ICO, FMT_CUR, FMT_ICO_PNG,
                              FMT_PNG (a new file; see "PNG files" below) */
  int32_t bits_per_pixel;  /* 0: 32 for a picture with alpha where the format keeps it (BMP, ICO,
                              CUR, ICO-PNG), else the image's own depth where the format holds
                              it, else 24 */
  int32_t edit;            /* BMPKIT_NEW_FILE, BMPKIT_ADD_PAGE, BMPKIT_REPLACE_PAGE */
  int32_t page;            /* the page an edit adds before or replaces */
  int32_t hotspot_given;   /* 1: a cursor page's hotspot is hotspot_x, hotspot_y (0 keeps what
                              the module writes); a point outside the page is a bad request
                              (FLT_ERR_INVALID_PARAMETER), as is a hotspot for another format;
                              BMPKIT_HOTSPOT_KEPT: a hotspot kept from the page replaced or the
                              source cursor, written as it is wherever it lies */
  int32_t hotspot_x;
  int32_t hotspot_y;
  /* FMT_PNG only (other formats never read them): */
  int32_t png_level;       /* BMPKIT_PNG_LEVEL_DEFAULT (0), _FAST or _BEST */
  int32_t threads;         /* the most threads the writer starts; 0: one a usable core */
  /* Palette depths (1, 4 and 8 bits) of every format but FMT_PNG, which
   * refuses them (FLT_ERR_INVALID_PARAMETER), as do other depths: */
  int32_t colors;          /* the most colours of the palette, 2 up to what the depth holds;
                              0: what it holds. A picture whose colours fit keeps them exactly;
                              one of more colours at 1 bit without a count becomes black and
                              white, and with a count of 2 takes its two best colours */
  int32_t no_dither;       /* 1: each pixel takes its nearest palette colour (no dithering) */
} BmpkitSave;

/* What a save wrote (the module writes BMP-RLE at 1 and 24 bits uncompressed;
 * bmpkit_format_by_code says which depths each format writes). */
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

/* Page edits of icon and cursor files, each made on a copy put in place
 * whole under the file's lock (bmpkit_edit.h says how); the edited file
 * holds its directory and pages only. The format follows the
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
  BMPKIT_QUANTIZE_EXACT_ONLY = 0x2, /* BMPKIT_ERR_INDEXED when the colours do not fit */
  BMPKIT_QUANTIZE_NO_DITHER = 0x4   /* each pixel its nearest palette colour, no dithering */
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

/* ---- Facts of files and pages ------------------------------------------
 * What the headers of a file say, worked out by the module's own rules:
 * bmptool and the Python package read no file bytes of their own. */

/* The version of an info header (BmpkitInfo.header, BmpkitPage.header), by
 * its stored size. */
enum {
  BMPKIT_HEADER_NONE = 0,  /* PNG data, headerless data, or not read */
  BMPKIT_HEADER_CORE = 1,  /* 12 bytes: OS/2 1.x (BITMAPCOREHEADER) */
  BMPKIT_HEADER_INFO = 2,  /* 40 bytes: BITMAPINFOHEADER */
  BMPKIT_HEADER_V2 = 3,    /* 52 bytes: with the red, green and blue masks */
  BMPKIT_HEADER_V3 = 4,    /* 56 bytes: with the alpha mask too */
  BMPKIT_HEADER_V4 = 5,    /* 108 bytes: BITMAPV4HEADER */
  BMPKIT_HEADER_V5 = 6,    /* 124 bytes: BITMAPV5HEADER */
  BMPKIT_HEADER_OS2V2 = 7  /* any other size from 16 on: OS/2 2.x (64 as written) */
};

/* BmpkitInfo.page_kind and BmpkitPage.kind. */
enum {
  BMPKIT_PAGE_NONE = 0,     /* not a page of an icon or cursor file */
  BMPKIT_PAGE_CLASSIC = 1,  /* an info header, pixels and an AND mask */
  BMPKIT_PAGE_PNG = 2       /* a PNG stream */
};

/* BmpkitInfo.has_alpha and BmpkitPage.has_alpha: whether a load of the
 * page takes each pixel's alpha from the file's own alpha channel.
 *   - a PNG file or page: its colour type has alpha, or it has a tRNS chunk;
 *   - a classic 32-bit icon or cursor page: some alpha byte of its pixels is
 *     not 0 (all 0: the AND mask says what is transparent, and the page has
 *     none);
 *   - a bitmap: the module delivers an alpha channel for it (an alpha mask
 *     in or after its header) and some pixel's alpha is not 0 (an alpha that
 *     is 0 everywhere is a writer's unset channel: shown opaque).
 * Every other page has none. */
enum {
  BMPKIT_ALPHA_UNKNOWN = -1,  /* listings without BMPKIT_LIST_ALPHA: not worked out */
  BMPKIT_ALPHA_NONE = 0,
  BMPKIT_ALPHA_REAL = 1
};

/* The name bmptool shows for a file of format whose (first) info header is
 * of version header: "BMP", "BMP v2", "BMP v3", "BMP v4", "BMP v5",
 * "OS/2 1.x", "OS/2 2.x", "DIB", "ICO", "CUR", "PNG"; else
 * bmpkit_format_name(format). */
BMPKIT_API const char* bmpkit_kind_name(int32_t format, int32_t header);

/* Describes a page with every fact of BmpkitInfo: the module's description,
 * the header version, the alpha (the pixels of a 32-bit page or a bitmap
 * with an alpha mask are read for it) and the page's directory entry. PNG
 * files are described too (format FMT_PNG, one page). bmpkit_info gives the
 * same record without reading pixels for has_alpha (BMPKIT_ALPHA_UNKNOWN
 * where they would be needed). */
BMPKIT_API int32_t bmpkit_describe_page(const BmpkitSource* source, int32_t page,
                                        BmpkitInfo* info);

/* One page of an icon or cursor file, from its directory entry and the first
 * bytes of its image. */
typedef struct BmpkitPage {
  int32_t page;            /* counted from 1 */
  int32_t kind;            /* BMPKIT_PAGE_CLASSIC or BMPKIT_PAGE_PNG */
  uint32_t offset;         /* the entry's image offset */
  uint32_t bytes;          /* the entry's bytes in resource */
  int32_t entry_width;     /* the entry's width and height (a stored 0 reads as 256) */
  int32_t entry_height;
  int32_t entry_bits;      /* the entry's bit count field (0 in a cursor entry) */
  int32_t entry_colors;    /* the entry's colour count */
  int32_t hotspot_x;       /* cursor entries: the hotspot; -1 in icon files */
  int32_t hotspot_y;
  int32_t width;           /* from the image's own header (IHDR or info header,
                              whose height counts the image's rows only); 0 when
                              the image cannot be read */
  int32_t height;
  int32_t bits_per_pixel;  /* the info header's bit count; a PNG's bit depth times channels */
  int32_t header;          /* BMPKIT_HEADER_... of a classic page; NONE for PNG */
  uint32_t header_size;
  int32_t has_alpha;       /* BMPKIT_ALPHA_... */
  /* With BMPKIT_LIST_DESCRIBE: the module's description of the page. */
  int32_t result;          /* FLT_SUCCESS, the failure's code, or 0 when not described */
  int32_t described_width; /* the description's size and depth (0 when refused) */
  int32_t described_height;
  int32_t described_bits;
  char error[192];         /* why the page was refused, as bmpkit_last_error() says it */
} BmpkitPage;

typedef struct BmpkitListing {
  int32_t format;          /* FMT_ICO or FMT_CUR, by the directory's type */
  int32_t count;           /* pages */
  BmpkitPage* pages;       /* count records; free them with bmpkit_listing_free */
} BmpkitListing;

/* Listing flags. */
enum {
  BMPKIT_LIST_ALPHA = 0x1,    /* work out has_alpha (reads the pixels of 32-bit pages
                                 and each PNG page whole); else BMPKIT_ALPHA_UNKNOWN */
  BMPKIT_LIST_DESCRIBE = 0x2  /* describe each page through the module too (result,
                                 described_..., error): each description costs the
                                 module a pass over the directory, so a host may
                                 leave it out for huge ones */
};

/* Every page of an icon or cursor file in one pass over its directory.
 * BMPKIT_ERR_NOT_ICON for another file, FLT_ERR_READ when the directory is
 * cut short. */
BMPKIT_API int32_t bmpkit_list_pages(const BmpkitSource* source, uint32_t flags,
                                     BmpkitListing* listing);
BMPKIT_API void bmpkit_listing_free(BmpkitListing* listing);

/* ---- Failures ---------------------------------------------------------- */

/* What kind of failure a result code is (bmpkit_kind_of, BmpkitFailure.kind). */
enum {
  BMPKIT_KIND_NONE = 0,          /* a success */
  BMPKIT_KIND_UNSUPPORTED = 1,   /* a feature no load or save takes */
  BMPKIT_KIND_DAMAGED = 2,       /* damaged or truncated data */
  BMPKIT_KIND_TOO_LARGE = 3,     /* a picture over a limit */
  BMPKIT_KIND_IO = 4,            /* the file cannot be opened, read or written */
  BMPKIT_KIND_BAD_REQUEST = 5,   /* a misuse or unknown value from the caller */
  BMPKIT_KIND_UNRECOGNISED = 6   /* not a file of a kind the kit reads */
};

/* The last failure of a call on this thread. */
typedef struct BmpkitFailure {
  int32_t code;            /* the call's result; FLT_SUCCESS after a success */
  int32_t kind;            /* BMPKIT_KIND_... */
  int32_t system_error;    /* the errno of an input/output failure, else 0 */
  char feature[96];        /* a refused file's feature in words, "" when there is none:
                              "compression 4 (JPEG) at 24 bits", "2 bits per pixel",
                              "header of 13 bytes", "icon page header of 64 bytes",
                              "a PNG page in a cursor file", ... */
  char reason[256];        /* bmpkit_last_error(), cut to fit */
} BmpkitFailure;
BMPKIT_API void bmpkit_last_failure(BmpkitFailure* failure);
/* The kind of a result code of the module or the kit. A code whose kind
 * depends on the file (FLT_ERR_FORMAT: unsupported, damaged or not
 * recognised) gives its commonest kind, BMPKIT_KIND_UNRECOGNISED;
 * bmpkit_last_failure tells them apart. */
BMPKIT_API int32_t bmpkit_kind_of(int32_t code);

/* ---- Formats ----------------------------------------------------------- */

/* One format a save writes (or, for "png", the PNG files the kit reads). */
typedef struct BmpkitFormat {
  const char* name;        /* "bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", "ico-png", "png" */
  int32_t code;            /* FMT_... (FMT_PNG for "png") */
  const char* title;       /* as bmpkit_format_name: "BMP", "BMP-RLE", ..., "PNG" */
  const char* extension;   /* of its files, without the dot: "bmp", "ico", "cur", "png" */
  int32_t depths[8];       /* the depths it writes, ascending, 0 after the last */
  int32_t compressed[8];   /* of those, the ones written compressed (BMP-RLE: 4 and 8) */
  int32_t pages;           /* 1: a file of pages (icon or cursor) */
  int32_t keeps_alpha;     /* 1: a 32-bit save keeps the picture's alpha */
} BmpkitFormat;
/* The table, in the order above; *count (may be NULL) its length. */
BMPKIT_API const BmpkitFormat* bmpkit_formats(int32_t* count);
/* NULL when there is none. by_extension takes the extension with or without
 * its dot, in either case, and gives the format a new file of it is saved in. */
BMPKIT_API const BmpkitFormat* bmpkit_format_by_name(const char* name);
BMPKIT_API const BmpkitFormat* bmpkit_format_by_code(int32_t code);
BMPKIT_API const BmpkitFormat* bmpkit_format_by_extension(const char* extension);

/* ---- Inputs opened once ------------------------------------------------ */

/* Opens path for reading once: *input then names it in a BmpkitSource. A
 * regular file is read where it lies (pread), so a file renamed over it
 * meanwhile is not seen; a pipe, FIFO or terminal is read whole into memory
 * (up to BMPKIT_MAX_BYTES). FLT_ERR_OPEN with the reason, FLT_ERR_READ,
 * BMPKIT_ERR_TOO_LARGE. */
BMPKIT_API int32_t bmpkit_input_open(const char* path, BmpkitInput** input);
/* The same for a descriptor the caller opened (standard input, say): the
 * kit works on a duplicate of fd, which the caller still closes. */
BMPKIT_API int32_t bmpkit_input_from_fd(int fd, BmpkitInput** input);
/* The input's size in bytes. */
BMPKIT_API uint64_t bmpkit_input_size(const BmpkitInput* input);
/* Reads up to count bytes at offset into out; the bytes read, -1 on an error. */
BMPKIT_API int64_t bmpkit_input_read(BmpkitInput* input, uint64_t offset, void* out,
                                     size_t count);
BMPKIT_API void bmpkit_input_close(BmpkitInput* input);

/* ---- Shared conversions ------------------------------------------------ */

/* width pixels of one row from one layout into another; out and in do not
 * overlap (except for rgba_to_rgb, which also works in place). */
BMPKIT_API void bmpkit_bgr_to_rgba(const uint8_t* bgr, size_t width, uint8_t* rgba);
BMPKIT_API void bmpkit_bgra_to_rgba(const uint8_t* bgra, size_t width, uint8_t* rgba);
BMPKIT_API void bmpkit_rgba_to_bgra(const uint8_t* rgba, size_t width, uint8_t* bgra);
BMPKIT_API void bmpkit_rgba_to_rgb(const uint8_t* rgba, size_t width, uint8_t* rgb);
BMPKIT_API void bmpkit_rgb_to_bgr(const uint8_t* rgb, size_t width, uint8_t* bgr);

/* The picture-limit refusal of width x height ("" when it is within
 * bmpkit_max_pixels()): "the picture is too large: W x H = N pixels, more
 * than the limit of L". Returns a thread-local string. */
BMPKIT_API const char* bmpkit_picture_limit_refusal(uint64_t width, uint64_t height);
/* 1 when some pixel of the picture is not opaque (an indexed one: through
 * its palette's alpha and its hidden mask; packed RGB never), else 0: what
 * a save's depth 0 takes for "the picture has alpha". */
BMPKIT_API int32_t bmpkit_has_alpha(const BmpkitImage* image);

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

#include "bmpkit_threads.h"
/* Stored header fields (bmpkit_stored_header). */
#include "bmpkit_stored.h"
/* How edits reach the disk. */
#include "bmpkit_edit.h"
/* Animated cursors and X11 cursor files: a section of their own. */
#include "bmpkit_ani.h"
/* Resizing RGBA pictures. */
#include "bmpkit_resize.h"

#endif
