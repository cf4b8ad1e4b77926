#pragma once
// Files of a fuzz target's own (its input, files it makes), named by the target and the process.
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

// A disk path of the target's own for a file of its making (what names it among the target's
// files), in a memory file system when there is one: a disk file system writes a file out when
// it is replaced by truncation, and saves sync. Give it to the file server with a ':' in
// front, which takes the rest literally for every kind of access.
inline std::string ScratchPath(const char* target, const char* what) {
  const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/" + target + "_" + what + "_" + std::to_string(getpid());
}

inline bool WriteTempInput(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str() + 1, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz_support
