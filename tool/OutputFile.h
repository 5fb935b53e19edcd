// Where bmptool writes a new file: beside the path the user named, put in
// its place only once complete, so a failure leaves that path as it was.
#pragma once

#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Prepares to write path. A regular file or a free name is written through
  // a temporary file in the same folder (.bmptool-XXXXXX, with the mode and
  // owner the result should have); anything else there (a device, a pipe) is written directly and
  // never removed. False with a reason when no file can be made there.
  bool Begin(const std::string& path, std::string* error);
  // The path to hand to the writer.
  const std::string& WritePath() const { return writePath_; }
  // Puts the written file in place of the path; false with a reason.
  bool Commit(std::string* error);

 private:
  std::string target_;
  std::string writePath_;
  bool temporary_ = false;
};
