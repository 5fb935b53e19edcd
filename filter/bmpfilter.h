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
   fltDeletePage) change the file where it is. A process that stops midway
   (killed, crashed, out of disk, out of power) can leave it broken, and two
   edits of one file at the same time can lose pages or break it. A host that
   needs the file to be, at every instant, the old file or the new one edits
   a copy, as bmptool does:
     1. take a lock every editor of the file honours, on something the rename
        of step 5 does not replace (the folder, or a lock file beside the
        file; a lock on the file itself stays with the old inode);
     2. copy the file to a new name in the same folder, with the original's
        owner and mode;
     3. run the edit on the copy; if it fails, remove the copy;
     4. fsync the copy;
     5. rename the copy over the file, then fsync the folder;
     6. release the lock. */
