// bmptool convert: read anything the filter loads (or a PNG, or headerless
// data described on the command line) and write it as PNG or through the
// filter's save.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    "                       the format holds it, else 24; PNG: 32, RGBA); at\n"
    "                       1, 4 and 8 bits a picture with more colours gets a\n"
    "                       quality palette\n"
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

int Usage(const std::string& message) {
  std::fprintf(stderr, "bmptool convert: %s\n", message.c_str());
  std::fputs("Run 'bmptool convert --help' for the options.\n", stderr);
  return 2;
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
  RawDescription Raw;
  bool RawOptionSeen = false;  // a --raw-* option, which needs --raw
  std::string RawOptionName;
};

// 0 to go on, 2 on a usage error, -1 when --help was answered.
int ParseArguments(int argc, char** argv, ConvertOptions* options) {
  std::vector<std::string> positional;
  bool pageGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
      break;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    if (name == "--raw-top-down") {
      if (hasValue) return Usage("--raw-top-down takes no value");
      options->Raw.TopDown = true;
      options->RawOptionSeen = true;
      options->RawOptionName = name;
      continue;
    }
    static const char* const kValued[] = {"--to",         "--depth",      "--page",
                                          "--raw",        "--raw-format", "--raw-offset",
                                          "--raw-masks",  "--raw-palette"};
    bool known = false;
    for (const char* option : kValued) known = known || name == option;
    if (!known) return Usage("unknown option '" + arg + "'");
    if (!hasValue) {
      if (i + 1 >= argc) return Usage(name + " needs a value");
      value = argv[++i];
    }
    int64_t number = 0;
    if (name == "--to") {
      options->Format = FindFormat(value);
      if (!options->Format)
        return Usage("unknown format '" + value +
                     "' (bmp, bmp-rle, os2, os2v2, ico, cur, ico-png, png)");
    } else if (name == "--depth") {
      if (!ParseNumber(value, 1, 32, false, &number))
        return Usage("--depth takes 1, 4, 8, 16, 24 or 32, not '" + value + "'");
      if (number != 1 && number != 4 && number != 8 && number != 16 && number != 24 && number != 32)
        return Usage("--depth takes 1, 4, 8, 16, 24 or 32, not '" + value + "'");
      options->Depth = static_cast<int32_t>(number);
    } else if (name == "--page") {
      if (!ParseNumber(value, 1, INT32_MAX, false, &number))
        return Usage("--page takes a page number from 1, not '" + value + "'");
      options->Page = static_cast<int32_t>(number);
      pageGiven = true;
    } else if (name == "--raw") {
      std::vector<std::string> parts = SplitCommas(value);
      int64_t w = 0, h = 0, b = 0;
      if (parts.size() != 3 || !ParseNumber(parts[0], 1, INT32_MAX, false, &w) ||
          !ParseNumber(parts[1], 1, INT32_MAX, false, &h) ||
          !ParseNumber(parts[2], 1, 32, false, &b) ||
          (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32))
        return Usage("--raw takes WIDTH,HEIGHT,BITS (positive sizes; 1, 2, 4, 8, 16, 24 or 32 "
                     "bits), not '" + value + "'");
      options->Raw.Enabled = true;
      options->Raw.Width = static_cast<int32_t>(w);
      options->Raw.Height = static_cast<int32_t>(h);
      options->Raw.BitsPerPixel = static_cast<int32_t>(b);
      if (options->Raw.Format == 0) options->Raw.Format = FMT_RAW;
    } else {
      options->RawOptionSeen = true;
      options->RawOptionName = name;
      if (name == "--raw-format") {
        if (value == "raw") options->Raw.Format = FMT_RAW;
        else if (value == "rle4") options->Raw.Format = FMT_RAW_RLE4;
        else if (value == "rle8") options->Raw.Format = FMT_RAW_RLE8;
        else if (value == "bitfields") options->Raw.Format = FMT_RAW_BITFIELDS;
        else return Usage("--raw-format takes raw, rle4, rle8 or bitfields, not '" + value + "'");
      } else if (name == "--raw-offset") {
        if (!ParseNumber(value, 0, INT32_MAX, false, &number))
          return Usage("--raw-offset takes a byte offset from 0 to 2147483647, not '" + value + "'");
        options->Raw.UseOffset = true;
        options->Raw.Offset = static_cast<int32_t>(number);
      } else if (name == "--raw-masks") {
        std::vector<std::string> parts = SplitCommas(value);
        bool ok = parts.size() == 3;
        for (size_t k = 0; ok && k < 3; ++k) {
          ok = ParseNumber(parts[k], 0, UINT32_MAX, true, &number);
          if (ok) options->Raw.Masks[k] = static_cast<uint32_t>(number);
        }
        if (!ok) return Usage("--raw-masks takes R,G,B (32-bit numbers), not '" + value + "'");
        options->Raw.MasksGiven = true;
      } else {  // --raw-palette
        if (value.empty()) return Usage("--raw-palette needs a file name");
        options->Raw.PaletteFile = value;
      }
    }
  }
  if (options->RawOptionSeen && !options->Raw.Enabled)
    return Usage(options->RawOptionName + " needs --raw WIDTH,HEIGHT,BITS");
  if (options->Raw.Enabled && pageGiven) return Usage("--page does not apply to headerless data");
  if (options->Raw.Enabled && options->Raw.Format == 0) options->Raw.Format = FMT_RAW;
  // Without colours every 2-bit pixel would come out black.
  if (options->Raw.Enabled && options->Raw.BitsPerPixel == 2 && options->Raw.PaletteFile.empty())
    return Usage("2-bit data needs --raw-palette FILE: there is no default palette for 2 bits");
  if (positional.size() != 2)
    return Usage(positional.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  options->In = positional[0];
  options->Out = positional[1];
  if (!options->Format) {
    options->Format = FormatFromExtension(options->Out);
    if (!options->Format)
      return Usage("cannot tell the format from '" + options->Out +
                   "': give --to FORMAT or end OUT in .bmp, .ico, .cur or .png");
  }
  if (options->Format->Code == 0 && options->Depth != 0 && options->Depth != 1 &&
      options->Depth != 4 && options->Depth != 8 && options->Depth != 24 && options->Depth != 32)
    return Usage("a PNG is written at 1, 4, 8, 24 or 32 bits");
  return 0;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  ConvertOptions options;
  int parsed = ParseArguments(argc, argv, &options);
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) {
    std::fprintf(stderr, "bmptool convert: %s\n", error.c_str());
    return 1;
  }
  HostImage image;
  if (LoadHostImage(module, options.In, options.Page,
                    options.Raw.Enabled ? &options.Raw : nullptr, &image, &error) != 0) {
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
    std::vector<uint8_t> png;
    bool encoded = options.Depth == 0 ? EncodePngRgba(image, &png, &error)
                                      : EncodePng(image, options.Depth, &png, &error);
    if (!encoded || !WriteFileBytes(output.WritePath(), png, &error) || !output.Commit(&error)) {
      std::fprintf(stderr, "bmptool convert: %s: %s\n", options.Out.c_str(), error.c_str());
      return 1;
    }
    written.Format = 0;
    written.BitsPerPixel = options.Depth != 0 ? options.Depth : 32;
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
                         : "";
  std::printf("%s (%d x %d) -> %s (%s, %d bits%s)\n", options.In.c_str(), image.Width,
              image.Height, options.Out.c_str(), FormatNameOf(written.Format),
              written.BitsPerPixel, note);
  return 0;
}
