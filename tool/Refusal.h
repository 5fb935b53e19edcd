// Why the filter refused a file, in words, for bmptool's messages.
#pragma once

#include <stdint.h>

#include <string>

// The feature and its value in the file's headers that no load takes
// ("compression 4 (JPEG) at 24 bits", "2 bits per pixel", "header of 13
// bytes"); empty when the headers show none (a damaged file, say). page
// selects the page of an icon or cursor file, counted from 1.
std::string RefusalReason(const std::string& path, int32_t page);

// The failure line of the module's code for a file: the code's words, then,
// for a refused kind, what in the file's headers no load takes where they
// show it, then the code ("image header of an unsupported size: header of
// 13 bytes (code 0)"). Every command says a refusal this way.
std::string RefusalLine(const std::string& path, int32_t page, int32_t code);
