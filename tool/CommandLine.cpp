#include "CommandLine.h"

#include <cstdio>

#include <CLI/CLI.hpp>

namespace {

// Carries an action's own message out of CLI11's parse.
struct ActionRefused {
  std::string Message;
};

bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The table's row for a name as CLI11 reports it ("--page").
const OptionRow* RowNamed(const CommandLine& line, const std::string& name) {
  for (const OptionRow& row : line.Options) {
    std::string names = row.Name;
    size_t start = 0;
    while (start <= names.size()) {
      size_t comma = names.find(',', start);
      if (names.compare(start, comma == std::string::npos ? std::string::npos : comma - start,
                        name) == 0)
        return &row;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return nullptr;
}

void AddRow(CLI::App* app, const OptionRow& row) {
  const OptionAction& take = row.Take;
  if (row.ValueName == nullptr) {
    app->add_flag_callback(row.Name, [&take] {
      std::string refused = take("");
      if (!refused.empty()) throw ActionRefused{refused};
    });
    return;
  }
  // An empty value ("-o ''") is refused as a missing one is, whatever the option.
  const std::string empty =
      std::string(row.Name).substr(0, std::string(row.Name).find(',')) + " needs a value (" + row.ValueName + ")";
  app->add_option(row.Name,
                  [&take, empty](const CLI::results_t& values) {
                    for (const std::string& value : values) {
                      if (value.empty()) throw ActionRefused{empty};
                      std::string refused = take(value);
                      if (!refused.empty()) throw ActionRefused{refused};
                    }
                    return true;
                  })
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// A message of ours for what CLI11 refused, where we can name it.
std::string DescribeParseError(const CommandLine& line, const CLI::ParseError& error) {
  std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const OptionRow* row = RowNamed(line, text.substr(0, text.find(':')));
    if (row != nullptr && row->ValueName != nullptr)
      return text.substr(0, text.find(':')) + " needs a value (" + row->ValueName + ")";
  }
  // A value given to a flag ("--json=1") is the one conversion CLI11 makes for us.
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    for (const OptionRow& row : line.Options) {
      const std::string name = std::string(row.Name).substr(0, std::string(row.Name).find(','));
      if (row.ValueName == nullptr && text.find(name + " ") != std::string::npos)
        return name + " takes no value";
    }
  }
  return text;
}

}  // namespace

int CommandLineError(const CommandLine& line, const std::string& message) {
  const std::string prefix = line.Command.empty() ? "bmptool" : "bmptool " + line.Command;
  const std::string help =
      line.HelpCommand.empty() ? "bmptool --help" : "bmptool " + line.HelpCommand + " --help";
  std::fprintf(stderr, "%s: %s\nRun '%s' for the options.\n", prefix.c_str(), message.c_str(),
               help.c_str());
  return 2;
}

int ReadCommandLine(const CommandLine& line, int argc, char** argv,
                    std::vector<std::string>* arguments) {
  arguments->clear();
  CLI::App app;
  app.set_help_flag("--help,-h");
  // Unknown words are kept, to be named in our own message below.
  app.allow_extras(true);
  app.prefix_command(line.OptionsBeforeArguments);
  std::vector<std::string> positional;
  if (!line.OptionsBeforeArguments) app.add_option("arguments", positional);
  for (const OptionRow& row : line.Options) AddRow(&app, row);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(line.Help, stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    return CommandLineError(line, DescribeParseError(line, error));
  } catch (const ActionRefused& refused) {
    return CommandLineError(line, refused.Message);
  }
  std::vector<std::string> rest = app.remaining();
  if (line.OptionsBeforeArguments) {
    if (!rest.empty() && LooksLikeOption(rest[0]))
      return CommandLineError(line, "unknown option '" + rest[0] + "'");
    *arguments = rest;
    return COMMAND_LINE_GO;
  }
  // What CLI11 leaves over is the options no row names (and the "--" that
  // ended the options, which has done its work).
  for (const std::string& word : rest)
    if (word != "--") return CommandLineError(line, "unknown option '" + word + "'");
  *arguments = positional;
  return COMMAND_LINE_GO;
}
