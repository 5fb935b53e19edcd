// bmptool convert: read anything the filter loads (or a PNG, or headerless
// data described on the command line) and write it as PNG or through the
// filter's save.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "HostSave.h"
#include "OutputFile.h"
#include "PngEncode.h"

namespace {

const char kUsage[] =
    "usage: bmptool convert [OPTIONS] IN OUT\n"
    "\n"
    "Converts IN (a BMP, OS/2 bitmap, ICO, CUR or PNG file, or headerless pixel\n"
    "data described with --raw) into OUT.\n"
    "\n"
    "Options:\n"
    "  --to FORMAT          bmp, bmp-rle, os2, os2v2, ico, cur, ico-png or png;\n"
    "                       by default from OUT's extension (.bmp .ico .cur .png)\n"
    "  --depth BITS         bits per pixel of OUT (default: the source's, where\n"
    "                       the format holds it, else 24; 32 with the alpha for\n"
    "                       a picture with alpha as BMP, ICO or CUR; PNG: 24\n"
    "                       when opaque, 32 with alpha, a palette for an\n"
    "                       indexed source); at\n"
    "                       1, 4 and 8 bits a picture with more colours gets a\n"
    "                       quality palette\n"
    "  --level LEVEL        PNG compression: fast, default or best\n"
    "  --max-pixels N       refuse pictures of more than N pixels (default\n"
    "                       178956970), from their headers\n"
    "  --page N             page of an icon or cursor file to read (from 1)\n"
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
    "  --help               this text\n"
    "\n"
    "Exit status: 0 done, 1 the conversion failed, 2 usage error.\n";

struct TargetFormat {
  const char* Name;
  int32_t Code;  // 0: PNG, written by bmptool itself
};

const TargetFormat kFormats[] = {
    {"bmp", FMT_BMP}, {"bmp-rle", FMT_BMP_RLE}, {"os2", FMT_OS2},       {"os2v2", FMT_OS2_2},
    {"ico", FMT_ICO}, {"cur", FMT_CUR},         {"ico-png", FMT_ICO_PNG}, {"png", 0},
};

const TargetFormat* FindFormat(const std::string& name) {
  for (const TargetFormat& format : kFormats)
    if (name == format.Name) return &format;
  return nullptr;
}

const char* FormatNameOf(int32_t code) {
  for (const TargetFormat& format : kFormats)
    if (code == format.Code) return format.Name;
  return "unknown";
}

const TargetFormat* FormatFromExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "bmp" || ext == "ico" || ext == "cur" || ext == "png") return FindFormat(ext);
  return nullptr;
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
  const TargetFormat* Format = nullptr;
  int32_t Depth = 0;
  int32_t Page = 0;
  PngLevel Level = PngLevel::Default;
  RawDescription Raw;
  std::string RawOptionName;  // the last --raw-* option seen, which needs --raw
};

bool IsSaveDepth(int64_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool IsRawDepth(int64_t bits) { return bits == 2 || IsSaveDepth(bits); }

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
  static const TargetFormat kRawFormats[] = {{"raw", FMT_RAW},
                                             {"rle4", FMT_RAW_RLE4},
                                             {"rle8", FMT_RAW_RLE8},
                                             {"bitfields", FMT_RAW_BITFIELDS}};
  for (const TargetFormat& format : kRawFormats)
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
         o->Format = FindFormat(value);
         if (o->Format) return "";
         return "unknown format '" + value + "' (bmp, bmp-rle, os2, os2v2, ico, cur, ico-png, png)";
       }},
      {"--depth", "BITS",
       [o](const std::string& value) -> std::string {
         int64_t number = 0;
         if (!ParseNumber(value, 1, 32, false, &number) || !IsSaveDepth(number))
           return "--depth takes 1, 4, 8, 16, 24 or 32, not '" + value + "'";
         o->Depth = static_cast<int32_t>(number);
         return "";
       }},
      {"--level", "LEVEL",
       [o](const std::string& value) -> std::string {
         if (ParsePngLevel(value, &o->Level)) return "";
         return "--level takes fast, default or best, not '" + value + "'";
       }},
      {"--max-pixels", "N", TakeMaxPixels},
      {"--page", "N",
       [o](const std::string& value) -> std::string {
         int64_t number = 0;
         if (!ParseNumber(value, 1, INT32_MAX, false, &number))
           return "--page takes a page number from 1, not '" + value + "'";
         o->Page = static_cast<int32_t>(number);
         return "";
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
             if (value.empty()) return "--raw-palette needs a file name";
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

// What the options say together; "" when they agree.
std::string CheckConvertOptions(const std::vector<std::string>& paths, ConvertOptions* o) {
  if (!o->RawOptionName.empty() && !o->Raw.Enabled)
    return o->RawOptionName + " needs --raw WIDTH,HEIGHT,BITS";
  if (o->Raw.Enabled && o->Page != 0) return "--page does not apply to headerless data";
  if (o->Raw.Enabled && o->Raw.Format == 0) o->Raw.Format = FMT_RAW;
  // Without colours every 2-bit pixel would come out black.
  if (o->Raw.Enabled && o->Raw.BitsPerPixel == 2 && o->Raw.PaletteFile.empty())
    return "2-bit data needs --raw-palette FILE: there is no default palette for 2 bits";
  if (paths.size() != 2) return paths.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT";
  o->In = paths[0];
  o->Out = paths[1];
  if (!o->Format) {
    o->Format = FormatFromExtension(o->Out);
    if (!o->Format)
      return "cannot tell the format from '" + o->Out +
             "': give --to FORMAT or end OUT in .bmp, .ico, .cur or .png";
  }
  if (o->Format->Code == 0 && o->Depth != 0 && o->Depth != 1 && o->Depth != 4 && o->Depth != 8 &&
      o->Depth != 24 && o->Depth != 32)
    return "a PNG is written at 1, 4, 8, 24 or 32 bits";
  return "";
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
  if (!LoadFilterModule(&module, &error)) {
    std::fprintf(stderr, "bmptool convert: %s\n", error.c_str());
    return 1;
  }
  HostImage image;
  // An indexed source stays indexed: an indexed target keeps its indices.
  if (LoadHostImage(module, options.In, options.Page,
                    options.Raw.Enabled ? &options.Raw : nullptr, &image, &error,
                    /*keepIndices=*/true) != 0) {
    std::fprintf(stderr, "bmptool convert: %s\n", error.c_str());
    return 1;
  }

  OutputFile output;
  SaveOutcome written;
  if (!output.Begin(options.Out, &error)) {
    std::fprintf(stderr, "bmptool convert: %s: %s\n", options.Out.c_str(), error.c_str());
    return 1;
  }
  if (options.Format->Code == 0) {
    int32_t bitsWritten = options.Depth;
    if (!WritePngFile(output.WritePath(), image, options.Depth, options.Level, &bitsWritten, &error) ||
        !output.Commit(&error)) {
      std::fprintf(stderr, "bmptool convert: %s: %s\n", options.Out.c_str(), error.c_str());
      return 1;
    }
    written.Format = 0;
    written.BitsPerPixel = bitsWritten;
  } else {
    SaveChoice choice;
    choice.Format = options.Format->Code;
    choice.BitsPerPixel = options.Depth;
    if (SaveHostImage(module, image, options.Out, output.WritePath(), choice, &error,
                      &written) != 0) {
      std::fprintf(stderr, "bmptool convert: %s\n", error.c_str());
      return 1;
    }
    if (!output.Commit(&error)) {
      std::fprintf(stderr, "bmptool convert: %s: %s\n", options.Out.c_str(), error.c_str());
      return 1;
    }
  }
  // Say so when the file is not what was asked for: RLE exists at 4 and 8 bits only.
  const char* note = written.Format == FMT_BMP && options.Format->Code == FMT_BMP_RLE
                         ? ": RLE takes 4 or 8 bits, so the file is uncompressed"
                     : written.KeptAlpha ? " with alpha"
                                         : "";
  std::printf("%s (%d x %d) -> %s (%s, %d bits%s)\n", options.In.c_str(), image.Width,
              image.Height, options.Out.c_str(), FormatNameOf(written.Format),
              written.BitsPerPixel, note);
  return 0;
}
