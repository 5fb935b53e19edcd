// The exported entry points: refuse a null request, hand the rest to its body.
#include "bmpfilter.h"

#include "../common/Bmp.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern "C" {

// Only the request pointer is tested here: the fields and nested pointers inside it go on
// unchecked, and the body's result code returns to the host unchanged. C linkage keeps C++
// mangling off the exported names, which hosts may resolve by name.
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request) {
  if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
  return InfoQuery(request);
}

FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request) {
  // A load reads its format from the info record and fills the image: a
  // zeroed request has neither.
  if (request == nullptr || request->FileInfo == nullptr || request->Image == nullptr)
    return FLT_ERR_INVALID_PARAMETER;
  return LoadImageFile(request);
}

FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request) {
  if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
  return SaveImageFile(request);
}

FLT_EXPORT int32_t FLT_CALL fltDeletePage(DeletePageRequest* request) {
  if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
  return DeleteIconPage(request);
}

#if defined(_WIN32)
// Returning FALSE on process attach would make Windows fail the load.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

}  // extern "C"
