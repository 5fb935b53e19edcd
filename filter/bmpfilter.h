// The four entry points of the bmpfilter module.
#pragma once

#include "FilterCodes.h"
#include "FilterRecords.h"
#include "FilterResults.h"

#if defined(_WIN32)
#if defined(BMPFILTER_BUILDING)
#define FLT_EXPORT __declspec(dllexport)
#elif defined(BMPFILTER_STATIC)
#define FLT_EXPORT  // linked with the filter's objects, not with the DLL
#else
#define FLT_EXPORT __declspec(dllimport)
#endif
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request);
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request);
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request);
FLT_EXPORT int32_t FLT_CALL fltDeletePage(DeletePageRequest* request);
#ifdef __cplusplus
}
#endif

// Types of the entry points, for hosts that resolve them by name.
typedef int32_t(FLT_CALL* FltInfoFn)(InfoRequest*);
typedef int32_t(FLT_CALL* FltLoadFn)(LoadRequest*);
typedef int32_t(FLT_CALL* FltSaveFn)(SaveRequest*);
typedef int32_t(FLT_CALL* FltDeletePageFn)(DeletePageRequest*);

/* Page edits (fltSave with SAVE_INSERT_PAGE or SAVE_REPLACE_PAGE, and
   fltDeletePage) change the file where it is, and leave the space of a
   deleted or shrunk page behind. A process that stops midway (killed,
   crashed, out of disk, out of power) can leave it broken, and two edits of
   one file at the same time can lose pages or break it. A host that needs
   the file to be, at every instant, the old file or the new one edits a
   copy, as the kit (bmpkit_add_page and the others, see kit/bmpkit_edit.h)
   does for every host that calls it:
     1. take a lock every editor of the file honours (the kit's: the file
        itself opened for writing, taken again if a rename replaced it while
        waiting; its folder while the file does not exist yet);
     2. make a new file in the same folder (O_EXCL, mode 0600), copy the file
        into it through that descriptor, and give it the original's owner
        and mode; never reopen it by a name another user could replace;
     3. run the edit on the copy; if it fails, remove the copy;
     4. fsync the copy;
     5. check the copy's name still names that file, rename it over the
        file, then fsync the folder;
     6. release the lock. */
