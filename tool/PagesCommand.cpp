// bmptool pages: list, delete, add and replace the pages of an icon or
// cursor file, in place, through the filter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "Describe.h"
#include "FilterModule.h"
#include "HostLoad.h"
#include "HostSave.h"
#include "IconDirectory.h"
#include "OutputFile.h"
#include "imgcore/ImgCore.h"

namespace {

const char kPagesUsage[] =
    "usage: bmptool pages list FILE [--json]\n"
    "       bmptool pages delete FILE N\n"
    "       bmptool pages add FILE IMAGE [--at N] [--depth BITS] [--png]\n"
    "       bmptool pages replace FILE N IMAGE [--depth BITS] [--png]\n"
    "\n"
    "Edits the pages of an icon (.ico) or cursor (.cur) file in place; pages\n"
    "are counted from 1. IMAGE is a PNG or anything the filter reads (its\n"
    "first page). add inserts before page N, or appends without --at; a FILE\n"
    "that does not exist or is empty becomes a new one-image file.\n"
    "\n"
    "  --json        list: one JSON object per page and line; pages are\n"
    "                described by the filter (files of more than 1024 pages:\n"
    "                from their own headers, which is much faster)\n"
    "  --at N        add: the new page's number\n"
    "  --depth BITS  1, 4, 8 or 24 (and 32 with --png); default: the image's\n"
    "  --png         store the page as PNG (icon files only; up to 256 x 256)\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be read or changed (a failed\n"
    "edit leaves it as it was), 2 usage error.\n";

int Usage(const char* message) {
  if (message != nullptr) fprintf(stderr, "bmptool pages: %s\n", message);
  fputs(kPagesUsage, stderr);
  return 2;
}

int Fail(const std::string& path, const std::string& reason) {
  fprintf(stderr, "bmptool pages: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

bool OpenModule(FilterModule* module, const std::string& path, int* status) {
  std::string error;
  if (LoadFilterModule(module, &error)) return true;
  *status = Fail(path, error);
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

int ListPages(int argc, char** argv) {
  std::string path;
  bool json = false;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage((std::string("unknown option ") + argv[i]).c_str());
    } else if (path.empty()) {
      path = argv[i];
    } else {
      return Usage("list takes one FILE");
    }
  }
  if (path.empty()) return Usage("list needs a FILE");
  IconDirectory directory;
  std::string error;
  IconDirectoryState state = ReadIconDirectory(path, &directory, &error);
  if (state == ICON_DIRECTORY_ABSENT) return Fail(path, "no such file, or an empty one");
  if (state != ICON_DIRECTORY_READ) return Fail(path, error);
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, path, &status)) return status;
  for (size_t i = 0; i < directory.Pages.size(); ++i) {
    int32_t number = static_cast<int32_t>(i + 1);
    const IconPageEntry& entry = directory.Pages[i];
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
      fprintf(stderr, "bmptool pages: %s: page %d: %s\n", path.c_str(), number,
              ResultCodeLine(info.Result).c_str());
      info.Width = entry.Width;
      info.Height = entry.Height;
      info.Bits = 0;
    }
    if (json) {
      printf("{\"page\": %d, \"width\": %d, \"height\": %d, \"bits\": %d, \"kind\": \"%s\", "
             "\"offset\": %u, \"bytes\": %u, \"result\": %d}\n",
             number, info.Width, info.Height, info.Bits, kind, entry.ImageOffset,
             entry.BytesInResource, info.Result);
    } else {
      printf("%3d  %dx%d  %d bits  %s%s\n", number, info.Width, info.Height, info.Bits, kind,
             info.Result == FLT_SUCCESS ? "" : "  (unreadable)");
    }
  }
  return status;
}

// --- delete -----------------------------------------------------------------

int DeletePage(int argc, char** argv) {
  if (argc != 4) return Usage("delete takes FILE N");
  std::string path = argv[2];
  int32_t page = 0;
  if (!ParseInt32(argv[3], &page)) return Usage("N must be a page number");
  if (IsFolder(path)) return Fail(path, "a folder, not an icon or cursor file");
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, path, &status)) return status;
  ImgFile file;
  file.Path = path;
  DeletePageRequest request;
  memset(&request, 0, sizeof request);
  request.FileHandle = ImgHandle(&file);
  request.PageNumber = page;
  int32_t result = module.DeletePage(&request);
  if (result != FLT_SUCCESS) {
    return Fail(path, "cannot delete page " + std::to_string(page) + ": " + ResultCodeLine(result));
  }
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
};

bool EndsWithCur(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".cur";
}

int EditPage(const PageEdit& edit) {
  IconDirectory directory;
  std::string error;
  IconDirectoryState state = ReadIconDirectory(edit.Path, &directory, &error);
  if (state == ICON_DIRECTORY_OTHER || state == ICON_DIRECTORY_BROKEN) {
    return Fail(edit.Path, error);
  }
  bool cursor = state == ICON_DIRECTORY_READ ? directory.Type == 2 : EndsWithCur(edit.Path);
  if (edit.Png && cursor) return Fail(edit.Path, "a cursor file cannot hold PNG pages");
  int32_t count = static_cast<int32_t>(directory.Pages.size());
  if (edit.Replace && state == ICON_DIRECTORY_READ && (edit.Page < 1 || edit.Page > count)) {
    return Fail(edit.Path, "no page " + std::to_string(edit.Page) + " to replace (the file has " +
                               std::to_string(count) + ")");
  }
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, edit.Path, &status)) return status;
  HostImage image;
  if (LoadHostImage(module, edit.ImagePath, 1, nullptr, &image, &error) != 0) {
    // The loader's reason names the file already.
    fprintf(stderr, "bmptool pages: %s\n", error.c_str());
    return 1;
  }
  SaveChoice choice;
  choice.Format = edit.Png ? FMT_ICO_PNG : (cursor ? FMT_CUR : FMT_ICO);
  choice.BitsPerPixel = edit.Depth;
  choice.Page = edit.Page;
  choice.PageFlags = edit.Replace ? SAVE_REPLACE_PAGE : SAVE_INSERT_PAGE;
  choice.PngPages = edit.Png;
  // An icon file is edited in place (the filter undoes a failed edit); a new
  // one is made beside the path, so a failure leaves no half-written file.
  OutputFile output;
  if (state == ICON_DIRECTORY_ABSENT && !output.Begin(edit.Path, &error)) {
    return Fail(edit.Path, error);
  }
  const std::string& writePath = state == ICON_DIRECTORY_ABSENT ? output.WritePath() : edit.Path;
  if (SaveHostImage(module, image, edit.Path, writePath, choice, &error) != 0) {
    fprintf(stderr, "bmptool pages: %s\n", error.c_str());
    return 1;
  }
  if (!output.Commit(&error)) return Fail(edit.Path, error);
  return 0;
}

int ParseEdit(int argc, char** argv, bool replace) {
  PageEdit edit;
  edit.Replace = replace;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--png") == 0) {
      edit.Png = true;
    } else if (strcmp(arg, "--depth") == 0 || strcmp(arg, "--at") == 0) {
      int32_t value = 0;
      if (i + 1 >= argc || !ParseInt32(argv[i + 1], &value)) {
        return Usage((std::string(arg) + " needs a number").c_str());
      }
      if (strcmp(arg, "--at") == 0) {
        if (replace) return Usage("replace takes the page number as N, not --at");
        if (value < 1) return Usage("--at counts pages from 1");
        edit.Page = value;
      } else {
        if (value != 1 && value != 4 && value != 8 && value != 24 && value != 32) {
          return Usage("--depth is 1, 4, 8, 24 or 32");
        }
        edit.Depth = value;
      }
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return Usage((std::string("unknown option ") + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }
  if (replace) {
    if (positional.size() != 3) return Usage("replace takes FILE N IMAGE");
    if (!ParseInt32(positional[1].c_str(), &edit.Page) || edit.Page < 1) {
      return Usage("N must be a page number, counted from 1");
    }
    edit.Path = positional[0];
    edit.ImagePath = positional[2];
  } else {
    if (positional.size() != 2) return Usage("add takes FILE IMAGE");
    edit.Path = positional[0];
    edit.ImagePath = positional[1];
  }
  if (edit.Depth == 32 && !edit.Png) return Usage("--depth 32 needs --png");
  return EditPage(edit);
}

}  // namespace

int RunPages(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  if (WantsHelp(argc, argv)) {
    fputs(kPagesUsage, stdout);
    return 0;
  }
  const char* action = argv[1];
  if (strcmp(action, "list") == 0) return ListPages(argc, argv);
  if (strcmp(action, "delete") == 0) return DeletePage(argc, argv);
  if (strcmp(action, "add") == 0) return ParseEdit(argc, argv, false);
  if (strcmp(action, "replace") == 0) return ParseEdit(argc, argv, true);
  return Usage((std::string("unknown action ") + action).c_str());
}
