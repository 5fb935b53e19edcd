// The layout of an animated cursor: the RIFF chunks walked once, each
// checked against its parent before it is looked at.
#include "AniLayout.h"

#include "Layouts.h"
#include "StreamIo.h"

namespace {

enum : uint32_t {
  CHUNK_HEADER_SIZE = sizeof(RiffChunk_Layout),
  LIST_TYPE_SIZE = 4,
  STEP_ENTRY_SIZE = 4,
  // The least a frame takes: its chunk header, an icon directory of one entry.
  MIN_FRAME_CHUNK = CHUNK_HEADER_SIZE + ICON_DIR_SIZE + ICON_ENTRY_SIZE,
  STEP_BATCH = 64,
};

// One chunk: where its data lies, and where its next sibling starts.
struct Chunk {
  uint32_t Id = 0;
  uint64_t Data = 0;
  uint32_t Size = 0;
  uint64_t Next = 0;
};

// The chunk whose header (8 bytes) lies at position, inside a parent ending
// at end: FLT_ERR_FORMAT when its data runs past the parent. The pad byte of
// an odd size may be missing at the parent's end: the next walk then stops.
int32_t ParseChunk(const uint8_t* bytes, uint64_t position, uint64_t end, Chunk* chunk) {
  const auto* header = reinterpret_cast<const RiffChunk_Layout*>(bytes);
  chunk->Id = GetU32(header->Id);
  chunk->Size = GetU32(header->Size);
  chunk->Data = position + CHUNK_HEADER_SIZE;
  const uint64_t dataEnd = chunk->Data + chunk->Size;
  if (dataEnd > end) return FLT_ERR_FORMAT;
  chunk->Next = dataEnd + (chunk->Size & 1u);
  return FLT_SUCCESS;
}

int32_t ReadChunk(CoreStream stream, uint64_t position, uint64_t end, Chunk* chunk) {
  uint8_t header[CHUNK_HEADER_SIZE];
  const int32_t result = ReadAt(stream, position, header, sizeof(header));
  if (result != FLT_SUCCESS) return result;
  return ParseChunk(header, position, end, chunk);
}

// Refuses the file, saying why in the layout.
int32_t Refuse(AniLayout* layout, const char* why) {
  layout->Fault = why;
  return FLT_ERR_FORMAT;
}

// A part may be given once.
int32_t TakePart(const Chunk& chunk, uint32_t skip, AniPart* part) {
  if (part->Present) return FLT_ERR_FORMAT;
  part->Present = true;
  part->Offset = chunk.Data + skip;
  part->Size = chunk.Size - skip;
  return FLT_SUCCESS;
}

int32_t ReadHeaderChunk(CoreStream stream, const Chunk& chunk, bool* seen, AniLayout* layout) {
  if (*seen || chunk.Size < sizeof(AniHeader_Layout)) return FLT_ERR_FORMAT;
  *seen = true;
  AniHeader_Layout header;
  const int32_t result = ReadAt(stream, chunk.Data, &header, sizeof(header));
  if (result != FLT_SUCCESS) return result;
  layout->FrameCount = GetU32(header.Frames);
  layout->StepCount = GetU32(header.Steps);
  layout->DisplayRate = GetU32(header.DisplayRate);
  layout->Attributes = GetU32(header.Attributes);
  return FLT_SUCCESS;
}

// The title and author of an INFO list; its other chunks are skipped, a
// list inside it too: lists are never followed into.
int32_t ReadInfoList(CoreStream stream, const Chunk& list, AniLayout* layout) {
  const uint64_t end = list.Data + list.Size;
  uint64_t at = list.Data + LIST_TYPE_SIZE;
  while (at + CHUNK_HEADER_SIZE <= end) {
    Chunk chunk;
    const int32_t result = ReadChunk(stream, at, end, &chunk);
    if (result == FLT_ERR_FORMAT) return Refuse(layout, "a chunk of the INFO list runs past the list");
    if (result != FLT_SUCCESS) return result;
    // The first of each is taken; a repeated name changes nothing.
    if (chunk.Id == FourCc("INAM") && !layout->Title.Present) TakePart(chunk, 0, &layout->Title);
    if (chunk.Id == FourCc("IART") && !layout->Author.Present) TakePart(chunk, 0, &layout->Author);
    at = chunk.Next;
  }
  return FLT_SUCCESS;
}

int32_t ReadList(CoreStream stream, const Chunk& chunk, AniLayout* layout) {
  if (chunk.Size < LIST_TYPE_SIZE) return Refuse(layout, "a LIST chunk too short for its type");
  uint8_t type[LIST_TYPE_SIZE];
  const int32_t result = ReadAt(stream, chunk.Data, type, sizeof(type));
  if (result != FLT_SUCCESS) return result;
  if (GetU32(type) == FourCc("fram") && TakePart(chunk, LIST_TYPE_SIZE, &layout->Frames) != FLT_SUCCESS)
    return Refuse(layout, "a second frame list");
  if (GetU32(type) == FourCc("INFO")) return ReadInfoList(stream, chunk, layout);
  return FLT_SUCCESS;
}

// The chunks of the RIFF form, up to its end.
int32_t ReadFormChunks(CoreStream stream, uint64_t end, AniLayout* layout) {
  bool header = false;
  uint64_t at = sizeof(RiffHeader_Layout);
  while (at + CHUNK_HEADER_SIZE <= end) {
    Chunk chunk;
    int32_t result = ReadChunk(stream, at, end, &chunk);
    if (result == FLT_ERR_FORMAT) return Refuse(layout, "a chunk runs past the RIFF chunk");
    if (result != FLT_SUCCESS) return result;
    if (chunk.Id == FourCc("anih")) {
      result = ReadHeaderChunk(stream, chunk, &header, layout);
      if (result == FLT_ERR_FORMAT) return Refuse(layout, "a second anih header, or one shorter than 36 bytes");
    } else if (chunk.Id == FourCc("rate")) {
      if (TakePart(chunk, 0, &layout->Rates) != FLT_SUCCESS) return Refuse(layout, "a second rate chunk");
    } else if (chunk.Id == FourCc("seq ")) {
      if (TakePart(chunk, 0, &layout->Sequence) != FLT_SUCCESS) return Refuse(layout, "a second seq chunk");
    } else if (chunk.Id == FourCc("LIST")) {
      result = ReadList(stream, chunk, layout);
    }
    if (result != FLT_SUCCESS) return result;
    at = chunk.Next;
  }
  return header ? FLT_SUCCESS : Refuse(layout, "no anih header");
}

// The counts of the header against what the file can hold: nullptr, or why not.
const char* CountsFault(const AniLayout& layout) {
  if (!layout.Frames.Present) return "no frame list";
  if ((layout.Attributes & ANI_ICON_FRAMES) == 0) return "frames stored as raw bitmaps, not icon files";
  if (layout.FrameCount == 0 || layout.FrameCount > ANI_MAX_FRAMES) return "no frames, or more than 65535";
  if (layout.StepCount == 0 || layout.StepCount > ANI_MAX_STEPS) return "no steps, or more than 65535";
  if (layout.FrameCount > layout.Frames.Size / MIN_FRAME_CHUNK)
    return "more frames than the frame list can hold";
  const uint64_t stepBytes = static_cast<uint64_t>(layout.StepCount) * STEP_ENTRY_SIZE;
  if (layout.Rates.Present && layout.Rates.Size != stepBytes) return "a rate chunk not of one rate per step";
  if (layout.Sequence.Present && layout.Sequence.Size != stepBytes)
    return "a seq chunk not of one frame per step";
  if (!layout.Sequence.Present && layout.StepCount > layout.FrameCount)
    return "more steps than frames, and no sequence";
  return nullptr;
}

// Every frame named by the sequence is in the file.
int32_t CheckSequence(CoreStream stream, AniLayout* layout) {
  if (!layout->Sequence.Present) return FLT_SUCCESS;
  uint8_t entries[STEP_BATCH * STEP_ENTRY_SIZE];
  for (uint32_t step = 0; step < layout->StepCount; step += STEP_BATCH) {
    const uint32_t left = layout->StepCount - step;
    const uint32_t count = left < STEP_BATCH ? left : static_cast<uint32_t>(STEP_BATCH);
    const int32_t result = ReadAt(stream, layout->Sequence.Offset + uint64_t{step} * STEP_ENTRY_SIZE,
                                  entries, count * STEP_ENTRY_SIZE);
    if (result != FLT_SUCCESS) return result;
    for (uint32_t i = 0; i < count; ++i)
      if (GetU32(entries + i * STEP_ENTRY_SIZE) >= layout->FrameCount)
        return Refuse(layout, "a sequence names a frame that is not there");
  }
  return FLT_SUCCESS;
}

// Every chunk of the frame list is an icon or cursor file, and there are as
// many as the header says.
int32_t CheckFrames(CoreStream stream, AniLayout* layout, AniFrameVisit visit, void* context) {
  static const char kCount[] = "the frame list holds another number of frames than its header says";
  AniFrameCursor cursor;
  AniPart frame;
  uint8_t directory[ICON_DIR_SIZE + ICON_ENTRY_SIZE];
  int32_t result;
  // The directory is copied out only for a reader that looks at it.
  uint8_t* wanted = visit != nullptr ? directory : nullptr;
  while ((result = NextAniFrame(stream, *layout, &cursor, &frame, wanted)) == FLT_SUCCESS) {
    if (cursor.Index > layout->FrameCount) return Refuse(layout, kCount);
    if (visit != nullptr) visit(context, cursor.Index - 1, frame, directory);
  }
  if (result == FLT_ERR_FORMAT)
    return Refuse(layout, "the frame list holds a chunk that is no whole icon or cursor file");
  if (result != FLT_ERR_PAGE_RANGE) return result;
  return cursor.Index == layout->FrameCount ? FLT_SUCCESS : Refuse(layout, kCount);
}

}  // namespace

bool IsAniSignature(const uint8_t* header) {
  const auto* riff = reinterpret_cast<const RiffHeader_Layout*>(header);
  return GetU32(riff->Chunk.Id) == FourCc("RIFF") && GetU32(riff->Form) == FourCc("ACON");
}

int32_t ReadAniLayout(CoreStream stream, AniLayout* layout, AniFrameVisit visit, void* context) {
  *layout = AniLayout();
  RiffHeader_Layout riff;
  int32_t result = ReadAt(stream, 0, &riff, sizeof(riff));
  if (result != FLT_SUCCESS) return result;
  if (!IsAniSignature(reinterpret_cast<const uint8_t*>(&riff))) return Refuse(layout, "no RIFF ACON header");
  const int64_t length = SeekToEnd(stream);
  if (length < 0) return FLT_ERR_SEEK;
  const uint64_t end = CHUNK_HEADER_SIZE + uint64_t{GetU32(riff.Chunk.Size)};
  if (end > static_cast<uint64_t>(length)) {
    layout->Fault = "the file ends before its RIFF chunk does";
    return FLT_ERR_READ;
  }
  if (end < sizeof(riff)) return Refuse(layout, "a RIFF chunk too short for its form");
  result = ReadFormChunks(stream, end, layout);
  const char* fault = result == FLT_SUCCESS ? CountsFault(*layout) : nullptr;
  if (fault != nullptr) result = Refuse(layout, fault);
  if (result == FLT_SUCCESS) result = CheckSequence(stream, layout);
  if (result == FLT_SUCCESS) result = CheckFrames(stream, layout, visit, context);
  return result;
}

int32_t NextAniFrame(CoreStream stream, const AniLayout& layout, AniFrameCursor* cursor,
                     AniPart* frame, uint8_t* directory) {
  const uint64_t end = layout.Frames.Offset + layout.Frames.Size;
  if (cursor->Next == 0) cursor->Next = layout.Frames.Offset;
  if (cursor->Next + CHUNK_HEADER_SIZE > end) return FLT_ERR_PAGE_RANGE;
  // The least a frame holds is read at once: its chunk header, its
  // directory's header and first entry.
  if (cursor->Next + MIN_FRAME_CHUNK > end) return FLT_ERR_FORMAT;
  uint8_t head[MIN_FRAME_CHUNK];
  int32_t result = ReadAt(stream, cursor->Next, head, sizeof(head));
  if (result != FLT_SUCCESS) return result;
  Chunk chunk;
  result = ParseChunk(head, cursor->Next, end, &chunk);
  if (result != FLT_SUCCESS) return result;
  const uint8_t* icon = head + CHUNK_HEADER_SIZE;
  const uint32_t pages = IconDirCount(icon);
  if (chunk.Id != FourCc("icon") || chunk.Size < ICON_DIR_SIZE + ICON_ENTRY_SIZE ||
      !IsIconDirectoryHeader(icon) || pages == 0 ||
      ICON_DIR_SIZE + uint64_t{ICON_ENTRY_SIZE} * pages > chunk.Size)
    return FLT_ERR_FORMAT;
  if (directory != nullptr) CoreMemCopy(directory, icon, ICON_DIR_SIZE + ICON_ENTRY_SIZE);
  frame->Present = true;
  frame->Offset = chunk.Data;
  frame->Size = chunk.Size;
  cursor->Next = chunk.Next;
  ++cursor->Index;
  return FLT_SUCCESS;
}

int32_t FindAniFrame(CoreStream stream, const AniLayout& layout, uint32_t frame, AniPart* part) {
  if (frame < 1 || frame > layout.FrameCount) return FLT_ERR_PAGE_RANGE;
  AniFrameCursor cursor;
  int32_t result;
  do {
    result = NextAniFrame(stream, layout, &cursor, part);
  } while (result == FLT_SUCCESS && cursor.Index < frame);
  return result;
}

int32_t ReadAniSteps(CoreStream stream, const AniLayout& layout, uint32_t first, uint32_t count,
                     AniStep* out) {
  if (first > layout.StepCount || count > layout.StepCount - first) return FLT_ERR_PAGE_RANGE;
  uint8_t entries[STEP_BATCH * STEP_ENTRY_SIZE];
  for (uint32_t done = 0; done < count; done += STEP_BATCH) {
    const uint32_t batch = count - done < STEP_BATCH ? count - done : static_cast<uint32_t>(STEP_BATCH);
    const uint64_t at = uint64_t{first + done} * STEP_ENTRY_SIZE;
    AniStep* steps = out + done;
    for (uint32_t i = 0; i < batch; ++i) {
      steps[i].Frame = first + done + i;
      steps[i].Jiffies = layout.DisplayRate;
    }
    if (layout.Sequence.Present) {
      const int32_t result = ReadAt(stream, layout.Sequence.Offset + at, entries, batch * STEP_ENTRY_SIZE);
      if (result != FLT_SUCCESS) return result;
      for (uint32_t i = 0; i < batch; ++i) steps[i].Frame = GetU32(entries + i * STEP_ENTRY_SIZE);
    }
    if (layout.Rates.Present) {
      const int32_t result = ReadAt(stream, layout.Rates.Offset + at, entries, batch * STEP_ENTRY_SIZE);
      if (result != FLT_SUCCESS) return result;
      for (uint32_t i = 0; i < batch; ++i) steps[i].Jiffies = GetU32(entries + i * STEP_ENTRY_SIZE);
    }
    // A checked layout names no missing frame; a step past it would.
    for (uint32_t i = 0; i < batch; ++i)
      if (steps[i].Frame >= layout.FrameCount) return FLT_ERR_FORMAT;
  }
  return FLT_SUCCESS;
}

int32_t ReadAniStep(CoreStream stream, const AniLayout& layout, uint32_t step, AniStep* out) {
  if (step >= layout.StepCount) return FLT_ERR_PAGE_RANGE;
  return ReadAniSteps(stream, layout, step, 1, out);
}
