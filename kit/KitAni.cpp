// Animated cursors in the kit: the container read by the module's own
// layout unit (common/AniLayout, built in), each frame handed to the kit's
// icon calls as the file it is, and new files written chunk by chunk.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KitInternal.h"
#include "KitAni.h"
#include "bmpkit_ani.h"
#include "common/Layouts.h"

namespace bmpkit {

// Opens an animated cursor, checks it and hands out its steps, names and frames. The public calls
// go through OpenAni, except the signature probe, which reads the header alone. OpenAni fills an
// AniSource, whose open stream and parsed layout the later reads share, so it must succeed before
// any of them runs. Frames are then found either singly by number or all in one walk, and their
// bytes copied out as complete icon or cursor files. Those bytes are wrapped as an in-memory
// source for the kit's ordinary picture calls. Frame numbers start at 1 for callers and at 0 in
// the steps read from the file.
AniSource::~AniSource() {
  // -1 means no stream was opened, as when OpenAni failed early. This body runs before the members
  // are destroyed, so the stream closes while File still exists.
  if (Stream != -1) CoreCloseStream(Stream);
}

// Failures can return at any point without cleanup, since ani owns both the file and the stream
// and its destructor releases them.
int32_t OpenAni(const BmpkitSource* source, AniSource* ani, AniFrameVisit visit, void* context) {
  std::string reason;
  if (!PrepareFile(source, &ani->File, &reason)) return Fail(FLT_ERR_OPEN, reason);
  // The check touches every frame's first bytes, a few KiB apart: one read
  // of a whole file of common size costs less than a read per buffer, and
  // far less than a read per frame.
  ani->Stream = CoreOpenStream(ani->File.Handle(), STREAM_READ, 1 << 18);
  if (ani->Stream == -1) return Fail(FLT_ERR_OPEN, "the file cannot be opened");
  uint8_t header[sizeof(RiffHeader_Layout)] = {};
  // A file too short for the header fails the read and is reported as not an animated cursor, the
  // same as a wrong signature. Testing this first keeps other file types from being called
  // damaged.
  const bool riff = ReadAt(ani->Stream, 0, header, sizeof header) == FLT_SUCCESS &&
                    IsAniSignature(header);
  if (!riff) return Fail(FLT_ERR_FORMAT, "not an animated cursor (no RIFF ACON header)");
  const int32_t rc = ReadAniLayout(ani->Stream, &ani->Layout, visit, context);
  // Fault separates the two messages: when the layout check names a broken rule, that reason is
  // quoted with the raw code; otherwise the code's own text has to do.
  if (rc != FLT_SUCCESS && ani->Layout.Fault != nullptr)
    return Fail(KitCode(rc), std::string("a damaged animated cursor, refused: ") + ani->Layout.Fault +
                                 " (code " + std::to_string(rc) + ")");
  if (rc != FLT_SUCCESS) return Fail(KitCode(rc), "an animated cursor that cannot be read: " + CodeLine(rc));
  return FLT_SUCCESS;
}

int32_t ReadAniFrameFile(AniSource* ani, int32_t frame, std::vector<uint8_t>* bytes) {
  // The test for less than 1 must come first: a negative number cast to unsigned would turn huge.
  // With 5 frames, 1 to 5 pass and 0 and 6 are refused.
  if (frame < 1 || static_cast<uint32_t>(frame) > ani->Layout.FrameCount)
    return Fail(FLT_ERR_PAGE_RANGE, "no frame " + std::to_string(frame) + " in a file of " +
                                        std::to_string(ani->Layout.FrameCount));
  AniPart part;
  const int32_t rc = FindAniFrame(ani->Stream, ani->Layout, static_cast<uint32_t>(frame), &part);
  return rc == FLT_SUCCESS ? ReadAniPart(ani, part, bytes) : FailWithCode(rc);
}

int32_t FindAniFrames(AniSource* ani, std::vector<AniPart>* parts) {
  // Sized up front, so after a failed walk the vector still has FrameCount entries, some of them
  // unfilled. Callers must look at the return code, not at the size.
  parts->assign(ani->Layout.FrameCount, AniPart());
  // The cursor keeps its place between calls, which makes this one pass over the list. It has to
  // live outside the loop.
  AniFrameCursor cursor;
  for (AniPart& part : *parts) {
    const int32_t rc = NextAniFrame(ani->Stream, ani->Layout, &cursor, &part);
    if (rc != FLT_SUCCESS) return FailWithCode(rc);
  }
  return FLT_SUCCESS;
}

int32_t ReadAniPart(AniSource* ani, const AniPart& part, std::vector<uint8_t>* bytes) {
  // The layout holds the part to the file: its size is no hostile claim.
  bytes->resize(part.Size);
  const int32_t rc = ReadAt(ani->Stream, part.Offset, bytes->data(), part.Size);
  return rc == FLT_SUCCESS ? FLT_SUCCESS : FailWithCode(rc);
}

// Jiffies are sixtieths of a second and the division drops the fraction: 6 jiffies give 100 ms, 10
// give 166.
int32_t AniMilliseconds(uint32_t jiffies) {
  return static_cast<int32_t>(uint64_t{std::min<uint32_t>(jiffies, INT32_MAX)} * 1000 / 60);
}

int32_t ReadAniContents(const BmpkitSource* source, bool shownOnly, AniContents* out) {
  AniSource ani;
  std::vector<AniPart> parts;
  int32_t rc = OpenAni(source, &ani);
  if (rc == FLT_SUCCESS) rc = FindAniFrames(&ani, &parts);
  if (rc != FLT_SUCCESS) return rc;
  // ReadAniSteps writes through a bare pointer, so the vector must already hold StepCount entries.
  out->Steps.assign(ani.Layout.StepCount, AniStep());
  rc = ReadAniSteps(ani.Stream, ani.Layout, 0, ani.Layout.StepCount, out->Steps.data());
  if (rc != FLT_SUCCESS) return FailWithCode(rc);
  // Files has an entry for each frame, read or not, so a step's Frame indexes it directly even
  // when shownOnly leaves gaps.
  out->Files.assign(parts.size(), std::vector<uint8_t>());
  // Without shownOnly everything starts out wanted and the loop below changes nothing. With it,
  // three frames and steps showing 0, 2, 0 leave frame 1 unread and empty.
  std::vector<bool> wanted(parts.size(), !shownOnly);
  for (const AniStep& step : out->Steps) {
    // The layout's check refuses a step past the frames; this holds the
    // indices here to it whatever comes.
    if (step.Frame >= parts.size()) return Fail(FLT_ERR_FORMAT, "a step shows a frame the file does not have");
    wanted[step.Frame] = true;
  }
  for (size_t f = 0; f < parts.size() && rc == FLT_SUCCESS; ++f)
    if (wanted[f]) rc = ReadAniPart(&ani, parts[f], &out->Files[f]);
  return rc;
}

}  // namespace bmpkit

namespace {

using namespace bmpkit;

// A text chunk up to its first 0, cut to what the record holds.
void ReadAniText(AniSource* ani, const AniPart& part, char* out) {
  // Ends the text at once, so a missing chunk gives an empty string.
  out[0] = 0;
  if (!part.Present) return;
  // One byte is kept back for the terminating 0, which the chunk itself need not contain.
  const uint32_t size = std::min<uint32_t>(part.Size, BMPKIT_ANI_TEXT - 1);
  if (ReadAt(ani->Stream, part.Offset, out, size) != FLT_SUCCESS) return;
  out[size] = 0;
}

// A frame from its directory's header and first entry.
void DescribeAniFrameEntry(const uint8_t* directory, BmpkitAniFrame* frame) {
  // Entries are counted from 1. Only this first one supplies the size and hotspot, though pages
  // reports the whole directory's count.
  const IconDirEntry_Layout* entry = IconEntryAt(directory, 1);
  frame->cursor = IconDirType(directory) == ICON_TYPE_CURSOR ? 1 : 0;
  frame->pages = IconDirCount(directory);
  // The directory stores each side in one byte, where 0 stands for 256.
  frame->width = entry->Width != 0 ? entry->Width : 256;
  frame->height = entry->Height != 0 ? entry->Height : 256;
  // In a cursor's directory the Planes and BitCount fields hold the hotspot. An icon has none, and
  // -1 says so, since 0 is a real position.
  frame->hotspot_x = frame->cursor ? GetU16(entry->Planes) : -1;
  frame->hotspot_y = frame->cursor ? GetU16(entry->BitCount) : -1;
}

// The frames, as the layout's check walks them.
struct FrameRecords {
  std::vector<BmpkitAniFrame> Frames;
};
// Called back from OpenAni with the FrameRecords as context. index starts at 0, so index 2 grows
// the list to three records.
void RecordFrame(void* context, uint32_t index, const AniPart&, const uint8_t* directory) {
  auto* records = static_cast<FrameRecords*>(context);
  if (index >= records->Frames.size()) records->Frames.resize(index + 1);
  DescribeAniFrameEntry(directory, &records->Frames[index]);
}

// out->step must already have room for StepCount entries; DescribeAni allocates it first.
int32_t DescribeAniSteps(AniSource* ani, BmpkitAni* out) {
  std::vector<AniStep> steps(ani->Layout.StepCount);
  const int32_t rc = ReadAniSteps(ani->Stream, ani->Layout, 0, ani->Layout.StepCount, steps.data());
  if (rc != FLT_SUCCESS) return FailWithCode(rc);
  for (uint32_t i = 0; i < ani->Layout.StepCount; ++i) {
    // The file counts frames from 0 and the kit's callers from 1, so a stored 0 is reported as 1.
    out->step[i].frame = static_cast<int32_t>(steps[i].Frame) + 1;
    out->step[i].jiffies = static_cast<int32_t>(std::min<uint32_t>(steps[i].Jiffies, INT32_MAX));
    out->step[i].milliseconds = AniMilliseconds(steps[i].Jiffies);
  }
  return FLT_SUCCESS;
}

// Expects out zeroed and may leave it half filled on failure; bmpkit_ani_describe does the
// clearing before and the freeing after.
int32_t DescribeAni(const BmpkitSource* source, BmpkitAni* out) {
  AniSource ani;
  FrameRecords records;
  int32_t rc = OpenAni(source, &ani, RecordFrame, &records);
  if (rc != FLT_SUCCESS) return rc;
  const AniLayout& layout = ani.Layout;
  out->frames = static_cast<int32_t>(layout.FrameCount);
  out->steps = static_cast<int32_t>(layout.StepCount);
  out->has_rates = layout.Rates.Present ? 1 : 0;
  out->has_sequence = layout.Sequence.Present ? 1 : 0;
  out->default_jiffies = static_cast<int32_t>(std::min<uint32_t>(layout.DisplayRate, INT32_MAX));
  ReadAniText(&ani, layout.Title, out->title);
  ReadAniText(&ani, layout.Author, out->author);
  // Both arrays go straight into out, so whichever was allocated is released by bmpkit_ani_free if
  // a later step fails.
  out->frame = static_cast<BmpkitAniFrame*>(calloc(layout.FrameCount, sizeof(BmpkitAniFrame)));
  out->step = static_cast<BmpkitAniStep*>(calloc(layout.StepCount, sizeof(BmpkitAniStep)));
  if (out->frame == nullptr || out->step == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  // A checked layout has as many frames as it says.
  if (records.Frames.size() != layout.FrameCount) return Fail(FLT_ERR_FORMAT, "the frames walked are not the frames counted");
  // The size test above must come first, because this copies FrameCount records whatever the
  // vector holds.
  memcpy(out->frame, records.Frames.data(), layout.FrameCount * sizeof(BmpkitAniFrame));
  rc = DescribeAniSteps(&ani, out);
  return rc == FLT_SUCCESS ? Succeed() : rc;
}

// A frame's file as a source of the kit's icon calls.
template <typename Call>
int32_t WithFrameFile(const BmpkitSource* source, int32_t frame, Call call) {
  try {
    std::vector<uint8_t> bytes;
    {
      // The inner block ends the AniSource, closing its stream and file before call runs. bytes
      // lives outside it because frameSource points into it, so call must not keep that source
      // after returning.
      AniSource ani;
      int32_t rc = OpenAni(source, &ani);
      if (rc == FLT_SUCCESS) rc = ReadAniFrameFile(&ani, frame, &bytes);
      if (rc != FLT_SUCCESS) return rc;
    }
    const BmpkitSource frameSource = {nullptr, bytes.data(), bytes.size(), nullptr};
    return call(&frameSource, bytes);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

// Answers 1 or 0 and never an error code: a source that cannot be opened or read, or memory
// running out, also gives 0.
BMPKIT_API int32_t bmpkit_ani_signature(const BmpkitSource* source) {
  try {
    KitFile file;
    std::string reason;
    if (!PrepareFile(source, &file, &reason)) return 0;
    CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ, 256);
    if (stream == -1) return 0;
    uint8_t header[sizeof(RiffHeader_Layout)] = {};
    const bool riff = ReadAt(stream, 0, header, sizeof header) == FLT_SUCCESS && IsAniSignature(header);
    CoreCloseStream(stream);
    return riff ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

BMPKIT_API int32_t bmpkit_ani_describe(const BmpkitSource* source, BmpkitAni* ani) {
  if (ani == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the description");
  // Cleared before anything can fail, so the free below meets null pointers rather than leftovers
  // in the caller's record.
  memset(ani, 0, sizeof *ani);
  int32_t rc;
  try {
    rc = DescribeAni(source, ani);
  } catch (const std::bad_alloc&) {
    rc = Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
  // The reason stays the failure's: freeing records none.
  if (rc != FLT_SUCCESS) bmpkit_ani_free(ani);
  return rc;
}

BMPKIT_API void bmpkit_ani_free(BmpkitAni* ani) {
  if (ani == nullptr) return;
  free(ani->frame);
  free(ani->step);
  // Clearing the pointers makes a second call on the same record harmless, as free accepts null.
  memset(ani, 0, sizeof *ani);
}

BMPKIT_API int32_t bmpkit_ani_frame_file(const BmpkitSource* source, int32_t frame,
                                         uint8_t** data, size_t* size) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the frame");
  *data = nullptr;
  *size = 0;
  return WithFrameFile(source, frame, [&](const BmpkitSource*, const std::vector<uint8_t>& bytes) {
    *data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    // The extra byte requested above means an empty frame does not ask for 0 bytes, where malloc
    // may return null. Null here therefore means memory ran out.
    if (*data == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
    memcpy(*data, bytes.data(), bytes.size());
    *size = bytes.size();
    return Succeed();
  });
}

// Opens the file once and walks the frame list once, unlike asking for frames one by one. The
// first result from fn other than FLT_SUCCESS stops the loop and is returned as it is.
BMPKIT_API int32_t bmpkit_ani_each_frame(const BmpkitSource* source, BmpkitAniFrameFn fn, void* context) {
  if (fn == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no call to make for each frame");
  try {
    AniSource ani;
    std::vector<AniPart> parts;
    int32_t rc = OpenAni(source, &ani);
    if (rc == FLT_SUCCESS) rc = FindAniFrames(&ani, &parts);
    std::vector<uint8_t> bytes;
    for (size_t f = 0; f < parts.size() && rc == FLT_SUCCESS; ++f) {
      rc = ReadAniPart(&ani, parts[f], &bytes);
      // Rebuilt on each pass because reading the next frame resizes bytes and may move it. The
      // source given to fn is good only during that call.
      const BmpkitSource file = {nullptr, bytes.data(), bytes.size(), nullptr};
      if (rc == FLT_SUCCESS) rc = fn(context, static_cast<int32_t>(f + 1), &file);
    }
    return rc == FLT_SUCCESS ? Succeed() : rc;
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

BMPKIT_API int32_t bmpkit_ani_frame_info(const BmpkitSource* source, int32_t frame, int32_t page,
                                         BmpkitInfo* info) {
  if (info == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the description");
  // Cleared before the frame is looked up, so a bad file or frame number leaves zeros.
  memset(info, 0, sizeof *info);
  return WithFrameFile(source, frame, [&](const BmpkitSource* file, const std::vector<uint8_t>&) {
    // Two numbers are at work: frame picks the file inside the animation, page the picture inside
    // that file.
    return bmpkit_info(file, page, info);
  });
}

BMPKIT_API int32_t bmpkit_ani_load(const BmpkitSource* source, int32_t frame, int32_t page,
                                   uint32_t flags, BmpkitImage* image) {
  if (image == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no image to load into");
  memset(image, 0, sizeof *image);
  return WithFrameFile(source, frame, [&](const BmpkitSource* file, const std::vector<uint8_t>&) {
    return bmpkit_load(file, page, flags, nullptr, image);
  });
}

}  // extern "C"
