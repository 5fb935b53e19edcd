// A frame of an animated cursor is a whole icon or cursor file inside the
// container: the icon readers run on it through a stream window, with the
// host's options but for the frame's own page 1 and no animated cursors
// (a frame that is itself a container is no icon file, and is refused
// before any reader meets it).
#include "AniFrame.h"

#include "AniLayout.h"
#include "Bmp.h"
#include "Load.h"
#include "StreamIo.h"

namespace {

// The options the icon readers get for a frame.
LoadOptions FrameOptions(const LoadOptions& host) {
  LoadOptions options = host;
  options.Flags &= ~static_cast<uint32_t>(LOAD_ANIMATED_CURSORS);
  options.PageNumber = 1;
  return options;
}

// The frame the host's page number selects, and where it lies.
int32_t LocateFrame(CoreStream stream, int32_t asked, AniLayout* layout, int32_t* frame,
                    StreamWindow* window) {
  int32_t result = ReadAniLayout(stream, layout);
  if (result != FLT_SUCCESS) return result;
  *frame = IconPageToRead(asked, layout->FrameCount);
  AniPart part;
  result = FindAniFrame(stream, *layout, static_cast<uint32_t>(*frame), &part);
  if (result != FLT_SUCCESS) return result;
  window->Stream = stream;
  window->Start = part.Offset;
  window->Length = part.Size;
  return FLT_SUCCESS;
}

}  // namespace

int32_t DescribeAniFrame(InfoRequest* request) {
  LoadOptions* options = request->Options;
  AniLayout layout;
  int32_t frame = 1;
  StreamWindow window;
  int32_t result = LocateFrame(request->Stream, options->PageNumber, &layout, &frame, &window);
  if (result != FLT_SUCCESS) return result;
  // The host learns the frame it gets.
  if (frame != options->PageNumber) options->PageNumber = frame;

  LoadOptions frameOptions = FrameOptions(*options);
  InfoRequest frameRequest = *request;
  frameRequest.Options = &frameOptions;
  {
    StreamWindowScope scope(&window);
    result = InfoQuery(&frameRequest);
  }
  if (result != FLT_SUCCESS) return result;
  FileInfoRecord* info = request->FileInfo;
  info->Format = FMT_ANI;
  info->PageNumber = frame;
  info->TotalPages = static_cast<int32_t>(layout.FrameCount);
  return FLT_SUCCESS;
}

int32_t LoadAniFrame(LoadRequest* request, CoreStream stream) {
  AniLayout layout;
  int32_t frame = 1;
  StreamWindow window;
  int32_t result = LocateFrame(stream, request->Options->PageNumber, &layout, &frame, &window);
  if (result != FLT_SUCCESS) return result;
  LoadOptions frameOptions = FrameOptions(*request->Options);
  LoadRequest frameRequest = *request;
  frameRequest.Options = &frameOptions;
  StreamWindowScope scope(&window);
  // The icon readers start at the frame's first byte.
  if (!SeekTo(stream, 0)) return FLT_ERR_SEEK;
  result = LoadFromOpenStream(&frameRequest, stream);
  // The masks of bitfield rows are the load's output to the host.
  for (int c = 0; c < 3; ++c) request->BitfieldMasks[c] = frameRequest.BitfieldMasks[c];
  // A PNG frame's load names its page's format; the record describes the file.
  request->FileInfo->Format = FMT_ANI;
  return result;
}
