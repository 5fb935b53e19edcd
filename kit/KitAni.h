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
// Opens source and reads its layout; fails with the reason recorded. visit
// (may be null) sees every frame as the layout's check walks them.
int32_t OpenAni(const BmpkitSource* source, AniSource* ani, AniFrameVisit visit = nullptr,
                void* context = nullptr);
// The bytes of frame (from 1): a whole icon or cursor file.
int32_t ReadAniFrameFile(AniSource* ani, int32_t frame, std::vector<uint8_t>* bytes);
// Where every frame lies, in one walk of the frame list (a frame found by
// its number walks the list from the start).
int32_t FindAniFrames(AniSource* ani, std::vector<AniPart>* parts);
// The bytes of a frame found.
int32_t ReadAniPart(AniSource* ani, const AniPart& part, std::vector<uint8_t>* bytes);

// A step's rate as the kit reports it: whole milliseconds of its jiffies,
// a hostile rate held to a number a caller can add up.
int32_t AniMilliseconds(uint32_t jiffies);

// An .ani read through one open: its steps and its frames' files (with
// shownOnly, a frame no step shows is left empty).
struct AniContents {
  std::vector<AniStep> Steps;  // Frame from 0
  std::vector<std::vector<uint8_t>> Files;
};
int32_t ReadAniContents(const BmpkitSource* source, bool shownOnly, AniContents* out);

}  // namespace bmpkit
