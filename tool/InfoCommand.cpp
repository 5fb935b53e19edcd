// bmptool info: describes files with the module's fltInfo, as a table or as
// one JSON object per file per line.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "AniListing.h"
#include "Describe.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "Input.h"

namespace {

const char kInfoUsage[] =
    "usage: bmptool info [--json] [--page N | --all-pages] FILE...\n"
    "\n"
    "Describes BMP, OS/2 bitmap, ICO, CUR and PNG files. The format is named by\n"
    "the file's header: BMP, BMP v4, BMP v5, OS/2 1.x, OS/2 2.x, DIB, ICO, CUR\n"
    "or PNG. The table has one word a column (spaces in names become -);\n"
    "files that cannot be described are reported on standard error only.\n"
    "A FILE of '-' is standard input.\n"
    "  --json       one JSON object per file (or page) per line; \"error\" holds\n"
    "               the reason a file was not described (\"\" when it was)\n"
    "  --page N     the page of an icon or cursor file to describe, from 1\n"
    "               (default 1; a page past the last is refused, as convert\n"
    "               refuses it)\n"
    "  --all-pages  every page of an icon or cursor file\n"
    "Exit status: 0 when every file was described, 1 when any was not,\n"
    "2 for a usage error.\n";

// The number of 16-bit units CompressionText reads at most from a record's compression name.
enum : int32_t { COMPRESSION_UNITS = 20 };

struct Description {
  std::string File;
  int32_t Result = FLT_FAILURE;
  FileInfoRecord Info{};
  std::string Name;        // the format as people call it
  std::string Error;       // why it was not described, "" when it was
  bool HasHotspot = false; // a cursor page's hotspot
  uint16_t HotspotX = 0, HotspotY = 0;
  int32_t PageKind = BMPKIT_PAGE_NONE;      // an icon or cursor page: classic or PNG
  int32_t HasAlpha = BMPKIT_ALPHA_UNKNOWN;  // whether a load takes alpha from the file
};

// Appends one code point in one to four bytes, the lead byte holding the top bits and each further
// byte six more: U+20AC becomes E2 82 AC. It does not check for surrogates or values above
// U+10FFFF; CompressionText passes neither.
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
  // A name that fills the whole array has no terminator, so the count bounds the walk as well.
  for (int32_t i = 0; i < COMPRESSION_UNITS && info.Compression[i] != 0; ++i) {
    uint32_t unit = info.Compression[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < COMPRESSION_UNITS &&
        info.Compression[i + 1] >= 0xDC00 && info.Compression[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = U+1F600.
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
  // char may be signed, so bytes are compared as uint8_t.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint32_t codePoint;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, F5 and above would pass U+10FFFF, and 80
  // to BF are continuation bytes, so none of them may lead.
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
  // A sequence cut off by the end of the string is refused before its missing bytes are read.
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms, surrogates or too large values: E0 80 80
  // decodes to 0, and ED A0 80 to the surrogate D800.
  if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
      (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)))
    return 0;
  return length;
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
  line += ",\"error\":" + JsonString(d.Error);
  number("format", info.Format);
  line += ",\"format_name\":" + JsonString(d.Name);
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
  line += d.HasHotspot ? ",\"hotspot\":[" + std::to_string(d.HotspotX) + "," + std::to_string(d.HotspotY) + "]"
                       : std::string(",\"hotspot\":null");
  // The kit's facts: the page's kind as pages list names it, and the alpha.
  line += d.PageKind == BMPKIT_PAGE_PNG       ? ",\"kind\":\"png\""
          : d.PageKind == BMPKIT_PAGE_CLASSIC ? ",\"kind\":\"classic\""
                                              : ",\"kind\":null";
  line += d.HasAlpha == BMPKIT_ALPHA_REAL ? ",\"has_alpha\":true"
          : d.HasAlpha == BMPKIT_ALPHA_NONE ? ",\"has_alpha\":false"
                                            : ",\"has_alpha\":null";
  line += "}";
  return line;
}

const char* ViewText(int32_t view) {
  if (view == VIEW_TOP_LEFT) return "top-down";
  if (view == VIEW_BOTTOM_LEFT) return "bottom-up";
  return "-";
}

// A table cell of one word.
std::string OneWord(std::string text) {
  // Blanks inside a cell would shift the columns for a reader that splits on them, and an empty
  // cell would drop one; "OS/2 2.x" becomes "OS/2-2.x" and "" becomes "-".
  for (char& c : text)
    if (c == ' ' || c == '\t') c = '-';
  return text.empty() ? "-" : text;
}

void PrintTable(const std::vector<Description>& descriptions) {
  // No header over an empty table: every file failed, and stderr says why.
  if (std::none_of(descriptions.begin(), descriptions.end(),
                   [](const Description& d) { return d.Result == FLT_SUCCESS; }))
    return;
  // The widths here match those of the row format below. FILE comes last, as a name is printed
  // unchanged and may hold spaces.
  std::printf("%-8s %7s %7s %4s %11s %-12s %-9s %5s %9s %6s %6s %7s  %s\n", "FORMAT", "WIDTH",
              "HEIGHT", "BPP", "IMAGE-SIZE", "COMPRESSION", "VIEW", "ORDER", "PAGE", "X-DPI",
              "Y-DPI", "HOTSPOT", "FILE");
  for (const Description& d : descriptions) {
    if (d.Result != FLT_SUCCESS) continue;  // reported on stderr
    const FileInfoRecord& info = d.Info;
    std::string compression = OneWord(CompressionText(info));
    const std::string hotspot =
        d.HasHotspot ? std::to_string(d.HotspotX) + "," + std::to_string(d.HotspotY) : "-";
    std::string page = "-";
    // A total of 0 stands for a format without pages, as DescribePngFile sets it.
    if (info.TotalPages != 0)
      page = std::to_string(info.PageNumber) + "/" + std::to_string(info.TotalPages);
    std::printf("%-8s %7d %7d %4d %11d %-12s %-9s %5d %9s %6d %6d %7s  %s\n",
                OneWord(d.Name).c_str(), info.Width, info.Height, info.BitsPerPixel,
                info.ImageSize, compression.c_str(), ViewText(info.ViewPerspective), info.Order,
                page.c_str(), info.XResolution, info.YResolution, hotspot.c_str(), d.File.c_str());
  }
}

// Page page of the input.
Description Describe(const Input& input, int32_t page) {
  Description d;
  d.File = input.Named();
  BmpkitInfo facts;
  d.Result = DescribeFile(input.Source(), page, &d.Info, &facts, &d.Error);
  const std::string empty = d.Result == FLT_SUCCESS ? "" : EmptyInputReason(input, d.Result);
  if (!empty.empty()) d.Error = empty;
  const std::string over = d.Result == FLT_SUCCESS ? "" : OverLimitReason(d.Result, d.Info);
  if (!over.empty()) d.Error = over;
  if (d.Result != FLT_SUCCESS) {
    d.Name = FormatName(d.Info.Format);
    return d;
  }
  // The format by the header the file has: the format code alone does not
  // tell a Windows header of 108 or 124 bytes from an OS/2 2.x one. The
  // 52- and 56-byte headers keep the names bmptool has always given them,
  // the module's format's (BMP, or OS/2 2.x where the module reads them so).
  const bool maskHeader = facts.header == BMPKIT_HEADER_V2 || facts.header == BMPKIT_HEADER_V3;
  d.Name = bmpkit_kind_name(d.Info.Format, maskHeader ? BMPKIT_HEADER_INFO : facts.header);
  d.PageKind = facts.page_kind;
  d.HasAlpha = facts.has_alpha;
  // Where the headers leave it open, the pixels tell (a 32-bit page).
  BmpkitInfo read;
  if (d.HasAlpha == BMPKIT_ALPHA_UNKNOWN) {
    const BmpkitSource source = input.Source();
    if (bmpkit_describe_page(&source, page, &read) == FLT_SUCCESS) d.HasAlpha = read.has_alpha;
  }
  if (facts.hotspot_x >= 0 && facts.hotspot_y >= 0) {
    d.HasHotspot = true;
    d.HotspotX = static_cast<uint16_t>(facts.hotspot_x);
    d.HotspotY = static_cast<uint16_t>(facts.hotspot_y);
  }
  return d;
}

// A page past the last of an icon or cursor file is refused, as convert
// refuses it, not described as the last (which the module would hand back).
void RefusePastLastPage(int32_t page, Description* d) {
  if (d->Result != FLT_SUCCESS || !IsIconFormat(d->Info.Format) || page <= d->Info.TotalPages) return;
  FileInfoRecord kept{};
  kept.StructSize = d->Info.StructSize;
  kept.Format = d->Info.Format;
  kept.TotalPages = d->Info.TotalPages;
  d->Info = kept;
  d->Result = FLT_ERR_PAGE_RANGE;
  d->Error = PageOutOfRange(page, d->Info.TotalPages);
  d->HasHotspot = false;
  d->PageKind = BMPKIT_PAGE_NONE;
  d->HasAlpha = BMPKIT_ALPHA_UNKNOWN;
}

// A file that cannot be opened, in the form of every description.
Description Unopened(const std::string& named, const std::string& why) {
  Description d;
  d.File = named;
  d.Result = FLT_ERR_OPEN;
  d.Error = why;
  d.Name = FormatName(d.Info.Format);
  return d;
}

}  // namespace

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
        // Steps over one byte, not a whole sequence, so that the next valid character is found
        // again: E2 82 followed by "a" gives two U+FFFD and then the "a".
        out += "\\ufffd";
        ++i;
      } else {
        // Valid UTF-8 is copied unescaped.
        out.append(s, i, length);
        i += length;
      }
    }
  }
  out.push_back('"');
  return out;
}


int RunInfo(int argc, char** argv) {
  bool json = false;
  bool allPages = false;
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
          {"--all-pages", nullptr,
           [&](const std::string&) -> std::string {
             allPages = true;
             return "";
           }},
          {"--page", "N",
           [&](const std::string& value) -> std::string {
             return TakePageNumber("--page", value, &page);
           }},
      }};
  std::vector<std::string> files;
  const int read = ReadCommandLine(line, argc, argv, &files);
  if (read != COMMAND_LINE_GO) return read;
  if (files.empty()) return CommandLineError(line, "no file given");
  if (std::count(files.begin(), files.end(), "-") > 1)
    return CommandLineError(line, "standard input ('-') can be read once");

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return ReportFailure("info", error);

  std::vector<Description> descriptions;
  int status = 0;
  for (const std::string& named : files) {
    // Each file is opened once for all its pages ('-': standard input).
    Input input;
    std::string why;
    const bool opened = input.Open(named, &why);
    // An animated cursor is frames and steps: the kit lists them.
    if (opened && IsAnimatedCursorFile(input.Source())) {
      if (PrintAniDescription(input.Source(), input.Shown(), json) != 0) status = 1;
      continue;
    }
    const int32_t first = allPages ? 1 : page;
    int32_t last = first;
    for (int32_t p = first; p <= last; ++p) {
      Description d = opened ? Describe(input, p) : Unopened(named, why);
      if (opened) RefusePastLastPage(p, &d);
      if (allPages && p == first && d.Result == FLT_SUCCESS) last = std::max(d.Info.TotalPages, 1);
      // A JSON reader finds a failure in the line's error field; a second
      // copy on stderr would only interleave with the lines.
      if (d.Result != FLT_SUCCESS) {
        status = 1;
        if (!json) ReportFailure("info", input.Shown() + ": " + d.Error);
      }
      if (json) {
        std::printf("%s\n", JsonLine(d).c_str());
        FlushOutput();
      } else {
        descriptions.push_back(d);
      }
      if (d.Result != FLT_SUCCESS) break;
    }
  }
  if (!json) PrintTable(descriptions);
  return status;
}
