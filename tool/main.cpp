// bmptool: a command-line host for the bmpfilter module.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Commands.h"

#ifndef BMPTOOL_VERSION
#define BMPTOOL_VERSION "0"
#endif

namespace {

void PrintUsage(FILE* out) {
  std::fputs(
      "usage: bmptool [--filter PATH] COMMAND [ARGS]\n"
      "\n"
      "Commands:\n"
      "  info [--json] [--page N] FILE...   describe BMP, OS/2, ICO and CUR files\n"
      "  convert [OPTIONS] IN OUT           convert between BMP, ICO, CUR and PNG\n"
      "  pages list|delete|add|replace ...  edit the pages of an icon or cursor file\n"
      "  sheet FILE OUT.png                 every page of an icon file side by side\n"
      "\n"
      "Run 'bmptool COMMAND --help' for the options of a command.\n"
      "The filter module is the one built beside bmptool, unless --filter PATH or\n"
      "the environment variable BMPFILTER_MODULE names another.\n"
      "Exit status: 0 done, 1 a file could not be read or written, 2 usage error.\n",
      out);
}

}  // namespace

bool ParseInt32(const char* text, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// Set by --filter; read by the module loader.
const char* gFilterPathOption = nullptr;

int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    const char* arg = argv[first];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("bmptool %s\n", BMPTOOL_VERSION);
      return 0;
    }
    if (std::strcmp(arg, "--filter") == 0) {
      if (first + 1 >= argc) {
        std::fputs("bmptool: --filter needs the PATH of the filter module\n", stderr);
        return 2;
      }
      gFilterPathOption = argv[first + 1];
      first += 2;
      continue;
    }
    if (std::strncmp(arg, "--filter=", 9) == 0) {
      gFilterPathOption = arg + 9;
      ++first;
      continue;
    }
    std::fprintf(stderr, "bmptool: unknown option '%s'\n", arg);
    PrintUsage(stderr);
    return 2;
  }
  if (first >= argc) {
    PrintUsage(stderr);
    return 2;
  }
  const char* command = argv[first];
  int subArgc = argc - first;
  char** subArgv = argv + first;
  if (std::strcmp(command, "info") == 0) return RunInfo(subArgc, subArgv);
  if (std::strcmp(command, "convert") == 0) return RunConvert(subArgc, subArgv);
  if (std::strcmp(command, "pages") == 0) return RunPages(subArgc, subArgv);
  if (std::strcmp(command, "sheet") == 0) return RunSheet(subArgc, subArgv);
  if (std::strcmp(command, "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "bmptool: unknown command '%s'\n", command);
  PrintUsage(stderr);
  return 2;
}
