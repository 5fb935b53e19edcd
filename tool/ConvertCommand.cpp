// bmptool convert: read anything the filter loads (or a PNG, or headerless
// data described on the command line) and write it as PNG or through the
// filter's save.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "AniConvert.h"
#include "AniListing.h"
#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "HostSave.h"
#include "kit/bmpkit_resize.h"
#include "Input.h"
#include "PageListing.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_fit.h"
#include "Describe.h"
#include "OutputFile.h"
#include "HostPng.h"
#include "StandardStreams.h"

namespace {

const char kUsage[] =
    "usage: bmptool convert [OPTIONS] IN OUT\n"
    "       bmptool convert [OPTIONS] IN... -o DIR\n"
    "\n"
    "Converts IN (a BMP, OS/2 bitmap, ICO, CUR or PNG file, or headerless pixel\n"
    "data described with --raw) into OUT; '-' reads standard input or writes\n"
    "standard output (which needs --to). With -o DIR every IN is converted into\n"
    "DIR, under its own name with the format's extension (PNG unless --to says).\n"
    "An OUT that replaces IN (or any OUT with --sync) is on disk before it takes\n"
    "the old file's place; others are not waited for (after a power loss such an\n"
    "OUT may be missing or short, as if the command had not run).\n"
    "\n"
    "Options:\n"
    "  --to FORMAT          bmp, bmp-rle, os2, os2v2, ico, cur, ico-png or png;\n"
    "                       by default from OUT's extension (.bmp .ico .cur .png)\n"
    "  --depth BITS         bits per pixel of OUT (default: the source's, where\n"
    "                       the format holds it, else 24; a picture with alpha\n"
    "                       as BMP, ICO or CUR: 32 bits with alpha; PNG: 24\n"
    "                       when opaque, 32 with alpha, a palette for an\n"
    "                       indexed source); at 1, 4 and 8 bits a picture\n"
    "                       with more colours gets a quality palette\n"
    "  --colors N           a palette of at most N colours (2 to 256; default:\n"
    "                       what the depth holds); without --depth the\n"
    "                       smallest of 1, 4 and 8 bits that holds them\n"
    "  --no-dither          palette depths: each pixel its nearest colour\n"
    "                       (at 1 bit a picture is black and white, dithered,\n"
    "                       unless --colors 2 asks for its own two colours)\n"
    "  --resize WxH|N       scale the picture to W x H pixels, or its longer\n"
    "                       side to N (the other in proportion), with the\n"
    "                       kit's premultiplied cubic filter\n"
    "  --level LEVEL        PNG compression: fast, default or best\n"
    "  --max-pixels N       refuse pictures of more than N pixels (default\n"
    "                       178956970), from their headers\n"
    "  --page N|all         page of an icon or cursor file to read (from 1;\n"
    "                       default: the largest); all: one file a page, OUT\n"
    "                       named with -1, -2, ... before its extension; with\n"
    "                       -o DIR every page of every IN, named with its size\n"
    "                       and depth (app-48x48-32.png)\n"
    "  --hotspot X,Y        the hotspot of a cursor written, a point of IN's\n"
    "                       picture (default: the source cursor's, else 0,0);\n"
    "                       with --resize it is scaled as the picture is\n"
    "  --raw W,H,BITS       IN is headerless: W x H pixels at BITS (1, 2, 4, 8,\n"
    "                       16, 24 or 32) bits, rows padded to 4 bytes\n"
    "  --raw-format KIND    raw (default), rle4, rle8 or bitfields\n"
    "  --raw-offset N       the data begins N bytes into IN (default 0)\n"
    "  --raw-masks R,G,B    red, green, blue masks of 16-bit data (0x... or decimal)\n"
    "  --raw-palette FILE   palette: 4-byte blue, green, red, reserved entries\n"
    "                       (default: the imaging core's palette for 1, 4 and\n"
    "                       8 bits; 2-bit data has none and needs this option)\n"
    "  --raw-top-down       the first row of the data is the top row\n"
    "                       (default: the bottom row, as in a bitmap file)\n"
    "  -o, --output-dir DIR convert every IN into DIR (which must exist)\n"
    "  -j, --jobs N         conversions at once in a batch, and the threads the run\n"
    "                       uses in all (default: the cores)\n"
    "  -q, --quiet          no line for each file converted (and no progress)\n"
    "  --sync               every OUT is on disk before it takes its name\n"
    "  --help               this text\n"
    "\n"
    "A batch shows its progress on a terminal, reports each failure and ends\n"
    "with a summary of them.\n"
    "Exit status: 0 done, 1 a conversion failed, 2 usage error.\n";

// The formats a convert writes are the kit's table.
using TargetFormat = BmpkitFormat;

// Every name --to takes, in the table's order: "bmp, bmp-rle, ..., png".
std::string FormatNames() {
  int32_t count = 0;
  const BmpkitFormat* formats = bmpkit_formats(&count);
  std::string names;
  for (int32_t k = 0; k < count; ++k) names += (k ? ", " : "") + std::string(formats[k].name);
  return names;
}

// The extensions that give a format, in words: ".bmp, .ico, .cur or .png".
std::string ExtensionNames() {
  int32_t count = 0;
  const BmpkitFormat* formats = bmpkit_formats(&count);
  std::vector<std::string> seen;
  for (int32_t k = 0; k < count; ++k)
    if (std::find(seen.begin(), seen.end(), formats[k].extension) == seen.end()) seen.push_back(formats[k].extension);
  std::string words;
  for (size_t k = 0; k < seen.size(); ++k)
    words += (k == 0 ? "" : k + 1 == seen.size() ? " or " : ", ") + ("." + seen[k]);
  return words;
}

// Whether the format's table row lists the depth.
bool WritesDepth(const BmpkitFormat& format, int32_t bits) {
  for (int32_t depth : format.depths)
    if (depth != 0 && depth == bits) return true;
  return false;
}

// The name a summary gives what was written: "bmp", "ico-png", ...
const char* FormatNameOf(int32_t code) {
  const BmpkitFormat* format = bmpkit_format_by_code(code);
  return format != nullptr ? format->name : "unknown";
}

const TargetFormat* FormatFromExtension(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return ext.empty() ? nullptr : bmpkit_format_by_extension(ext.c_str());
}

// A whole decimal number (or hexadecimal with 0x when allowed) in [low, high].
bool ParseNumber(const std::string& text, int64_t low, int64_t high, bool allowHex,
                 int64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  std::string digits = text;
  if (allowHex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  for (char c : digits) {
    bool ok = base == 16 ? std::strchr("0123456789abcdefABCDEF", c) != nullptr : (c >= '0' && c <= '9');
    if (!ok || c == '\0') return false;
  }
  if (digits.empty() || digits.size() > 19) return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

struct ConvertOptions {
  std::string In, Out;
  std::vector<std::string> Inputs;  // a batch: every input, written into OutDir
  std::string OutDir;
  size_t Jobs = 0;                  // a batch's conversions at once (0: the cores)
  bool Quiet = false;
  bool Sync = false;                // --sync: every output on disk before it takes its name
  bool AllPages = false;            // --page all: one file a page
  bool HotspotGiven = false;        // --hotspot X,Y for a cursor
  uint16_t HotspotX = 0, HotspotY = 0;
  const TargetFormat* Format = nullptr;
  bool FormatByExtension = false;   // from OUT's name, not --to
  int32_t Depth = 0;
  int32_t Page = 0;
  int32_t Level = BMPKIT_PNG_LEVEL_DEFAULT;
  int32_t Colors = 0;               // --colors N: the palette's most colours
  bool NoDither = false;            // --no-dither
  int32_t ResizeWidth = 0, ResizeHeight = 0;  // --resize WxH
  int32_t ResizeLonger = 0;         // --resize N: the longer side
  unsigned PngThreads = 0;          // the PNG writer's threads (0: every core); a batch shares them
  RawDescription Raw;
  std::string RawOptionName;  // the last --raw-* option seen, which needs --raw
};

bool IsSaveDepth(int64_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool IsRawDepth(int64_t bits) { return bits == 2 || IsSaveDepth(bits); }

// --resize WxH (both sides) or N (the longer side).
std::string TakeResize(const std::string& value, ConvertOptions* o) {
  const size_t x = value.find('x');
  int64_t w = 0, h = 0;
  const bool ok = x == std::string::npos
                      ? ParseNumber(value, 1, 65535, false, &w)
                      : ParseNumber(value.substr(0, x), 1, 65535, false, &w) &&
                            ParseNumber(value.substr(x + 1), 1, 65535, false, &h);
  if (!ok) return "--resize takes WIDTHxHEIGHT or the longer side, 1 to 65535 pixels, not '" + value + "'";
  o->ResizeLonger = x == std::string::npos ? static_cast<int32_t>(w) : 0;
  o->ResizeWidth = x == std::string::npos ? 0 : static_cast<int32_t>(w);
  o->ResizeHeight = x == std::string::npos ? 0 : static_cast<int32_t>(h);
  return "";
}

bool Resizes(const ConvertOptions& o) { return o.ResizeLonger > 0 || o.ResizeWidth > 0; }

// The size --resize gives a picture of width x height.
void ResizedSize(const ConvertOptions& o, int32_t width, int32_t height, int32_t* w, int32_t* h) {
  if (o.ResizeWidth > 0) {
    *w = o.ResizeWidth;
    *h = o.ResizeHeight;
    return;
  }
  // The kit's rule for a longer side, as icon pages take it: whole numbers,
  // so that 7 x 14 at 61 is 31 x 61 here as there.
  BmpkitPlacement placed;
  if (bmpkit_fit_square(width, height, o.ResizeLonger, &placed) == FLT_SUCCESS) {
    *w = placed.width;
    *h = placed.height;
  } else {
    *w = width;
    *h = height;
  }
}

// The palette options ask for a palette depth of a format the module writes.
std::string PaletteRefusal(ConvertOptions* o) {
  if (o->Colors == 0 && !o->NoDither) return "";
  if (o->Format->code == FMT_PNG || o->Format->code == FMT_ICO_PNG)
    return "--colors and --no-dither are for BMP, OS/2, ICO and CUR files, not PNG";
  if (o->Depth == 0) o->Depth = o->Colors == 0 ? 8 : o->Colors <= 2 ? 1 : o->Colors <= 16 ? 4 : 8;
  if (o->Depth != 1 && o->Depth != 4 && o->Depth != 8)
    return "--colors and --no-dither need a palette depth (--depth 1, 4 or 8), not " + std::to_string(o->Depth) + " bits";
  if (o->Colors > (1 << o->Depth))
    return "--colors " + std::to_string(o->Colors) + " does not fit " + std::to_string(o->Depth) +
           " bits (at most " + std::to_string(1 << o->Depth) + ")";
  return "";
}

std::string TakeRawSize(const std::string& value, RawDescription* raw) {
  std::vector<std::string> parts = SplitCommas(value);
  int64_t w = 0, h = 0, b = 0;
  if (parts.size() != 3 || !ParseNumber(parts[0], 1, INT32_MAX, false, &w) ||
      !ParseNumber(parts[1], 1, INT32_MAX, false, &h) ||
      !ParseNumber(parts[2], 1, 32, false, &b) || !IsRawDepth(b))
    return "--raw takes WIDTH,HEIGHT,BITS (positive sizes; 1, 2, 4, 8, 16, 24 or 32 bits), "
           "not '" + value + "'";
  raw->Enabled = true;
  raw->Width = static_cast<int32_t>(w);
  raw->Height = static_cast<int32_t>(h);
  raw->BitsPerPixel = static_cast<int32_t>(b);
  return "";
}

std::string TakeRawFormat(const std::string& value, RawDescription* raw) {
  struct RawFormat {
    const char* Name;
    int32_t Code;
  };
  static const RawFormat kRawFormats[] = {
      {"raw", FMT_RAW}, {"rle4", FMT_RAW_RLE4}, {"rle8", FMT_RAW_RLE8}, {"bitfields", FMT_RAW_BITFIELDS}};
  for (const RawFormat& format : kRawFormats)
    if (value == format.Name) {
      raw->Format = format.Code;
      return "";
    }
  return "--raw-format takes raw, rle4, rle8 or bitfields, not '" + value + "'";
}

std::string TakeRawMasks(const std::string& value, RawDescription* raw) {
  std::vector<std::string> parts = SplitCommas(value);
  bool ok = parts.size() == 3;
  int64_t number = 0;
  for (size_t k = 0; ok && k < 3; ++k) {
    ok = ParseNumber(parts[k], 0, UINT32_MAX, true, &number);
    if (ok) raw->Masks[k] = static_cast<uint32_t>(number);
  }
  if (!ok) return "--raw-masks takes R,G,B (32-bit numbers), not '" + value + "'";
  raw->MasksGiven = true;
  return "";
}

std::vector<OptionRow> ConvertOptionTable(ConvertOptions* o) {
  // Each --raw-* option but --raw itself describes headerless data.
  auto raw = [o](const char* name, std::string (*take)(const std::string&, ConvertOptions*)) {
    return [o, name, take](const std::string& value) {
      o->RawOptionName = name;
      return take(value, o);
    };
  };
  return {
      {"--to", "FORMAT",
       [o](const std::string& value) -> std::string {
         o->Format = bmpkit_format_by_name(value.c_str());
         if (o->Format) return "";
         return "unknown format '" + value + "' (" + FormatNames() + ")";
       }},
      {"--depth", "BITS",
       [o](const std::string& value) { return TakeDepth(value, &o->Depth); }},
      {"--colors", "N",
       [o](const std::string& value) -> std::string {
         int64_t number = 0;
         if (!ParseNumber(value, 2, 256, false, &number))
           return "--colors takes a number of colours from 2 to 256, not '" + value + "'";
         o->Colors = static_cast<int32_t>(number);
         return "";
       }},
      {"--no-dither", nullptr,
       [o](const std::string&) -> std::string {
         o->NoDither = true;
         return "";
       }},
      {"--resize", "WxH|N", [o](const std::string& value) { return TakeResize(value, o); }},
      {"--level", "LEVEL",
       [o](const std::string& value) -> std::string {
         if ((o->Level = bmpkit_png_level_named(value.c_str())) >= 0) return "";
         return "--level takes fast, default or best, not '" + value + "'";
       }},
      {"--max-pixels", "N", TakeMaxPixels},
      {"--output-dir,-o", "DIR",
       [o](const std::string& value) -> std::string {
         o->OutDir = value;
         return "";
       }},
      {"--jobs,-j", "N",
       [o](const std::string& value) -> std::string {
         int64_t number = 0;
         if (!ParseNumber(value, 1, 1024, false, &number))
           return "-j takes a number of conversions at once from 1 to 1024, not '" + value + "'";
         o->Jobs = static_cast<size_t>(number);
         return "";
       }},
      {"--quiet,-q", nullptr,
       [o](const std::string&) -> std::string {
         o->Quiet = true;
         return "";
       }},
      {"--sync", nullptr,
       [o](const std::string&) -> std::string {
         o->Sync = true;
         return "";
       }},
      {"--hotspot", "X,Y",
       [o](const std::string& value) {
         return TakeHotspot(value, &o->HotspotX, &o->HotspotY, &o->HotspotGiven);
       }},
      {"--page", "N",
       [o](const std::string& value) -> std::string {
         if (value == "all") {
           o->AllPages = true;
           return "";
         }
         return TakePageNumber("--page", value, &o->Page, "'all'");
       }},
      {"--raw", "W,H,BITS", [o](const std::string& value) { return TakeRawSize(value, &o->Raw); }},
      {"--raw-format", "KIND",
       raw("--raw-format",
           [](const std::string& value, ConvertOptions* c) { return TakeRawFormat(value, &c->Raw); })},
      {"--raw-offset", "N",
       raw("--raw-offset",
           [](const std::string& value, ConvertOptions* c) -> std::string {
             int64_t number = 0;
             if (!ParseNumber(value, 0, INT32_MAX, false, &number))
               return "--raw-offset takes a byte offset from 0 to 2147483647, not '" + value + "'";
             c->Raw.UseOffset = true;
             c->Raw.Offset = static_cast<int32_t>(number);
             return "";
           })},
      {"--raw-masks", "R,G,B",
       raw("--raw-masks",
           [](const std::string& value, ConvertOptions* c) { return TakeRawMasks(value, &c->Raw); })},
      {"--raw-palette", "FILE",
       raw("--raw-palette",
           [](const std::string& value, ConvertOptions* c) -> std::string {
             c->Raw.PaletteFile = value;
             return "";
           })},
      {"--raw-top-down", nullptr,
       raw("--raw-top-down", [](const std::string&, ConvertOptions* c) -> std::string {
         c->Raw.TopDown = true;
         return "";
       })},
  };
}

std::string BatchOutputPath(const std::string& folder, const std::string& in, const TargetFormat& format);

// A hotspot given for a file that has none would be dropped without a word.
std::string HotspotTarget(const ConvertOptions& o) {
  if (o.HotspotGiven && o.Format->code != FMT_CUR)
    return "--hotspot is for a cursor: give --to cur or an OUT ending in .cur";
  return "";
}

// What the options say together; "" when they agree.
std::string CheckConvertOptions(const std::vector<std::string>& paths, ConvertOptions* o) {
  if (!o->RawOptionName.empty() && !o->Raw.Enabled)
    return o->RawOptionName + " needs --raw WIDTH,HEIGHT,BITS";
  if (o->Raw.Enabled && o->Page != 0) return "--page does not apply to headerless data";
  if (o->Raw.Enabled && o->Raw.Format == 0) o->Raw.Format = FMT_RAW;
  // Without colours every 2-bit pixel would come out black.
  if (o->Raw.Enabled && o->Raw.BitsPerPixel == 2 && o->Raw.PaletteFile.empty())
    return "2-bit data needs --raw-palette FILE: there is no default palette for 2 bits";
  if (o->AllPages && o->Raw.Enabled) return "--page does not apply to headerless data";
  if (!o->OutDir.empty()) {
    // A batch: every path is an input; the format comes from --to (PNG by default).
    if (paths.empty()) return "needs at least one IN with -o DIR";
    if (!o->Format) o->Format = bmpkit_format_by_code(FMT_PNG);
    std::vector<std::string> outputs;
    for (const std::string& in : paths) {
      if (in == "-") return "standard input ('-') is for one conversion, not a batch";
      std::string out = BatchOutputPath(o->OutDir, in, *o->Format);
      for (size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k] == out)
          return "'" + paths[k] + "' and '" + in + "' would both be written to '" + out + "'";
      outputs.push_back(out);
    }
    o->Inputs = paths;
    if (o->Jobs == 0) o->Jobs = bmpkit_usable_cores();
    const std::string palette = PaletteRefusal(o);
    if (!palette.empty()) return palette;
    return HotspotTarget(*o);
  }
  if (paths.size() != 2) return paths.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT (or IN... -o DIR)";
  o->In = paths[0];
  o->Out = paths[1];
  if (o->Out == "-" && !o->Format) return "standard output ('-') needs --to FORMAT";
  if (o->AllPages && o->Out == "-") return "--page all writes one file a page, not standard output";
  // With --to or without, a folder is no file to write: -o is the way into it.
  if (o->Out != "-" && IsFolder(o->Out))
    return "'" + o->Out + "' is a folder: give -o " + o->Out + " to convert into it";
  if (!o->Format) {
    o->Format = FormatFromExtension(o->Out);
    o->FormatByExtension = true;
    if (!o->Format)
      return "cannot tell the format from '" + o->Out +
             "': give --to FORMAT or end OUT in " + ExtensionNames();
  }
  if (o->Format->code == FMT_PNG && o->Depth == 16)
    return "a PNG is written at " + SavedDepths(FMT_PNG) + ", not " + std::to_string(o->Depth);
  const std::string palette = PaletteRefusal(o);
  if (!palette.empty()) return palette;
  return HotspotTarget(*o);
}

// An output over its own input is the one copy of the picture left, so it
// reaches the disk before it takes the input's place; other outputs do only
// when the user asks.
bool BeginOutput(const ConvertOptions& options, const Input& input, const std::string& outPath,
                 OutputFile* file, std::string* error) {
  if (!file->Begin(outPath, error)) return false;
  if (options.Sync) file->SyncAlways();
  else if (!input.StandardInput() && file->ReplacesOneOf({input.Named()})) file->SyncOnReplace();
  return true;
}

// What one conversion does.
enum class ConvertStep {
  CopyPngPage,  // an icon's PNG page to a PNG file: the page's own bytes
  WritePng,     // the picture loaded and written as PNG
  Save,         // the picture loaded and saved through the module
};

// The input of a conversion, opened once for every page converted from it.
struct ConvertSource {
  Input In;              // as named: "-" is standard input
  bool Icon = false;     // an icon or cursor file: Listing holds its pages
  PageListing Listing;
  BmpkitInfo Facts{};    // a file of one picture: the kit's description of it
  bool Described = false;
  bool Animated = false;  // an animated cursor: its frames are converted by AniConvert
};

// Opens in and lists its pages; false with the message.
bool OpenSource(const ConvertOptions& options, const std::string& in, ConvertSource* source,
                std::string* failure) {
  std::string error;
  if (!source->In.Open(in, &error)) return *failure = source->In.Shown() + ": " + error, false;
  if (options.Raw.Enabled) return true;
  source->Animated = IsAnimatedCursorFile(source->In.Source());
  if (source->Animated) return true;
  source->Icon = source->Listing.List(source->In.Source(), nullptr) == FLT_SUCCESS;
  // What the load will find: a failure is the load's to report.
  const BmpkitSource described = source->In.Source();
  if (!source->Icon) {
    // A PNG file is described by the call that reads PNG files (from its
    // header chunks).
    int32_t rc = bmpkit_info(&described, 1, &source->Facts);
    if (rc == FLT_ERR_FORMAT) rc = bmpkit_describe_page(&described, 1, &source->Facts);
    source->Described = rc == FLT_SUCCESS;
  }
  return true;
}

// One conversion of a page of the source to out (as named: "-" is
// standard output): the plan decides everything the options and the
// file's headers settle before a pixel is read, the run does the one load
// and save (or the page copy), the report says what was written.
struct ConvertJob {
  const ConvertOptions* Options = nullptr;
  const ConvertSource* Source = nullptr;
  std::string Out;              // as named
  std::string OutPath;          // the file written
  StandardStreamFile Output;
  // The source: an icon or cursor file's page, else the file's one picture.
  int32_t Page = 0;
  const BmpkitPage* SourcePage = nullptr;
  // The target.
  ConvertStep Step = ConvertStep::Save;
  SaveChoice Choice;
  bool OpaqueRgb = false;       // loaded as packed RGB: no alpha to keep
  // What the run made.
  HostImage Image;
  SaveOutcome Written;
  // Whether every pixel of Image is opaque, scanned the first time it is
  // asked (the save's choice and the report both ask).
  mutable int Opaque = -1;
};

bool PictureOpaque(const ConvertJob& job) {
  if (job.Opaque < 0) job.Opaque = AllOpaque(job.Image) ? 1 : 0;
  return job.Opaque == 1;
}

std::string InShown(const ConvertJob& job) {
  return job.Source->In.StandardInput() ? "(standard input)" : job.Source->In.Named();
}
std::string OutShown(const ConvertJob& job) { return job.Out == "-" ? "(standard output)" : job.Out; }

// A PNG page to a PNG file is the page itself, copied out unchanged once it
// is known to decode: its chunks whole and its image data inflating to its
// rows, which costs a fraction of a decode.
bool CopiesPngPage(const ConvertOptions& options, const BmpkitPage* page) {
  return page != nullptr && page->kind == BMPKIT_PAGE_PNG && options.Format->code == FMT_PNG &&
         options.Depth == 0 && !Resizes(options) && page->width > 0 && page->height > 0 &&
         PictureLimitRefusal(page->width, page->height).empty();
}

// Whether a description is of a bitmap file (BM): its 24-bit pictures load
// as packed RGB.
bool IsBitmapFile(const BmpkitInfo& facts) {
  return facts.format == FMT_BMP || facts.format == FMT_BMP_RLE || facts.format == FMT_OS2 ||
         facts.format == FMT_OS2_2;
}

// The plan: the page, the step and what the file written holds. page 0
// asks for the largest. False with the message.
bool PlanConversion(const ConvertOptions& options, const ConvertSource& source, int32_t page,
                    const std::string& out, ConvertJob* job, std::string* failure) {
  job->Options = &options;
  job->Source = &source;
  job->Out = job->OutPath = out;
  std::string error;
  if (out == "-") {
    if (!job->Output.ForStandardOutput(&error)) return *failure = "standard output: " + error, false;
    job->OutPath = job->Output.Path();
  }
  // An icon or cursor: the page asked for, or the largest.
  const size_t pages = source.Listing.Count();
  job->Page = page;
  if (source.Icon && job->Page == 0) job->Page = source.Listing.Largest();
  if (source.Icon && static_cast<size_t>(job->Page) > pages)
    return *failure = source.In.Shown() + ": " + PageOutOfRange(job->Page, static_cast<int64_t>(pages)), false;
  if (source.Icon && job->Page >= 1) job->SourcePage = &source.Listing.Page(job->Page);
  const int32_t format = options.Format->code;
  job->Step = CopiesPngPage(options, job->SourcePage) ? ConvertStep::CopyPngPage
              : format == FMT_PNG                     ? ConvertStep::WritePng
                                                      : ConvertStep::Save;
  // An indexed source stays indexed: an indexed target keeps its indices.
  // A 24-bit bitmap or RGB PNG to a 24-bit BMP or an RGB PNG goes as
  // packed RGB: no alpha to keep.
  const bool opaqueSource = IsBitmapFile(source.Facts) || source.Facts.format == FMT_PNG;
  job->OpaqueRgb = !Resizes(options) && source.Described && opaqueSource &&
                   source.Facts.bits_per_pixel == 24 &&
                   (format == FMT_BMP || format == FMT_PNG) && (options.Depth == 0 || options.Depth == 24);
  job->Choice.Format = format;
  // An icon page of 256 pixels is stored as PNG, as icon makes it, where
  // OUT's name asks for an icon (--to ico asks for classic pages).
  const int32_t sourceWidth = job->SourcePage ? job->SourcePage->width : source.Described ? source.Facts.width : 0;
  const int32_t sourceHeight = job->SourcePage ? job->SourcePage->height : source.Described ? source.Facts.height : 0;
  // What is written is the picture as --resize makes it.
  int32_t width = sourceWidth, height = sourceHeight;
  if (Resizes(options) && sourceWidth > 0 && sourceHeight != 0)
    ResizedSize(options, sourceWidth, std::abs(sourceHeight), &width, &height);
  job->Choice.PngPages = format == FMT_ICO && options.FormatByExtension && IsPngPageSize(width, height);
  job->Choice.BitsPerPixel = options.Depth;
  job->Choice.Colors = options.Colors;
  job->Choice.NoDither = options.NoDither;
  // A depth the format does not write (BMP-RLE refuses 16 and 32 bits)
  // goes as plain BMP, which keeps it, and the summary says the file is
  // uncompressed.
  if (format == FMT_BMP_RLE && options.Depth != 0 && !WritesDepth(*options.Format, options.Depth))
    job->Choice.Format = FMT_BMP;
  // A cursor keeps its hotspot: the one given, else the source cursor's.
  const BmpkitPage* from = job->SourcePage != nullptr && source.Listing.Cursor() ? job->SourcePage : nullptr;
  // A hotspot, given or kept, is a point of the source picture, as icon's
  // is; one given off it is refused before anything is read.
  const bool described = sourceWidth > 0 && sourceHeight != 0;
  const std::string outside =
      options.HotspotGiven && format == FMT_CUR && described
          ? HotspotRefusal(options.HotspotX, options.HotspotY, sourceWidth, std::abs(sourceHeight))
          : "";
  if (!outside.empty()) return *failure = out + ": " + outside, false;
  if (format == FMT_CUR && (options.HotspotGiven || from != nullptr)) {
    job->Choice.HotspotGiven = true;
    job->Choice.HotspotKept = !options.HotspotGiven;
    job->Choice.HotspotX = options.HotspotGiven ? options.HotspotX : from->hotspot_x;
    job->Choice.HotspotY = options.HotspotGiven ? options.HotspotY : from->hotspot_y;
    // It moves with the picture it points into, by the kit's one rule; a
    // kept one off its own picture stays as the file has it.
    const BmpkitPlacement placed = {width, std::abs(height), 0, 0};
    int32_t x = 0, y = 0;
    if (Resizes(options) && described &&
        bmpkit_place_point(job->Choice.HotspotX, job->Choice.HotspotY, sourceWidth, std::abs(sourceHeight), &placed,
                           &x, &y) == FLT_SUCCESS) {
      job->Choice.HotspotX = x;
      job->Choice.HotspotY = y;
    }
  }
  return true;
}

// The PNG page's bytes, verified by the kit, into the output.
bool CopyPngPage(ConvertJob* job, std::string* failure) {
  const Input& input = job->Source->In;
  const BmpkitSource source = input.Source();
  uint8_t* copied = nullptr;
  size_t copiedSize = 0;
  const int32_t rc = bmpkit_copy_png_page(&source, job->Page, &copied, &copiedSize);
  if (rc != FLT_SUCCESS)
    return *failure = input.Named() + ": " + bmpkit_last_error() + ": " + ResultCodeLine(rc), false;
  // The kit's block is written as it is.
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeCopied{copied};
  std::string error;
  OutputFile file;
  if (!BeginOutput(*job->Options, input, job->OutPath, &file, &error) ||
      !file.Write(copied, copiedSize, &error) || !file.Commit(&error))
    return *failure = job->Out + ": " + error, false;
  return true;
}

// The loaded picture scaled as --resize asks, through the kit.
bool ResizeImage(const ConvertOptions& options, HostImage* image, std::string* error) {
  ExpandToRgba(image);
  int32_t w = 0, h = 0;
  ResizedSize(options, image->Width, image->Height, &w, &h);
  if (w == image->Width && h == image->Height) return true;
  const std::string limit = PictureLimitRefusal(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
  if (!limit.empty()) return *error = limit, false;
  PixelBytes scaled;
  scaled.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  if (bmpkit_resize_rgba(image->Rgba.data(), image->Width, image->Height, scaled.data(), w, h, 0) != FLT_SUCCESS)
    return *error = bmpkit_last_error(), false;
  image->Rgba = std::move(scaled);
  image->Width = w;
  image->Height = h;
  // Resampled pixels are colours of their own: the source's depth no longer holds them.
  if (image->SourceBits < 24) image->SourceBits = 32;
  return true;
}

// The one load and the one write of the picture.
bool LoadAndWrite(const FilterModule& module, ConvertJob* job, std::string* failure) {
  const ConvertOptions& options = *job->Options;
  const Input& input = job->Source->In;
  std::string error;
  if (LoadHostImage(input, job->Page, options.Raw.Enabled ? &options.Raw : nullptr, &job->Image, &error,
                    /*keepIndices=*/!Resizes(options), job->OpaqueRgb) != 0)
    return *failure = input.Shown() + ": " + error, false;
  if (Resizes(options) && !ResizeImage(options, &job->Image, &error))
    return *failure = input.Shown() + ": cannot resize: " + error, false;
  OutputFile file;
  if (!BeginOutput(options, input, job->OutPath, &file, &error)) return *failure = job->Out + ": " + error, false;
  if (job->Step == ConvertStep::WritePng) {
    int32_t bitsWritten = options.Depth;
    if (!WriteHostPng(file.WritePath(), job->Image, options.Depth, options.Level, &bitsWritten, &error,
                      options.PngThreads) ||
        !file.Commit(&error))
      return *failure = job->Out + ": " + error, false;
    job->Written.Format = FMT_PNG;
    job->Written.BitsPerPixel = bitsWritten;
    return true;
  }
  // A picture with alpha would lose it at the 24 bits RLE falls back to:
  // it goes as plain BMP too.
  SaveChoice choice = job->Choice;
  if (choice.Format == FMT_BMP_RLE && options.Depth == 0 && !PictureOpaque(*job)) choice.Format = FMT_BMP;
  if (SaveHostImage(module, job->Image, job->Out, file.WritePath(), choice, &error, &job->Written) != 0)
    return *failure = error, false;
  if (!file.Commit(&error)) return *failure = job->Out + ": " + error, false;
  return true;
}

// The run: the page copied or the picture converted, then standard output
// fed. False with the message.
bool RunConversion(const FilterModule& module, ConvertJob* job, std::string* failure) {
  const bool written = job->Step == ConvertStep::CopyPngPage ? CopyPngPage(job, failure)
                                                             : LoadAndWrite(module, job, failure);
  if (!written) return false;
  std::string error;
  if (job->Out == "-" && !job->Output.CopyToStandardOutput(&error))
    return *failure = "standard output: " + error, false;
  return true;
}

// The report: the summary line of what was written. Says so when the file
// is not what was asked for: RLE exists at 4 and 8 bits only, and a bitmap
// below 32 bits (or any OS/2 one) holds no alpha.
std::string ReportConversion(const ConvertJob& job) {
  if (job.Step == ConvertStep::CopyPngPage)
    return InShown(job) + " (" + std::to_string(job.SourcePage->width) + " x " +
           std::to_string(job.SourcePage->height) + ", page " + std::to_string(job.Page) + ") -> " +
           OutShown(job) + " (png, the page's own PNG copied)";
  const SaveOutcome& written = job.Written;
  const HostImage& image = job.Image;
  std::string note;
  if (written.Format == FMT_BMP && job.Options->Format->code == FMT_BMP_RLE)
    note = written.KeptAlpha ? " with alpha: RLE takes 4 or 8 bits, so the file is uncompressed"
                             : ": RLE takes 4 or 8 bits, so the file is uncompressed";
  else if (written.KeptAlpha)
    note = " with alpha";
  else if (job.Choice.PngPages && job.Options->Format->code == FMT_ICO)
    note = ": a 256-pixel icon page is stored as PNG";
  const bool os2 = written.Format == FMT_OS2 || written.Format == FMT_OS2_2;
  if ((written.Format == FMT_BMP || written.Format == FMT_BMP_RLE || os2) && !written.KeptAlpha &&
      !PictureOpaque(job))
    note += os2 ? ", without the picture's alpha: OS/2 bitmaps hold none"
                : ", without the picture's alpha: a BMP keeps it at 32 bits";
  const SaveChoice& choice = job.Choice;
  const std::string hotspot =
      choice.HotspotGiven && written.Format == FMT_CUR
          ? " hotspot " + std::to_string(choice.HotspotX) + "," + std::to_string(choice.HotspotY)
          : "";
  std::string size = " (" + std::to_string(image.Width) + " x " + std::to_string(image.Height);
  if (job.Source->Icon && job.Source->Listing.Count() > 1) size += ", page " + std::to_string(job.Page);
  return InShown(job) + size + ") -> " + OutShown(job) + " (" + FormatNameOf(written.Format) + ", " +
         Counted(static_cast<size_t>(written.BitsPerPixel), "bit") + note + hotspot + ")";
}

// A page of the source (0: the largest) into out: 0 done, with the
// summary line in *done; 1 failed, with the message in *failure.
int ConvertPage(const FilterModule& module, const ConvertOptions& options, const ConvertSource& source,
                int32_t page, const std::string& out, std::string* done, std::string* failure) {
  ConvertJob job;
  if (!PlanConversion(options, source, page, out, &job, failure) || !RunConversion(module, &job, failure))
    return 1;
  *done = ReportConversion(job);
  return 0;
}

// An animated cursor's steps or frames, as the kit makes them.
int ConvertAnimation(const ConvertOptions& options, const ConvertSource& source, const std::string& out,
                     bool allFrames, AniOutcome* outcome) {
  return ConvertAnimatedCursor(source.In, out, options.Format->code, options.Page, allFrames, outcome);
}

// One conversion of in to out, the page --page names.
int ConvertOne(const FilterModule& module, const ConvertOptions& options, const std::string& in,
               const std::string& out, std::string* done, std::string* failure) {
  ConvertSource source;
  if (!OpenSource(options, in, &source, failure)) return 1;
  if (source.Animated) {
    AniOutcome outcome;
    const int status = ConvertAnimation(options, source, out, false, &outcome);
    if (!outcome.Done.empty()) *done = outcome.Done.front();
    if (!outcome.Failures.empty()) *failure = outcome.Failures.front();
    return status;
  }
  return ConvertPage(module, options, source, options.Page, out, done, failure);
}

// The file a batch writes for in: its name in the folder, the extension the
// format's.
std::string BatchOutputPath(const std::string& folder, const std::string& in, const TargetFormat& format) {
  std::string name = in.substr(in.find_last_of('/') == std::string::npos ? 0 : in.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name + "." + format.extension;
}

// --page all -o DIR: every page of in into the folder, each named with its
// size and depth as icotool -x names them (a-48x48-32.png; a later page of
// the same size and depth adds its number), a file of one picture under its
// own name (out). 0 when every page was written; the summary lines in
// *done, each failure's message in *failures.
int ConvertEveryPage(const FilterModule& module, const ConvertOptions& options, const std::string& in,
                     const std::string& out, std::vector<std::string>* done, std::vector<std::string>* failures) {
  ConvertSource source;
  std::string failure;
  if (!OpenSource(options, in, &source, &failure)) return failures->push_back(failure), 1;
  if (source.Animated) {
    AniOutcome outcome;
    const int status = ConvertAnimation(options, source, out, true, &outcome);
    done->insert(done->end(), outcome.Done.begin(), outcome.Done.end());
    failures->insert(failures->end(), outcome.Failures.begin(), outcome.Failures.end());
    return status;
  }
  const int32_t pages = source.Icon ? static_cast<int32_t>(source.Listing.Count()) : 1;
  std::vector<std::string> written;
  int status = 0;
  for (int32_t p = 1; p <= pages; ++p) {
    std::string path = out;
    if (source.Icon) {
      const BmpkitPage& page = source.Listing.Page(p);
      const int32_t w = page.width > 0 ? page.width : page.entry_width;
      const int32_t h = page.height > 0 ? page.height : page.entry_height;
      std::string named = "-" + std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(page.bits_per_pixel);
      if (std::find(written.begin(), written.end(), named) != written.end()) named += "-" + std::to_string(p);
      written.push_back(named);
      path = PathWithSuffix(out, named);
    }
    std::string line;
    if (ConvertPage(module, options, source, source.Icon ? p : 0, path, &line, &failure) != 0) {
      failures->push_back(failure);
      status = 1;
    } else {
      done->push_back(line);
    }
  }
  return status;
}

// A line of progress on a terminal, redrawn in place.
void ShowProgress(size_t done, size_t total, size_t failed) {
  std::fprintf(stderr, "\r[%zu/%zu]%s", done, total,
               failed > 0 ? (" " + std::to_string(failed) + " failed").c_str() : "");
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The threads a run may use in all: -j's number, at most the cores; every
// core without -j.
unsigned RunThreads(const ConvertOptions& options) {
  const unsigned cores = bmpkit_usable_cores();
  return options.Jobs != 0 && options.Jobs < cores ? static_cast<unsigned>(options.Jobs) : cores;
}

// Every input into the folder, Jobs at a time. Messages of a file are
// printed whole, in the order the files finish; failures on stderr, then
// a summary of them.
int ConvertBatch(const FilterModule& module, const ConvertOptions& batchOptions) {
  // A folder that is not there fails every file for one reason: say it once.
  struct stat folder;
  const int found = stat(batchOptions.OutDir.c_str(), &folder) == 0 ? 0 : errno;
  if (found != 0 || !S_ISDIR(folder.st_mode))
    return ReportFailure("convert", batchOptions.OutDir + ": cannot convert into the folder: " +
                                        std::strerror(found != 0 ? found : ENOTDIR));
  const size_t total = batchOptions.Inputs.size();
  const unsigned jobs = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(batchOptions.Jobs, total)));
  // The workers share the run's threads: each PNG written in bands and each
  // palette quantized gets its share.
  ConvertOptions options = batchOptions;
  options.PngThreads = bmpkit_threads_per_worker(RunThreads(batchOptions), jobs);
  std::vector<std::string> outputs;
  for (const std::string& in : options.Inputs)
    outputs.push_back(BatchOutputPath(options.OutDir, in, *options.Format));
  std::mutex mutex;
  std::atomic<size_t> next{0};
  size_t finished = 0;
  std::vector<std::string> failedInputs;
  const bool progress = !options.Quiet && isatty(STDERR_FILENO) == 1;
  auto work = [&]() {
    bmpkit_set_threads(options.PngThreads);
    for (size_t k = next.fetch_add(1); k < total; k = next.fetch_add(1)) {
      std::vector<std::string> done, failures(1);
      int status;
      if (options.AllPages) {
        failures.clear();
        status = ConvertEveryPage(module, options, options.Inputs[k], outputs[k], &done, &failures);
      } else {
        done.resize(1);
        status = ConvertOne(module, options, options.Inputs[k], outputs[k], &done[0], &failures[0]);
        if (status != 0) done.clear();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      if (progress) std::fputs("\r\033[K", stderr);
      if (status != 0) {
        failedInputs.push_back(options.Inputs[k]);
        for (const std::string& failure : failures) ReportFailure("convert", failure);
      }
      if (!options.Quiet && !progress)
        for (const std::string& line : done) std::printf("%s\n", line.c_str());
      if (progress) ShowProgress(finished, total, failedInputs.size());
    }
  };
  std::vector<std::thread> workers;
  try {
    for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads still finish the work.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (failedInputs.empty()) return 0;
  std::string names;
  for (size_t k = 0; k < failedInputs.size() && k < 10; ++k) names += (k ? ", " : "") + failedInputs[k];
  if (failedInputs.size() > 10) names += ", ...";
  return ReportFailure("convert", std::to_string(failedInputs.size()) + " of " + Counted(total, "file") +
                                      " failed: " + names);
}

// --page all: page p of IN into OUT with -p before its extension; IN is
// read once for every page (standard input too).
int ConvertAllPages(const FilterModule& module, const ConvertOptions& options, const ConvertSource& source) {
  std::string failure;
  const int32_t pages = source.Icon ? static_cast<int32_t>(source.Listing.Count()) : 1;
  int status = 0;
  for (int32_t p = 1; p <= pages; ++p) {
    const std::string out = PathWithSuffix(options.Out, "-" + std::to_string(p));
    std::string done;
    if (ConvertPage(module, options, source, p, out, &done, &failure) != 0) {
      status = ReportFailure("convert", failure);
    } else if (!options.Quiet) {
      std::printf("%s\n", done.c_str());
    }
  }
  return status;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  ConvertOptions options;
  const CommandLine line{"convert", "convert", kUsage, ConvertOptionTable(&options)};
  std::vector<std::string> paths;
  int status = ReadCommandLine(line, argc, argv, &paths);
  if (status != COMMAND_LINE_GO) return status;
  std::string refused = CheckConvertOptions(paths, &options);
  if (!refused.empty()) return CommandLineError(line, refused);

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return ReportFailure("convert", error);
  if (!options.OutDir.empty()) return ConvertBatch(module, options);
  // One conversion: -j still bounds its threads.
  if (options.Jobs != 0) {
    options.PngThreads = RunThreads(options);
    bmpkit_set_threads(options.PngThreads);
  }
  // The input is opened once, for every page or frame it gives.
  ConvertSource source;
  std::string failure;
  if (!OpenSource(options, options.In, &source, &failure)) return ReportFailure("convert", failure);
  // An animated cursor is steps of frames: an animated PNG, or frames.
  if (source.Animated) {
    AniOutcome outcome;
    const int status = ConvertAnimation(options, source, options.Out, options.AllPages, &outcome);
    for (const std::string& message : outcome.Failures) ReportFailure("convert", message);
    if (!options.Quiet)
      for (const std::string& line : outcome.Done)
        std::fprintf(options.Out == "-" ? stderr : stdout, "%s\n", line.c_str());
    return status;
  }
  if (options.AllPages) return ConvertAllPages(module, options, source);
  std::string done;
  if (ConvertPage(module, options, source, options.Page, options.Out, &done, &failure) != 0)
    return ReportFailure("convert", failure);
  // The summary goes to stderr when stdout carries the file itself.
  if (!options.Quiet) std::fprintf(options.Out == "-" ? stderr : stdout, "%s\n", done.c_str());
  return 0;
}
