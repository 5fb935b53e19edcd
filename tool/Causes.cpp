// The one text of each cause a bmptool command can fail for.
#include "Causes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"
#include "kit/bmpkit.h"

const char kEmptyIconFile[] = "an empty file, with no pages";

// The fixed result lets a command end with "return ReportFailure(...)". The message is passed as
// an argument, not as the format, so a '%' in a file name prints as it is.
int ReportFailure(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "bmptool %s: %s\n", command.c_str(), message.c_str());
  return 1;
}

// The number in parentheses is FLT_ERR_OPEN whatever the errno was; only the strerror text varies
// with code.
std::string OpenFailureText(int code) {
  return std::string(ResultCodeText(FLT_ERR_OPEN)) + ": " + strerror(code) + " (code " +
         std::to_string(FLT_ERR_OPEN) + ")";
}

namespace {

// errno of opening path for reading, 0 when it opens as a file.
int OpenError(const std::string& path) {
  if (IsFolder(path)) return EISDIR;
  // Without waiting for a writer, should the path be a named pipe.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // errno is taken at once, before another call can change it.
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

}  // namespace

std::string InputProblem(const std::string& path) {
  const int code = OpenError(path);
  return code == 0 ? "" : OpenFailureText(code);
}

std::string ExistingInputProblem(const std::string& path) {
  const int code = OpenError(path);
  // Only a missing file is excused: a folder, or a file without read permission, is still refused.
  return code == 0 || code == ENOENT ? "" : OpenFailureText(code);
}

std::string PageOutOfRange(int32_t page, int64_t pages) {
  // A negative count is shown as 0, since the cast to size_t would turn -1 into an enormous
  // number.
  return "page " + std::to_string(page) + " is out of range: the file has " +
         Counted(static_cast<size_t>(pages < 0 ? 0 : pages), "page");
}

std::string TakePageNumber(const std::string& name, const std::string& value, int32_t* page,
                           const char* other) {
  int32_t number = 0;
  // ParseInt32 allows a sign, so the digits are checked first and "+3" is refused. "0" passes this
  // test and fails the one for at least 1, and "4294967296" fails in ParseInt32. On a refusal
  // *page keeps its value.
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  if (digits && ParseInt32(value.c_str(), &number) && number >= 1) {
    *page = number;
    return "";
  }
  return name + " takes a page number from 1" + (other ? std::string(" or ") + other : "") + ", not '" +
         value + "'";
}

std::string TakeDepth(const std::string& value, int32_t* bits) {
  static const char* const kDepths[] = {"1", "4", "8", "16", "24", "32"};
  // The whole text must match, so "08" and "+8" are refused and atoi sees only these six words.
  for (const char* depth : kDepths)
    if (value == depth) {
      *bits = std::atoi(depth);
      return "";
    }
  return "--depth takes 1, 4, 8, 16, 24 or 32, not '" + value + "'";
}

std::string SavedDepths(int32_t format) {
  // The kit's format table says which depths each format writes.
  const BmpkitFormat* table = bmpkit_format_by_code(format == 0 ? FMT_PNG : format);
  // A code the table does not know is described by the ICO row, which must therefore exist.
  if (table == nullptr) table = bmpkit_format_by_code(FMT_ICO);
  // A depth list ends at its first 0 or after 8 entries, so a full one needs no 0. The word in
  // last goes before the final entry only: 1, 4, 8 with " or " gives "1, 4 or 8", and a single
  // depth gets no separator.
  auto list = [](const int32_t* depths, const char* last) {
    std::string text;
    size_t count = 0;
    while (count < 8 && depths[count] != 0) ++count;
    for (size_t i = 0; i < count; ++i)
      text += (i == 0 ? "" : i + 1 == count ? last : ", ") + std::to_string(depths[i]);
    return text;
  };
  std::string text = list(table->depths, " or ") + " bits";
  // Run-length formats compress some of their depths only.
  if (table->compressed[0] != 0 && table->code != FMT_PNG && table->code != FMT_ICO_PNG) {
    // Collects the depths that are not also in the compressed list. Depths 1, 4, 8, 24 with 4 and
    // 8 compressed leave 1 and 24, giving " (4 and 8 compressed, 1 and 24 uncompressed)". The zero
    // fill ends the list for the lambda.
    int32_t plain[8] = {0};
    size_t n = 0;
    for (int32_t depth : table->depths) {
      bool compressed = false;
      for (int32_t c : table->compressed) compressed = compressed || (c != 0 && c == depth);
      if (depth != 0 && !compressed) plain[n++] = depth;
    }
    text += " (" + list(table->compressed, " and ") + " compressed" +
            (n > 0 ? ", " + list(plain, " and ") + " uncompressed" : "") + ")";
  }
  return text;
}

std::string FormatInMessages(int32_t format) {
  // 0 stands for no format chosen and reads as PNG, as it does in SavedDepths.
  return format == 0 || format == FMT_PNG ? "PNG" : FormatName(format);
}

std::string TakeHotspot(const std::string& value, uint16_t* x, uint16_t* y, bool* given, int32_t most) {
  *given = false;
  const size_t comma = value.find(',');
  int32_t a = -1, b = -1;
  // No sign gets through this set of characters, so the parsed numbers cannot be negative and only
  // the upper limit is tested below.
  const bool digits = !value.empty() && value.find_first_not_of("0123456789,") == std::string::npos;
  // The comma is known to exist before the text is cut at it, and a second one is refused: "12,7"
  // gives 12 and 7, "1,2,3" fails. The casts to 16 bits lose nothing while most is at most 65535.
  if (!digits || comma == std::string::npos || value.find(',', comma + 1) != std::string::npos ||
      !ParseInt32(value.substr(0, comma).c_str(), &a) || !ParseInt32(value.substr(comma + 1).c_str(), &b) ||
      a > most || b > most)
    return "--hotspot takes X,Y (0 to " + std::to_string(most) + " each), not '" + value + "'";
  *x = static_cast<uint16_t>(a);
  *y = static_cast<uint16_t>(b);
  *given = true;
  return "";
}

const char kHotspotOnIcon[] = "an icon file has no hotspots: --hotspot is for a cursor file (.cur)";

std::string HotspotRefusal(int64_t x, int64_t y, int64_t width, int64_t height) {
  // The far edges are outside: on a 32 x 32 cursor 31,31 is accepted and 32,0 is not. Callers pass
  // x and y of 0 or more, as only the upper edges are tested.
  if (x < width && y < height) return "";
  return "the hotspot " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
         std::to_string(width) + " x " + std::to_string(height) + " cursor";
}

bool IsPngPageSize(int64_t width, int64_t height) {
  // 256 x 16 is true; 255 x 255 and 257 x 256 are false.
  return width >= 1 && height >= 1 && width <= 256 && height <= 256 && (width == 256 || height == 256);
}

std::string StandardStreamRefusal(const std::string& what) {
  return what + ": '-' (standard input or output) cannot stand for it; name a file";
}

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder's name, so "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // Only A to Z are changed, whatever the locale, and other bytes stay as they are.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

std::string PathWithSuffix(const std::string& path, const std::string& suffix) {
  const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  // The same rule as in ExtensionOf: "a.b/c" with "-2" becomes "a.b/c-2", not "a-2.b/c".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExt ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

std::string OutputKindRefusal(const std::string& out, const char* writes, const std::vector<std::string>& takes) {
  const std::string ext = ExtensionOf(out);
  static const char* const kKnown[] = {"bmp", "dib", "ico", "cur", "png", "ani"};
  bool known = false;
  // ext is already in lower case and has no dot, so the names here and in takes must be written
  // that way. With takes holding "ico", "x.ICO" passes, "x.png" is refused and "x.txt" passes as
  // unknown.
  for (const char* name : kKnown) known = known || ext == name;
  for (const std::string& taken : takes)
    if (ext == taken) return "";
  if (!known) return "";
  return "'" + out + "' ends in ." + ext + ", but this command writes " + writes;
}
