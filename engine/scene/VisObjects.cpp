// The level's visibility objects: the terrain's cells and the portals between them, the
// objects of the level's file and those scripts make, and the per-cell visibility bits the
// terrain reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/VisibilityObject.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";
// A record is a four-byte kind, one flag byte and ten four-byte floats: 4 + 1 + 40 = 45 bytes. The
// position starts at byte 5, the rotation at 17 and the size at 33.
constexpr size_t kRecordSize = 45;

void LogLine(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

bool Finite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Takes the type constants of VisibilityObject, not the portal kinds 0, 1 and 2 that the Portal
// constructor gets. The caller owns the new object, which has no place and no links yet.
VisibilityObject* MakeObject(int kind) {
  switch (kind) {
    case VisibilityObject::kTypeArea: return new VisArea();
    case VisibilityObject::kTypeOccluder: return new Occluder();
    case VisibilityObject::kTypePortal0: return new Portal(0);
    case VisibilityObject::kTypePortal2: return new Portal(2);
    case VisibilityObject::kTypePortal1: return new Portal(1);
    default: return nullptr;
  }
}

// The box is centred on the position: a size of 4 along x gives -2 to 2 in local space. The
// rotation fills the whole matrix, so the position goes into the fourth row after it.
void PlaceObject(VisibilityObject& object, const CVector& position, const Quaternion& rotation, const CVector& size) {
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &rotation);
  m._41 = position.x;
  m._42 = position.y;
  m._43 = position.z;
  object.Set(size * -0.5f, size * 0.5f, &m, true);
}

// A cell index from v / cell size, rounded down, clamped to 0..last as a float (NaN: 0).
int GridIndex(float cells, int last) {
  const float f = std::floor(cells);
  // Written as a negation so that NaN, which fails every comparison, leaves here too. The upper
  // bound is also checked before the cast, because converting a float that does not fit an int is
  // undefined. With last = 15, -0.25 gives 0, 3.7 gives 3 and 40 gives 15.
  if (!(f >= 0.0f)) return 0;
  return f >= static_cast<float>(last) ? last : static_cast<int>(f);
}

// The object of the kind (table of kinds), placed; null for an unknown kind or a value that is
// not finite.
VisibilityObject* MakePlacedObject(int kind, const CVector& position, const Quaternion& rotation, const CVector& size) {
  if (!Finite(position) || !Finite(rotation) || !Finite(size)) return nullptr;
  VisibilityObject* object = MakeObject(kind);
  if (object) PlaceObject(*object, position, rotation, size);
  return object;
}

using block::GetF32;

}  // namespace

// Places the cells row by row and joins each one only to the neighbours before it in x and z, so
// every inner border gets one door: a level of 4 by 4 cells gets 24. Without a ground the cells
// still get built, from a height range of 0 to 5.
void SceneGraph::BuildTerrainVisCells() {
  if (!m_world) return;
  const SceneGround* land = m_world->GetGround();
  const int size = GetLevelSize();
  const float c = GetSceneGridScale().cellSize;
  const float terrainCell = land ? land->GetCellSize() : GetSceneGridScale().tile;
  auto bottom = [this](int x, int z) {
    VisCell& cell = GetVisCell(x, z);
    return cell.m_position.y + cell.m_min.y;
  };
  auto top = [this](int x, int z) {
    VisCell& cell = GetVisCell(x, z);
    return cell.m_position.y + cell.m_max.y;
  };
  // Puts one kind-1 portal between two cells. Portal::Link records both directions, the cell in
  // the portal's set and the portal in the cell's, so the two calls are enough for a walk to pass
  // either way.
  auto join = [&](VisCell& a, VisCell& b, const CVector& centre, const CVector& half) {
    auto* portal = new Portal(1);
    Matrix44 at;
    at._41 = centre.x;
    at._42 = centre.y;
    at._43 = centre.z;
    portal->Set(-half, half, &at, true);
    m_visObjects.push_back(portal);
    portal->Link(&a);
    portal->Link(&b);
  };
  for (int z = 0; z < size; ++z) {
    for (int x = 0; x < size; ++x) {
      float lo = 0.0f;
      float hi = 5.0f;
      if (land) land->GetTileHeightRange(lo, hi, x, z);
      // The ground's range is padded by 40 terrain cells, half above and half below. With lo = 0,
      // hi = 5 and a terrain cell of 1, h is 45 and mid 2.5, so the cell spans -20 to 25.
      const float h = (hi - lo) + 40.0f * terrainCell;
      const float mid = (hi + lo) * 0.5f;
      // The cell has to be placed before the joins below, since bottom() and top() read its box.
      PlaceVisCell(x, z, mid - h * 0.5f, mid + h * 0.5f);
      const float cx = c * (static_cast<float>(x) + 0.5f);
      const float cz = c * (static_cast<float>(z) + 0.5f);
      if (x > 0) {
        // The door covers the heights both cells share: ranges of -20 to 25 and -10 to 40 give a
        // door from -10 to 25, centred at 7.5. It is as long as the cell's side and a thousandth
        // of a cell thick.
        const float b = std::max(bottom(x - 1, z), bottom(x, z));
        const float t = std::min(top(x - 1, z), top(x, z));
        join(GetVisCell(x - 1, z), GetVisCell(x, z), CVector(c * static_cast<float>(x), (b + t) * 0.5f, cz),
             CVector(0.0005f * c, (t - b) * 0.5f, c * 0.5f));
      }
      if (z > 0) {
        const float b = std::max(bottom(x, z - 1), bottom(x, z));
        const float t = std::min(top(x, z - 1), top(x, z));
        join(GetVisCell(x, z - 1), GetVisCell(x, z), CVector(cx, (b + t) * 0.5f, c * static_cast<float>(z)),
             CVector(c * 0.5f, (t - b) * 0.5f, 0.0005f * c));
      }
    }
  }
  // Placed once at the lowered centre, so that its corners match the box.
  const float half = static_cast<float>(size) * c * 0.5f;
  Matrix44 at;
  at._41 = half;
  at._42 = -30.0f - 255.0f;
  at._43 = half;
  // The area reaches eight cells to each side of the level's centre, whatever the level's size.
  // Its height runs from -285 to -285 + 250 = -35.
  m_globalArea->Set(CVector(-8.0f * c, 0.0f, -8.0f * c), CVector(8.0f * c, 250.0f, 8.0f * c), &at, true);
  m_globalAreaPlaced = true;
}

void SceneGraph::LoadVisibilityObjects(const CStr& path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(path, 1)) {
    LogLine(__LINE__, CStr("[ Scene Graph ] Can't open file : ") + path);
    return;
  }
  std::vector<uint8_t> data(stream->GetSize());
  const size_t got = data.empty() ? 0 : stream->Read(data.data(), static_cast<unsigned>(data.size()));
  stream->Close();
  // After a short read only the bytes that arrived are kept; the zeros the vector was filled with
  // would otherwise be read as records.
  data.resize(std::min(got, data.size()));
  const size_t records = data.size() / kRecordSize;
  // Made first, linked after in address order: every cell's sets are kept in address order,
  // so each link then lands at a set's end and the load costs the same per object however
  // many share a cell.
  std::vector<VisibilityObject*> made;
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* r = data.data() + i * kRecordSize;
    const int kind = block::GetI32(r);
    const CVector position(GetF32(r, 5), GetF32(r, 9), GetF32(r, 13));
    Quaternion rotation;
    rotation.x = GetF32(r, 17);
    rotation.y = GetF32(r, 21);
    rotation.z = GetF32(r, 25);
    rotation.w = GetF32(r, 29);
    const CVector size(GetF32(r, 33), GetF32(r, 37), GetF32(r, 41));
    // MakePlacedObject refuses such values as well, but checking here lets the log name the
    // record. A record of unknown kind is passed over without a line.
    if (!Finite(position) || !Finite(rotation) || !Finite(size)) {
      LogLine(__LINE__, CStr("[ Scene Graph ] ") + path + CStr((" : record " + std::to_string(i) +
                                                             " has a non-finite position, rotation or size; skipped")
                                                                .c_str()));
      continue;
    }
    VisibilityObject* object = MakePlacedObject(kind, position, rotation, size);
    if (!object) continue;
    object->SetFileFlag(r[4] != 0);
    m_visObjects.push_back(object);
    made.push_back(object);
  }
  // Only this list is sorted. m_visObjects keeps the file's order, and its indexes are what
  // TransformVisibilityObject takes.
  std::sort(made.begin(), made.end());
  for (VisibilityObject* object : made) RegisterVisibilityObject(object);
  // A file of 100 bytes holds two whole records and leaves a tail of 10.
  if (const size_t tail = data.size() % kRecordSize) {
    LogLine(__LINE__, CStr("[ Scene Graph ] ") + path +
                      CStr((" : " + std::to_string(tail) + " bytes after the last whole record dropped").c_str()));
  }
}

// Returns the object's index in m_visObjects, the number to pass to TransformVisibilityObject, or
// -1 with nothing added when an argument is missing, not finite or of an unknown kind. The list
// also holds the terrain's doors and the file's objects, so a script's first index need not be 0.
int SceneGraph::CreateVisibilityObject(int kind, const CVector* position, const Quaternion* rotation,
                                       const CVector* size) {
  VisibilityObject* object = position && rotation && size ? MakePlacedObject(kind, *position, *rotation, *size) : nullptr;
  if (!object) return -1;
  m_visObjects.push_back(object);
  RegisterVisibilityObject(object);
  return static_cast<int>(m_visObjects.size()) - 1;
}

bool SceneGraph::TransformVisibilityObject(unsigned index, const CVector* position, const Quaternion* rotation,
                                           const CVector* size) {
  if (index >= m_visObjects.size()) return false;
  // Everything is checked before the object is touched, so a refused call leaves its box and links
  // as they were.
  if (!position || !rotation || !size || !Finite(*position) || !Finite(*rotation) || !Finite(*size)) return false;
  VisibilityObject* object = m_visObjects[index];
  PlaceObject(*object, *position, *rotation, *size);
  // Unlink goes by the object's own sets and not by its box, so it still finds the old cells after
  // the move. It must come before the new registration, or cells the object has left would keep
  // it.
  object->Unlink();
  for (int q = 0; q < kRenderQueueCount; ++q) SetQueueDirty(q, true);
  RegisterVisibilityObject(object);
  return true;
}

void SceneGraph::RegisterVisibilityObject(VisibilityObject* object) {
  if (!object) return;
  Aabb box;
  object->GetAabb(box);
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  // The level's cells only, as for nodes: those past its size are never placed, and linking
  // every object to all 4096 would cost a level of few cells as much as the largest.
  const int last = GetLevelSize() - 1;
  // The world box picks a range of cells: with cells of 32 units, x from 40 to 100 gives columns 1
  // to 3. A box beyond the level is clamped to the edge cells, where the test in the loop decides.
  const int x0 = GridIndex(box.min.x * perUnit, last);
  const int x1 = GridIndex(box.max.x * perUnit, last);
  const int z0 = GridIndex(box.min.z * perUnit, last);
  const int z1 = GridIndex(box.max.z * perUnit, last);
  // Row by row, in the cells' address order: the object's set of cells grows at its end.
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      VisCell& cell = GetVisCell(x, z);
      // The range comes from an axis-aligned box, so a turned object may not touch every cell in
      // it.
      if (!cell.Intersects(*object)) continue;
      object->Link(&cell);
      // The cell's nodes are placed again, so that those inside the area move into it.
      if (object->GetType() == VisibilityObject::kTypeArea) cell.RegridContents();
    }
  }
}

// Rewrites one visibility bit for the level's cells, starting from a box over the whole level. The
// bit argument is a mask, not a bit number: 4 stands for the third bit, and only the low eight
// bits are kept.
void SceneGraph::UpdateVisibleCells(ClipVolume* volume, int bit) {
  if (!volume) return;
  const float side = static_cast<float>(GetLevelSize()) * GetSceneGridScale().cellSize;
  float box[6] = {0.0f, 0.0f, 0.0f, side, 0.0f, side};
  if (const SceneGround* land = m_world ? m_world->GetGround() : nullptr) land->GetBoxHeightRange(box, 0.0f);
  volume->ResetPlaneMask();
  MarkVisibleCells(volume, box, static_cast<uint8_t>(bit));
}

// Walks the level as a quadtree. A result of 0 clears the bit over the whole box and 2 sets it;
// any other result splits the box into quarters, each tested in turn. Large areas are thus settled
// by one test.
void SceneGraph::MarkVisibleCells(ClipVolume* volume, const float box[6], uint8_t bit) {
  const int t = volume->TestAabb(false, box, CVector());
  if (t == 0 || t == 2) {
    SetCellBits(box, bit, t == 2);
    return;
  }
  // The narrowed mask holds for this box and its quarters only. It is put back at the end, so that
  // the next quarter of the caller starts from the caller's mask.
  const uint32_t saved = volume->activeMask;
  volume->NarrowPlaneMask(box, CVector());
  const float c = GetSceneGridScale().cellSize;
  if (box[3] - box[0] > c && box[5] - box[2] > c) {
    const float side = static_cast<float>(GetLevelSize()) * c;
    const float midX = (box[0] + box[3]) * 0.5f;
    const float midZ = (box[2] + box[5]) * 0.5f;
    const float xs[3] = {box[0], midX, std::min(box[3], side)};
    const float zs[3] = {box[2], midZ, std::min(box[5], side)};
    const SceneGround* land = m_world ? m_world->GetGround() : nullptr;
    for (int qz = 0; qz < 2; ++qz) {
      for (int qx = 0; qx < 2; ++qx) {
        float quarter[6] = {xs[qx], box[1], zs[qz], std::min(xs[qx + 1], side), box[4], std::min(zs[qz + 1], side)};
        // Each quarter takes the ground heights of its own part instead of its parent's; without a
        // ground it keeps the parent's heights.
        if (land) land->GetBoxHeightRange(quarter, 0.0f);
        MarkVisibleCells(volume, quarter, bit);
      }
    }
  } else {
    // A box no longer than a cell on either side is not split further, and one that is partly in
    // view counts as visible.
    SetCellBits(box, bit, true);
  }
  volume->activeMask = saved;
}

void SceneGraph::SetCellBits(const float box[6], uint8_t bit, bool set) {
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  const float size = static_cast<float>(GetLevelSize());
  auto index = [&](float v) {
    const float f = v * perUnit;
    if (!(f >= 0.0f)) return 0;
    // Rounded to the nearest border, so that a small float error does not lose a cell: 1.9999
    // becomes 2. The limit is the size and not the last index, because the loops below stop before
    // the upper end. With cells of 32 units, 32 to 96 covers cells 1 and 2.
    return static_cast<int>(std::lround(std::min(f, size)));
  };
  const int x0 = index(box[0]), x1 = index(box[3]);
  const int z0 = index(box[2]), z1 = index(box[5]);
  for (int z = z0; z < z1; ++z) {
    for (int x = x0; x < x1; ++x) {
      // A row is kSceneCellsPerSide long whatever the level's size.
      uint8_t& cell = m_cellBits[x + kSceneCellsPerSide * z];
      // Clearing takes the bit away; every other bit stays.
      cell = set ? static_cast<uint8_t>(cell | bit) : static_cast<uint8_t>(cell & ~bit);
    }
  }
}

}  // namespace tln
