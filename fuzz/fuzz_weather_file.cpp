// Any bytes as the weather file: loading, choosing the level's weathers, a hundred updates over
// a running game clock and saving to memory must neither crash nor hang; the colours of a
// manager without states are the neutral grey, and what it saves loads again with as many states.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/Weather/Weather.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/file/XmlFile.h"
#include "engine/level/Level.h"
#include "fuzz/support/temp_input.h"
#include "tests/support/memory_stream.h"

namespace {

constexpr char kTarget[] = "fuzz_weather_file";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool PutFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

double g_now = 0.0;
int g_seconds = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = fuzz_support::ScratchPath(kTarget, "Weather.xml");
  static const std::string out = fuzz_support::ScratchPath(kTarget, "saved.xml");
  static const bool ready = [] {
    tln::RegisterWeatherClassRecords();
    tln::SetWeatherClock([] { return g_now; }, [] { return 33.0; });
    return true;
  }();
  (void)ready;
  if (!PutFile(in, data, size)) return 0;
  tln::Level level;
  level.SetSkyType(1);
  tln::WeatherManager manager;
  manager.SetLevelSource([&level] { return &level; });
  manager.SetGameDateHook([](int date[3]) {
    date[0] = g_seconds / 3600 % 24;
    date[1] = g_seconds / 60 % 60;
    date[2] = g_seconds % 60;
  });
  const bool loaded = manager.Load((":" + in).c_str());
  manager.SetLevelWeathers(CStr("clear fog storm  rain"));
  for (int i = 0; i < 100; ++i) {
    g_now += 500.0;
    g_seconds = (g_seconds + 1800) % 86400;
    const bool updated = manager.Update();
    Check(updated == (manager.GetStateCount() > 0));
    manager.FillCloudGrid();
    manager.RenderClouds();
    manager.Render();
    for (int item = 0; item < tln::kWeatherColorItems; ++item) {
      const uint32_t c = manager.GetColor(item);
      Check(manager.GetStateCount() > 0 ? (c >> 24) == 0xFFu : c == 0x7F7F7F7Fu);
    }
    (void)manager.GetStarsFactor();
    (void)manager.GetReduceDistFactor();
  }
  if (loaded) {
    ref_ptr<tln::cmn::XmlFile> xml(manager.BuildXml());
    tln_test::MemoryStream memory;
    Check(xml && xml->Save(&memory));
    // The saved text loads again with the same states.
    const std::string& text = memory.data();
    if (PutFile(out, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
      tln::WeatherManager again;
      Check(again.Load((":" + out).c_str()));
      Check(again.GetStateCount() == manager.GetStateCount());
    }
  }
  manager.Clear();
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
