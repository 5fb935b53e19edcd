// Where bmptool writes a file: beside the path the user named, put in its
// place only once complete, so whatever happens (a failure, a signal, a kill,
// a crash) the path holds the old file or the new one, never a mix. Where
// the old file is the only copy of what it holds (a page edit, an output
// over one of the command's own inputs, or whenever the user asks), the new
// one is on disk before it takes the name, so a power loss cannot lose the
// old file either. Any other output is not waited for: the disk's own pace is
// most of the cost of a conversion, and what a power loss could take from
// the path is still in the inputs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
  // Commit puts the file on disk before it takes the name of a file it
  // replaces.
  void SyncOnReplace() { syncOnReplace_ = true; }
  // Commit puts the file on disk before it takes its name, whatever it
  // replaces or not.
  void SyncAlways() { syncOnReplace_ = syncAlways_ = true; }
  // True when the file Begin found at the path is one of paths (the same
  // file, by whatever name).
  bool ReplacesOneOf(const std::vector<std::string>& paths) const;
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
  // Puts the written file in place of the path; on disk (the file and its
  // folder synced) when SyncAlways was asked, or when it replaces a file and
  // SyncOnReplace was. False with a reason.
  bool Commit(std::string* error);

 private:
  std::string target_;
  std::string writePath_;
  bool temporary_ = false;
  bool replaces_ = false;  // a regular file was at the path when Begin looked
  bool syncOnReplace_ = false;
  bool syncAlways_ = false;
  dev_t replacedDevice_ = 0;
  ino_t replacedInode_ = 0;
  int tracked_ = -1;  // the temporary's slot for the signal handlers
  FolderLock lock_;
};
