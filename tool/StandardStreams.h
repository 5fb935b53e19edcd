// '-' as OUT on bmptool's command line: standard output stands in for a
// file. The filter writes files by name, so the stream goes through a
// temporary file of its own (removed on every path, and by the signal
// handlers). Standard input is read through the kit (Input.h).
#pragma once

#include <string>

class StandardStreamFile {
 public:
  StandardStreamFile() = default;
  StandardStreamFile(const StandardStreamFile&) = delete;
  StandardStreamFile& operator=(const StandardStreamFile&) = delete;
  ~StandardStreamFile();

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
