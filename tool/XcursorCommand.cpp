// bmptool xcursor: a Windows cursor, icon or animated cursor as an X11
// cursor file, the kit's Xcursor writer put in place.
#include <cstdio>
#include <string>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "FilterModule.h"
#include "OutputFile.h"
#include "Input.h"
#include "kit/bmpkit.h"

namespace {

const char kUsage[] =
    "usage: bmptool xcursor OUT IN\n"
    "\n"
    "Writes IN, a cursor (.cur), icon (.ico) or animated cursor (.ani), as an\n"
    "X11 cursor file (the Xcursor format of libXcursor, as cursor themes hold\n"
    "them): an image for each page size and step, with its hotspot and, for an\n"
    "animated cursor, its step's delay in milliseconds. An IN of '-' is\n"
    "standard input.\n"
    "\n"
    "Options:\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be made, 2 usage error.\n";

int Fail(const std::string& message) { return ReportFailure("xcursor", message); }

}  // namespace

int RunXcursor(int argc, char** argv) {
  const CommandLine line{"xcursor", "xcursor", kUsage, {}};
  std::vector<std::string> paths;
  int status = ReadCommandLine(line, argc, argv, &paths);
  // Anything but COMMAND_LINE_GO is already the exit status.
  if (status != COMMAND_LINE_GO) return status;
  if (paths.size() != 2) return CommandLineError(line, "needs OUT and one IN");
  // OUT comes first, so that it stands in the same place as in the icon and ani commands.
  const std::string& out = paths[0];
  const std::string& in = paths[1];
  // Both checks of OUT come before the module is loaded or IN is opened, so a usage error costs no
  // work.
  if (out == "-") return CommandLineError(line, StandardStreamRefusal("xcursor writes OUT as a file"));
  const std::string kind = OutputKindRefusal(out, "an X11 cursor", {});
  if (!kind.empty()) return CommandLineError(line, kind);

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) return Fail(error);
  // Opened once ('-': standard input), read through that one descriptor.
  Input input;
  if (!input.Open(in, &error)) return Fail(input.Shown() + ": " + error);
  const BmpkitSource source = input.Source();
  uint8_t* data = nullptr;
  size_t size = 0;
  // The whole cursor is built in memory before OUT is begun, so an IN that cannot be converted
  // leaves the old OUT alone.
  if (bmpkit_xcursor_memory(&source, &data, &size) != FLT_SUCCESS)
    return Fail(input.Shown() + ": " + bmpkit_last_error());
  // Copied into a vector, the form OutputFile::Write takes. The kit's buffer can then be freed at
  // once, and none of the returns below has to release it.
  const std::vector<uint8_t> bytes(data, data + size);
  bmpkit_free(data);

  OutputFile output;
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  // With standard input, in is just '-' and names no file that OUT could replace.
  if (!input.StandardInput() && output.ReplacesOneOf({in})) output.SyncOnReplace();
  // A failed write skips the commit.
  if (!output.Write(bytes, &error) || !output.Commit(&error))
    return Fail(out + ": " + error);
  // Printed only once OUT is in place. main flushes this line and turns a failure to deliver it
  // into exit status 1.
  std::printf("%s: X11 cursor of %s\n", out.c_str(), input.Shown().c_str());
  return 0;
}
