// Any bytes as the files of an 8-tile level's map folder: the input starts with four 32-bit
// lengths (heightfield, water map, light map, static collisions; 0xFFFFFFFF: the file is
// missing), the files follow in that order, cut where the input ends, and the rest is the
// level's "ColorMaps.xml". The terrain loads them (the game's application, so the static block
// is read too) and must load exactly when the heightfield is there; then every query is put at
// points and cells taken from the input, inside, on the edges and outside, and the terrain is
// handed to a physics facade that creates nothing and unloaded.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/stringtln.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/world/World.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"
#include "physics/engine/EngineNovodex.h"

namespace {

const char* kFiles[4] = {"height.raw", "water.raw", "light.raw", "static.bin"};

struct Run {
  std::string folder = fuzz_support::ScratchPath("fuzz_landscape_map", "map");
  tln::Level level;
  tln::cEngineNovodex physics;
  tln::SceneHost host;
  Run() {
    std::filesystem::create_directories(folder);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_support::ScratchPath("fuzz_landscape_map", "map"), ec);
    });
    static Run* self = this;
    host.physics = [] { return static_cast<tln::IPhysicEngine*>(&self->physics); };
    host.applicationClassName = [] { return "CTalon3d"; };
    tln::SetSceneHost(&host);
    const CStr logical((":" + folder).c_str());
    level.SetLevelSize(8);
    level.SetPath(logical);
    level.SetHighMap(CStr(kFiles[0]));
    level.SetDetMap(CStr(kFiles[1]));
    level.SetLightMap(CStr(kFiles[2]));
    level.SetStaticGeometry(CStr(kFiles[3]));
  }
};

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

float FloatAt(const uint8_t* data, size_t size, size_t at) {
  if (size < 4) return 0.0f;
  float f;
  std::memcpy(&f, data + (at % (size - 3)), 4);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::CClient* client = fuzz_support::RunClient();
  static Run run;
  tln::World& world = *client->GetWorld();
  world.SetMapFolder(CStr((":" + run.folder).c_str()));
  world.SetCurrentLevel(&run.level);

  size_t at = 16;
  bool heights = false;
  for (int i = 0; i < 4; ++i) {
    uint32_t length = 0xFFFFFFFFu;
    if (size >= size_t(4 * i + 4)) std::memcpy(&length, data + 4 * i, 4);
    const std::string path = run.folder + "/" + kFiles[i];
    if (length == 0xFFFFFFFFu || size < 16) {
      ::unlink(path.c_str());
      continue;
    }
    const size_t take = std::min<size_t>(length, size > at ? size - at : 0);
    Put(path, data + std::min(at, size), take);
    at += take;
    if (i == 0) heights = true;
  }
  Put(run.folder + "/ColorMaps.xml", data + std::min(at, size), size > at ? size - at : 0);

  // One node for the run: each input loads it anew and unloads it at the end.
  static tln::Landscape* land = new tln::Landscape();
  land->SetWorld(&world);
  // A heightfield that is there loads unless a sample of it is no height; what loads is heights.
  const bool loaded = land->Load();
  if (loaded && !heights) std::abort();
  if (loaded) {
    const size_t samples = size_t(land->GetGridSize()) * size_t(land->GetGridSize());
    for (size_t i = 0; i < samples; ++i) {
      if (!(std::fabs(land->GetHeights()[i]) <= 100000.0f)) std::abort();
    }
  }
  const float side = float(land->GetCellsPerSide()) * tln::Landscape::CellSize();
  const float points[][2] = {{0.0f, 0.0f},
                             {side, side},
                             {-0.3f, 0.5f},
                             {side * 0.5f, side * 0.25f},
                             {FloatAt(data, size, 3), FloatAt(data, size, 11)},
                             {FloatAt(data, size, 29), side - 0.01f}};
  for (const auto& p : points) {
    volatile float sink = land->GetHeight(p[0], p[1]) + land->GetGroundHeight(p[0], p[1], 0, true) +
                          land->GetNormal(p[0], p[1]).y + land->GetAverageNormal(p[0], p[1], p[0]).y +
                          land->GetInterpolatedNormal(p[0], p[1]).y;
    (void)sink;
    const CVector position(p[0], 0.0f, p[1]);
    volatile unsigned light = land->GetLightValue(position);
    (void)light;
    float box[6] = {p[0], 0.0f, p[1], p[0] + 20.0f, 1.0f, p[1] + 20.0f};
    land->GetBoxHeightRange(box, 0.5f);
    int blocks[4];
    const int count = land->GetBlocksInCircle(position, p[1], blocks);
    for (int i = 0; i < count; ++i) {
      if (blocks[i] < 0 || blocks[i] >= land->GetBlockCount()) std::abort();
    }
    land->RefreshBlockBuffers(position, p[0]);
    land->GetColorMapIndex(position);
    land->SetHeight(p[0], p[1], p[1]);
  }
  for (int c : {-1, 0, 5, 31, 32, 127, 128, 129}) {
    float t = 0.0f;
    land->IntersectTile(t, c / 16, c % 9, CVector(float(c), 50.0f, 3.0f), CVector(0.0f, -1.0f, 0.01f));
    float lo = 0.0f;
    float hi = 0.0f;
    land->GetTileHeightRange(lo, hi, c / 16, c % 9);
    land->GetTileWaterRange(lo, hi, c / 16, c % 9);
    land->TileHasWater(c / 16, c % 9);
    land->GetWaterHeight(c, c / 2);
    land->SetWaterHeight(c, c / 2, FloatAt(data, size, size_t(c + 7)));
    land->GetGridHeight(c, c);
    land->SetGridHeight(c, 3, 1.0f);
    land->GetVertexNormal(c, c);
    land->GetCellMaterial(c, c / 2, c & 1);
  }
  land->RecalcNormals(0, 0, 1 << 30, 1 << 30);
  land->BuildTileRecords();
  land->BuildCollision();
  land->CreateTriggerMap();
  land->Unload();
  world.SetCurrentLevel(nullptr);
  return 0;
}
