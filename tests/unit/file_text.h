#pragma once
// The whole text written to a temporary file so far.
#include <cstdio>
#include <string>

namespace kesto::testing {

inline std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace kesto::testing
