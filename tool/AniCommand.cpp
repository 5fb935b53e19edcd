// bmptool ani: an animated cursor from cursors, icons or pictures, one frame
// each, with its rates, sequence and names. The kit makes the file; this
// command reads the options and puts the file in place.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"
#include "HostImage.h"
#include "kit/bmpkit_fit.h"
#include "kit/bmpkit_resize.h"
#include "OutputFile.h"
#include "kit/bmpkit.h"

namespace {

// Turns a command line into one bmpkit_ani_save_memory call and puts the bytes it returns at OUT.
// RunAni parses the options into an AniOptions through the callbacks of AniOptionTable, and
// CheckSteps compares them with the number of inputs before the filter module is loaded. Each
// input then becomes a frame that either names its file or points at pages scaled by ScaledPages.
// The frames hold bare pointers into strings and vectors owned by RunAni, so those must stay alive
// and unmoved until the save returns.
const char kUsage[] =
    "usage: bmptool ani [OPTIONS] OUT.ani IN...\n"
    "\n"
    "Makes an animated cursor with a frame for each IN, in order. A cursor or\n"
    "icon file is stored as it is (every page and hotspot); any other picture\n"
    "(PNG, BMP, ...) becomes a 32-bit cursor of its own size, or with --sizes\n"
    "a cursor of a page for each size, the picture scaled so that its larger\n"
    "side is that size.\n"
    "\n"
    "Options:\n"
    "  --rate MS            every step is shown MS milliseconds (default 100)\n"
    "  --rates LIST         a rate for each step, comma-separated\n"
    "  --sequence LIST      the frames the steps show, from 1, comma-separated\n"
    "                       (default: each frame once, in order)\n"
    "  --sizes LIST         comma-separated sides, 1 to 255, of the pages of\n"
    "                       the frames made from pictures\n"
    "  --hotspot X,Y        the hotspot of the frames made from pictures: a\n"
    "                       point of each picture, scaled with it onto every\n"
    "                       page (default 0,0)\n"
    "  --title T            the cursor's title\n"
    "  --author A           its author\n"
    "  --help               this text\n"
    "\n"
    "Rates are stored in jiffies (1/60 s), each rounded to the nearest.\n"
    "Exit status: 0 done, 1 the cursor could not be made, 2 usage error.\n";

// Zero and empty mean "not given". That works for Rate because the parser refuses values below 1,
// so CheckSteps can tell a given --rate from none. Sequence keeps the numbers as typed, counted
// from 1.
struct AniOptions {
  std::vector<int32_t> Sizes;
  int32_t Rate = 0;
  std::vector<int32_t> Rates;
  std::vector<int32_t> Sequence;
  uint16_t HotspotX = 0, HotspotY = 0;
  bool HotspotGiven = false;
  std::string Title, Author;
};

// Whole numbers from low, comma-separated; "" when taken, else the usage error.
std::string TakeList(const char* name, const std::string& value, int32_t low, std::vector<int32_t>* out) {
  // Cleared first, so an option given twice keeps its last list instead of joining both. After a
  // refusal the numbers before the bad part are still in out.
  out->clear();
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    // For "10,20" the first pass finds the comma at 2, takes "10" and sets start to 3; the second
    // finds no comma, takes "20" and ends. After a trailing comma start equals the length, which
    // substr allows: the empty part goes to ParseInt32 instead of being dropped.
    const std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int32_t number = 0;
    if (!ParseInt32(part.c_str(), &number) || number < low)
      return std::string(name) + " takes whole numbers from " + std::to_string(low) +
             ", comma-separated, not '" + value + "'";
    out->push_back(number);
    if (comma == std::string::npos) return "";
    start = comma + 1;
  }
}

// The callbacks write through o while the command line is read, so the AniOptions must outlive the
// table. Each returns "" for a value taken, or the message of the usage error.
std::vector<OptionRow> AniOptionTable(AniOptions* o) {
  return {
      {"--rate", "MS",
       [o](const std::string& value) -> std::string {
         if (!ParseInt32(value.c_str(), &o->Rate) || o->Rate < 1)
           return "--rate takes milliseconds from 1, not '" + value + "'";
         return "";
       }},
      {"--sizes", "LIST",
       [o](const std::string& value) -> std::string {
         // Held back until the range check has run over whatever was parsed: for "300,x" the list
         // already holds 300, so the message about the range wins over the one about the list.
         const std::string refused = TakeList("--sizes", value, 1, &o->Sizes);
         for (int32_t side : o->Sizes)
           if (side > 255) return "--sizes takes sides from 1 to 255 (a cursor page holds no PNG), not '" + value + "'";
         return refused;
       }},
      {"--rates", "LIST", [o](const std::string& value) { return TakeList("--rates", value, 1, &o->Rates); }},
      {"--sequence", "LIST",
       [o](const std::string& value) { return TakeList("--sequence", value, 1, &o->Sequence); }},
      {"--hotspot", "X,Y",
       [o](const std::string& value) {
         return TakeHotspot(value, &o->HotspotX, &o->HotspotY, &o->HotspotGiven);
       }},
      {"--title", "T",
       [o](const std::string& value) -> std::string {
         o->Title = value;
         return "";
       }},
      {"--author", "A",
       [o](const std::string& value) -> std::string {
         o->Author = value;
         return "";
       }},
  };
}

// The steps the options make, or the usage error.
std::string CheckSteps(const AniOptions& o, size_t frames) {
  // A sequence sets the number of steps, whatever the number of frames: two frames with --sequence
  // 1,2,1 make 3 steps, so --rates must then give 3 rates.
  const size_t steps = o.Sequence.empty() ? frames : o.Sequence.size();
  // TakeList has already refused numbers below 1, so the cast to size_t cannot turn a negative
  // number into a huge one.
  for (int32_t frame : o.Sequence)
    if (static_cast<size_t>(frame) > frames)
      return "--sequence names frame " + std::to_string(frame) + ", but there are " + Counted(frames, "frame");
  if (!o.Rates.empty() && o.Rates.size() != steps)
    return "--rates gives " + Counted(o.Rates.size(), "rate") + " for " + Counted(steps, "step");
  if (!o.Rates.empty() && o.Rate != 0) return "--rate and --rates cannot both be given";
  return "";
}

int Fail(const std::string& message) { return ReportFailure("ani", message); }

// The pages --sizes makes of a picture file: the picture scaled so that its
// larger side is each size; frame's hotspot reference is the picture's size.
// False with the reason.
bool ScaledPages(const std::string& path, const std::vector<int32_t>& sizes, std::vector<PixelBytes>* pixels,
                 std::vector<BmpkitImage>* pages, BmpkitAniFrameInput* frame, std::string* error) {
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  BmpkitImage picture;
  if (bmpkit_load(&source, 1, 0, nullptr, &picture) != FLT_SUCCESS) {
    *error = path + ": " + bmpkit_last_error();
    return false;
  }
  // The hotspot is given as a point of the unscaled picture, so the frame carries that picture's
  // size for the point to be scaled onto each page.
  frame->hotspot_width = picture.width;
  frame->hotspot_height = picture.height;
  bool ok = true;
  // Both vectors get one slot for each size before the loop, so the reference to a page stays
  // valid and pixels and pages share an index.
  pixels->resize(sizes.size());
  pages->resize(sizes.size());
  for (size_t k = 0; k < sizes.size() && ok; ++k) {
    BmpkitImage& page = (*pages)[k];
    page = BmpkitImage{};
    // Scaled as bmptool icon scales its pages, the page the picture alone.
    BmpkitPlacement placed{};
    ok = bmpkit_fit_square(picture.width, picture.height, sizes[k], &placed) == FLT_SUCCESS;
    if (!ok) {
      *error = bmpkit_last_error();
      // Leaves the loop rather than the function, so that the loaded picture is still freed below.
      break;
    }
    page.width = placed.width;
    page.height = placed.height;
    (*pixels)[k].assign(static_cast<size_t>(page.width) * page.height * 4, 0);
    // The page borrows the vector's buffer of 4 bytes a pixel, 5000 bytes for a page of 50 by 25.
    // The buffer must not be resized while the page is in use.
    page.pixels = (*pixels)[k].data();
    ok = bmpkit_resize_rgba(picture.pixels, picture.width, picture.height, page.pixels, page.width,
                            page.height, 0) == FLT_SUCCESS;
    if (!ok) *error = bmpkit_last_error();
  }
  // Reached on success and on failure alike; the kit's error text was copied into error before
  // this further call to the kit.
  bmpkit_image_free(&picture);
  if (!ok) *error = path + ": cannot resize: " + *error;
  return ok;
}

// Whether a file is one the kit stores as it is: an icon or cursor file.
bool IsIconOrCursorFile(const std::string& path) {
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  BmpkitInfo info;
  // The format is looked at only after the query succeeds. A file the kit cannot describe counts
  // as a picture, and the load in ScaledPages then gives the reason.
  return bmpkit_info(&source, 1, &info) == FLT_SUCCESS && IsIconFormat(info.format);
}

}  // namespace

int RunAni(int argc, char** argv) {
  AniOptions options;
  const CommandLine line{"ani", "ani", kUsage, AniOptionTable(&options)};
  std::vector<std::string> paths;
  int status = ReadCommandLine(line, argc, argv, &paths);
  // Any other status is already the command's exit status, and the paths are not to be used.
  if (status != COMMAND_LINE_GO) return status;
  if (paths.size() < 2) return CommandLineError(line, "needs OUT and at least one IN");
  const std::string out = paths[0];
  // The frames are read by name, some more than once: no stream can stand for one.
  if (out == "-") return CommandLineError(line, StandardStreamRefusal("ani writes OUT as a file"));
  if (std::find(paths.begin() + 1, paths.end(), "-") != paths.end())
    return CommandLineError(line, StandardStreamRefusal("ani reads each IN by name"));
  const std::string kind = OutputKindRefusal(out, "an animated cursor (.ani)", {"ani"});
  if (!kind.empty()) return CommandLineError(line, kind);
  // These copies own the text that the frames' c_str pointers refer to, so the vector must not
  // change before the save.
  const std::vector<std::string> inputs(paths.begin() + 1, paths.end());
  const std::string steps = CheckSteps(options, inputs.size());
  if (!steps.empty()) return CommandLineError(line, steps);

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return Fail(error);
  // Every input is checked before the first one is scaled, so a bad last name is reported before
  // that work is done.
  for (const std::string& in : inputs) {
    const std::string problem = InputProblem(in);
    if (!problem.empty()) return Fail(in + ": " + problem);
  }
  std::vector<BmpkitAniFrameInput> frames(inputs.size());
  // With --sizes, a picture's pages are made here; their pixels live until the save.
  std::vector<std::vector<PixelBytes>> pixels(inputs.size());
  // Sized once for all inputs: frames keep the data() pointer of the inner vectors, which are
  // filled once and then left alone.
  std::vector<std::vector<BmpkitImage>> pages(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    frames[i].source = {inputs[i].c_str(), nullptr, 0, nullptr};
    frames[i].hotspot_x = options.HotspotX;
    frames[i].hotspot_y = options.HotspotY;
    // Such a frame keeps its path as the source, and the kit reads the file itself. Without
    // --sizes this holds for pictures too.
    if (options.Sizes.empty() || IsIconOrCursorFile(inputs[i])) continue;
    if (!ScaledPages(inputs[i], options.Sizes, &pixels[i], &pages[i], &frames[i], &error)) return Fail(error);
    // The frame now comes from the pages in memory, so the path set above is taken back. With
    // --sizes 32,64 image_count becomes 2.
    frames[i].source = {nullptr, nullptr, 0, nullptr};
    frames[i].image = pages[i].data();
    frames[i].image_count = static_cast<int32_t>(pages[i].size());
  }
  BmpkitAniSave save{};
  save.frames = frames.data();
  save.frame_count = static_cast<int32_t>(frames.size());
  save.sequence = options.Sequence.empty() ? nullptr : options.Sequence.data();
  // Counts the sequence alone: without one it is 0 beside a null sequence, even when --rates is
  // given. CheckSteps has made sure that there is then one rate for each frame.
  save.steps = static_cast<int32_t>(options.Sequence.size());
  save.rates_ms = options.Rates.empty() ? nullptr : options.Rates.data();
  save.rate_ms = options.Rate;
  save.title = options.Title.c_str();
  save.author = options.Author.c_str();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_save_memory(&save, &data, &size) != FLT_SUCCESS) return Fail(out + ": " + bmpkit_last_error());
  // Frees the kit's buffer on every return below, including the failures of the output file.
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};

  OutputFile output;
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  // A cursor made over one of its own frames must not lose it.
  if (output.ReplacesOneOf(inputs)) output.SyncOnReplace();
  // Commit is reached only after the whole write succeeded.
  if (!output.Write(data, size, &error) || !output.Commit(&error))
    return Fail(out + ": " + error);
  const size_t stepCount = options.Sequence.empty() ? inputs.size() : options.Sequence.size();
  std::printf("%s: animated cursor of %s, %s\n", out.c_str(), Counted(inputs.size(), "frame").c_str(),
              Counted(stepCount, "step").c_str());
  return 0;
}
