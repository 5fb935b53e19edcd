// bmptool pages: list, delete, add and replace the pages of an icon or
// cursor file through the filter, each edit made on a copy put in place whole.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
#include "Input.h"
#include "PageListing.h"
#include "OutputFile.h"
#include "kit/bmpkit.h"

namespace {

const char kPagesUsage[] =
    "usage: bmptool pages list FILE... [--json]\n"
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
    "  --png         store the page as PNG (icon files only; up to 256 x 256;\n"
    "                an IMAGE of 256 pixels is stored so without it)\n"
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

// Hands back ReportFailure's status, so a caller can report and leave in one statement; ListPages
// ignores the value where it goes on to the next page.
int Fail(const std::string& path, const std::string& reason) {
  return ReportFailure("pages", path + ": " + reason);
}

// On failure the reason is already reported and *status holds what the caller must return. On
// success *status is left alone, so ListPages can go on using its own 0.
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
  std::string Why;  // a failure's reason
};

PageInfo DescribePage(const Input& input, int32_t page) {
  PageInfo info;
  FileInfoRecord record{};
  info.Result = DescribeFile(input.Source(), page, &record, nullptr, &info.Why);
  info.Width = record.Width;
  info.Height = record.Height;
  info.Bits = record.BitsPerPixel;
  return info;
}

// Describing a page costs the filter a pass over the whole directory, so a
// huge directory is listed from the image headers instead of in n^2 reads.
enum : size_t { LIST_DESCRIBED_PAGES_MAX = 1024 };

// Lists the icon or cursor file's pages; "" when listed, else why not.
std::string ListDirectory(const Input& input, PageListing* directory) {
  std::string why;
  if (directory->List(input.Source(), &why) == FLT_SUCCESS) return "";
  return input.Empty() ? kEmptyIconFile : why;
}

int ListPages(const std::string& path, bool json) {
  Input input;
  std::string error;
  if (!input.Open(path, &error)) return Fail(input.Shown(), error);
  if (IsAnimatedCursorFile(input.Source())) return ListAniFrames(input.Source(), input.Shown(), json);
  PageListing directory;
  error = ListDirectory(input, &directory);
  if (!error.empty()) return Fail(input.Shown(), error);
  FilterModule module;
  int status = 0;
  if (!OpenModule(&module, &status)) return status;
  // A directory of no pages describes nothing: it fails as info says.
  if (directory.Count() == 0) return Fail(input.Shown(), DescribePage(input, 1).Why);
  // Each page described by the module as well, where that is affordable.
  const bool described = directory.Count() <= LIST_DESCRIBED_PAGES_MAX;
  if (described && directory.List(input.Source(), &error, BMPKIT_LIST_DESCRIBE) != FLT_SUCCESS)
    return Fail(input.Shown(), error);
  const int32_t count = static_cast<int32_t>(directory.Count());
  for (int32_t number = 1; number <= count; ++number) {
    const BmpkitPage& entry = directory.Page(number);
    PageInfo info;
    if (described) {
      info.Result = entry.result == BMPKIT_ERR_FAILURE ? FLT_FAILURE : entry.result;
      info.Width = entry.described_width;
      info.Height = entry.described_height;
      info.Bits = entry.described_bits;
      info.Why = entry.error;
    } else {
      info.Result = FLT_SUCCESS;
      info.Width = entry.width;
      info.Height = entry.height;
      info.Bits = entry.bits_per_pixel;
    }
    const char* kind = entry.kind == BMPKIT_PAGE_PNG ? "png" : "classic";
    if (info.Result != FLT_SUCCESS) {
      // The directory's own sizes still tell the reader which page it is.
      status = 1;
      Fail(input.Shown(), "page " + std::to_string(number) + ": " + info.Why);
      info.Width = entry.entry_width;
      info.Height = entry.entry_height;
      info.Bits = 0;
    }
    if (json) {
      // The style of info --json: the same names for the same things.
      const std::string hotspot = directory.Cursor() ? "[" + std::to_string(entry.hotspot_x) + "," +
                                                           std::to_string(entry.hotspot_y) + "]"
                                                     : "null";
      printf("{\"file\":%s,\"page\":%d,\"result\":%d,\"error\":%s,\"width\":%d,\"height\":%d,"
             "\"bits_per_pixel\":%d,\"kind\":\"%s\",\"offset\":%u,\"bytes\":%u,\"hotspot\":%s}\n",
             JsonString(path).c_str(), number, info.Result, JsonString(info.Why).c_str(), info.Width, info.Height,
             info.Bits, kind, entry.offset, entry.bytes, hotspot.c_str());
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
  output->PageEdit();
  return output->Lock(error);
}

// What an edit finds at its FILE, read under the lock.
enum class EditedFile {
  Icon,     // an icon or cursor file: its pages are listed
  Absent,   // no file, or an empty one: the edit makes a new one
  Refused,  // anything else, with the reason
};

EditedFile ReadEditedFile(const std::string& path, PageListing* directory, std::string* why) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 ? errno == ENOENT : S_ISREG(status.st_mode) && status.st_size == 0)
    return EditedFile::Absent;
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  return directory->List(source, why) == FLT_SUCCESS ? EditedFile::Icon : EditedFile::Refused;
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
  PageListing directory;
  if (ReadEditedFile(path, &directory, &error) == EditedFile::Refused) return Fail(path, error);
  const int64_t pages = static_cast<int64_t>(directory.Count());
  if (page > pages) return Fail(path, PageOutOfRange(page, pages));
  if (!output.CopyExisting(&error)) return Fail(path, error);
  const int32_t result = bmpkit_delete_page(output.WritePath().c_str(), page);
  if (result != FLT_SUCCESS) {
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    std::string reason = ResultCodeLine(result == BMPKIT_ERR_FAILURE ? FLT_FAILURE : result);
    if (failure.kind == BMPKIT_KIND_IO && failure.system_error != 0)
      reason += ": " + std::string(strerror(failure.system_error));
    return Fail(path, "cannot delete page " + std::to_string(page) + ": " + reason);
  }
  if (!output.Commit(&error)) return Fail(path, error);
  printf("%s: page %d deleted (%s left)\n", path.c_str(), page,
         Counted(static_cast<size_t>(pages - 1), "page").c_str());
  return 0;
}

// --- add and replace --------------------------------------------------------

struct PageEdit {
  std::string Path;
  std::string ImagePath;
  // For replace, RunEdit always stores N here; for add, only --at changes it.
  int32_t Page = -1;  // -1: the end of the file
  // Stays 0 without --depth and is passed on like that, which leaves the choice of depth to the
  // saving code.
  int32_t Depth = 0;
  bool Png = false;
  bool Replace = false;
  // A separate flag, because the coordinates alone could not tell a given 0,0 from none.
  bool HotspotGiven = false;  // --hotspot X,Y: a cursor page's hotspot
  uint16_t HotspotX = 0, HotspotY = 0;
};

// One page edit: the plan reads FILE's directory under the folder's lock
// and decides the page's format, number and hotspot; the run loads IMAGE
// once and saves it into a copy of FILE; the report says what the file
// holds now.
struct EditJob {
  const PageEdit* Edit = nullptr;
  OutputFile Output;
  EditedFile Found = EditedFile::Absent;
  PageListing Directory;
  bool Cursor = false;
  Input Image;                 // IMAGE, opened once
  SaveChoice Choice;
  int32_t At = 1;              // the edited page's number in the new file
  HostImage Picture;
  SaveOutcome Written;
};

// The plan; false once the failure is reported (its exit status in *status).
bool PlanEdit(const PageEdit& edit, EditJob* job, int* status) {
  job->Edit = &edit;
  auto refuse = [&](const std::string& reason) {
    *status = Fail(edit.Path, reason);
    return false;
  };
  const std::string problem = ExistingInputProblem(edit.Path);
  if (!problem.empty()) return refuse(problem);
  std::string error;
  if (!BeginEdit(edit.Path, &job->Output, &error)) return refuse(error);
  // Under the lock: the pages another edit left.
  job->Found = ReadEditedFile(edit.Path, &job->Directory, &error);
  if (job->Found == EditedFile::Refused) return refuse(error);
  const bool existing = job->Found == EditedFile::Icon;
  job->Cursor = existing ? job->Directory.Cursor() : ExtensionOf(edit.Path) == "cur";
  if (edit.Png && job->Cursor) return refuse("a cursor file cannot hold PNG pages");
  // An icon page has no hotspot: one given would be dropped without a word.
  if (edit.HotspotGiven && !job->Cursor) return refuse(kHotspotOnIcon);
  const int32_t count = static_cast<int32_t>(job->Directory.Count());
  if (edit.Replace && existing && (edit.Page < 1 || edit.Page > count))
    return refuse(PageOutOfRange(edit.Page, count));
  if (!job->Image.Open(edit.ImagePath, &error))
    return *status = ReportFailure("pages", job->Image.Shown() + ": " + error), false;
  SaveChoice& choice = job->Choice;
  choice.Format = edit.Png ? FMT_ICO_PNG : (job->Cursor ? FMT_CUR : FMT_ICO);
  choice.BitsPerPixel = edit.Depth;
  choice.Page = edit.Page;
  choice.PageFlags = edit.Replace ? SAVE_REPLACE_PAGE : SAVE_INSERT_PAGE;
  // A picture of 256 pixels goes into an icon as a PNG page, as icon makes it.
  BmpkitInfo picture;
  const BmpkitSource image = job->Image.Source();
  int32_t described = bmpkit_info(&image, 1, &picture);
  if (described == FLT_ERR_FORMAT) described = bmpkit_describe_page(&image, 1, &picture);
  const bool pngBySize = !job->Cursor && described == FLT_SUCCESS && IsPngPageSize(picture.width, picture.height);
  // A hotspot given off the picture is refused before anything is read.
  if (job->Cursor && edit.HotspotGiven && described == FLT_SUCCESS) {
    const std::string outside = HotspotRefusal(edit.HotspotX, edit.HotspotY, picture.width, picture.height);
    if (!outside.empty()) return refuse(outside);
  }
  choice.PngPages = edit.Png || pngBySize;
  if (pngBySize) choice.Format = FMT_ICO_PNG;
  job->At = !existing                             ? 1
            : edit.Replace                        ? edit.Page
            : edit.Page == -1 || edit.Page > count ? count + 1
                                                  : std::max(edit.Page, 1);
  // A cursor page has a hotspot: the one given, else the source cursor's
  // (as convert keeps it), else, replaced, the old page's; the filter
  // writes a new entry with none.
  if (job->Cursor) {
    if (edit.HotspotGiven) {
      choice.HotspotGiven = true;
      choice.HotspotX = edit.HotspotX;
      choice.HotspotY = edit.HotspotY;
    } else if (described == FLT_SUCCESS && picture.format == FMT_CUR && picture.hotspot_x >= 0 &&
               picture.hotspot_y >= 0) {
      // IMAGE as described above: a cursor's own hotspot.
      choice.HotspotGiven = choice.HotspotKept = true;
      choice.HotspotX = picture.hotspot_x;
      choice.HotspotY = picture.hotspot_y;
    } else if (edit.Replace && existing) {
      choice.HotspotGiven = choice.HotspotKept = true;
      choice.HotspotX = job->Directory.Page(edit.Page).hotspot_x;
      choice.HotspotY = job->Directory.Page(edit.Page).hotspot_y;
    }
  }
  return true;
}

// The run; false once the failure is reported (its exit status in *status).
bool RunEditJob(EditJob* job, int* status) {
  const PageEdit& edit = *job->Edit;
  FilterModule module;
  if (!OpenModule(&module, status)) return false;
  std::string error;
  if (LoadHostImage(job->Image, 1, nullptr, &job->Picture, &error) != 0)
    return *status = ReportFailure("pages", job->Image.Shown() + ": " + error), false;
  // An absent or empty file becomes a new one; an icon is edited as a copy.
  if (job->Found == EditedFile::Icon && !job->Output.CopyExisting(&error))
    return *status = Fail(edit.Path, error), false;
  if (SaveHostImage(module, job->Picture, edit.Path, job->Output.WritePath(), job->Choice, &error, &job->Written) != 0)
    return *status = ReportFailure("pages", error), false;
  if (!job->Output.Commit(&error)) return *status = Fail(edit.Path, error), false;
  return true;
}

// The report. The depth may be bmptool's choice: it says what the page holds.
void ReportEdit(const EditJob& job) {
  const SaveOutcome& written = job.Written;
  const std::string holds =
      written.Format == FMT_ICO_PNG
          ? "PNG"
          : Counted(static_cast<size_t>(written.BitsPerPixel), "bit") + (written.KeptAlpha ? " with alpha" : "");
  const SaveChoice& choice = job.Choice;
  const std::string hotspot =
      choice.HotspotGiven ? ", hotspot " + std::to_string(choice.HotspotX) + "," + std::to_string(choice.HotspotY)
                          : "";
  printf("%s: page %d %s (%d x %d, %s%s)\n", job.Edit->Path.c_str(), job.At,
         job.Edit->Replace ? "replaced" : "added", job.Picture.Width, job.Picture.Height, holds.c_str(),
         hotspot.c_str());
}

int EditPage(const PageEdit& edit) {
  EditJob job;
  int status = 0;
  if (!PlanEdit(edit, &job, &status) || !RunEditJob(&job, &status)) return status;
  ReportEdit(job);
  return 0;
}

// The callbacks keep the pointer to edit, so the PageEdit must outlive any CommandLine built from
// this table. Each returns the reason for a refusal, or an empty string to accept.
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
         // Needs edit->Replace to be set before the command line is read.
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
  // IMAGE may be standard input; FILE is read and written in place.
  if (edit.Path == "-") return CommandLineError(line, StandardStreamRefusal("an edit changes FILE in place"));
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
  if (words.empty()) return CommandLineError(line, "list needs a FILE");
  if (std::count(words.begin(), words.end(), "-") > 1)
    return CommandLineError(line, "standard input ('-') can be read once");
  // Several files: each listing under its name (the JSON lines name theirs).
  int status = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    if (words.size() > 1 && !json) printf("%s%s:\n", k == 0 ? "" : "\n", words[k].c_str());
    if (ListPages(words[k], json) != 0) status = 1;
  }
  return status;
}

int RunDelete(int argc, char** argv) {
  const CommandLine line = PagesLine({});
  std::vector<std::string> words;
  const int read = ReadCommandLine(line, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (words.size() != 2) return CommandLineError(line, "delete takes FILE N");
  if (words[0] == "-") return CommandLineError(line, StandardStreamRefusal("an edit changes FILE in place"));
  int32_t page = 0;
  const std::string refused = TakePageNumber("N", words[1], &page);
  if (!refused.empty()) return CommandLineError(line, refused);
  return DeletePage(words[0], page);
}

int RunAdd(int argc, char** argv) { return RunEdit(argc, argv, false); }
int RunReplace(int argc, char** argv) { return RunEdit(argc, argv, true); }

// Run gets the arguments shifted by one, with the action's name as argv[0]: "pages delete a.ico 2"
// has argc 4, and RunDelete sees argc 3 and the words a.ico and 2.
struct PagesAction {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

// A new action also needs its lines in kPagesUsage and its name in the message RunPages gives when
// the action is missing.
const PagesAction kActions[] = {
    {"list", RunList}, {"delete", RunDelete}, {"add", RunAdd}, {"replace", RunReplace}};

}  // namespace

int RunPages(int argc, char** argv) {
  // The action reads its own options; argv[1] is its name.
  if (argc >= 2)
    for (const PagesAction& action : kActions)
      if (std::string(argv[1]) == action.Name) return action.Run(argc - 1, argv + 1);
  // Reached only when argv[1] is missing or names no action, for instance when it is an option.
  const CommandLine line = PagesLine({});
  std::vector<std::string> words;
  CommandLine first = line;
  // Set on a copy, for this one read; the errors below are reported with the unchanged line.
  first.OptionsBeforeArguments = true;
  const int read = ReadCommandLine(first, argc, argv, &words);
  if (read != COMMAND_LINE_GO) return read;
  if (words.empty()) return CommandLineError(line, "needs an action: list, delete, add or replace");
  return CommandLineError(line, "unknown action '" + words[0] + "'");
}
