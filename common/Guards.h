// Scope guards: whatever the module takes from the imaging core (a memory
// block, a stream) is held by a guard and released when the guard goes, on
// every way out, in the reverse order of taking.
#pragma once

#include "../core/Core.h"
#include "../core/CoreTags.h"

// A CoreAlloc block; null: none.
struct BlockGuard {
  void* Block;
  explicit BlockGuard(void* block = nullptr) : Block(block) {}
  ~BlockGuard() {
    if (Block != nullptr) BMP_FREE(Block);
  }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(Block); }
  BlockGuard(const BlockGuard&) = delete;
  BlockGuard& operator=(const BlockGuard&) = delete;
};

// An open stream; -1: none.
struct StreamGuard {
  CoreStream Stream;
  explicit StreamGuard(CoreStream stream = -1) : Stream(stream) {}
  ~StreamGuard() {
    if (Stream != -1) CoreCloseStream(Stream);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
};
