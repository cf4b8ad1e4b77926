#pragma once
// A data folder's compiledshaders/ emptied of what the renderer no longer reads: earlier builds
// wrote technique lists (and their ".txt" sources) there, which the renderer refuses, so that a
// copied folder starts as a first start finds it: compiled effects kept, the rest made anew.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tln_test {

inline void RemoveOldCompiledEffects(const std::filesystem::path& shaders) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  std::vector<stdfs::path> old;
  for (const auto& entry : stdfs::directory_iterator(shaders / "compiledshaders", ec)) {
    if (!entry.is_regular_file(ec)) continue;
    char head[8] = {};
    std::ifstream in(entry.path(), std::ios::binary);
    in.read(head, sizeof head);
    if (in.gcount() != sizeof head || std::string(head, sizeof head) != std::string("RXFXBIN\0", 8)) {
      old.push_back(entry.path());
    }
  }
  for (const stdfs::path& file : old) stdfs::remove(file, ec);
}

}  // namespace tln_test
