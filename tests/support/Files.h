// Files the tests make: each under the test's temporary folder, named for
// its test program and process so that runs side by side never meet.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string TestFilePath(const std::string& program, const std::string& name) {
  return ::testing::TempDir() + program + "_" + std::to_string(getpid()) + "_" + name;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
