#pragma once
// The fuzzer's input as a file of its own in /tmp, named by the target and the process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz_support {

// "//" in front makes the name an absolute path for the file server without configuring it;
// the disk path is the name without its first character.
inline std::string TempInputName(const char* target) {
  return "//tmp/" + std::string(target) + "_" + std::to_string(getpid()) + ".gdp";
}

inline bool WriteTempInput(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str() + 1, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz_support
