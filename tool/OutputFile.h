// bmptool writes every output through the kit's output file (bmpkit_edit.h):
// a copy beside the path, reached only through its descriptor, synced where
// the old file is the only copy of what it holds, and renamed over the path
// under the file's lock. This is its scope-bound form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kit/bmpkit.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the copy unless Commit succeeded.
  ~OutputFile() { bmpkit_output_free(output_); }

  // Prepares to write path; false with the kit's reason.
  bool Begin(const std::string& path, std::string* error) {
    bmpkit_output_free(output_);
    output_ = bmpkit_output_begin(path.c_str(), ".bmptool-");
    return output_ != nullptr || Failed(error);
  }
  void SyncOnReplace() { bmpkit_output_set_flags(output_, BMPKIT_OUTPUT_SYNC_ON_REPLACE); }
  void SyncAlways() { bmpkit_output_set_flags(output_, BMPKIT_OUTPUT_SYNC_ALWAYS); }
  // An icon's page edit: stale copies of the file removed, the result compact.
  void PageEdit() { bmpkit_output_set_flags(output_, BMPKIT_OUTPUT_PAGE_EDIT); }
  // True when the file Begin found at the path is one of paths.
  bool ReplacesOneOf(const std::vector<std::string>& paths) const {
    for (const std::string& path : paths)
      if (bmpkit_output_replaces(output_, path.c_str())) return true;
    return false;
  }
  // The path to hand to the writer.
  std::string WritePath() const { return bmpkit_output_write_path(output_); }
  // Writes bytes already in memory as the whole file; false with the kit's reason.
  bool Write(const uint8_t* bytes, size_t size, std::string* error) {
    return bmpkit_output_write(output_, bytes, size) == FLT_SUCCESS || Failed(error);
  }
  bool Write(const std::vector<uint8_t>& bytes, std::string* error) { return Write(bytes.data(), bytes.size(), error); }
  bool Temporary() const { return bmpkit_output_is_copy(output_) != 0; }
  bool Lock(std::string* error) { return bmpkit_output_lock(output_) == FLT_SUCCESS || Failed(error); }
  bool CopyExisting(std::string* error) {
    return bmpkit_output_copy_existing(output_) == FLT_SUCCESS || Failed(error);
  }
  bool Commit(std::string* error) { return bmpkit_output_commit(output_) == FLT_SUCCESS || Failed(error); }

 private:
  static bool Failed(std::string* error) {
    *error = bmpkit_last_error();
    return false;
  }
  BmpkitOutput* output_ = nullptr;
};
