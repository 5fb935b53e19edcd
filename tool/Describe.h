// Describing a file through the module's information query.
#pragma once

#include <string>

#include "FilterModule.h"
#include "kit/bmpkit.h"

// True when path names a folder: on Linux the imaging core opens one and then
// fails to read it, which would read as a damaged file.
bool IsFolder(const std::string& path);

// A JSON string literal of s, the one way bmptool's JSON spells text: bytes
// that are not UTF-8 (file names may hold any) become U+FFFD.
std::string JsonString(const std::string& s);

// "1 page", "3 pages": a count and its noun, the way every summary prints one.
std::string Counted(size_t count, const char* noun);

// The module's record of a page of the file (from 1; past the last: the
// last), through the kit, which describes PNG files too; facts (may be
// null) gets the kit's facts of the page. The module's result (FLT_FAILURE
// stays 0); why gets the kit's reason of a failure (a refusal names the
// feature refused).
int32_t DescribeFile(const BmpkitSource& source, int32_t page, FileInfoRecord* info,
                     BmpkitInfo* facts = nullptr, std::string* why = nullptr);
