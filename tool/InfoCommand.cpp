// bmptool info: describes files with the module's fltInfo, as a table or as
// one JSON object per file per line.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"

namespace {

const char kInfoUsage[] =
    "usage: bmptool info [--json] [--page N] FILE...\n"
    "\n"
    "Describes BMP, OS/2 bitmap, ICO and CUR files.\n"
    "  --json     one JSON object per file per line\n"
    "  --page N   the page of an icon or cursor file to describe (default 1;\n"
    "             out-of-range pages are clamped)\n"
    "Exit status: 0 when every file was described, 1 when any was not,\n"
    "2 for a usage error.\n";

enum : int32_t { COMPRESSION_UNITS = 20 };

struct Description {
  std::string File;
  int32_t Result = FLT_FAILURE;
  FileInfoRecord Info{};
};

void AppendUtf8(std::string* out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// The record's compression name, up to its terminator; unpaired surrogates
// become U+FFFD.
std::string CompressionText(const FileInfoRecord& info) {
  std::string text;
  for (int32_t i = 0; i < COMPRESSION_UNITS && info.Compression[i] != 0; ++i) {
    uint32_t unit = info.Compression[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < COMPRESSION_UNITS &&
        info.Compression[i + 1] >= 0xDC00 && info.Compression[i + 1] <= 0xDFFF) {
      uint32_t low = info.Compression[++i];
      AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(&text, 0xFFFD);
    } else {
      AppendUtf8(&text, unit);
    }
  }
  return text;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint32_t codePoint;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
      (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)))
    return 0;
  return length;
}

// A JSON string literal; bytes that are not UTF-8 (file names may hold any)
// become U+FFFD so the line stays valid JSON.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      size_t length = Utf8SequenceLength(s, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s, i, length);
        i += length;
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonLine(const Description& d) {
  const FileInfoRecord& info = d.Info;
  std::string line = "{\"file\":" + JsonString(d.File);
  auto number = [&](const char* key, int64_t value) {
    line += ",\"";
    line += key;
    line += "\":" + std::to_string(value);
  };
  number("result", d.Result);
  number("format", info.Format);
  line += ",\"format_name\":" + JsonString(FormatName(info.Format));
  number("width", info.Width);
  number("height", info.Height);
  number("bits_per_pixel", info.BitsPerPixel);
  number("image_size", info.ImageSize);
  line += ",\"compression\":" + JsonString(CompressionText(info));
  number("view_perspective", info.ViewPerspective);
  number("order", info.Order);
  number("page", info.PageNumber);
  number("pages", info.TotalPages);
  number("x_resolution", info.XResolution);
  number("y_resolution", info.YResolution);
  line += "}";
  return line;
}

const char* ViewText(int32_t view) {
  if (view == VIEW_TOP_LEFT) return "top-down";
  if (view == VIEW_BOTTOM_LEFT) return "bottom-up";
  return "-";
}

void PrintTable(const std::vector<Description>& descriptions) {
  std::printf("%-8s %7s %7s %4s %11s %-12s %-9s %5s %9s %6s %6s %6s  %s\n", "FORMAT", "WIDTH",
              "HEIGHT", "BPP", "IMAGE-SIZE", "COMPRESSION", "VIEW", "ORDER", "PAGE", "X-DPI",
              "Y-DPI", "RESULT", "FILE");
  for (const Description& d : descriptions) {
    const FileInfoRecord& info = d.Info;
    std::string compression = CompressionText(info);
    if (compression.empty()) compression = "-";
    std::string page = "-";
    if (info.TotalPages != 0)
      page = std::to_string(info.PageNumber) + "/" + std::to_string(info.TotalPages);
    std::printf("%-8s %7d %7d %4d %11d %-12s %-9s %5d %9s %6d %6d %6d  %s\n",
                FormatName(info.Format), info.Width, info.Height, info.BitsPerPixel,
                info.ImageSize, compression.c_str(), ViewText(info.ViewPerspective), info.Order,
                page.c_str(), info.XResolution, info.YResolution, d.Result, d.File.c_str());
  }
}

Description Describe(const FilterModule& module, const std::string& path, int32_t page) {
  Description d;
  d.File = path;
  LoadOptions options{};
  options.PageNumber = page;
  d.Result = DescribeFile(module, path, &options, &d.Info);
  return d;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  bool json = false;
  int32_t page = 1;
  const CommandLine line{
      "info",
      "info",
      kInfoUsage,
      {
          {"--json", nullptr,
           [&](const std::string&) -> std::string {
             json = true;
             return "";
           }},
          {"--page", "N",
           [&](const std::string& value) -> std::string {
             if (!ParseInt32(value.c_str(), &page)) return "not a page number: " + value;
             return "";
           }},
      }};
  std::vector<std::string> files;
  const int read = ReadCommandLine(line, argc, argv, &files);
  if (read != COMMAND_LINE_GO) return read;
  if (files.empty()) return CommandLineError(line, "no file given");

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) {
    std::fprintf(stderr, "bmptool: %s\n", error.c_str());
    return 1;
  }

  std::vector<Description> descriptions;
  int status = 0;
  for (const std::string& path : files) {
    Description d = Describe(module, path, page);
    if (d.Result != FLT_SUCCESS) {
      status = 1;
      std::fprintf(stderr, "bmptool: %s: %s\n", path.c_str(), ResultCodeLine(d.Result).c_str());
    }
    if (json) {
      std::printf("%s\n", JsonLine(d).c_str());
      FlushOutput();
    } else {
      descriptions.push_back(d);
    }
  }
  if (!json) PrintTable(descriptions);
  return status;
}
