// The kit's resize (bmpkit_resize.h): the library it loads, which tests name.
#pragma once

namespace bmpkit {

// The library the resize is loaded from (libstb.so.0); tests name another
// before the first resize.
extern const char* gResizeLibrary;

}  // namespace bmpkit
