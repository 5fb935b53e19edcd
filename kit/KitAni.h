// What the kit's animated-cursor units share: an .ani opened and its
// layout read by the module's rules.
#pragma once

#include <stdint.h>

#include <vector>

#include "KitInternal.h"
#include "common/AniLayout.h"
#include "common/StreamIo.h"

namespace bmpkit {

struct AniSource {
  KitFile File;
  CoreStream Stream = -1;
  AniLayout Layout;
  AniSource() = default;
  AniSource(const AniSource&) = delete;
  AniSource& operator=(const AniSource&) = delete;
  ~AniSource();
};
// Opens source and reads its layout; fails with the reason recorded.
int32_t OpenAni(const BmpkitSource* source, AniSource* ani);
// The bytes of frame (from 1): a whole icon or cursor file.
int32_t ReadAniFrameFile(AniSource* ani, int32_t frame, std::vector<uint8_t>* bytes);

}  // namespace bmpkit
