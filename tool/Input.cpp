/*
 * Opens a named file or standard input through the kit, words a failed open for the user, and
 * gives the reason text for an input that holds no bytes.
 */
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
  // Cleared at once, so that neither a failed open nor the destructor closes the old handle a
  // second time when one Input is opened again.
  input_ = nullptr;
  // The kit refuses a folder as the system does (EISDIR), which reads below
  // as any failure to open.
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

std::string EmptyInputReason(const Input& input, int32_t code) {
  if (!input.Empty()) return "";
  return "an empty file (code " + std::to_string(code == BMPKIT_ERR_FAILURE ? FLT_FAILURE : code) + ")";
}
