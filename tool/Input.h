// A file bmptool reads, opened once through the kit ('-': standard input)
// and handed to every kit call that describes, lists or loads it: no call
// opens it again, and a pipe is read once for every page it gives.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kit/bmpkit.h"

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Opens named; false with the reason in the words of the module's code
  // ("cannot open the file: No such file or directory (code -10)").
  bool Open(const std::string& named, std::string* error);
  // The source of the kit's calls on it.
  BmpkitSource Source() const { return BmpkitSource{nullptr, nullptr, 0, input_}; }
  const std::string& Named() const { return named_; }
  bool StandardInput() const { return named_ == "-"; }
  // Whether the input holds no bytes at all.
  bool Empty() const { return input_ != nullptr && bmpkit_input_size(input_) == 0; }
  // The input in messages: "standard input" for '-', else its name.
  std::string Shown() const { return StandardInput() ? "standard input" : named_; }

 private:
  std::string named_;
  BmpkitInput* input_ = nullptr;
};

// The reason a failed description or load of an empty input gives: it says
// the file is empty, with the code ("an empty file (code -7)"); "" for an
// input that is not empty.
std::string EmptyInputReason(const Input& input, int32_t code);
