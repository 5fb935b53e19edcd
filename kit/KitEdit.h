// The kit's page edits, safe for every host: a copy beside the file, edited,
// written to the disk, renamed over the file, under the file's lock (see
// bmpkit_edit.h and KitOutput.h).
#pragma once

#include <stdint.h>

namespace bmpkit {

enum class EditStart {
  CopyOrNew,     // an existing file is copied; a missing one becomes new
  CopyExisting   // the file must exist (a page delete, a compaction)
};

// Runs body on the copy's path (a path a writer may open by name), then
// compacts the icon and puts it in place. body returns FLT_SUCCESS or has
// failed (Fail) with its code; the file is then as it was.
int32_t EditSafely(const char* path, EditStart start, int32_t (*body)(const char* copy, void* context),
                   void* context);

}  // namespace bmpkit
