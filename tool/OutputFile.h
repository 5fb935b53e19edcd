// Where bmptool writes a file: beside the path the user named, put in its
// place only once complete, so whatever happens (a failure, a signal, a kill,
// a crash) the path holds the old file or the new one, never a mix. A file
// that replaces another (every page edit, any output over an existing file)
// is on disk before it takes the name, so a power loss cannot lose the old
// file either; a new name is not waited for.
#pragma once

#include <string>

#include "FolderLock.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Prepares to write path. A regular file or a free name is written through
  // a temporary file in the same folder (.bmptool-XXXXXX, with the mode and
  // owner the result should have); anything else there (a device, a pipe) is
  // written directly and never removed. False with a reason when no file can
  // be made there.
  bool Begin(const std::string& path, std::string* error);
  // The path to hand to the writer.
  const std::string& WritePath() const { return writePath_; }
  bool Temporary() const { return temporary_; }

  // Takes the lock of the file's folder, so that this change and other
  // bmptools' changes there take turns; an edit takes it before it reads the
  // old file, Commit takes it otherwise. False with a reason after the wait.
  bool Lock(std::string* error);
  // Fills the temporary file with the file now at the path, for an edit of
  // the copy. False with the system's reason.
  bool CopyExisting(std::string* error);
  // Puts the written file in place of the path; when it replaces a file, on
  // disk (the file and its folder synced). False with a reason.
  bool Commit(std::string* error);

 private:
  std::string target_;
  std::string writePath_;
  bool temporary_ = false;
  bool replaces_ = false;  // a regular file was at the path when Begin looked
  int tracked_ = -1;  // the temporary's slot for the signal handlers
  FolderLock lock_;
};
