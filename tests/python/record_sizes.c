/* The layout of every kit record the Python package mirrors with ctypes, as
 * the C compiler lays it out: "Record size field offset ..." lines for
 * records_check.py. */
#include <stddef.h>
#include <stdio.h>

#include "kit/bmpkit.h"

/* Each record becomes one line of text: its name and total size, then name and offset pairs for
   chosen fields. RECORD starts the line and the FIELD calls after it extend it, so a FIELD has to
   follow the RECORD of its own type. The numbers come from sizeof and offsetof, so they hold for
   the compiler and target this is built with. */
#define RECORD(type) printf("\n%s %zu", #type, sizeof(type))
/* Prints no record name, so a FIELD placed after another type's RECORD would still compile but
   land on the wrong line. */
#define FIELD(type, field) printf(" %s %zu", #field, offsetof(type, field))

int main(void) {
  /* Only some fields are listed: an offset shows a shift in what lies before that field, while the
     size covers the whole record, padding included. */
  RECORD(BmpkitSource); FIELD(BmpkitSource, path); FIELD(BmpkitSource, data); FIELD(BmpkitSource, size);
  FIELD(BmpkitSource, input);
  RECORD(BmpkitInfo); FIELD(BmpkitInfo, compression); FIELD(BmpkitInfo, hotspot_y);
  FIELD(BmpkitInfo, kind_name); FIELD(BmpkitInfo, has_alpha); FIELD(BmpkitInfo, page_offset);
  FIELD(BmpkitInfo, entry_colors); FIELD(BmpkitInfo, described_flags);
  FIELD(BmpkitInfo, described_compression);
  RECORD(BmpkitPage); FIELD(BmpkitPage, offset); FIELD(BmpkitPage, hotspot_x);
  FIELD(BmpkitPage, has_alpha); FIELD(BmpkitPage, result); FIELD(BmpkitPage, error);
  RECORD(BmpkitListing); FIELD(BmpkitListing, count); FIELD(BmpkitListing, pages);
  RECORD(BmpkitImage); FIELD(BmpkitImage, pixels); FIELD(BmpkitImage, palette_count);
  FIELD(BmpkitImage, palette); FIELD(BmpkitImage, hidden); FIELD(BmpkitImage, bits_per_pixel);
  FIELD(BmpkitImage, y_resolution); FIELD(BmpkitImage, y_pixels_per_metre);
  RECORD(BmpkitSave); FIELD(BmpkitSave, page); FIELD(BmpkitSave, hotspot_y);
  RECORD(BmpkitSaved); FIELD(BmpkitSaved, kept_alpha);
  RECORD(BmpkitFailure); FIELD(BmpkitFailure, feature); FIELD(BmpkitFailure, reason);
  RECORD(BmpkitFormat); FIELD(BmpkitFormat, code); FIELD(BmpkitFormat, extension);
  FIELD(BmpkitFormat, depths); FIELD(BmpkitFormat, compressed); FIELD(BmpkitFormat, keeps_alpha);
  RECORD(BmpkitStoredHeader); FIELD(BmpkitStoredHeader, compression);
  FIELD(BmpkitStoredHeader, colors_used);
  RECORD(BmpkitAniFrame); FIELD(BmpkitAniFrame, hotspot_y);
  RECORD(BmpkitAniStep); FIELD(BmpkitAniStep, milliseconds);
  RECORD(BmpkitAni); FIELD(BmpkitAni, title); FIELD(BmpkitAni, frame); FIELD(BmpkitAni, step);
  RECORD(BmpkitAniFrameInput); FIELD(BmpkitAniFrameInput, image_count);
  FIELD(BmpkitAniFrameInput, hotspot_y); FIELD(BmpkitAniFrameInput, hotspot_height);
  RECORD(BmpkitAniSave); FIELD(BmpkitAniSave, rates_ms); FIELD(BmpkitAniSave, icon_frames);
  FIELD(BmpkitAniSave, author);
  /* RECORD puts its newline in front, so output opens with an empty line and the last record needs
     this one to end it. */
  printf("\n");
  return 0;
}
