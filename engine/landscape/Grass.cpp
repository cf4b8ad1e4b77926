/*
 * Keeps the landscape's grass as a grid of tiles, each owning groups of instances that share one
 * model, next to a table of models whose buffers hold many copies of a mesh. Init allocates the
 * grid, which must exist before instances are added or a file is loaded; Clear gives back tiles,
 * models and shaders. Removing instances leaves null holes in the lists, so loops test for null,
 * while groupCount and instanceCount count only the non-null entries. An instance id packs tile
 * index, group and slot, so it depends on those positions. Save and Load carry the same structure
 * through a chunk file.
 */
#include "engine/landscape/Grass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/ChunkFile.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/serverModels.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// These ids are stored in the file, so changing one makes existing files unreadable. Counts holds
// two 32-bit integers, models then tiles; names are zero-ended strings; lighting is two floats per
// model. Tiles holds records of a 12-byte header followed, for each group, by an 8-byte header and
// five floats per instance: one tile with one group of 2 instances takes 12 + 8 + 2 x 20 = 60
// bytes.
enum : int { kChunkCounts = 1, kChunkNames = 2, kChunkTiles = 3, kChunkLighting = 4 };
// Save writes this number and Load refuses any other, so a change to the chunk layout needs a new
// value.
constexpr int kFormatVersion = 1;

// __LINE__ is the line of this function, so messages sent through it carry the same number; the
// text itself has to name where it comes from.
void Say(const CStr& text) { KernelLog("Landscape", __LINE__, text.c_str(), kLogInfo); }
void Say(const char* text, const CStr& path) { Say(CStr(text) + path); }

// A profile of 1 makes Init ask for the entry point GrassVS, any other value for GrassPS.
struct ShaderFile {
  const char* file;
  int profile;
};
// A row's position is its slot in m_shaders, so reordering rows changes which shader a slot holds.
constexpr ShaderFile kShaderFiles[Grass::kShaderCount] = {
    {"%data_engine%/shaders/grass/grassTest_vs11.vs", 1},
    {"%data_engine%/shaders/grass/grassTest_ps11.ps", 6},
    {"%data_engine%/shaders/grass/grassTest_ps11_shadow.ps", 6},
    {"%data_engine%/shaders/grass/grassTest_sm_vs11.vs", 1},
    {"%data_engine%/shaders/grass/grassTest_sm_ps20.ps", 6},
};

// Load applies this to records read as raw floats, which may hold NaN or infinity.
bool Finite(const GrassInstance& g) {
  return std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z) && std::isfinite(g.sinYaw) &&
         std::isfinite(g.cosYaw);
}

// A chunk's bytes; false when the file has no such chunk.
bool ChunkBytes(fs::ChunkFile& file, int id, const uint8_t*& data, size_t& size) {
  // An empty chunk succeeds with data null and size 0, so callers must check the size before they
  // read. Save relies on this: with no models the names chunk is empty and the file still loads.
  fs::ChunkEntry entry;
  if (file.GetChunkInfo(id, &entry) != fs::ChunkFile::kOk) return false;
  void* at = nullptr;
  if (entry.length > 0 && file.GetChunk(id, &at) != fs::ChunkFile::kOk) return false;
  data = static_cast<const uint8_t*>(at);
  size = entry.length;
  return true;
}

}  // namespace

Grass::~Grass() { Clear(); }

// A tile spans 4 x 4 landscape cells: a cell size of 2 gives a side of 8.
float Grass::GetTileSide() const { return 4.0f * Landscape::CellSize(); }

// The index is the z row times kGridSide plus the x column. The range test is written as a negated
// "inside" so that NaN, for which every comparison is false, gives -1 instead of reaching the cast
// to int.
int Grass::TileIndexOf(float x, float z) const {
  const float side = GetTileSide();
  const float cx = x / side;
  const float cz = z / side;
  // Truncation toward zero, as the grid counts: (-1, 0) lies in column 0.
  if (!(cx > -1.0f && cx < float(kGridSide) && cz > -1.0f && cz < float(kGridSide))) return -1;
  return int(cz) * kGridSide + int(cx);
}

// Null stands alike for no grid, an index out of range and a tile without grass.
const GrassTile* Grass::GetTile(int index) const {
  if (m_tiles.empty() || index < 0 || index >= kTileCount) return nullptr;
  return m_tiles[size_t(index)];
}

float Grass::HeightAt(float x, float z) const { return m_owner ? m_owner->GetHeight(x, z) : 0.0f; }

// The tile owns its groups and they own their instances. The caller must clear its own pointer to
// the tile afterwards. Null instance slots need no test because delete accepts null.
void Grass::FreeTile(GrassTile* tile) {
  if (!tile) return;
  for (GrassGroup* group : tile->groups) {
    if (!group) continue;
    for (GrassInstance* instance : group->instances) delete instance;
    delete group;
  }
  delete tile;
}

bool Grass::Init() {
  // Landscape::Load and CreateFlat may follow each other without an unload between them.
  if (HasGrid()) Clear();
  // The grid comes before the shaders, so it is there even when Init returns false or
  // fixed-function rendering skips the shaders.
  m_tiles.assign(kTileCount, nullptr);
  if (ReadCfgBool(&EngineConfig::r_enableFFP, false)) return true;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return false;
  for (int i = 0; i < kShaderCount; ++i) {
    const bool vertex = kShaderFiles[i].profile == 1;
    m_shaders[i] = renderer->LoadShader(CStr(kShaderFiles[i].file), CStr(vertex ? "GrassVS" : "GrassPS"),
                                        kShaderFiles[i].profile);
    // Shaders loaded before the failing one stay in m_shaders; Clear releases the non-null ones.
    if (!m_shaders[i]) return false;
  }
  return true;
}

// Handles below 0 mean nothing to release. The entry is reset even without a renderer, so no old
// handle is left to be released a second time.
void Grass::ReleaseModel(GrassModel& entry) {
  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    if (entry.texture >= 0) renderer->ReleaseTexture(&entry.texture);
    if (entry.vertexBuffer >= 0) renderer->ReleaseVertexBuffer(entry.vertexBuffer);
    if (entry.indexBuffer >= 0) renderer->ReleaseIndexBuffer(entry.indexBuffer);
  }
  entry = GrassModel();
}

void Grass::Clear() {
  if (!HasGrid()) return;
  for (GrassTile* tile : m_tiles) FreeTile(tile);
  m_tiles.clear();
  m_tiles.shrink_to_fit();
  for (int i = 0; i < m_modelCount; ++i) ReleaseModel(m_models[i]);
  m_modelCount = 0;
  for (IRendererShader*& shader : m_shaders) {
    if (shader) shader->Release();
    shader = nullptr;
  }
}

// ---- models ----

int Grass::FindModel(const CStr& name) const {
  // Lookup ignores case because AddModel stores names in lower case and the search name is lowered
  // here too.
  CStr lower = name;
  lower.ToLower();
  for (int i = 0; i < m_modelCount; ++i) {
    if (m_models[i].name == lower.c_str()) return i;
  }
  return -1;
}

// The bound is the table's capacity, not m_modelCount: an unused slot answers with the name of a
// default entry.
CStr Grass::GetModelName(int index) const { return index >= 0 && index < kMaxModels ? m_models[index].name : CStr(); }

CVector Grass::GetModelLighting(int index) const {
  if (index < 0 || index >= m_modelCount) return CVector();
  return CVector(m_models[index].lighting[0], m_models[index].lighting[1], 0.0f);
}

void Grass::SetModelLighting(int index, float a, float b) {
  if (index < 0 || index >= m_modelCount) return;
  m_models[index].lighting[0] = a;
  m_models[index].lighting[1] = b;
}

// A name already in the table returns true and keeps its old lighting. The count rises only after
// BuildModel has succeeded, so a half-built entry is never found by FindModel.
bool Grass::AddModel(const CStr& name, float lighting0, float lighting1) {
  if (m_modelCount >= kMaxModels) return false;
  if (FindModel(name) >= 0) return true;
  CStr lower = name;
  lower.ToLower();
  GrassModel& entry = m_models[m_modelCount];
  if (!BuildModel(lower, entry)) return false;
  entry.lighting[0] = lighting0;
  entry.lighting[1] = lighting1;
  ++m_modelCount;
  return true;
}

// Fills the entry from mesh 0 of the model, repeating the mesh kCopies times in one vertex and one
// index buffer. The entry is left untouched until the mesh has passed its checks; after that, a
// buffer that cannot be made or locked resets it through ReleaseModel. A missing texture is no
// failure.
bool Grass::BuildModel(const CStr& name, GrassModel& entry) {
  DataServer* models = GetSceneDataServer(ModelsServer::kServerNumber);
  IRenderer* renderer = CurrentRenderer();
  if (!models || !renderer) return false;
  const int item = models->AcquireItem(name);
  if (item < 0) return false;
  cGameModel* model = nullptr;
  if (models->GetItemParam(item, ModelsServer::kParamDescription, &model) != 1 || !model) return false;
  const Mesh* mesh = model->GetMesh(0);
  if (!mesh) return false;
  const int vertices = mesh->GetVertexCount();
  const int triangles = mesh->GetTriangleCount();
  if (vertices <= 0 || triangles <= 0) return false;
  // Indices are 16 bits wide and must reach the last vertex of the last copy, hence the vertex
  // limit. The triangle limit keeps indexCount within uint16_t: 65535 / 3 = 21845 triangles give
  // exactly 65535 indices.
  if (vertices > kMaxModelVertices || triangles > 65535 / 3) {
    Say(CStr("Grass: model ") + name + CStr(" has more vertices or triangles than 25 copies of it can index"));
    return false;
  }
  entry = GrassModel();
  entry.name = name;
  entry.vertexCount = uint16_t(vertices);
  entry.triangleCount = uint16_t(triangles);
  entry.indexCount = uint16_t(3 * triangles);
  const Aabb box = mesh->GetBoundingBox();
  entry.boundsMin = box.min;
  entry.boundsMax = box.max;
  if (MaterialManager* materials = MaterialManager::Get()) {
    entry.texture = materials->GetTextureHandle(mesh->GetSkinMaterial(0), 0, MaterialManager::kTextureDiffuse);
    // The entry holds its own reference, which ReleaseModel gives back; without it that release
    // would take away a reference belonging to someone else.
    if (entry.texture >= 0) renderer->AddRefTexture(&entry.texture);
  }

  entry.vertexBuffer = renderer->CreateVertexBuffer(kVertexFormat, kCopies * vertices, 0);
  entry.indexBuffer = renderer->CreateIndexBuffer(kCopies * entry.indexCount, 0);
  auto* out = entry.vertexBuffer >= 0
                  ? static_cast<uint8_t*>(renderer->LockVertexBuffer(entry.vertexBuffer, 0, kCopies * vertices, 0))
                  : nullptr;
  if (out) {
    uint8_t attributes[64];
    for (int copy = 0; copy < kCopies; ++copy) {
      for (int v = 0; v < vertices; ++v) {
        mesh->GetVertexAttributes(attributes, kVertexPosition | kVertexNormal | kVertexTexCoord0, v, 0, 0, 0.0f,
                                  false, nullptr);
        uint8_t* at = out + (size_t(copy) * size_t(vertices) + size_t(v)) * kVertexBytes;
        std::memcpy(at, attributes, 12);
        // Position takes bytes 0 to 11, this float bytes 12 to 15, normal and texture coordinates
        // the 20 bytes from 16. The float is all that differs between copies of a vertex: those of
        // copy 3 carry 6.0. The layout has to agree with kVertexFormat and kVertexBytes.
        block::PutF32(at, 12, float(2 * copy));
        std::memcpy(at + 16, attributes + 12, 20);
      }
    }
    renderer->UnlockVertexBuffer(entry.vertexBuffer);
  }
  auto* indices = entry.indexBuffer >= 0 ? static_cast<uint16_t*>(renderer->LockIndexBuffer(
                                               entry.indexBuffer, 0, kCopies * entry.indexCount, 0))
                                         : nullptr;
  if (indices) {
    const int32_t* list = mesh->GetTriangles();
    for (int copy = 0; copy < kCopies; ++copy) {
      for (int k = 0; k < entry.indexCount; ++k) {
        // Without a triangle list the indices of a copy all name its first vertex, which gives
        // triangles of no area rather than unset memory.
        const int index = list ? (list[k] & 0xFFFF) : 0;
        // Each copy points at its own block of vertices: with 100 vertices, index 7 of copy 2
        // becomes 207.
        indices[copy * entry.indexCount + k] = uint16_t(index + copy * vertices);
      }
    }
    renderer->UnlockIndexBuffer(entry.indexBuffer);
  }
  if (!out || !indices) {
    ReleaseModel(entry);
    return false;
  }
  return true;
}

// Takes a model out of the table, closes the gap, deletes its groups in the grid and renumbers the
// groups of later models. With model 1 of 4 removed, models 2 and 3 become 1 and 2, so table
// indices held by callers from 1 upwards no longer fit.
bool Grass::RemoveModel(const CStr& name) {
  if (m_modelCount == 0) return false;
  const int removed = FindModel(name);
  if (removed < 0) return false;
  ReleaseModel(m_models[removed]);
  for (int i = removed; i + 1 < m_modelCount; ++i) m_models[i] = m_models[i + 1];
  // The last slot is overwritten, not released: its handles now belong to the slot before it, or
  // were already released if it was the removed one.
  m_models[m_modelCount - 1] = GrassModel();
  --m_modelCount;
  for (GrassTile*& tile : m_tiles) {
    if (!tile) continue;
    std::vector<GrassGroup*>& groups = tile->groups;
    for (size_t g = 0; g < groups.size();) {
      GrassGroup* group = groups[g];
      if (group && group->modelIndex == removed) {
        for (GrassInstance* instance : group->instances) delete instance;
        delete group;
        // Erasing moves later groups of the tile down one place, which changes the group part of
        // their instances' ids. The loop therefore stays at g, where the next group now lies.
        groups.erase(groups.begin() + long(g));
        --tile->groupCount;
        continue;
      }
      if (group && group->modelIndex > removed) --group->modelIndex;
      ++g;
    }
    // A tile may still list null groups here; groupCount decides whether it is empty, and tiles
    // without groups are not kept.
    if (tile->groupCount <= 0) {
      FreeTile(tile);
      tile = nullptr;
    }
  }
  return true;
}

// ---- instances ----

int Grass::AddInstance(int model, const CVector& position, float yaw, bool placeOnTerrain) {
  const int index = TileIndexOf(position.x, position.z);
  // NaN in x or z already shows as index -1, so only y and yaw need their own test. A y that is
  // not finite is refused even when the terrain is to supply the height.
  if (!HasGrid() || index < 0 || model < 0 || model >= m_modelCount || !std::isfinite(position.y) ||
      !std::isfinite(yaw)) {
    char line[160];
    std::snprintf(line, sizeof line, "AddGrassInstance: model %d at (%g, %g, %g) refused: outside the grass grid or the model table",
                  model, double(position.x), double(position.y), double(position.z));
    Say(CStr(line));
    return -1;
  }
  GrassTile*& tile = m_tiles[size_t(index)];
  if (!tile) tile = new GrassTile;
  int freeGroup = -1;
  int found = -1;
  // Looks for the model's group first and remembers the first hole on the way; the hole is used
  // only when no such group exists. Filling holes leaves the positions of the other groups, and so
  // their ids, unchanged.
  for (size_t g = 0; g < tile->groups.size(); ++g) {
    if (!tile->groups[g]) {
      if (freeGroup < 0) freeGroup = int(g);
      continue;
    }
    if (tile->groups[g]->modelIndex == model) {
      found = int(g);
      break;
    }
  }
  if (found < 0) {
    auto* group = new GrassGroup;
    group->modelIndex = model;
    if (freeGroup >= 0) {
      tile->groups[size_t(freeGroup)] = group;
      found = freeGroup;
    } else {
      tile->groups.push_back(group);
      found = int(tile->groups.size()) - 1;
    }
    ++tile->groupCount;
  }
  GrassGroup* group = tile->groups[size_t(found)];
  auto* instance = new GrassInstance;
  instance->x = position.x;
  instance->y = placeOnTerrain ? HeightAt(position.x, position.z) : position.y;
  instance->z = position.z;
  instance->sinYaw = std::sin(yaw);
  instance->cosYaw = std::cos(yaw);
  int slot = -1;
  // The first empty slot is reused, so the id of a removed instance can later name a new one.
  for (size_t i = 0; i < group->instances.size(); ++i) {
    if (!group->instances[i]) {
      slot = int(i);
      break;
    }
  }
  if (slot < 0) {
    group->instances.push_back(instance);
    slot = int(group->instances.size()) - 1;
  } else {
    group->instances[size_t(slot)] = instance;
  }
  ++group->instanceCount;
  // Tile index in the high 16 bits, then group, then slot: tile 3, group 1, slot 2 gives 196608 +
  // 256 + 2 = 196866. RemoveInstance takes it apart the same way. The shift is done unsigned
  // because a large tile index reaches the sign bit.
  return int((uint32_t(index) << 16) + uint32_t(found << 8) + uint32_t(slot));
}

void Grass::RemoveRectangle(float minX, float minZ, float maxX, float maxZ) {
  for (GrassTile*& tile : m_tiles) {
    if (!tile) continue;
    for (GrassGroup*& group : tile->groups) {
      if (!group) continue;
      for (GrassInstance*& instance : group->instances) {
        // The comparisons are strict, so an instance exactly on the border stays.
        if (!instance || !(instance->x > minX && instance->x < maxX && instance->z > minZ && instance->z < maxZ))
          continue;
        delete instance;
        // The slot is emptied, not erased, so the remaining instances keep their slots and ids.
        // The same holds for a group that becomes empty below, as long as its tile has others.
        instance = nullptr;
        --group->instanceCount;
      }
      if (group->instanceCount > 0) continue;
      delete group;
      group = nullptr;
      --tile->groupCount;
    }
    if (tile->groupCount > 0) continue;
    FreeTile(tile);
    tile = nullptr;
  }
}

void Grass::RemoveInstance(int id) {
  // Tiles of the grid's upper half give negative ids.
  const int index = int((uint32_t(id) >> 16) & 0xFFFF);
  // The checks below let an id whose tile, group or slot is gone pass without effect.
  const size_t g = size_t((id >> 8) & 255);
  const size_t slot = size_t(id & 255);
  if (!HasGrid()) return;
  GrassTile*& tile = m_tiles[size_t(index)];
  if (!tile || g >= tile->groups.size() || !tile->groups[g]) return;
  GrassGroup*& group = tile->groups[g];
  if (slot >= group->instances.size() || !group->instances[slot]) return;
  delete group->instances[slot];
  group->instances[slot] = nullptr;
  if (--group->instanceCount > 0) return;
  delete group;
  // Both names are references into the owning lists, so assigning null here and to the tile below
  // clears the stored pointers themselves.
  group = nullptr;
  if (--tile->groupCount > 0) return;
  FreeTile(tile);
  tile = nullptr;
}

void Grass::RemoveTile(int column, int row) {
  if (!HasGrid() || column < 0 || row < 0 || column >= kGridSide || row >= kGridSide) return;
  GrassTile*& tile = m_tiles[size_t(column + kGridSide * row)];
  FreeTile(tile);
  tile = nullptr;
}

// Only the tile that contains the position is searched; grass just across a tile border is not
// considered.
int Grass::FindNearestInstance(const CVector& position) const {
  const int index = TileIndexOf(position.x, position.z);
  const GrassTile* tile = GetTile(index);
  if (!tile) return -1;
  const float side = GetTileSide();
  // A squared distance, like d below, so 64 means 8 units. The second term takes over for tile
  // sides under 0.8: a side of 0.5 gives 100 x 0.25 = 25, or 5 units.
  const float limit = std::min(64.0f, 100.0f * side * side);
  int best = -1;
  float bestD = 0.0f;
  for (size_t g = 0; g < tile->groups.size(); ++g) {
    const GrassGroup* group = tile->groups[g];
    if (!group) continue;
    for (size_t i = 0; i < group->instances.size(); ++i) {
      const GrassInstance* s = group->instances[i];
      if (!s) continue;
      const float dx = s->x - position.x;
      const float dy = s->y - position.y;
      const float dz = s->z - position.z;
      const float d = dx * dx + dy * dy + dz * dz;
      if (d > limit || (best >= 0 && d >= bestD)) continue;
      best = int((uint32_t(index) << 16) + uint32_t(g << 8) + uint32_t(i));
      bestD = d;
    }
  }
  return best;
}

// Works on whole tiles: instances outside the rectangle but in a tile it touches get a new height
// as well.
void Grass::PlaceOnTerrain(float minX, float minZ, float maxX, float maxZ) {
  if (!HasGrid()) return;
  const float side = GetTileSide();
  const auto bound = [&](float v) {
    const float q = v / side;
    // NaN becomes 0 first because clamp would pass it on to the cast. Clamping before the cast
    // also keeps huge or infinite bounds within int.
    return std::isnan(q) ? 0 : int(std::clamp(q, 0.0f, float(kGridSide)));
  };
  const int c0 = bound(minX);
  // The end is exclusive, so 1 is added to include the tile holding maxX. With a side of 8, x from
  // 10 to 20 gives c0 = 1 and c1 = 3, columns 1 and 2.
  const int c1 = std::min(bound(maxX) + 1, kGridSide);
  const int r0 = bound(minZ);
  const int r1 = std::min(bound(maxZ) + 1, kGridSide);
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) {
      GrassTile* tile = m_tiles[size_t(c + r * kGridSide)];
      if (!tile) continue;
      for (GrassGroup* group : tile->groups) {
        if (!group) continue;
        for (GrassInstance* s : group->instances) {
          if (s) s->y = HeightAt(s->x, s->z);
        }
      }
    }
  }
}

// Moves tiles as wholes by where their corner lands; instances get the exact offset but are not
// sorted into tiles again. With a side of 8 and an x offset of 16, column 3 goes from 24 to 40,
// which is column 5. Ids contain the tile index, so those taken before a move no longer fit.
void Grass::Shift(const CVector& offset) {
  if (!HasGrid()) return;
  std::vector<GrassTile*> moved(kTileCount, nullptr);
  const float side = GetTileSide();
  int dropped = 0;
  for (int index = 0; index < kTileCount; ++index) {
    GrassTile* tile = m_tiles[size_t(index)];
    if (!tile) continue;
    const int column = index % kGridSide;
    const int row = index / kGridSide;
    const int to = TileIndexOf(side * float(column) + offset.x, side * float(row) + offset.z);
    // Two tiles can meet in column 0 because of the truncation toward zero: with a side of 8 and
    // an x offset of -4, columns 0 and 1 land at -4 and 4, both column 0. The lower index came
    // first and stays.
    if (to < 0 || moved[size_t(to)]) {
      // Outside the grid, or where another tile already landed.
      FreeTile(tile);
      ++dropped;
      continue;
    }
    for (GrassGroup* group : tile->groups) {
      if (!group) continue;
      for (GrassInstance* s : group->instances) {
        if (!s) continue;
        s->x += offset.x;
        s->y += offset.y;
        s->z += offset.z;
      }
    }
    moved[size_t(to)] = tile;
  }
  // After the swap, moved holds the old pointers. Their tiles were either taken over or freed, so
  // the vector just drops them without deleting.
  m_tiles.swap(moved);
  if (dropped) {
    char line[96];
    std::snprintf(line, sizeof line, "Grass::Shift - %d tiles left the grass grid and were dropped", dropped);
    Say(CStr(line));
  }
}

// ---- the file ----

bool Grass::Load(const CStr& path) {
  fs::ChunkFile file;
  if (file.Open(path.c_str(), 0) != fs::ChunkFile::kOk) {
    Say("Grass::Load - could not read file ", path);
    return false;
  }
  const char* name = nullptr;
  if (file.GetName(&name) != fs::ChunkFile::kOk || !name || std::strcmp(name, "Grass") != 0) {
    Say("Grass::Load - bad format for file ", path);
    return false;
  }
  int version = 0;
  if (file.GetValue(&version) != fs::ChunkFile::kOk || version != kFormatVersion) {
    Say("Grass::Load - bad format version for file ", path);
    return false;
  }
  if (!HasGrid()) {
    Say("Grass::Load - no grass grid for file ", path);
    return false;
  }
  const uint8_t* counts = nullptr;
  size_t countsSize = 0;
  const uint8_t* names = nullptr;
  size_t namesSize = 0;
  if (!ChunkBytes(file, kChunkCounts, counts, countsSize) || countsSize < 8 ||
      !ChunkBytes(file, kChunkNames, names, namesSize)) {
    Say("Grass::Load - bad format for file ", path);
    return false;
  }
  const int modelCount = block::GetI32(counts, 0);
  const int tileCount = block::GetI32(counts, 4);
  if (modelCount < 0 || modelCount > kMaxModels || tileCount < 0) {
    Say("Grass::Load - bad model or tile count in file ", path);
    return false;
  }
  // The names, each ended by a zero inside the chunk.
  std::vector<CStr> modelNames;
  // The search for the closing zero is bounded by the chunk, so a missing one is reported instead
  // of read past. For the bytes of "a" and "bc" with their zeros, at goes 0, 2, 5.
  for (size_t at = 0; int(modelNames.size()) < modelCount;) {
    const void* end = at < namesSize ? std::memchr(names + at, 0, namesSize - at) : nullptr;
    if (!end) {
      Say("Grass::Load - model names run past their chunk in file ", path);
      return false;
    }
    const size_t length = size_t(static_cast<const uint8_t*>(end) - (names + at));
    modelNames.emplace_back(reinterpret_cast<const char*>(names + at), int(length));
    at += length + 1;
  }
  const uint8_t* lighting = nullptr;
  size_t lightingSize = 0;
  const bool hasLighting = ChunkBytes(file, kChunkLighting, lighting, lightingSize);
  if (hasLighting && lightingSize < size_t(8 * modelCount)) {
    Say("Grass::Load - the lighting chunk is short; default lighting used for file ", path);
  }
  // Lighting is taken from the file for all its models or for none: 3 models need 24 bytes, and
  // with fewer each new one gets 0.3 and 0.9.
  const bool useLighting = hasLighting && lightingSize >= size_t(8 * modelCount);

  // File model index to table index; -1 for a model that did not load.
  std::vector<int> tableIndex(size_t(modelCount), -1);
  for (int i = 0; i < modelCount; ++i) {
    const float l0 = useLighting ? block::GetF32(lighting, size_t(8 * i)) : 0.3f;
    const float l1 = useLighting ? block::GetF32(lighting, size_t(8 * i + 4)) : 0.9f;
    const int existing = FindModel(modelNames[size_t(i)]);
    if (existing >= 0) {
      // A model already in the table keeps its present lighting; the file's values are ignored.
      tableIndex[size_t(i)] = existing;
    } else if (AddModel(modelNames[size_t(i)], l0, l1)) {
      // FindModel has just missed, so a successful AddModel has appended the model as the last
      // entry.
      tableIndex[size_t(i)] = m_modelCount - 1;
    } else {
      Say(CStr("Error loading level grass: could not load model ") + modelNames[size_t(i)]);
    }
  }

  const uint8_t* tiles = nullptr;
  size_t tilesSize = 0;
  if (!ChunkBytes(file, kChunkTiles, tiles, tilesSize)) tilesSize = 0;
  size_t at = 0;
  int droppedGroups = 0;
  int refusedTiles = 0;
  int refusedInstances = 0;
  for (int t = 0; t < tileCount; ++t) {
    // at never passes tilesSize, since it advances only after a length check; otherwise this
    // unsigned difference would wrap to a huge number.
    if (tilesSize - at < 12) {
      Say("Grass::Load - tile records run past their chunk in file ", path);
      break;
    }
    const int index = block::GetI32(tiles, at);
    const int groups = block::GetI32(tiles, at + 4);
    const int reserved = block::GetI32(tiles, at + 8);
    at += 12;
    // Each group needs at least its 8-byte header, so 100 bytes left allow 12 groups at most.
    // Dividing the remainder avoids a product that could overflow.
    if (groups < 0 || size_t(groups) > (tilesSize - at) / 8) {
      Say("Grass::Load - a tile's group count runs past the chunk in file ", path);
      break;
    }
    const bool tileOk = index >= 0 && index < kTileCount;
    if (!tileOk) ++refusedTiles;
    GrassTile* tile = nullptr;
    bool bad = false;
    for (int g = 0; g < groups; ++g) {
      if (tilesSize - at < 8) {
        bad = true;
        break;
      }
      const int model = block::GetI32(tiles, at);
      const int count = block::GetI32(tiles, at + 4);
      at += 8;
      if (count < 0 || size_t(count) > (tilesSize - at) / kInstanceBytes) {
        bad = true;
        break;
      }
      const uint8_t* records = tiles + at;
      // Moves past the instances before deciding whether to keep them, so that a skipped group
      // leaves at on the next header.
      at += size_t(count) * kInstanceBytes;
      const int table = model >= 0 && model < modelCount ? tableIndex[size_t(model)] : -1;
      if (!tileOk || count == 0) continue;
      if (table < 0) {
        ++droppedGroups;
        continue;
      }
      auto* group = new GrassGroup;
      group->modelIndex = table;
      for (int i = 0; i < count; ++i) {
        block::Reader r(records + size_t(i) * kInstanceBytes);
        GrassInstance s;
        s.x = r.F32();
        s.y = r.F32();
        s.z = r.F32();
        s.sinYaw = r.F32();
        s.cosYaw = r.F32();
        if (!Finite(s)) {
          ++refusedInstances;
          continue;
        }
        group->instances.push_back(new GrassInstance(s));
      }
      // Counted after the refused records are left out; a group with none left is deleted, so it
      // never enters a tile.
      group->instanceCount = int(group->instances.size());
      if (group->instanceCount == 0) {
        delete group;
        continue;
      }
      // The tile is looked up or made only once a group is worth keeping, so no empty tile arises.
      // The reserved value is taken only by a tile made here.
      if (!tile) {
        // A tile already there (grass loaded before, or the same index twice) takes the groups.
        GrassTile*& slot = m_tiles[size_t(index)];
        if (!slot) {
          slot = new GrassTile;
          slot->reserved = reserved;
        }
        tile = slot;
      }
      // Groups are appended without merging, so a tile can hold two of one model after a second
      // load; AddInstance then uses the first.
      tile->groups.push_back(group);
      ++tile->groupCount;
    }
    if (bad) {
      // Groups already added from this tile and earlier ones stay in the grid.
      Say("Grass::Load - a group's instances run past the chunk in file ", path);
      break;
    }
  }
  if (refusedTiles) Say("Grass::Load - tile records with an index outside 0..65535 skipped in file ", path);
  if (droppedGroups) Say("Grass::Load - groups of models that did not load dropped in file ", path);
  if (refusedInstances) Say("Grass::Load - instances that are not numbers skipped in file ", path);
  return true;
}

bool Grass::Save(const CStr& path) const {
  fs::ChunkFile file;
  if (file.Open(path.c_str(), 5) != fs::ChunkFile::kOk) {
    Say("Grass::Save - could not create file ", path);
    return false;
  }
  file.SetName("Grass");
  file.SetValue(kFormatVersion);
  std::vector<uint8_t> counts;
  std::vector<uint8_t> names;
  std::vector<uint8_t> lighting;
  std::vector<uint8_t> tiles;
  int tileCount = 0;
  // Names and lighting go out in table order, so a group's modelIndex can be written unchanged and
  // Load can match them by position.
  for (int i = 0; i < m_modelCount; ++i) {
    const char* text = m_models[i].name.c_str();
    names.insert(names.end(), text, text + std::strlen(text) + 1);
    block::AppendF32(lighting, m_models[i].lighting[0]);
    block::AppendF32(lighting, m_models[i].lighting[1]);
  }
  for (int index = 0; index < int(m_tiles.size()); ++index) {
    const GrassTile* tile = m_tiles[size_t(index)];
    if (!tile) continue;
    ++tileCount;
    int groups = 0;
    // Holes are left out and the entries closed up, so the counts must be of non-null entries to
    // match the records that follow. An instance behind a hole gets a different slot, and so a
    // different id, after loading.
    for (const GrassGroup* group : tile->groups) groups += group ? 1 : 0;
    block::AppendU32(tiles, uint32_t(index));
    block::AppendU32(tiles, uint32_t(groups));
    block::AppendU32(tiles, uint32_t(tile->reserved));
    for (const GrassGroup* group : tile->groups) {
      if (!group) continue;
      int count = 0;
      for (const GrassInstance* s : group->instances) count += s ? 1 : 0;
      block::AppendU32(tiles, uint32_t(group->modelIndex));
      block::AppendU32(tiles, uint32_t(count));
      for (const GrassInstance* s : group->instances) {
        if (!s) continue;
        for (float v : {s->x, s->y, s->z, s->sinYaw, s->cosYaw}) block::AppendF32(tiles, v);
      }
    }
  }
  block::AppendU32(counts, uint32_t(m_modelCount));
  block::AppendU32(counts, uint32_t(tileCount));
  const struct {
    int id;
    const std::vector<uint8_t>* bytes;
  } chunks[] = {{kChunkCounts, &counts}, {kChunkNames, &names}, {kChunkLighting, &lighting}, {kChunkTiles, &tiles}};
  for (const auto& c : chunks) {
    // A chunk without bytes is still added, since Load requires the names chunk to exist even when
    // there are no models.
    if (file.AddChunk(c.id) != fs::ChunkFile::kOk ||
        (!c.bytes->empty() && file.WriteChunkCopy(c.id, int(c.bytes->size()), c.bytes->data()) != fs::ChunkFile::kOk)) {
      Say("Grass::Save - could not write file ", path);
      return false;
    }
  }
  if (file.Save() != fs::ChunkFile::kOk) {
    Say("Grass::Save - could not write file ", path);
    return false;
  }
  return true;
}

}  // namespace tln
