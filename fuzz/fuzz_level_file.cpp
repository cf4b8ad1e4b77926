// Any bytes as a level file: reading must neither crash nor read outside the text, a level it
// takes has a size of 1 to 64 and a map folder inside the data folder, one it refuses stays as
// it was and says why, and what it writes back reads again with the same size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/stringtln.h"
#include "engine/file/DataPath.h"
#include "engine/level/Level.h"
#include "fuzz/support/temp_input.h"

namespace {

constexpr char kTarget[] = "fuzz_level_file";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool PutFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = fuzz_support::ScratchPath(kTarget, "in.ssl");
  static const std::string out = fuzz_support::ScratchPath(kTarget, "out.ssl");
  if (!PutFile(in, data, size)) return 0;
  tln::Level level;
  level.SetLevelSize(17);
  tln::LevelCamera camera;
  if (!level.Load(CStr((":" + in).c_str()), &camera)) {
    Check(level.GetLevelSize() == 17);
    Check(!level.GetLoadError().IsEmpty());
    std::remove(in.c_str());
    return 0;
  }
  Check(level.GetLevelSize() >= 1 && level.GetLevelSize() <= 64);
  Check(level.GetLoadError().IsEmpty());
  Check(!tln::fs::LeavesDataFolder(level.GetText("Path")));
  if (level.Save(CStr((":" + out).c_str()), &camera)) {
    tln::Level again;
    tln::LevelCamera camera2;
    if (again.Load(CStr((":" + out).c_str()), &camera2)) Check(again.GetLevelSize() == level.GetLevelSize());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
