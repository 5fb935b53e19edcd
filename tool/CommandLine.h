// bmptool's one way to read a command line. Each command lists its options
// in a table (a name, the value it takes, what the value does); CLI11 splits
// the words, so every command takes "--name value", "--name=value" and "--"
// alike, and every usage error ends the same way.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What an option does with its value: "" when taken, else the usage error
// to report. A flag's action is called with "".
using OptionAction = std::function<std::string(const std::string& value)>;

struct OptionRow {
  const char* Name;       // "--depth"; "--help,-h" style aliases are allowed
  const char* ValueName;  // "BITS" for the "needs a value" message; nullptr for a flag
  OptionAction Take;
};

struct CommandLine {
  std::string Command;  // "convert", "pages add": messages say "bmptool <Command>: ..."
  std::string HelpCommand;  // the command whose --help the messages point to
  const char* Help;         // the text --help prints
  std::vector<OptionRow> Options;
  // Options come before the first argument only; the rest is left as it is
  // (bmptool's own options, before the command's name).
  bool OptionsBeforeArguments = false;
};

enum : int { COMMAND_LINE_GO = -1 };

// Reads argv[1] onwards: each option through its row, everything else into
// arguments in order. Returns COMMAND_LINE_GO to go on, or the exit status to
// end with: 0 once --help has printed the help on stdout, 2 once a usage
// error has been reported on stderr.
int ReadCommandLine(const CommandLine& line, int argc, char** argv,
                    std::vector<std::string>* arguments);

// Reports a usage error found in the arguments themselves; returns 2.
int CommandLineError(const CommandLine& line, const std::string& message);
