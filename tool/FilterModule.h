// bmptool loads the filter module at run time and resolves its entry points.
#pragma once

#include <string>

#include "filter/bmpfilter.h"

struct FilterModule {
  void* Handle = nullptr;
  FltInfoFn Info = nullptr;
  FltLoadFn Load = nullptr;
  FltSaveFn Save = nullptr;
  FltDeletePageFn DeletePage = nullptr;
  std::string Path;
};

// --filter PATH (set by main), else $BMPFILTER_MODULE, else the module built
// beside bmptool (or in ../lib of an install). False with a reason on failure.
bool LoadFilterModule(FilterModule* module, std::string* error);

extern const char* gFilterPathOption;

// Plain words for a result code ("not a file of a handled kind", ...).
const char* ResultCodeText(int32_t code);
// The words and the code, as failure messages end: "... (code -9)".
std::string ResultCodeLine(int32_t code);
// ICO, CUR or ICO-PNG: a file of pages.
bool IsIconFormat(int32_t format);
// "BMP", "BMP-RLE", "OS2", "OS2v2", "ICO", "CUR", "ICO-PNG", or "unknown".
const char* FormatName(int32_t format);
