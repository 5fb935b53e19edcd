// bmptool pages: list, delete, add and replace the pages of an icon or
// cursor file through the filter, each edit made on a copy put in place whole.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <algorithm>

#include "AniListing.h"
#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "HostSave.h"
#include "IconListing.h"
#include "OutputFile.h"
#include "Refusal.h"
#include "imgcore/imgcore.h"

namespace {

const char kPagesUsage[] =
    "usage: bmptool pages list FILE [--json]\n"
    "       bmptool pages delete FILE N\n"
    "       bmptool pages add FILE IMAGE [--at N] [--depth BITS] [--png] [--hotspot X,Y]\n"
    "       bmptool pages replace FILE N IMAGE [--depth BITS] [--png] [--hotspot X,Y]\n"
    "\n"
    "Edits the pages of an icon (.ico) or cursor (.cur) file; pages\n"
    "are counted from 1. IMAGE is a PNG or anything the filter reads (its\n"
    "first page). add inserts before page N, or appends without --at; a FILE\n"
    "that does not exist or is empty becomes a new one-image file.\n"
    "\n"
    "  --hotspot X,Y a cursor page's hotspot (default: IMAGE's when it is a\n"
    "                cursor, else, replacing, the old page's)\n"
    "  --json        list: one JSON object per page and line; pages are\n"
    "                described by the filter (files of more than 1024 pages:\n"
    "                from their own headers, which is much faster)\n"
    "  --at N        add: the new page's number\n"
    "  --depth BITS  1, 4, 8, 24 or 32 (32-bit pages keep the alpha); default:\n"
    "                32 for an image with alpha, else the image's own\n"
    "  --png         store the page as PNG (icon files only; up to 256 x 256)\n"
    "\n"
    "An edit is made on a copy beside FILE that replaces it once complete, so\n"
    "FILE is the old file or the new one whenever the edit stops; edits of\n"
    "files in one folder take turns.\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be read or changed (a failed\n"
    "edit leaves it as it was), 2 usage error.\n";

// Every action's messages say "bmptool pages:" and point to one help text.
CommandLine PagesLine(std::vector<OptionRow> options) {
  return CommandLine{"pages", "pages", kPagesUsage, std::move(options)};
}

int Fail(const std::string& path, const std::string& reason) {
  return ReportFailure("pages", path + ": " + reason);
}

bool OpenModule(FilterModule* module, int* status) {
  std::string error;
  if (LoadFilterModule(module, &error)) return true;
  *status = ReportFailure("pages", error);
  return false;
}

// --- list -------------------------------------------------------------------

struct PageInfo {
  int32_t Result = 0;
  int32_t Width = 0, Height = 0, Bits = 0;
};

PageInfo DescribePage(const FilterModule& module, const std::string& path, int32_t page) {
  PageInfo info;
  FileInfoRecord record{};
  record.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = page;
  info.Result = DescribeFile(module, path, &options, &record);
  info.Width = record.Width;
  info.Height = record.Height;
  info.Bits = record.BitsPerPixel;
  return info;
}

// Describing a page costs the filter a pass over the whole directory, so a
// huge directory is listed from the image headers instead of in n^2 reads.
enum : size_t { LIST_DESCRIBED_PAGES_MAX = 1024 };

int ListPages(const std::string& path, bool json) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) return Fail(path, problem);
  if (IsAnimatedCursorFile(path)) return ListAniFrames(path, json);
  IconListing directory;
  std::string error;
  IconListingState state = ReadIconListing(path, &directory, &error);
  if (state == ICON_LISTING_ABSENT) return Fail(path, kEmptyIconFile);
  if (state != ICON_LISTING_READ) return Fail(path, error);
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, &status)) return status;
  for (size_t i = 0; i < directory.Pages.size(); ++i) {
    int32_t number = static_cast<int32_t>(i + 1);
    const IconListingPage& entry = directory.Pages[i];
    PageInfo info;
    if (directory.Pages.size() <= LIST_DESCRIBED_PAGES_MAX) {
      info = DescribePage(module, path, number);
    } else {
      info.Result = FLT_SUCCESS;
      info.Width = entry.ImageWidth;
      info.Height = entry.ImageHeight;
      info.Bits = entry.ImageBits;
    }
    const char* kind = entry.Png ? "png" : "classic";
    if (info.Result != FLT_SUCCESS) {
      // The directory's own sizes still tell the reader which page it is.
      status = 1;
      Fail(path, "page " + std::to_string(number) + ": " + RefusalLine(path, number, info.Result));
      info.Width = entry.Width;
      info.Height = entry.Height;
      info.Bits = 0;
    }
    if (json) {
      // The style of info --json: the same names for the same things.
      const std::string hotspot = directory.Type == 2 ? "[" + std::to_string(entry.HotspotX) + "," +
                                                            std::to_string(entry.HotspotY) + "]"
                                                      : "null";
      printf("{\"file\":%s,\"page\":%d,\"result\":%d,\"error\":%s,\"width\":%d,\"height\":%d,"
             "\"bits_per_pixel\":%d,\"kind\":\"%s\",\"offset\":%u,\"bytes\":%u,\"hotspot\":%s}\n",
             JsonString(path).c_str(), number, info.Result,
             JsonString(info.Result == FLT_SUCCESS ? "" : RefusalLine(path, number, info.Result)).c_str(), info.Width,
             info.Height, info.Bits, kind, entry.ImageOffset, entry.BytesInResource, hotspot.c_str());
    } else {
      printf("%3d  %dx%d  %d bits  %s%s\n", number, info.Width, info.Height, info.Bits, kind,
             info.Result == FLT_SUCCESS ? "" : "  (unreadable)");
    }
  }
  return status;
}

// --- delete -----------------------------------------------------------------

// An edit changes a copy beside the file, under the folder's lock, and puts
// the copy in place only once it is complete and on disk: whenever the
// process stops, the file is the old one or the new one.
bool BeginEdit(const std::string& path, OutputFile* output, std::string* error) {
  if (!output->Begin(path, error)) return false;
  output->SyncOnReplace();  // the old file is the only copy of its other pages
  return output->Lock(error);
}

int DeletePage(const std::string& path, int32_t page) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) return Fail(path, problem);
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, &status)) return status;
  OutputFile output;
  std::string error;
  if (!BeginEdit(path, &output, &error)) return Fail(path, error);
  // Under the lock: the pages another edit left.
  IconListing directory;
  const IconListingState state = ReadIconListing(path, &directory, &error);
  if (state == ICON_LISTING_OTHER || state == ICON_LISTING_BROKEN) return Fail(path, error);
  if (page > static_cast<int64_t>(directory.Pages.size()))
    return Fail(path, PageOutOfRange(page, static_cast<int64_t>(directory.Pages.size())));
  if (!output.CopyExisting(&error)) return Fail(path, error);
  imgcore::File file = imgcore::File::Disk(output.WritePath());
  DeletePageRequest request;
  memset(&request, 0, sizeof request);
  request.FileHandle = ImgHandle(&file);
  request.PageNumber = page;
  errno = 0;
  int32_t result = module.DeletePage(&request);
  if (result != FLT_SUCCESS) {
    std::string reason = ResultCodeLine(result);
    if ((result == FLT_ERR_WRITE || result == FLT_ERR_SEEK) && errno != 0)
      reason += ": " + std::string(strerror(errno));
    return Fail(path, "cannot delete page " + std::to_string(page) + ": " + reason);
  }
  if (!output.Commit(&error)) return Fail(path, error);
  return 0;
}

// --- add and replace --------------------------------------------------------

struct PageEdit {
  std::string Path;
  std::string ImagePath;
  int32_t Page = -1;  // -1: the end of the file
  int32_t Depth = 0;
  bool Png = false;
  bool Replace = false;
  bool HotspotGiven = false;  // --hotspot X,Y: a cursor page's hotspot
  uint16_t HotspotX = 0, HotspotY = 0;
};

bool EndsWithCur(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".cur";
}

int EditPage(const PageEdit& edit) {
  const std::string problem = ExistingInputProblem(edit.Path);
  if (!problem.empty()) return Fail(edit.Path, problem);
  OutputFile output;
  std::string error;
  if (!BeginEdit(edit.Path, &output, &error)) return Fail(edit.Path, error);
  IconListing directory;
  IconListingState state = ReadIconListing(edit.Path, &directory, &error);
  if (state == ICON_LISTING_OTHER || state == ICON_LISTING_BROKEN) {
    return Fail(edit.Path, error);
  }
  bool cursor = state == ICON_LISTING_READ ? directory.Type == 2 : EndsWithCur(edit.Path);
  if (edit.Png && cursor) return Fail(edit.Path, "a cursor file cannot hold PNG pages");
  // An icon page has no hotspot: one given would be dropped without a word.
  if (edit.HotspotGiven && !cursor) return Fail(edit.Path, kHotspotOnIcon);
  int32_t count = static_cast<int32_t>(directory.Pages.size());
  if (edit.Replace && state == ICON_LISTING_READ && (edit.Page < 1 || edit.Page > count)) {
    return Fail(edit.Path, PageOutOfRange(edit.Page, count));
  }
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, &status)) return status;
  HostImage image;
  // The loader's reason names the file already.
  if (LoadHostImage(module, edit.ImagePath, 1, nullptr, &image, &error) != 0) return ReportFailure("pages", error);
  if (cursor && edit.HotspotGiven) {
    const std::string outside = HotspotRefusal(edit.HotspotX, edit.HotspotY, image.Width, image.Height);
    if (!outside.empty()) return Fail(edit.Path, outside);
  }
  SaveChoice choice;
  choice.Format = edit.Png ? FMT_ICO_PNG : (cursor ? FMT_CUR : FMT_ICO);
  choice.BitsPerPixel = edit.Depth;
  choice.Page = edit.Page;
  choice.PageFlags = edit.Replace ? SAVE_REPLACE_PAGE : SAVE_INSERT_PAGE;
  choice.PngPages = edit.Png;
  // An absent or empty file becomes a new one; an icon is edited as a copy.
  if (state == ICON_LISTING_READ && !output.CopyExisting(&error)) return Fail(edit.Path, error);
  SaveOutcome written;
  if (SaveHostImage(module, image, edit.Path, output.WritePath(), choice, &error, &written) != 0)
    return ReportFailure("pages", error);
  // The edited page's number in the new file.
  const int32_t at = state != ICON_LISTING_READ ? 1
                     : edit.Replace                 ? edit.Page
                     : edit.Page == -1 || edit.Page > count ? count + 1
                                                          : std::max(edit.Page, 1);
  // A cursor page has a hotspot: the one given, else the source cursor's
  // (as convert keeps it), else, replaced, the old page's; the filter
  // writes a new entry with none.
  std::string hotspot;
  if (cursor) {
    const IconListingPage* from = edit.Replace && state == ICON_LISTING_READ
                                      ? &directory.Pages[static_cast<size_t>(edit.Page) - 1]
                                      : nullptr;
    IconListing source;
    std::string ignored;
    if (ReadIconListing(edit.ImagePath, &source, &ignored) == ICON_LISTING_READ && source.Type == 2 &&
        !source.Pages.empty())
      from = &source.Pages[0];
    if (edit.HotspotGiven || from != nullptr) {
      const uint16_t x = edit.HotspotGiven ? edit.HotspotX : from->HotspotX;
      const uint16_t y = edit.HotspotGiven ? edit.HotspotY : from->HotspotY;
      if (!WriteIconHotspot(output.WritePath(), at, x, y, &error)) return Fail(edit.Path, error);
      hotspot = ", hotspot " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  if (!output.Commit(&error)) return Fail(edit.Path, error);
  // The depth may be bmptool's choice: say what the page holds.
  printf("%s: page %d %s (%d x %d, %s%s)\n", edit.Path.c_str(), at, edit.Replace ? "replaced" : "added",
         image.Width, image.Height,
         written.Format == FMT_ICO_PNG ? "PNG"
         : (Counted(static_cast<size_t>(written.BitsPerPixel), "bit") + (written.KeptAlpha ? " with alpha" : "")).c_str(),
         hotspot.c_str());
  return 0;
}

std::vector<OptionRow> EditOptionTable(PageEdit* edit) {
  return {
      {"--png", nullptr,
       [edit](const std::string&) -> std::string {
         edit->Png = true;
         return "";
       }},
      {"--depth", "BITS",
       [edit](const std::string& value) { return TakeDepth(value, &edit->Depth); }},
      {"--hotspot", "X,Y",
       [edit](const std::string& value) {
         return TakeHotspot(value, &edit->HotspotX, &edit->HotspotY, &edit->HotspotGiven);
       }},
      {"--at", "N",
       [edit](const std::string& value) -> std::string {
         if (edit->Replace) return "replace takes the page number as N, not --at";
         return TakePageNumber("--at", value, &edit->Page);
       }},
  };
}

int RunEdit(int argc, char** argv, bool replace) {
  PageEdit edit;
  edit.Replace = replace;
  const CommandLine line = PagesLine(EditOptionTable(&edit));
  std::vector<std::string> words;
  const int read = ReadCommandLine(line, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (replace) {
    if (words.size() != 3) return CommandLineError(line, "replace takes FILE N IMAGE");
    std::string refused = TakePageNumber("N", words[1], &edit.Page);
    if (!refused.empty()) return CommandLineError(line, refused);
    edit.Path = words[0];
    edit.ImagePath = words[2];
  } else {
    if (words.size() != 2) return CommandLineError(line, "add takes FILE IMAGE");
    edit.Path = words[0];
    edit.ImagePath = words[1];
  }
  return EditPage(edit);
}

int RunList(int argc, char** argv) {
  bool json = false;
  const CommandLine line = PagesLine({{"--json", nullptr, [&](const std::string&) -> std::string {
                                         json = true;
                                         return "";
                                       }}});
  std::vector<std::string> words;
  const int read = ReadCommandLine(line, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (words.size() != 1) return CommandLineError(line, words.empty() ? "list needs a FILE" : "list takes one FILE");
  return ListPages(words[0], json);
}

int RunDelete(int argc, char** argv) {
  const CommandLine line = PagesLine({});
  std::vector<std::string> words;
  const int read = ReadCommandLine(line, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (words.size() != 2) return CommandLineError(line, "delete takes FILE N");
  int32_t page = 0;
  const std::string refused = TakePageNumber("N", words[1], &page);
  if (!refused.empty()) return CommandLineError(line, refused);
  return DeletePage(words[0], page);
}

int RunAdd(int argc, char** argv) { return RunEdit(argc, argv, false); }
int RunReplace(int argc, char** argv) { return RunEdit(argc, argv, true); }

struct PagesAction {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

const PagesAction kActions[] = {
    {"list", RunList}, {"delete", RunDelete}, {"add", RunAdd}, {"replace", RunReplace}};

}  // namespace

int RunPages(int argc, char** argv) {
  // The action reads its own options; argv[1] is its name.
  if (argc >= 2)
    for (const PagesAction& action : kActions)
      if (std::string(argv[1]) == action.Name) return action.Run(argc - 1, argv + 1);
  const CommandLine line = PagesLine({});
  std::vector<std::string> words;
  CommandLine first = line;
  first.OptionsBeforeArguments = true;
  const int read = ReadCommandLine(first, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (words.empty()) return CommandLineError(line, "needs an action: list, delete, add or replace");
  return CommandLineError(line, "unknown action '" + words[0] + "'");
}
