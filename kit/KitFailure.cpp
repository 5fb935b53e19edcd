// Failures as a code, a kind and the refused feature in words: what a host
// decides on, instead of matching the text of bmpkit_last_error().
#include <string.h>

#include "KitInternal.h"

namespace bmpkit {
namespace {

// Keeps one note per thread on the latest failure (its kind, the refused feature, the system's
// error number) and joins it with the last code and message into the record a host reads. A code
// alone also maps to a kind, which serves where no kind was noted. As the note is thread-local, a
// host has to ask on the thread whose call failed.
struct FailureState {
  int32_t Kind = BMPKIT_KIND_NONE;
  int32_t SystemError = 0;
  std::string Feature;
};
thread_local FailureState tFailure;

}  // namespace

void NoteFailure(int32_t kind, const std::string& feature, int32_t systemError) {
  tFailure.Kind = kind;
  tFailure.Feature = feature;
  tFailure.SystemError = systemError;
}

void ClearFailureNote() { tFailure = FailureState(); }

int32_t NotedKind() { return tFailure.Kind; }

}  // namespace bmpkit

using namespace bmpkit;

extern "C" {

BMPKIT_API int32_t bmpkit_kind_of(int32_t code) {
  switch (code) {
    case FLT_SUCCESS: return BMPKIT_KIND_NONE;
    case FLT_FAILURE:
    case BMPKIT_ERR_FAILURE:
    case FLT_ERR_BITS_PER_PIXEL:
    case BMPKIT_ERR_INDEXED: return BMPKIT_KIND_UNSUPPORTED;
    case FLT_ERR_READ:
    case BMPKIT_ERR_NO_SIZE:
    case BMPKIT_ERR_PNG: return BMPKIT_KIND_DAMAGED;
    case FLT_ERR_NO_MEMORY:
    case FLT_ERR_ICON_SIZE:
    case BMPKIT_ERR_TOO_LARGE: return BMPKIT_KIND_TOO_LARGE;
    case FLT_ERR_SEEK:
    case FLT_ERR_WRITE:
    case FLT_ERR_OPEN:
    case FLT_ERR_CREATE: return BMPKIT_KIND_IO;
    case FLT_ERR_INVALID_PARAMETER:
    case FLT_ERR_PAGE_RANGE:
    case FLT_ERR_LAST_PAGE:
    case BMPKIT_ERR_NOT_ICON: return BMPKIT_KIND_BAD_REQUEST;
    case FLT_ERR_FORMAT: return BMPKIT_KIND_UNRECOGNISED;
    // A code missing from this table still gets a kind, so callers need no case for an unknown
    // one.
    default: return BMPKIT_KIND_UNSUPPORTED;
  }
}

BMPKIT_API void bmpkit_last_failure(BmpkitFailure* failure) {
  if (failure == nullptr) return;
  memset(failure, 0, sizeof *failure);
  failure->code = LastCode();
  // A noted kind outranks the code's own: a missing path fails with FLT_ERR_OPEN, IO by the table,
  // but is noted as BAD_REQUEST.
  failure->kind = failure->code == FLT_SUCCESS ? BMPKIT_KIND_NONE
                  : tFailure.Kind != BMPKIT_KIND_NONE ? tFailure.Kind
                                                      : bmpkit_kind_of(failure->code);
  failure->system_error = tFailure.SystemError;
  // Longer text is cut: the last byte stays 0 from the memset and ends the string.
  strncpy(failure->feature, tFailure.Feature.c_str(), sizeof failure->feature - 1);
  strncpy(failure->reason, bmpkit_last_error(), sizeof failure->reason - 1);
}

}  // extern "C"
