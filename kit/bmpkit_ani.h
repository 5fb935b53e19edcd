/* bmpkit: animated cursors (.ani) and X11 cursor files.
 *
 * An .ani holds frames, each a whole icon or cursor file (one or more
 * pages), and steps, each showing a frame for a rate. The kit describes
 * one, copies out, describes and loads its frames, and writes new ones from
 * icon or cursor files or pictures. The container is read by the module's
 * own layout rules, so a file the kit describes is one the module loads
 * (fltInfo / fltLoad with LOAD_ANIMATED_CURSORS). Included by bmpkit.h;
 * the conventions of bmpkit.h hold.
 */
#ifndef BMPKIT_ANI_H
#define BMPKIT_ANI_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of BmpkitAni's title and author, the terminating 0 included. */
enum { BMPKIT_ANI_TEXT = 256 };

typedef struct BmpkitAniFrame {
  int32_t cursor;          /* 1: a cursor file, 0: an icon file */
  int32_t pages;           /* pages of the frame's file */
  int32_t width;           /* its first page's, as its directory gives them (0 there: 256) */
  int32_t height;
  int32_t hotspot_x;       /* cursor frames: the first page's hotspot; -1 in icon frames */
  int32_t hotspot_y;
} BmpkitAniFrame;

typedef struct BmpkitAniStep {
  int32_t frame;           /* the frame shown, from 1 */
  int32_t jiffies;         /* for this long, in 1/60 s */
  int32_t milliseconds;    /* jiffies x 1000 / 60, the fraction dropped, as players wait */
} BmpkitAniStep;

typedef struct BmpkitAni {
  int32_t frames;
  int32_t steps;
  int32_t has_rates;       /* 1: a rate per step is stored; 0: every step has the default */
  int32_t has_sequence;    /* 1: a frame order is stored; 0: step n shows frame n */
  int32_t default_jiffies; /* the header's rate */
  char title[BMPKIT_ANI_TEXT];   /* "" when the file has none; longer ones are cut */
  char author[BMPKIT_ANI_TEXT];
  BmpkitAniFrame* frame;   /* frames entries */
  BmpkitAniStep* step;     /* steps entries */
} BmpkitAni;

/* 1 when the file starts as an animated cursor does (a RIFF header of form
 * ACON), whether or not the rest is sound; else 0. */
BMPKIT_API int32_t bmpkit_ani_signature(const BmpkitSource* source);

/* Describes an animated cursor; free the record with bmpkit_ani_free. A
 * file that is no .ani, or one the module would refuse, fails with the
 * module's code (FLT_ERR_FORMAT, FLT_ERR_READ) and the record stays empty. */
BMPKIT_API int32_t bmpkit_ani_describe(const BmpkitSource* source, BmpkitAni* ani);
BMPKIT_API void bmpkit_ani_free(BmpkitAni* ani);

/* Calls fn for every frame in order, the file read once: frame from 1, and
 * file the frame's whole icon or cursor file (valid during the call; give
 * it to bmpkit_info, bmpkit_load, ...). A call a frame at a time walks the
 * frame list from its start each time, so a host that visits every frame
 * takes this. fn's failure (anything but FLT_SUCCESS) ends the walk and is
 * returned, as is the file's. */
typedef int32_t (*BmpkitAniFrameFn)(void* context, int32_t frame, const BmpkitSource* file);
BMPKIT_API int32_t bmpkit_ani_each_frame(const BmpkitSource* source, BmpkitAniFrameFn fn, void* context);

/* Frame (from 1) as the icon or cursor file it is: *data (free it with
 * bmpkit_free) and *size. FLT_ERR_PAGE_RANGE for a frame not there. */
BMPKIT_API int32_t bmpkit_ani_frame_file(const BmpkitSource* source, int32_t frame,
                                         uint8_t** data, size_t* size);
/* A page of frame, as bmpkit_info and bmpkit_load of the frame's file
 * describe and load it (hotspots of cursor pages included). */
BMPKIT_API int32_t bmpkit_ani_frame_info(const BmpkitSource* source, int32_t frame, int32_t page,
                                         BmpkitInfo* info);
BMPKIT_API int32_t bmpkit_ani_load(const BmpkitSource* source, int32_t frame, int32_t page,
                                   uint32_t flags, BmpkitImage* image);

/* One frame of a new .ani: a file (source: a path, or bytes in memory) or,
 * when source names none, pictures. An icon or cursor file is stored as it
 * is (every page and hotspot); any other file the kit loads (its first page)
 * is taken as a picture. Pictures are saved as a 32-bit cursor (an icon with
 * icon_frames), a page for each of the image_count pictures at image (0
 * counts as 1), each at its own size; the hotspot is a point of the
 * reference picture (hotspot_width x hotspot_height: the picture the pages
 * were scaled from; 0 x 0: the largest page) and lands on each page as
 * bmpkit_place_point puts it, the page being the reference scaled. */
typedef struct BmpkitAniFrameInput {
  BmpkitSource source;
  const BmpkitImage* image;
  int32_t image_count;
  int32_t hotspot_x;       /* inside the reference picture */
  int32_t hotspot_y;
  int32_t hotspot_width;   /* the reference picture's size; 0, 0: the largest page's */
  int32_t hotspot_height;
} BmpkitAniFrameInput;

typedef struct BmpkitAniSave {
  const BmpkitAniFrameInput* frames;
  int32_t frame_count;     /* 1 to 65535 */
  const int32_t* sequence; /* steps frames, from 1; NULL: each frame once, in order */
  int32_t steps;           /* entries of sequence (1 to 65535); without one, frame_count */
  const int32_t* rates_ms; /* a rate per step, in milliseconds; NULL: rate_ms for each */
  int32_t rate_ms;         /* the default rate; 0: 100 */
  int32_t icon_frames;     /* 1: pictures become icon frames, not cursor frames */
  const char* title;       /* NULL or "": none */
  const char* author;
} BmpkitAniSave;

/* Writes a new .ani into memory: *data (free it with bmpkit_free) and
 * *size. Rates are stored in jiffies, each rounded to the nearest (at least
 * 1). FLT_ERR_INVALID_PARAMETER for counts, hotspots, rates or a
 * sequence out of range, or a frame with neither file nor picture; a frame
 * file that does not load fails as its load does. */
BMPKIT_API int32_t bmpkit_ani_save_memory(const BmpkitAniSave* save, uint8_t** data,
                                          size_t* size);

/* An animated PNG (APNG) of an animated cursor: a frame for each step, its
 * frame's first page at the top left of a canvas as large as the largest
 * (transparent around a smaller one), shown for the step's milliseconds,
 * played forever. *data (free it with bmpkit_free) and *size. */
BMPKIT_API int32_t bmpkit_ani_apng_memory(const BmpkitSource* source, uint8_t** data,
                                          size_t* size);

/* An X11 cursor file (the Xcursor format) of a cursor, icon or animated
 * cursor: one image per page of every frame, grouped by nominal size (the
 * larger side), each with its page's hotspot (0, 0 in icons) and, in an
 * .ani, its step's milliseconds (a frame shown by two steps is stored for
 * each; a frame without a page of a size shows its nearest larger page
 * there, else its largest). Pixels are premultiplied ARGB as Xcursor keeps them. *data (free
 * it with bmpkit_free) and *size. */
BMPKIT_API int32_t bmpkit_xcursor_memory(const BmpkitSource* source, uint8_t** data,
                                         size_t* size);

#ifdef __cplusplus
}
#endif

#endif
