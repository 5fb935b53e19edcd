// Describing a file through the module's information query.
#pragma once

#include <string>

#include "FilterModule.h"

// Opens the file at path and describes it with fltInfo, PNG pages through the
// host's PNG decoder. options->PageNumber selects the page and holds the
// clamped page afterwards; info is filled as the caller prepared it. The
// filter's result, or FLT_ERR_OPEN when the file cannot be opened.
// True when path names a folder: on Linux the imaging core opens one and then
// fails to read it, which would read as a damaged file.
bool IsFolder(const std::string& path);

// What bmptool asks of every description and load of a file with headers.
constexpr uint32_t kAskedLoadFlags = LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS | LOAD_CURSOR_PNG_PAGES;

// A JSON string literal of s, the one way bmptool's JSON spells text: bytes
// that are not UTF-8 (file names may hold any) become U+FFFD.
std::string JsonString(const std::string& s);

// "1 page", "3 pages": a count and its noun, the way every summary prints one.
std::string Counted(size_t count, const char* noun);

int32_t DescribeFile(const FilterModule& module, const std::string& path, LoadOptions* options,
                     FileInfoRecord* info);
