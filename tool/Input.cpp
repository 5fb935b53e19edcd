#include "Input.h"

#include <errno.h>
#include <unistd.h>

#include "Causes.h"
#include "Describe.h"
#include "FilterModule.h"

Input::~Input() { bmpkit_input_close(input_); }

bool Input::Open(const std::string& named, std::string* error) {
  named_ = named;
  bmpkit_input_close(input_);
  input_ = nullptr;
  // A folder opens on Linux and then fails to read, which would read as a
  // damaged file.
  if (named != "-" && IsFolder(named)) {
    *error = OpenFailureText(EISDIR);
    return false;
  }
  const int32_t result =
      named == "-" ? bmpkit_input_from_fd(STDIN_FILENO, &input_) : bmpkit_input_open(named.c_str(), &input_);
  if (result == FLT_SUCCESS) return true;
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  if (result == FLT_ERR_OPEN && failure.system_error != 0) *error = OpenFailureText(failure.system_error);
  else *error = bmpkit_last_error();
  input_ = nullptr;
  return false;
}
