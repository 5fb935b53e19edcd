// bmptool sheet: every page of an icon or cursor file side by side on a
// checkerboard, as one PNG, so a person can look at the file.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "Input.h"
#include "PageListing.h"
#include "OutputFile.h"
#include "HostPng.h"

namespace {

const char kSheetUsage[] =
    "usage: bmptool sheet FILE OUT.png\n"
    "\n"
    "Draws every page of an icon or cursor file (or the one picture of a\n"
    "bitmap) side by side on a checkerboard, which shows through where the\n"
    "pages are transparent, and saves the sheet as PNG.\n"
    "\n"
    "Exit status: 0 done, 1 a page could not be read or OUT written, 2 usage error.\n";

enum : int32_t {
  // Counted once at the left edge and once after each page, so two pages 32 wide need 8 + 40 + 40
  // = 88 columns.
  SHEET_MARGIN = 8,  // around the pages and between them
  CHECKER_SIZE = 8,
  // 32768 pixels a side: at 4 bytes a pixel the product in SheetFits stays within 4 GiB, and both
  // sides fit int32_t.
  SHEET_MAX_SIDE = 1 << 15,
};

int Fail(const std::string& path, const std::string& reason) {
  return ReportFailure("sheet", path + ": " + reason);
}

// Pages in the file: the information query's count, 1 for a bitmap.
int32_t CountPages(const Input& input, int32_t* result, std::string* why) {
  // Describes page 1 only to learn the file's total. The count means something only when *result
  // is FLT_SUCCESS, so the caller checks that first.
  FileInfoRecord record{};
  *result = DescribeFile(input.Source(), 1, &record, nullptr, why);
  return IsIconFormat(record.Format) && record.TotalPages > 0 ? record.TotalPages : 1;
}

// The sheet is a picture the host holds, under the same limit as any other.
bool SheetFits(int64_t width, int64_t pageHeight) {
  // The width passed in already holds its margins, while pageHeight is the bare height of the
  // tallest page: 32 becomes 48 here.
  const int64_t height = pageHeight + 2 * SHEET_MARGIN;
  // The sides are tested before the product, so the multiplication sees only bounded values.
  return width <= SHEET_MAX_SIDE && height <= SHEET_MAX_SIDE &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u <= kHostImageByteLimit;
}

// Squares alternate with the parity of column plus row: (0,0) and (8,8) give 0xFF, (8,0) gives
// 0xCC.
uint8_t CheckerShade(int32_t x, int32_t y) {
  return ((x / CHECKER_SIZE + y / CHECKER_SIZE) % 2 == 0) ? 0xFF : 0xCC;
}

// Blends the page over what the sheet already shows. There is no clipping: the caller must have
// sized the sheet so that the page fits at left, top. The sheet's alpha is left as it is, opaque
// from the background fill.
void DrawPage(const HostImage& page, int32_t left, int32_t top, HostImage* sheet) {
  for (int32_t y = 0; y < page.Height; ++y) {
    for (int32_t x = 0; x < page.Width; ++x) {
      const uint8_t* s = &page.Rgba[(static_cast<size_t>(y) * page.Width + x) * 4];
      uint8_t* d = &sheet->Rgba[(static_cast<size_t>(top + y) * sheet->Width + left + x) * 4];
      uint32_t a = s[3];
      for (int k = 0; k < 3; ++k) {
        // Adding 127 rounds to the nearest value: black at alpha 128 over 0xFF gives (0 + 255 *
        // 127 + 127) / 255 = 127. Alpha 0 keeps the sheet's byte and alpha 255 takes the page's
        // exactly.
        d[k] = static_cast<uint8_t>((s[k] * a + d[k] * (255 - a) + 127) / 255);
      }
    }
  }
}

}  // namespace

int RunSheet(int argc, char** argv) {
  const CommandLine line{"sheet", "sheet", kSheetUsage, {}};
  std::vector<std::string> positional;
  const int read = ReadCommandLine(line, argc, argv, &positional);
  if (read != COMMAND_LINE_GO) return read;
  if (positional.size() != 2) return CommandLineError(line, "takes FILE and OUT.png");
  const std::string& path = positional[0];
  const std::string& outPath = positional[1];
  if (outPath == "-") return CommandLineError(line, StandardStreamRefusal("sheet writes OUT.png as a file"));
  const std::string kind = OutputKindRefusal(outPath, "a PNG (.png)", {"png"});
  if (!kind.empty()) return CommandLineError(line, kind);
  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return ReportFailure("sheet", error);
  Input input;
  if (!input.Open(path, &error)) return Fail(input.Shown(), error);
  int32_t result = 0;
  int32_t count = CountPages(input, &result, &error);
  if (result != FLT_SUCCESS) return Fail(input.Shown(), error);
  // Refuse a sheet too large from the pages' own headers (which the loads
  // trust over the directory), before each page's load is paid for.
  PageListing directory;
  // A listing that fails is no error here: the check is skipped, and the loads below report what
  // is wrong and test the size again.
  if (directory.List(input.Source(), nullptr) == FLT_SUCCESS) {
    int64_t plannedWidth = SHEET_MARGIN;
    int64_t plannedHeight = 0;
    for (int32_t number = 1; number <= static_cast<int32_t>(directory.Count()); ++number) {
      const BmpkitPage& entry = directory.Page(number);
      // Takes the larger of the directory's size and the header's, so the plan is not too small
      // when the two disagree.
      plannedWidth += std::max(entry.entry_width, entry.width) + SHEET_MARGIN;
      plannedHeight = std::max<int64_t>(plannedHeight, std::max(entry.entry_height, entry.height));
      if (!SheetFits(plannedWidth, plannedHeight))
        return Fail(input.Shown(), "the pages are too large for one sheet");
    }
  }
  // Every page is held until the sheet is drawn, because the sheet's size is known only after the
  // last load.
  std::vector<HostImage> pages(static_cast<size_t>(count));
  int64_t width = SHEET_MARGIN;
  int64_t height = 0;
  for (int32_t p = 0; p < count; ++p) {
    // Pages count from 1, the vector from 0. One page that fails ends the command, before OUT is
    // touched.
    if (LoadHostImage(input, p + 1, nullptr, &pages[p], &error) != 0)
      return Fail(input.Shown(), (count > 1 ? "page " + std::to_string(p + 1) + ": " : std::string()) + error);
    width += pages[p].Width + SHEET_MARGIN;
    height = std::max<int64_t>(height, pages[p].Height);
    // Repeated with the loaded sizes, which the planned ones need not match. As count is at least
    // 1, no sheet is allocated without passing this test.
    if (!SheetFits(width, height)) return Fail(input.Shown(), "the pages are too large for one sheet");
  }
  HostImage sheet;
  sheet.Width = static_cast<int32_t>(width);
  sheet.Height = static_cast<int32_t>(height + 2 * SHEET_MARGIN);
  sheet.SourceBits = 32;
  sheet.Rgba.resize(static_cast<size_t>(sheet.Width) * sheet.Height * 4);
  // The background must be complete and opaque before any page is drawn, since DrawPage mixes with
  // the colours it finds.
  for (int32_t y = 0; y < sheet.Height; ++y) {
    for (int32_t x = 0; x < sheet.Width; ++x) {
      uint8_t* d = &sheet.Rgba[(static_cast<size_t>(y) * sheet.Width + x) * 4];
      d[0] = d[1] = d[2] = CheckerShade(x, y);
      d[3] = 0xFF;
    }
  }
  // Advances by the same steps that summed the width: pages 32 and 48 wide start at 8 and 48, and
  // left ends at 104, the sheet's width. Pages are aligned at the top.
  int32_t left = SHEET_MARGIN;
  for (const HostImage& page : pages) {
    DrawPage(page, left, SHEET_MARGIN, &sheet);
    left += page.Width + SHEET_MARGIN;
  }
  OutputFile output;
  if (!output.Begin(outPath, &error)) return Fail(outPath, error);
  if (output.ReplacesOneOf({path})) output.SyncOnReplace();  // a sheet over its own icon
  // The commit is reached only when the PNG was written whole.
  if (!WriteHostPng(output.WritePath(), sheet, 32, BMPKIT_PNG_LEVEL_DEFAULT, nullptr, &error) ||
      !output.Commit(&error))
    return Fail(outPath, error);
  return 0;
}
