// bmptool icon: a Windows icon (or cursor) of several sizes in one command,
// each page resized from the input that suits it best.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Describe.h"
#include "Commands.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "HostSave.h"
#include "Input.h"
#include "OutputFile.h"
#include "kit/bmpkit_fit.h"
#include "kit/bmpkit_resize.h"

namespace {

const char kUsage[] =
    "usage: bmptool icon [OPTIONS] OUT.ico IN...\n"
    "       bmptool icon [OPTIONS] OUT.cur IN...\n"
    "\n"
    "Makes an icon (or a cursor, for OUT ending in .cur or with --hotspot) with\n"
    "a page for each size, resized from the IN that suits it best: the\n"
    "smallest at least as large, else the largest. Pictures that are not\n"
    "square are fitted in, centred on transparency. Pages up to 128 pixels are\n"
    "32-bit images with alpha (and an AND mask from it); a 256-pixel icon page\n"
    "is a PNG.\n"
    "\n"
    "Options:\n"
    "  --sizes LIST         comma-separated sides in pixels (default for an\n"
    "                       icon 16,24,32,48,64,128,256, for a cursor 32);\n"
    "                       each from 1 to 256, a cursor's up to 255\n"
    "  --hotspot X,Y        the cursor's hotspot, a point of the largest IN;\n"
    "                       each page has it where its picture puts it:\n"
    "                       scaled as the picture is, rounded down (4,2 of\n"
    "                       a 64-pixel IN is 2,1 on a 32-pixel page), plus\n"
    "                       the offset that centres a picture that is not\n"
    "                       square; makes a cursor (refused for an OUT\n"
    "                       ending in .ico)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 done, 1 the icon could not be made, 2 usage error.\n";

// Empty Sizes means no --sizes was given; RunIcon fills in the default once it knows whether it
// makes an icon or a cursor.
struct IconOptions {
  std::vector<int32_t> Sizes;
  bool HotspotGiven = false;
  uint16_t HotspotX = 0, HotspotY = 0;
};

// Takes decimal digits only, so an empty part, a sign or a space is refused. The cap of four
// characters keeps std::stoi from overflowing and throwing: at most 9999 reaches the range check.
// Leading zeros pass, so "0016" is 16. *value may be changed even when the result is false.
bool ParseSide(const std::string& text, int32_t low, int32_t high, int32_t* value) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

// Keeps empty parts, so that ParseSide can refuse them: "16,,32" gives "16", "" and "32", and a
// trailing comma gives a last empty part. The result has at least one part, even for an empty
// text.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

// The handlers hold the pointer o, so the options must outlive the table. A handler returns ""
// when it took the value, else the message for the user.
std::vector<OptionRow> IconOptionTable(IconOptions* o) {
  return {
      {"--sizes", "LIST",
       [o](const std::string& value) -> std::string {
         // Starts afresh, so the list holds this value's sides only.
         o->Sizes.clear();
         for (const std::string& part : Split(value)) {
           int32_t side = 0;
           if (!ParseSide(part, 1, 256, &side))
             return "--sizes takes sides from 1 to 256, comma-separated, not '" + value + "'";
           // The numbers are compared, not their text, so "16,016" counts as a repeat.
           for (int32_t s : o->Sizes)
             if (s == side) return "--sizes names " + part + " twice";
           o->Sizes.push_back(side);
         }
         return "";
       }},
      {"--hotspot", "X,Y",
       [o](const std::string& value) {
         // A point of the picture, which may be larger than any page.
         return TakeHotspot(value, &o->HotspotX, &o->HotspotY, &o->HotspotGiven, 65535);
       }},
  };
}

// The input to make a page of side from: the smallest whose larger side is
// at least side, else the largest.
const HostImage& SourceFor(const std::vector<HostImage>& inputs, int32_t side) {
  // One pass, keeping the best so far. While the best is below side, any longer input replaces it;
  // once it is large enough, only a shorter one that is still large enough does. For inputs of 16,
  // 64 and 48, side 32 moves from 16 to 64 to 48, while side 128 moves from 16 to 64 and stays
  // there. Equal lengths keep the earlier input.
  const HostImage* best = nullptr;
  for (const HostImage& in : inputs) {
    const int32_t longest = std::max(in.Width, in.Height);
    const int32_t bestLongest = best ? std::max(best->Width, best->Height) : 0;
    if (best == nullptr) best = &in;
    else if (longest >= side && (bestLongest < side || longest < bestLongest)) best = &in;
    else if (bestLongest < side && longest > bestLongest) best = &in;
  }
  // best is null for an empty list, so inputs needs at least one picture, which RunIcon's check of
  // the path count ensures. The reference points into the caller's vector.
  return *best;
}

// The input with the longest side (the first of those as long).
const HostImage& LargestInput(const std::vector<HostImage>& inputs) {
  const HostImage* largest = &inputs[0];
  for (const HostImage& in : inputs)
    if (std::max(in.Width, in.Height) > std::max(largest->Width, largest->Height)) largest = &in;
  return *largest;
}

// The source fitted into side x side: scaled by the kit's resize,
// centred on transparency.
bool ResizePage(const HostImage& source, int32_t side, HostImage* page, std::string* why) {
  BmpkitPlacement placed;
  if (bmpkit_fit_square(source.Width, source.Height, side, &placed) != FLT_SUCCESS) {
    *why = bmpkit_last_error();
    return false;
  }
  const int32_t w = placed.width, h = placed.height, left = placed.left, top = placed.top;
  // The picture goes straight to its place on the page.
  PixelBytes rgba;
  // Zeroed bytes have alpha 0, so the part of the page that the picture does not cover stays
  // transparent.
  rgba.assign(static_cast<size_t>(side) * side * 4, 0);
  // The picture's first pixel within the page. A 64 x 32 picture on a 32-pixel page is placed as
  // 32 x 16 at left 0, top 8, so it starts at byte (8 * 32 + 0) * 4 = 1024.
  uint8_t* const corner = &rgba[(static_cast<size_t>(top) * side + left) * 4];
  const size_t stride = static_cast<size_t>(side) * 4;
  // A picture already at its placed size is copied without resampling, which keeps its pixels
  // exact. The copy goes by rows because a page row may be wider than a picture row.
  if (w == source.Width && h == source.Height) {
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(corner + y * stride, &source.Rgba[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4);
  } else if (bmpkit_resize_rgba(source.Rgba.data(), source.Width, source.Height, corner, w, h,
                                static_cast<int32_t>(stride)) != FLT_SUCCESS) {
    *why = bmpkit_last_error();
    return false;
  }
  page->Width = side;
  page->Height = side;
  // The page is RGBA whatever depth the source had, and the source's resolution is not carried
  // over.
  page->SourceBits = 32;
  page->XResolution = page->YResolution = 0;
  page->Rgba = std::move(rgba);
  return true;
}


int Fail(const std::string& message) { return ReportFailure("icon", message); }

}  // namespace

// Refuses what the command line alone can show to be wrong before it loads the module and the
// inputs, and begins the output last. Then, for each size, it picks a source, resizes it and saves
// the page into the pending file. Commit comes only after the last page, so a failure on the way
// returns before it.
int RunIcon(int argc, char** argv) {
  IconOptions options;
  const CommandLine line{"icon", "icon", kUsage, IconOptionTable(&options)};
  std::vector<std::string> paths;
  int status = ReadCommandLine(line, argc, argv, &paths);
  if (status != COMMAND_LINE_GO) return status;
  if (paths.size() < 2) return CommandLineError(line, "needs OUT and at least one IN");
  const std::string out = paths[0];
  // Pages after the first are inserted into the file written so far, which a stream does not
  // allow.
  if (out == "-") return CommandLineError(line, StandardStreamRefusal("icon writes OUT as a file of pages"));
  const std::string kind = OutputKindRefusal(out, "an icon (.ico) or a cursor (.cur)", {"ico", "cur"});
  if (!kind.empty()) return CommandLineError(line, kind);
  // An OUT named .ico would hold a cursor under an icon's name.
  if (options.HotspotGiven && ExtensionOf(out) == "ico")
    return CommandLineError(line, "--hotspot makes a cursor: name OUT .cur, not '" + out + "'");
  const bool cursor = options.HotspotGiven || ExtensionOf(out) == "cur";
  if (options.Sizes.empty()) options.Sizes = cursor ? std::vector<int32_t>{32} : std::vector<int32_t>{16, 24, 32, 48, 64, 128, 256};
  // The --sizes handler runs before the kind of file is settled and so lets 256 through; a
  // cursor's lower limit has to be checked here.
  for (int32_t side : options.Sizes)
    if (cursor && side > 255)
      return CommandLineError(line, "a cursor's pages are at most 255 pixels (its images hold no PNG), not " +
                                        std::to_string(side));

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return Fail(error);
  // paths[0] is OUT, so paths[k] loads into inputs[k - 1]. The vector gets its full size here, and
  // the references taken into it below stay valid.
  std::vector<HostImage> inputs(paths.size() - 1);
  for (size_t k = 1; k < paths.size(); ++k) {
    Input input;
    if (!input.Open(paths[k], &error) || LoadHostImage(input, 0, nullptr, &inputs[k - 1], &error) != 0)
      return Fail(input.Shown() + ": " + error);
    // ResizePage reads Rgba directly, so every input must be in that form before a page is made.
    ExpandToRgba(&inputs[k - 1]);
  }
  // The hotspot is a point of the largest IN, the picture every page shows.
  const HostImage& marked = LargestInput(inputs);
  // This check has to wait for the pictures: the option's handler does not know their size and
  // takes coordinates up to 65535.
  const std::string outside = HotspotRefusal(options.HotspotX, options.HotspotY, marked.Width, marked.Height);
  if (options.HotspotGiven && !outside.empty()) return Fail(out + ": " + outside);

  OutputFile output;
  // By now every IN is held in memory, so OUT may name one of them.
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  // An icon made over one of its own pictures must not lose it.
  if (output.ReplacesOneOf(std::vector<std::string>(paths.begin() + 1, paths.end()))) output.SyncOnReplace();
  std::string summary;
  for (size_t p = 0; p < options.Sizes.size(); ++p) {
    const int32_t side = options.Sizes[p];
    HostImage page;
    const HostImage& source = SourceFor(inputs, side);
    if (!ResizePage(source, side, &page, &error))
      return Fail("cannot resize to " + std::to_string(side) + " pixels: " + error);
    SaveChoice choice;
    choice.Format = cursor ? FMT_CUR : FMT_ICO;
    // Only an icon's 256-pixel page gets this: ParseSide stops at 256 and cursors were held to 255
    // above. SaveHostImage then uses FMT_ICO_PNG in place of Format.
    choice.PngPages = side > 255;
    choice.BitsPerPixel = 32;
    // The first page makes the file; each next one goes after the last.
    choice.Page = static_cast<int32_t>(p) + 1;
    // No flags makes SaveHostImage start a new file. For the third size p is 2, two pages are
    // there already, and the insert goes in as page 3.
    choice.PageFlags = p == 0 ? 0u : static_cast<uint32_t>(SAVE_INSERT_PAGE);
    if (cursor) {
      // Where the page's picture puts the point: scaled as the picture is,
      // plus the offset that centres it.
      BmpkitPlacement placed;
      int32_t x = 0, y = 0;
      // The hotspot is in pixels of the largest IN, but this page may come from another input, so
      // the point is mapped from marked's size onto this source's placement. With square inputs of
      // 64 and 32 pixels, 4,2 lands on 2,1 of the 32-pixel page, though that page is made from the
      // smaller one.
      if (bmpkit_fit_square(source.Width, source.Height, side, &placed) != FLT_SUCCESS ||
          bmpkit_place_point(options.HotspotX, options.HotspotY, marked.Width, marked.Height, &placed, &x, &y) !=
              FLT_SUCCESS)
        return Fail(out + ": " + bmpkit_last_error());
      // Set for a cursor without --hotspot too, which then has the point 0,0 of the largest IN.
      choice.HotspotGiven = true;
      choice.HotspotX = static_cast<uint16_t>(x);
      choice.HotspotY = static_cast<uint16_t>(y);
    }
    // The error already begins with OUT's name, so Fail gets it as it is.
    if (SaveHostImage(module, page, out, output.WritePath(), choice, &error) != 0) return Fail(error);
    summary += (p ? ", " : "") + std::to_string(side) + (side > 255 ? " (PNG)" : "");
  }
  if (!output.Commit(&error)) return Fail(out + ": " + error);
  // The hotspot shown is the point as given on the largest IN, not its scaled place on the pages.
  std::printf("%s: %s of %s: %s%s\n", out.c_str(), cursor ? "cursor" : "icon", Counted(options.Sizes.size(), "page").c_str(),
              summary.c_str(),
              cursor ? (", hotspot " + std::to_string(options.HotspotX) + "," + std::to_string(options.HotspotY)).c_str()
                     : "");
  return 0;
}
