// Animated cursors in the module: a frame described and loaded through the
// icon readers inside a stream window, for a host that asks; the container
// checked whole before any frame is read.
#include <gtest/gtest.h>

#include "AniFixtures.h"
#include "common/AniLayout.h"
#include "common/Layouts.h"
#include "common/StreamIo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The layout of bytes as ReadAniLayout finds it.
int32_t LayoutOf(const Bytes& bytes, AniLayout* layout) {
  // The stream reads from file, a local, so it is closed on success and failure alike before file
  // goes out of scope.
  imgcore::File file = MemoryFile(bytes);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  const int32_t result = ReadAniLayout(stream, layout);
  CoreCloseStream(stream);
  return result;
}

// The reference for each frame is the same cursor bytes loaded as a file of their own with no
// flags set, so the test holds the container path to the plain icon path row by row.
TEST(AniFrames, EachFrameIsDescribedAndLoadedAsItsCursorFile) {
  const AniFixture fixture = ThreeFrames();
  const Bytes ani = BuildAni(fixture);
  for (int32_t frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const AniLoadResult got = DescribeAndLoad(ani, AniOptions(frame));
    LoadOptions plain{};
    plain.PageNumber = 1;
    const AniLoadResult want = DescribeAndLoad(fixture.Frames[frame - 1], plain);
    ASSERT_EQ(got.Info, FLT_SUCCESS);
    ASSERT_EQ(want.Info, FLT_SUCCESS);
    EXPECT_EQ(got.Described.Format, FMT_ANI);
    // The frames are 2, 3 and 4 pixels wide, so the width alone shows which one was described.
    EXPECT_EQ(got.Described.Width, frame + 1);
    EXPECT_EQ(got.Described.Height, 2);
    EXPECT_EQ(got.Described.BitsPerPixel, 24);
    EXPECT_EQ(got.Described.TotalPages, 3);
    EXPECT_EQ(got.Described.PageNumber, frame);
    EXPECT_EQ(got.Load, FLT_SUCCESS);
    ASSERT_EQ(got.Rows.size(), want.Rows.size());
    for (size_t r = 0; r < got.Rows.size(); ++r) EXPECT_EQ(got.Rows[r].Bytes, want.Rows[r].Bytes);
  }
}

TEST(AniFrames, PageNumbersAreHeldToTheFrames) {
  const Bytes ani = BuildAni(ThreeFrames());
  // Numbers below 1 become the first page and numbers above the count become the last: 0 and -5
  // give 1, 9 gives 3. The held number must appear both in the record and in the caller's options,
  // which a later load uses.
  for (auto [asked, held] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {-5, 1}, {9, 3}}) {
    imgcore::File file = MemoryFile(ani);
    LoadOptions options = AniOptions(asked);
    FileInfoRecord info{};
    ASSERT_EQ(DescribeFile(file, &info, &options), FLT_SUCCESS);
    EXPECT_EQ(info.PageNumber, held);
    EXPECT_EQ(options.PageNumber, held);
  }
}

TEST(AniFrames, AHostThatDoesNotAskIsRefusedAsBefore) {
  const Bytes ani = BuildAni(ThreeFrames());
  imgcore::File file = MemoryFile(ani);
  LoadOptions options{};
  options.PageNumber = 1;
  // Other flags are set on purpose: they must not open the door to animated cursors in place of
  // LOAD_ANIMATED_CURSORS.
  options.Flags = LOAD_MORE_LAYOUTS | LOAD_EXACT_PIXELS;
  FileInfoRecord info{};
  EXPECT_EQ(DescribeFile(file, &info, &options), FLT_ERR_FORMAT);
  // fltLoad without the bit takes FMT_ANI for no format it knows.
  LoadSetup setup;
  setup.File = MemoryFile(ani);
  setup.Options.PageNumber = 1;
  // Set by hand, since describing was refused and no record names this format.
  setup.Info.Format = FMT_ANI;
  setup.Image.Width = 2;
  setup.Image.Height = 2;
  setup.Image.BitsPerPixel = 24;
  setup.Wire();
  EXPECT_EQ(fltLoad(&setup.Request), FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

// A frame's offsets count from its own start, and nothing past its end is
// its data: an entry pointing past the frame, or rows cut short, never
// take the next frame's bytes.
TEST(AniFrames, AFrameNeverReadsPastItsEnd) {
  AniFixture outside = ThreeFrames();
  // The image offset field sits at byte 18: 6 bytes of directory header, then 12 into the entry.
  // Frame 0 is 22 + 40 + 16 + 8 = 86 bytes, so the entry now says 94. In the container that is
  // past the next chunk's 8-byte header, right on the next frame's first byte, which a reader
  // without bounds would take as image data.
  PutU32(outside.Frames[0].data() + 18, static_cast<uint32_t>(outside.Frames[0].size() + 8));
  AniFixture cut = ThreeFrames();
  // The entry still claims 64 bytes from offset 22, which ends at 86, while the frame now ends at
  // 82.
  cut.Frames[0].resize(cut.Frames[0].size() - 4);  // the last mask row
  for (const AniFixture& a : {outside, cut}) {
    const AniLoadResult got = DescribeAndLoad(BuildAni(a), AniOptions(1));
    // Either call may be the one to refuse. If describing passes, the load has to stop with a read
    // error, since the missing bytes only show once the rows are read.
    EXPECT_TRUE(got.Info != FLT_SUCCESS || got.Load != FLT_SUCCESS);
    if (got.Info == FLT_SUCCESS) {
      EXPECT_EQ(got.Load, FLT_ERR_READ);
    }
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(AniFrames, StepsRatesAndNamesAreRead) {
  AniFixture a = ThreeFrames();
  // Sequence entries count frames from 0, and a frame may be shown more than once: four steps here
  // use three frames.
  a.Sequence = {2, 0, 1, 0};
  a.Rates = {6, 12, 30, 60};
  a.Title = "Busy";
  a.Author = "Someone";
  const Bytes ani = BuildAni(a);
  imgcore::File file = MemoryFile(ani);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  AniLayout layout;
  ASSERT_EQ(ReadAniLayout(stream, &layout), FLT_SUCCESS);
  EXPECT_EQ(layout.FrameCount, 3u);
  EXPECT_EQ(layout.StepCount, 4u);
  for (uint32_t s = 0; s < 4; ++s) {
    AniStep step;
    ASSERT_EQ(ReadAniStep(stream, layout, s, &step), FLT_SUCCESS);
    EXPECT_EQ(step.Frame, a.Sequence[s]);
    EXPECT_EQ(step.Jiffies, a.Rates[s]);
  }
  ASSERT_TRUE(layout.Title.Present);
  // The part's size includes the terminating zero: 5 bytes for "Busy", and 8 for the author below.
  EXPECT_EQ(Slice(ani, layout.Title.Offset, layout.Title.Size), Bytes({'B', 'u', 's', 'y', 0}));
  ASSERT_TRUE(layout.Author.Present);
  EXPECT_EQ(layout.Author.Size, 8u);
  AniPart frame;
  // FindAniFrame counts from 1, unlike step.Frame, so 3 finds Frames[2]. A number past the count
  // is refused here, not held to the last frame as it is when describing.
  ASSERT_EQ(FindAniFrame(stream, layout, 3, &frame), FLT_SUCCESS);
  EXPECT_EQ(Slice(ani, frame.Offset, frame.Size), a.Frames[2]);
  EXPECT_EQ(FindAniFrame(stream, layout, 4, &frame), FLT_ERR_PAGE_RANGE);
  CoreCloseStream(stream);
}

// Without rate or sequence chunks every step shows its own frame for the
// header's display rate.
TEST(AniFrames, StepsWithoutRateOrSequenceChunks) {
  AniFixture a = ThreeFrames();
  a.DisplayRate = 7;
  AniLayout layout;
  const Bytes ani = BuildAni(a);
  // LayoutOf has closed its stream by now. The layout is then used with a second stream over the
  // same bytes.
  ASSERT_EQ(LayoutOf(ani, &layout), FLT_SUCCESS);
  imgcore::File file = MemoryFile(ani);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  for (uint32_t s = 0; s < 3; ++s) {
    AniStep step;
    ASSERT_EQ(ReadAniStep(stream, layout, s, &step), FLT_SUCCESS);
    EXPECT_EQ(step.Frame, s);
    EXPECT_EQ(step.Jiffies, 7u);
  }
  CoreCloseStream(stream);
}

// A PNG page goes to the host's PNG decoder; the record still names the file.
int32_t FLT_CALL FakePngInfo(const uint8_t* png, FileInfoRecord* info, int32_t, uint32_t size, int32_t,
                             int32_t) {
  // The size is tested first, so png[1] is read only when at least 8 bytes are there. The fake
  // sets just the size and depth and leaves Format alone, which lets the test see what the module
  // puts there.
  if (size < 8 || png[1] != 'P') return FLT_ERR_FORMAT;
  info->Width = 4;
  info->Height = 3;
  info->BitsPerPixel = 32;
  return FLT_SUCCESS;
}

// Stands in for the host's decoder: checks that it was handed the PNG bytes themselves, then makes
// a 4 x 3 bitmap of 24 bits on the target and returns the result of that call.
int32_t FLT_CALL FakePngLoad(const uint8_t* png, ImageDescriptor* image, int32_t, uint32_t, int32_t,
                             uint32_t size, int32_t, FileInfoRecord*) {
  if (size < 8 || png[1] != 'P') return FLT_ERR_FORMAT;
  return CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, 4, 3, 24, 0, nullptr, VIEW_TOP_LEFT, 0, 0);
}

TEST(AniFrames, APngFrameGoesToTheHostsDecoder) {
  ByteWriter icon;
  // One entry of 4 x 3 whose data starts at 22, right behind the 6-byte header and the 16-byte
  // entry. Its 40 bytes are the 8-byte PNG signature and 32 of filler, which the fakes never look
  // at.
  icon.U16(0).U16(1).U16(1).U8(4).U8(3).U8(0).U8(0).U16(1).U16(32).U32(40).U32(22);
  icon.Raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).Fill(32, 0x5A);
  AniFixture a = ThreeFrames();
  // Only the middle frame is a PNG, so asking for page 2 also shows that the choice of decoder
  // goes by the frame.
  a.Frames[1] = icon.Bytes;
  LoadSetup setup;
  setup.File = MemoryFile(BuildAni(a));
  setup.Options = AniOptions(2);
  setup.Wire();
  ASSERT_EQ(DescribeFile(setup.File, &setup.Info, &setup.Options, FakePngInfo), FLT_SUCCESS);
  EXPECT_EQ(setup.Info.Format, FMT_ANI);
  EXPECT_EQ(setup.Info.Width, 4);
  setup.Image.Width = 4;
  setup.Image.Height = 3;
  setup.Image.BitsPerPixel = 24;
  setup.Collector.RowBytes = 12;
  setup.Request.PngLoadCallback = FakePngLoad;
  EXPECT_EQ(fltLoad(&setup.Request), FLT_SUCCESS);
  // One delivered row for each of the 3 rows FakePngLoad created.
  EXPECT_EQ(setup.Collector.Rows.size(), 3u);
  EXPECT_EQ(setup.Info.Format, FMT_ANI);
  CoreFreeBitmap(&setup.Image);
  EXPECT_TRUE(NothingAlive());
}

// A container and the code wanted from it. ReadAniLayout and the describe call must both give
// Want.
struct HostileCase {
  const char* Name;
  Bytes File;
  int32_t Want;
};

// In attributes, bit 0 says the frames are icon or cursor files and bit 1 that a sequence chunk is
// present. So the default 1 is the usual case, 0 announces raw bitmaps and 3 goes with the "seq "
// cases.
Bytes Header(uint32_t frames, uint32_t steps, uint32_t attributes = 1) {
  return RiffChunk("anih", AniHeaderData(frames, steps, 10, attributes));
}

// The cases vary one sound file of three frames. FLT_ERR_FORMAT is wanted where the container
// contradicts itself, FLT_ERR_READ where the bytes end before the RIFF size says. The FLT_SUCCESS
// cases mark the edge of what is refused, so a stricter check fails here too.
std::vector<HostileCase> HostileCases() {
  const std::vector<Bytes> frames = ThreeFrames().Frames;
  const Bytes fram = AniFramList(frames);
  std::vector<HostileCase> cases;
  auto add = [&](const char* name, const Bytes& file, int32_t want) {
    cases.push_back({name, file, want});
  };
  add("sound", RiffFile("ACON", {Header(3, 3), fram}), FLT_SUCCESS);
  add("odd chunk padded", RiffFile("ACON", {RiffChunk("junk", {1, 2, 3}), Header(3, 3), fram}),
      FLT_SUCCESS);
  // RIFF chunks start on even offsets, so a reader steps over 4 bytes for these 3. With the pad
  // byte left out it lands on the second letter of "anih" and finds no valid chunk there.
  add("odd chunk without its pad byte",
      RiffFile("ACON", {RiffChunk("junk", {1, 2, 3}, -1, false), Header(3, 3), fram}),
      FLT_ERR_FORMAT);
  // Nothing follows the missing pad byte, so no later chunk is misplaced and the file is accepted.
  add("odd last chunk without its pad byte",
      RiffFile("ACON", {Header(3, 3), fram, RiffChunk("junk", {1, 2, 3}, -1, false)}), FLT_SUCCESS);
  add("chunk past the RIFF", RiffFile("ACON", {Header(3, 3), RiffChunk("junk", {1, 2}, 4000), fram}),
      FLT_ERR_FORMAT);
  add("icon past its list",
      RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffChunk("icon", frames[0], 5000)})}),
      FLT_ERR_FORMAT);
  // A size this close to 4 GiB wraps in 32-bit sums: added to an offset of 16 it gives 0, which
  // would pass a simple end check.
  add("list past the RIFF", RiffFile("ACON", {Header(3, 3), RiffList("fram", {}, 0xFFFFFFF0u)}),
      FLT_ERR_FORMAT);
  {
    Bytes cut = RiffFile("ACON", {Header(3, 3), fram});
    // The RIFF size still counts the 10 bytes removed, so the file is short, not malformed, and
    // the code differs from the cases around it.
    cut.resize(cut.size() - 10);
    add("file ends before the RIFF", cut, FLT_ERR_READ);
  }
  add("RIFF size 4 GiB", RiffFile("ACON", {Header(3, 3), fram}, 0xFFFFFFFFu), FLT_ERR_READ);
  add("no header", RiffFile("ACON", {fram}), FLT_ERR_FORMAT);
  add("two headers", RiffFile("ACON", {Header(3, 3), Header(3, 3), fram}), FLT_ERR_FORMAT);
  add("header cut short", RiffFile("ACON", {RiffChunk("anih", Bytes(20, 1)), fram}), FLT_ERR_FORMAT);
  add("no frame list", RiffFile("ACON", {Header(3, 3)}), FLT_ERR_FORMAT);
  add("two frame lists", RiffFile("ACON", {Header(3, 3), fram, fram}), FLT_ERR_FORMAT);
  // The empty list agrees with the count of 0, so the zero itself has to be what is refused.
  add("zero frames", RiffFile("ACON", {Header(0, 1), RiffList("fram", {})}), FLT_ERR_FORMAT);
  add("zero steps", RiffFile("ACON", {Header(3, 0), fram}), FLT_ERR_FORMAT);
  add("65535 frames in a few bytes", RiffFile("ACON", {Header(65535, 1), fram}), FLT_ERR_FORMAT);
  add("more frames than the maximum", RiffFile("ACON", {Header(70000, 1), fram}), FLT_ERR_FORMAT);
  // The count must match the list exactly: with three icon chunks, neither 4 nor 2 passes.
  add("fewer frames than the header says", RiffFile("ACON", {Header(4, 3), fram}), FLT_ERR_FORMAT);
  add("more frames than the header says", RiffFile("ACON", {Header(2, 2), fram}), FLT_ERR_FORMAT);
  add("raw bitmap frames", RiffFile("ACON", {Header(3, 3, 0), fram}), FLT_ERR_FORMAT);
  // Without a sequence, step s shows frame s, so the fourth step would have no frame.
  add("more steps than frames, no sequence", RiffFile("ACON", {Header(3, 4), fram}), FLT_ERR_FORMAT);
  // Two entries for two steps is the right length, but index 3 lies beyond frames 0 to 2.
  add("sequence beyond the frames",
      RiffFile("ACON", {Header(3, 2, 3), RiffChunk("seq ", U32s({0, 3})), fram}), FLT_ERR_FORMAT);
  // The sequence and rate chunks need one entry per step: three for two steps, or two for three
  // steps, is refused.
  add("sequence of another length",
      RiffFile("ACON", {Header(3, 2, 3), RiffChunk("seq ", U32s({0, 1, 2})), fram}), FLT_ERR_FORMAT);
  add("rate of another length",
      RiffFile("ACON", {Header(3, 3), RiffChunk("rate", U32s({5, 5})), fram}), FLT_ERR_FORMAT);
  add("two rate chunks",
      RiffFile("ACON", {Header(3, 3), RiffChunk("rate", U32s({5, 5, 5})),
                        RiffChunk("rate", U32s({5, 5, 5})), fram}),
      FLT_ERR_FORMAT);
  add("a list inside the frame list",
      RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffList("fram", {RiffChunk("icon", frames[0])})})}),
      FLT_ERR_FORMAT);
  // The extra chunk is empty and well formed, so it is refused for its type alone.
  add("another chunk in the frame list",
      RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffChunk("junk", {}), RiffChunk("icon", frames[0])})}),
      FLT_ERR_FORMAT);
  add("a frame that is no icon file",
      RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffChunk("icon", Bytes(40, 'B'))})}),
      FLT_ERR_FORMAT);
  // The inner file would be accepted on its own. Refusing it as a frame keeps the reader from
  // descending into containers within containers.
  add("a frame that is itself an animated cursor",
      RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffChunk("icon", RiffFile("ACON", {Header(3, 3), fram}))})}),
      FLT_ERR_FORMAT);
  {
    Bytes lying = frames[0];
    // The entry count is at byte 4 of the directory; 900 entries need 6 + 16 * 900 = 14406 bytes.
    PutU16(lying.data() + 4, 900);  // 900 entries in a frame of a few bytes
    add("a frame whose directory is longer than it",
        RiffFile("ACON", {Header(1, 1), RiffList("fram", {RiffChunk("icon", lying)})}), FLT_ERR_FORMAT);
  }
  // Lists inside the INFO list are skipped, never followed.
  add("nested INFO lists",
      RiffFile("ACON", {Header(3, 3), RiffList("INFO", {RiffList("INFO", {RiffList("INFO", {})})}), fram}),
      FLT_SUCCESS);
  // Skipping what the INFO list holds does not waive its bounds: 900 bytes claimed for a chunk of
  // 2 is still refused.
  add("INFO chunk past its list",
      RiffFile("ACON", {Header(3, 3), RiffList("INFO", {RiffChunk("INAM", {'a', 0}, 900)}), fram}),
      FLT_ERR_FORMAT);
  // A list starts with a four-letter type, and this one holds two bytes.
  add("list too short for its type", RiffFile("ACON", {Header(3, 3), RiffChunk("LIST", {'f', 'r'}), fram}),
      FLT_ERR_FORMAT);
  return cases;
}

TEST(AniFrames, HostileContainersAreRefusedWithAClearCode) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.Name);
    AniLayout layout;
    EXPECT_EQ(LayoutOf(c.File, &layout), c.Want);
    // A refusal says why.
    EXPECT_EQ(layout.Fault != nullptr, c.Want != FLT_SUCCESS);
    // fltInfo and fltLoad say the same, and leave nothing alive.
    const AniLoadResult got = DescribeAndLoad(c.File, AniOptions(1));
    EXPECT_EQ(got.Info, c.Want);
    // DescribeAndLoad returns before loading when describing fails, which leaves got.Load at its
    // initial 0, so it means something only in this branch.
    if (c.Want == FLT_SUCCESS) {
      EXPECT_EQ(got.Load, FLT_SUCCESS);
    }
    EXPECT_TRUE(NothingAlive());
  }
}

// The window makes a part of a stream read as a whole file.
TEST(StreamWindow, ReadsHoldToThePart) {
  Bytes bytes(100);
  // Each byte holds its own offset, so a value read tells where in the file it came from.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  imgcore::File file = MemoryFile(bytes);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  // The window covers file offsets 40 to 49. Inside the scope, offset 0 stands for 40 and the end
  // for 50.
  StreamWindow window{stream, 40, 10};
  {
    StreamWindowScope scope(&window);
    EXPECT_EQ(SeekToEnd(stream), 10);
    uint8_t got[16] = {};
    // Only 4 of the 16 bytes asked for lie inside, offsets 46 to 49. The buffer behind them must
    // stay as it was, so got[4] is still 0.
    EXPECT_EQ(ReadPartAt(stream, 6, got, sizeof(got)), 4);
    EXPECT_EQ(got[0], 46);
    EXPECT_EQ(got[4], 0);
    // ReadAt wants all its bytes: 8 + 4 = 12 runs past the 10, so it fails where ReadPartAt would
    // give the 2 that remain.
    EXPECT_EQ(ReadAt(stream, 8, got, 4), FLT_ERR_READ);
    ASSERT_TRUE(SeekTo(stream, 2));
    EXPECT_EQ(StreamPosition(stream), 2);
    // From position 2 there are 8 bytes left, the first being 42. The next read starts at the
    // window's end and gives 0, though the file itself goes on.
    EXPECT_EQ(ReadSome(stream, got, 16), 8u);
    EXPECT_EQ(got[0], 42);
    EXPECT_EQ(ReadSome(stream, got, 16), 0u);
    BlockGuard block;
    // One byte more than the window holds is enough to refuse the whole block.
    EXPECT_EQ(ReadBlockAt(stream, 0, 11, &block), FLT_ERR_READ);
  }
  // Once the scope goes the stream is whole again.
  EXPECT_EQ(SeekToEnd(stream), 100);
  CoreCloseStream(stream);
  EXPECT_TRUE(NothingAlive());
}

}  // namespace
