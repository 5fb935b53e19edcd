// Where the kit and bmptool write a file: beside the path named, put in its
// place only once complete, so whatever happens (a failure, a signal, a kill,
// a crash) the path holds the old file or the new one, never a mix. Where
// the old file is the only copy of what it holds (a page edit, an output
// over one of the command's own inputs, or whenever asked), the new one is
// on disk before it takes the name, so a power loss cannot lose the old
// file either. Any other output is not waited for: the disk's own pace is
// most of the cost of a conversion, and what a power loss could take from
// the path is still in the inputs.
//
// The temporary is only ever reached through the descriptor that made it:
// WritePath() names that descriptor (/proc/self/fd/N), so a writer that
// opens it by name opens the very file, whatever was planted at the
// temporary's name; before the rename the name is checked to still be that
// file, and a run that finds anything else there fails and writes nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "KitLock.h"

namespace bmpkit {

// The names of bmptool's temporaries and of the kit's own edits.
extern const char kToolTemporaryPrefix[];  // ".bmptool-"
extern const char kKitTemporaryPrefix[];   // ".bmpkit-"

// Sends a notice to the host's handler (bmpkit_set_notice_handler), if any.
void Notify(const std::string& text);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Prepares to write path. A regular file or a free name is written through
  // a temporary file in the same folder (prefix, a mark of the file's name,
  // random letters; with the mode and owner the result should have);
  // anything else there (a device, a pipe) is written directly and never
  // removed. False with a reason when no file can be made there.
  bool Begin(const std::string& path, std::string* error, const char* prefix = kToolTemporaryPrefix);
  // Commit puts the file on disk before it takes the name of a file it
  // replaces.
  void SyncOnReplace() { syncOnReplace_ = true; }
  // Commit puts the file on disk before it takes its name, whatever it
  // replaces or not.
  void SyncAlways() { syncOnReplace_ = syncAlways_ = true; }
  // An edit of an icon's pages: Lock removes the copies of the file that
  // stopped edits left (reading the folder, which outputs of a batch need
  // not pay for), and Commit first rewrites the icon compactly: its
  // directory and its pages, nothing between or after them.
  void PageEdit() { pageEdit_ = true; }
  // True when the file Begin found at the path is one of paths (the same
  // file, by whatever name).
  bool ReplacesOneOf(const std::vector<std::string>& paths) const;
  // The path to hand to the writer.
  const std::string& WritePath() const { return writePath_; }
  bool Temporary() const { return temporary_; }

  // Takes the lock of the file (see KitLock.h), so that this change and
  // other changes of it take turns; an edit takes it before it reads the old
  // file, Commit takes it otherwise. False with a reason after the wait.
  bool Lock(std::string* error);
  // Fills the temporary file with the file now at the path, for an edit of
  // the copy. False with the system's reason.
  bool CopyExisting(std::string* error);
  // Puts the written file in place of the path; on disk (the file and its
  // folder synced) when SyncAlways was asked, or when it replaces a file and
  // SyncOnReplace was. Releases the lock. False with a reason.
  bool Commit(std::string* error);

 private:
  bool StillOurs() const;
  void RemoveStaleTemporaries();

  std::string target_;
  std::string name_;       // the temporary's name in the folder
  std::string writePath_;  // how writers reach it
  std::string prefix_;
  int fd_ = -1;            // the temporary, locked while it lives
  bool temporary_ = false;
  bool replaces_ = false;  // a regular file was at the path when Begin looked
  bool syncOnReplace_ = false;
  bool syncAlways_ = false;
  bool pageEdit_ = false;
  dev_t replacedDevice_ = 0;
  ino_t replacedInode_ = 0;
  dev_t device_ = 0;       // the temporary's
  ino_t inode_ = 0;
  int tracked_ = -1;       // the temporary's slot for bmpkit_remove_temporaries
  EditLock lock_;
};

// Rewrites the icon or cursor file open as fd with its directory and pages
// only, each page once, in directory order. A file that is no icon
// directory, or whose entries leave the file, is left as it is. False with
// the system's reason when it cannot be read or written.
bool CompactIconFile(int fd, std::string* error);

}  // namespace bmpkit
