/*
 * Asks the kit to describe a page and hands back the module's result codes, beside small helpers
 * for folders and counts.
 */
#include "Describe.h"

#include <sys/stat.h>

#include "kit/bmpkit_record.h"

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts; a path it cannot reach gives false.
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t DescribeFile(const BmpkitSource& source, int32_t page, FileInfoRecord* info, BmpkitInfo* facts,
                     std::string* why) {
  const int32_t result = bmpkit_describe_record(&source, page, info, facts);
  if (result != FLT_SUCCESS && why != nullptr) *why = bmpkit_last_error();
  return result == BMPKIT_ERR_FAILURE ? FLT_FAILURE : result;
}

std::string Counted(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
