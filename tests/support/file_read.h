#pragma once
// Whole files and the fixtures folder. Tests compare what the engine wrote with what they
// expect byte for byte, so files are read and written as they are, without line-end or
// locale translation.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tln_test {

// The file's bytes; empty when it does not exist or cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether anything (file, folder, device) is there.
inline bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The same bytes, for code that decodes them.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Replaces the file's contents with the bytes, making the folders on the way.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines of the text without their line ends; a last line without one is a line too.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This header's path. The build may name it relative to the build folder (the shared compiler
// cache has relative paths), which is not the folder a program is started from: such a path is
// looked for from the program's own folder upwards, the build folder being one of those.
inline std::filesystem::path ThisHeaderPath() {
  namespace fs = std::filesystem;
  const fs::path file(__FILE__);
  if (file.is_absolute()) return file;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / file, error)) return dir / file;
      if (dir == dir.root_path()) break;
    }
  }
  return file;
}

// A path under the fixtures folder: TLN_TEST_DATA, which CTest sets, or else this source
// tree's tests/data, so that a test program started by hand, from any folder, finds its
// fixtures too.
inline std::string DataPath(const std::string& rest) {
  const char* root = std::getenv("TLN_TEST_DATA");
  // The header is reached through a linked include folder: the real path, so that ".." in rest
  // climbs the source tree.
  const std::string base =
      root ? std::string(root)
           : (std::filesystem::weakly_canonical(ThisHeaderPath()).parent_path().parent_path() / "data").string();
  return base + "/" + rest;
}

}  // namespace tln_test
