// '-' on bmptool's command line: standard input or output stands in for a
// file. The filter reads and writes files by name, so the stream goes
// through a temporary file of its own (removed on every path, and by the
// signal handlers).
#pragma once

#include <string>

class StandardStreamFile {
 public:
  StandardStreamFile() = default;
  StandardStreamFile(const StandardStreamFile&) = delete;
  StandardStreamFile& operator=(const StandardStreamFile&) = delete;
  ~StandardStreamFile();

  // Copies all of standard input into the file; false with the reason.
  bool FromStandardInput(std::string* error);
  // Makes the (empty) file that will be written and then copied out.
  bool ForStandardOutput(std::string* error);
  // Copies the file, as written, to standard output.
  bool CopyToStandardOutput(std::string* error);
  const std::string& Path() const { return path_; }

 private:
  bool Make(std::string* error);
  std::string path_;
  int tracked_ = -1;
};
