/* raw_delete_page FILE N: removes page N of an icon or cursor file in place
 * through the raw entry point fltDeletePage.
 *
 *   cc raw_delete_page.c $(pkg-config --cflags --libs bmpfilter) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>

int main(int argc, char** argv) {
  DeletePageRequest request;
  ImgFile* file;
  int32_t result;
  if (argc != 3) {
    fprintf(stderr, "usage: raw_delete_page FILE N\n");
    return 2;
  }
  file = ImgFileOnDisk(argv[1]);
  if (file == NULL) return 1;
  memset(&request, 0, sizeof request);
  request.FileHandle = ImgHandle(file);
  request.PageNumber = atoi(argv[2]);
  result = fltDeletePage(&request);
  ImgFileRelease(file);
  if (result != FLT_SUCCESS) {
    /* FLT_ERR_LAST_PAGE: an icon keeps at least one page. */
    fprintf(stderr, "%s: cannot delete page %s (code %d)\n", argv[1], argv[2], (int)result);
    return 1;
  }
  return 0;
}
