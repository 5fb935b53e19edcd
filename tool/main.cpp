// bmptool: a command-line host for the bmpfilter module.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "HostLoad.h"
#include "Interrupts.h"
#include "kit/bmpkit.h"

#ifndef BMPTOOL_VERSION
// Used when the build defines no version.
#define BMPTOOL_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "usage: bmptool [--filter PATH] [--lock-wait SECONDS] [--max-pixels N] COMMAND [ARGS]\n"
      "\n"
      "Commands:\n"
      "  info [OPTIONS] FILE...             describe BMP, OS/2, ICO, CUR and PNG files\n"
      "  convert [OPTIONS] IN OUT           convert between BMP, OS/2, ICO, CUR and PNG\n"
      "  convert [OPTIONS] IN... -o DIR     convert a batch into DIR\n"
      "  pages list|delete|add|replace ...  edit the pages of an icon or cursor file\n"
      "  sheet FILE OUT.png                 every page of an icon file side by side\n"
      "  icon OUT.ico IN... [--sizes ...]   a multi-size icon or cursor, resized\n"
      "  ani OUT.ani IN... [--rate MS ...]  an animated cursor, a frame for each IN\n"
      "  xcursor OUT IN                     a cursor, icon or .ani as an X11 cursor\n"
      "\n"
      "Run 'bmptool COMMAND --help' for the options of a command, and\n"
      "'bmptool --version' for the version.\n"
      "The filter module is the one built beside bmptool, unless --filter PATH or\n"
      "the environment variable BMPFILTER_MODULE names another.\n"
      "Changes to the files of one folder take turns: a command waits up to\n"
      "--lock-wait SECONDS (default 60) for another bmptool's change there.\n"
      "SIGINT, SIGTERM and SIGHUP remove the file being written and exit with\n"
      "128 + the signal's number; the path keeps its old file.\n"
      "A picture larger than --max-pixels N (default 178956970, as Pillow) is\n"
      "refused from its headers, before anything is read into memory.\n"
      "Exit status: 0 done, 1 a file could not be read or written, 2 usage error,\n"
      "128 + N ended by signal N.\n";

void PrintUsage(FILE* out) { std::fputs(kUsage, out); }

}  // namespace

// Takes a decimal number that fills the whole text. On false, *value is left unchanged.
bool ParseInt32(const char* text, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  // "12x" fails because parsing stops at the x. "3000000000" fits long long but not int32_t, so
  // the range test refuses it; errno catches numbers too long even for long long.
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// The system's reason of the first failed flush of stdout.
namespace {
int gOutputErrno = 0;
}  // namespace

// May be called more than once. stdout's error flag outlasts the flush that failed but its errno
// does not, so the first reason is kept for WithOutputWritten.
void FlushOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 && gOutputErrno == 0) gOutputErrno = errno;
}

// Set by --filter; read by the module loader.
const char* gFilterPathOption = nullptr;

namespace {

// Run gets the command's name as argv[0] and returns the exit status.
struct ToolCommand {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

// Declared ahead because the table names RunHelp and RunHelp searches the table.
int RunHelp(int argc, char** argv);

const ToolCommand kCommands[] = {
    {"info", RunInfo}, {"convert", RunConvert}, {"pages", RunPages},
    {"sheet", RunSheet}, {"icon", RunIcon}, {"ani", RunAni}, {"xcursor", RunXcursor},
    {"help", RunHelp},
};

// "help" alone: bmptool's usage; "help COMMAND": the command's own help,
// as "COMMAND --help" prints it.
int RunHelp(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stdout);
    return 0;
  }
  const std::string name = argv[1];
  // "help" itself is not passed on: RunHelp would be called again with "--help" and look for a
  // command of that name.
  if (argc == 2 && name != "help")
    for (const ToolCommand& command : kCommands)
      if (name == command.Name) {
        // A writable array, since Run takes char** and not pointers to constant text.
        char help[] = "--help";
        char* commandArgv[] = {argv[1], help, nullptr};
        return command.Run(2, commandArgv);
      }
  std::fprintf(stderr, "bmptool help: %s\nRun 'bmptool help' for the commands.\n",
               argc == 2 ? ("unknown command '" + name + "'").c_str() : "takes one COMMAND");
  return 2;
}

// What a command printed must have reached its reader: a full disk or a
// closed pipe under stdout is a failure, not a silent success.
int WithOutputWritten(int status) {
  // Flushed first, because text still in the buffer has not failed yet and ferror would not show
  // it. A failure replaces the command's own status, so even a finished conversion exits with 1
  // when its message is lost.
  FlushOutput();
  if (!std::ferror(stdout)) return status;
  std::fprintf(stderr, "bmptool: cannot write the output%s%s\n", gOutputErrno != 0 ? ": " : "",
               gOutputErrno != 0 ? std::strerror(gOutputErrno) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so the signal handling is in place before a command can start writing files.
  InstallInterruptCleanup();
  // What the kit's edits say beside their results (stale copies removed).
  bmpkit_set_notice_handler([](const char* text, void*) { std::fprintf(stderr, "bmptool: %s\n", text); },
                            nullptr);
  std::string filterPath;
  // Kept apart from the path, so that an empty PATH still counts as given.
  bool filterGiven = false;
  bool versionAsked = false;
  CommandLine line;
  line.Help = kUsage;
  // Option reading ends at the command's name, which leaves the command's own options in words: in
  // "sheet --help" the help asked for is that of sheet.
  line.OptionsBeforeArguments = true;
  line.Options = {
      {"--filter", "PATH",
       [&](const std::string& value) -> std::string {
         filterPath = value;
         filterGiven = true;
         return "";
       }},
      {"--lock-wait", "SECONDS",
       [&](const std::string& value) -> std::string {
         char* end = nullptr;
         errno = 0;
         const double seconds = std::strtod(value.c_str(), &end);
         // The range is written as a negated test so that "nan", which strtod accepts, is refused:
         // every comparison with it is false. "1.5" passes, while "5s" stops at the s.
         if (value.empty() || *end != '\0' || errno != 0 || !(seconds >= 0 && seconds <= 86400))
           return "--lock-wait takes a number of seconds from 0 to 86400, not '" + value + "'";
         bmpkit_set_lock_wait(seconds);
         return "";
       }},
      {"--max-pixels", "N", TakeMaxPixels},
      {"--version", nullptr,
       [&](const std::string&) -> std::string {
         versionAsked = true;
         return "";
       }},
  };
  std::vector<std::string> words;
  int status = ReadCommandLine(line, argc, argv, &words);
  if (status != COMMAND_LINE_GO) return status;
  // Answered before the words are looked at, so --version wins over a command given after it.
  if (versionAsked) {
    std::printf("bmptool %s\n", BMPTOOL_VERSION);
    return WithOutputWritten(0);
  }
  // Points into filterPath, which lives until main returns and is not changed after the options
  // are read.
  if (filterGiven) gFilterPathOption = filterPath.c_str();
  // Without a command the usage is an error message: it goes to stderr with status 2, where "help"
  // prints it to stdout with 0.
  if (words.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The command sees its own name as its first word, as a program sees argv[0].
  std::vector<char*> commandArgv;
  // These pointers refer to the strings in words, which must neither change nor move while the
  // command runs.
  for (std::string& word : words) commandArgv.push_back(&word[0]);
  // The closing null is not counted in the argc passed below, which is words.size().
  commandArgv.push_back(nullptr);
  for (const ToolCommand& command : kCommands)
    if (words[0] == command.Name)
      return WithOutputWritten(command.Run(static_cast<int>(words.size()), commandArgv.data()));
  return CommandLineError(line, "unknown command '" + words[0] + "'");
}
