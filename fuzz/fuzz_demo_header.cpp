// Any bytes as a demo file that the game plays back: PlayDemo reads the header's map name and
// loads that map, over a world whose parts do nothing. It must never crash or read outside the
// file; a header it refuses (a length past the bytes left or above the longest map name, a
// short read) stops the demo and loads nothing, and a map name that names no file loads nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/stringtln.h"
#include "engine/app/Demo.h"
#include "fuzz/support/temp_input.h"
#include "game/Talon3d.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The world stubbed: every part of level loading only counts that the world was asked.
class StubParts : public game::LevelParts {
 public:
  using LevelParts::LevelParts;
  bool WorldLoad(const CStr& path, bool) override {
    ++loads;
    lastPath = path;
    return true;
  }
  void ResetUseCounts() override {}
  void CreateTriggerMap() override {}
  void ServerInit() override {}
  void ServerLoad(const CStr&, bool) override {}
  void LoadCinematicTracks(const CStr&) override {}
  void LoadDialogs(const CStr&) override {}
  void LoadQuests(const CStr&) override {}
  void FinishLoading() override {}
  void LoadKeyBindings() override {}
  void ClearCinematic() override {}
  void ClearScreen() override {}
  void ServerUnload() override {}
  void ClientClear() override {}
  void WorldClear(bool) override {}
  void ClearDecals() override {}
  int loads = 0;
  CStr lastPath;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // The file server's name of the scratch file: its disk path behind a ':'.
  static const std::string name = ":" + fuzz_support::ScratchPath("fuzz_demo_header", "input");
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  static game::CTalon3d* app = new game::CTalon3d();  // one for the run: it registers "TLN"
  StubParts parts(*app);
  app->SetLevelParts(&parts);
  app->PlayDemo(CStr(name.c_str()));
  // Playback runs only on a header whose name fits the file and the longest map name.
  uint32_t n = 0;
  for (int i = 0; i < 4 && size_t(i) < size; ++i) n |= uint32_t(data[i]) << (8 * i);
  const bool fits = size >= 4 && n <= uint32_t(tln::kMaxDemoMapName) && n <= size - 4;
  Check((app->GetDemoMode() == 2) == fits);
  // A map is asked of the world only for a name that fits, and then by its map file.
  Check(parts.loads <= 1);
  if (parts.loads) Check(fits && parts.lastPath.Length() <= tln::kMaxDemoMapName + 14);
  app->StopDemo();
  app->SetLevelParts(nullptr);
  if (app->GetClient()) app->DestroyClient();
  std::remove(name.c_str() + 1);
  return 0;
}
