// bmptool's PNG files, written by the kit's PNG writer (bmpkit_save at
// FMT_PNG), so bmptool's PNGs are the kit's bytes.
#pragma once

#include <stdint.h>

#include <string>

#include "HostImage.h"

// The picture as a PNG file at path (replacing what it held): bits 0
// chooses as the picture needs, else 1, 4, 8, 24 or 32 (see bmpkit.h);
// level is a BMPKIT_PNG_LEVEL_...; threads bounds the writer's threads (0:
// every usable core). bitsWritten (may be null) receives the bits a pixel
// the file holds. False with a reason.
bool WriteHostPng(const std::string& path, const HostImage& image, int32_t bits, int32_t level,
                  int32_t* bitsWritten, std::string* error, unsigned threads = 0);
