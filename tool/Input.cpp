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

bool Input::ReadRange(uint64_t offset, uint64_t size, std::vector<uint8_t>* bytes, std::string* error) const {
  // The sizes come from the file: nothing is allocated past what it holds.
  const uint64_t length = input_ != nullptr ? bmpkit_input_size(input_) : 0;
  if (offset > length || size > length - offset) {
    *error = "the page ends before its size";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  const int64_t got = bmpkit_input_read(input_, offset, bytes->data(), bytes->size());
  if (got < 0 || static_cast<uint64_t>(got) != size) {
    *error = got < 0 ? std::string(bmpkit_last_error()) : std::string("the page ends before its size");
    return false;
  }
  return true;
}

std::string EmptyInputReason(const Input& input, int32_t code) {
  if (!input.Empty()) return "";
  return "an empty file (code " + std::to_string(code == BMPKIT_ERR_FAILURE ? FLT_FAILURE : code) + ")";
}
