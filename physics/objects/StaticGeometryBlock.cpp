// The static geometry's regions and its saved block: which shapes each region touches, the
// block written from the used objects and regions, and the block read back as loaded shapes in
// boxes, each box with its own static actor.
#include <algorithm>
#include <cstring>
#include <string>

#include "physics/IPhysicMaterial.h"
#include "platform/d3dx/d3dxmath.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/CookerNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/OverlapTests.h"
#include "physics/primitives/RecordBytes.h"

namespace tln {

namespace {

// Layout shared by GetSaveSize, Save and ReadBlock, which must change together. A 12-byte header
// holds the format, the object count and the region count. Each object has 8 bytes, then per shape
// 312 bytes, its cooked bytes and, for some kinds, 40 bytes of pose. Each region has 28 bytes and
// 4 per shape index. One object with one kind 1 shape without cooked bytes and one region listing
// it take 12 + 8 + 312 + 40 + 28 + 4 = 404 bytes.
constexpr uint32_t kBlockFormat = 6;
constexpr size_t kHeaderSize = 12;
constexpr size_t kObjectHeaderSize = 8;
constexpr size_t kShapeBlockSize = 312;
constexpr size_t kPoseBlockSize = 40;
constexpr size_t kRegionHeaderSize = 28;
constexpr size_t kNameSize = 128;
// Loaded mesh shapes start without the visualisation flag, which every loaded shape then gains.
constexpr NxU32 kLoadedMeshFlags = 0xA0u;

// Load builds kind 1 as a box and kind 2 as a sphere, and both need a scale and a pose of their
// own. Size, writer and reader all ask here, so a kind added in one place cannot shift the offsets
// of the others.
bool HasPoseBlock(int32_t kind) { return kind == 1 || kind == 2; }

// Cuts the name to 127 bytes so the terminator always fits in the 128-byte field; a name of 200
// characters keeps its first 127. ReadBlock refuses a field without a terminator, and bytes after
// the terminator carry no meaning.
void WriteName(RecordWriter& w, size_t at, const char* name) {
  const size_t length = std::min(std::strlen(name), kNameSize - 1);
  w.Bytes(at, name, length);
  w.U8(at + length, 0);
}

// Materials are saved by name and looked up again in Load, so a missing material or an empty name
// is written as "Default". The cast requires that the material given to a shape is a
// cMaterialNovodex.
const char* MaterialName(IPhysicMaterial* material) {
  const char* name = material ? static_cast<cMaterialNovodex*>(material)->GetName() : nullptr;
  return name && *name ? name : "Default";
}

const char* GroupName(IPhysicCollisionGroup* group) {
  const char* name = group ? static_cast<cCollisionGroupNovodex*>(group)->GetName() : nullptr;
  return name && *name ? name : "Default";
}

}  // namespace

// One shape block of a saved block as read: the object it belongs to, its fields and the
// place of its cooked bytes in the block.
struct cStaticGeometryNovodex::SavedShape {
  int32_t objectId = -1;
  int32_t kind = 0;
  int32_t materialIndex = 0;
  std::string material, group;
  // Points into the block being read and owns nothing, so a SavedShape must not outlive that
  // block.
  const uint8_t* cooked = nullptr;
  int32_t cookedSize = 0;
  CVector extents;
  int32_t subId = -1;
  CVector objectPosition;
  Quaternion objectRotation;
  // Position, scale and rotation from the pose block; for kinds without one they keep these
  // defaults.
  CVector worldPosition, scale{1.0f, 1.0f, 1.0f};
  Quaternion worldRotation;
};

// ---- regions ---------------------------------------------------------------------------------

int32_t cStaticGeometryNovodex::AddRegion(float minX, float maxX, float minY, float maxY, float minZ, float maxZ) {
  // The index returned is the region's place in m_regions, and RemoveRegion and GetRegionShapes
  // take that same number. The shape list is not filled here; that waits for UpdateRegionContents.
  const uint32_t index = TakeEntry(m_regions, m_freeRegions);
  StaticRegion& r = m_regions[index];
  r.used = true;
  r.bounds = Aabb(CVector(minX, minY, minZ), CVector(maxX, maxY, maxZ));
  return static_cast<int32_t>(index);
}

void cStaticGeometryNovodex::RemoveRegion(int32_t region) {
  if (region < 0 || static_cast<size_t>(region) >= m_regions.size()) return;
  m_regions[size_t(region)].used = false;
  GiveBackEntry(m_regions, m_freeRegions, static_cast<uint32_t>(region));
}

// Splits the x and z ranges into a grid of regions that each span the full height. With x from 0
// to 100 and 4 columns the step is 25, and column 1 covers 25 to 50. Neighbours share a border, so
// a shape lying across it is listed by both. A column or row count of zero or less adds nothing,
// which also keeps the divisions valid.
void cStaticGeometryNovodex::AddRegularRegions(float minX, float maxX, float minY, float maxY, float minZ, float maxZ,
                                               int32_t columns, int32_t rows) {
  if (columns <= 0 || rows <= 0) return;
  const float stepX = (maxX - minX) / float(columns);
  const float stepZ = (maxZ - minZ) / float(rows);
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      const float x = minX + float(j) * stepX;
      const float z = minZ + float(i) * stepZ;
      AddRegion(x, x + stepX, minY, maxY, z, z + stepZ);
    }
  }
}

// Must run after objects or regions change and before Save, because Save writes the lists as they
// stand and the indexes in them shift when an object is added or dropped.
void cStaticGeometryNovodex::UpdateRegionContents() {
  for (StaticRegion& region : m_regions) CollectRegionShapes(region);
}

void cStaticGeometryNovodex::CollectRegionShapes(StaticRegion& region) {
  // Made anew each time: the landscape asks before every save.
  region.shapes.clear();
  const CVector regionHalf = (region.bounds.max - region.bounds.min) * 0.5f;
  const CVector regionCentre = (region.bounds.max + region.bounds.min) * 0.5f;
  // The shape's number among the shapes of used objects, in the order in which Save writes them,
  // so it serves as the index into the loaded shapes later.
  uint32_t running = 0;
  for (const StaticObject& o : m_objects) {
    if (!o.used) continue;
    Matrix44 turn;
    D3DXMatrixRotationQuaternion(&turn, &o.rotation);
    for (const StaticShape& s : o.shapes) {
      // The shape's bounds under the object's scale, rotation and position.
      const CVector localCentre = (s.bounds.max + s.bounds.min) * 0.5f;
      const CVector half = (s.bounds.max - s.bounds.min) * 0.5f;
      // Scale comes before the turn, as it acts along the object's own axes; the position is added
      // last.
      const CVector scaled(localCentre.x * o.scale.x, localCentre.y * o.scale.y, localCentre.z * o.scale.z);
      CVector centre;
      D3DXVec3TransformNormal(&centre, &scaled, &turn);
      centre += o.position;
      // A mirrored object has a negative scale, and half sizes must stay positive for the overlap
      // test: a half size of 3 under a scale of -2 gives 6.
      const CVector extents(std::fabs(half.x * o.scale.x), std::fabs(half.y * o.scale.y),
                            std::fabs(half.z * o.scale.z));
      if (TestBoxBoxOverlap(regionHalf, regionCentre, Quaternion(), extents, centre, o.rotation)) {
        region.shapes.push_back(running);
      }
      // Counts shapes that miss the region too. If the first used object has two shapes, the first
      // shape of the next used object is number 2, whatever was hit before.
      ++running;
    }
  }
}

// Returns a copy, as of the last UpdateRegionContents; a region number out of range gives an empty
// list.
std::vector<uint32_t> cStaticGeometryNovodex::GetRegionShapes(uint32_t region) const {
  return region < m_regions.size() ? m_regions[region].shapes : std::vector<uint32_t>();
}

// ---- the saved block -------------------------------------------------------------------------

int32_t cStaticGeometryNovodex::GetSaveSize() {
  size_t size = kHeaderSize;
  for (const StaticObject& o : m_objects) {
    if (!o.used) continue;
    size += kObjectHeaderSize;
    for (const StaticShape& s : o.shapes) {
      size += kShapeBlockSize + s.cooked.size() + (HasPoseBlock(s.kind) ? kPoseBlockSize : 0);
    }
  }
  for (const StaticRegion& r : m_regions) {
    if (r.used) size += kRegionHeaderSize + 4 * r.shapes.size();
  }
  // The sum is kept in size_t so that a block too large for the int32_t result can be told apart;
  // -1 then makes Save write nothing.
  return size > size_t(INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

// The buffer must hold at least GetSaveSize() bytes, with no change to objects or regions between
// the two calls, since no size is passed in to check against.
void cStaticGeometryNovodex::Save(void* buffer) {
  if (!buffer || GetSaveSize() < 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  RecordWriter w(out);
  uint32_t objects = 0, regions = 0;
  // Counted beforehand because the header stands before the records, and unused entries are left
  // out of both.
  for (const StaticObject& o : m_objects) objects += o.used ? 1 : 0;
  for (const StaticRegion& r : m_regions) regions += r.used ? 1 : 0;
  w.U32(0, kBlockFormat);
  w.U32(4, objects);
  w.U32(8, regions);
  size_t at = kHeaderSize;
  for (const StaticObject& o : m_objects) {
    if (!o.used) continue;
    w.U32(at, static_cast<uint32_t>(o.shapes.size()));
    w.U32(at + 4, static_cast<uint32_t>(o.id));
    at += kObjectHeaderSize;
    Matrix44 turn;
    D3DXMatrixRotationQuaternion(&turn, &o.rotation);
    for (const StaticShape& s : o.shapes) {
      w.U32(at, static_cast<uint32_t>(s.kind));
      w.U32(at + 4, static_cast<uint32_t>(s.materialIndex));
      WriteName(w, at + 8, MaterialName(s.material));
      WriteName(w, at + 136, GroupName(s.group));
      w.U32(at + 264, static_cast<uint32_t>(s.cooked.size()));
      w.Floats(at + 268, &s.extents.x, 3);
      w.U32(at + 280, static_cast<uint32_t>(s.subId));
      // The object's pose is repeated in each of its shape blocks, so Load can place a shape
      // without going back to an object record.
      w.Floats(at + 284, &o.position.x, 3);
      w.Floats(at + 296, &o.rotation.x, 4);
      at += kShapeBlockSize;
      w.Bytes(at, s.cooked.data(), s.cooked.size());
      at += s.cooked.size();
      if (!HasPoseBlock(s.kind)) continue;
      // The shape's offset in its object is scaled, turned and moved like the object itself,
      // giving the world position that Load uses directly.
      const CVector scaled(s.position.x * o.scale.x, s.position.y * o.scale.y, s.position.z * o.scale.z);
      CVector world;
      D3DXVec3TransformNormal(&world, &scaled, &turn);
      world += o.position;
      // The shape turns in its object first, then with it: the pose its cooked actor has.
      Quaternion rotation;
      D3DXQuaternionMultiply(&rotation, &s.rotation, &o.rotation);
      w.Floats(at, &world.x, 3);
      w.Floats(at + 12, &o.scale.x, 3);
      w.Floats(at + 24, &rotation.x, 4);
      at += kPoseBlockSize;
    }
  }
  for (const StaticRegion& r : m_regions) {
    // Skipping unused entries renumbers the regions: if 0 and 2 are in use and 1 was removed, they
    // come back as boxes 0 and 1.
    if (!r.used) continue;
    // Stored as a min and max pair per axis, the order of AddRegion's arguments; ReadBlock sorts
    // them back into two corners.
    const float bounds[6] = {r.bounds.min.x, r.bounds.max.x, r.bounds.min.y,
                             r.bounds.max.y, r.bounds.min.z, r.bounds.max.z};
    w.Floats(at, bounds, 6);
    w.U32(at + 24, static_cast<uint32_t>(r.shapes.size()));
    at += kRegionHeaderSize;
    for (uint32_t index : r.shapes) {
      w.U32(at, index);
      at += 4;
    }
  }
}

// The whole block is checked before anything is made of it: a block that does not fit its
// bytes loads nothing, with one line saying why.
bool cStaticGeometryNovodex::ReadBlock(const uint8_t* bytes, size_t size, std::vector<SavedShape>& shapes,
                                       std::vector<StaticRegion>& regions) {
  const RecordReader r(bytes, size);
  // Logs the reason and gives false, so each check can return it directly. The output vectors may
  // be partly filled by then, and the caller must drop them.
  const auto refuse = [this](const char* why) {
    if (m_engine) m_engine->ReportBadRecord("static geometry block", why);
    return false;
  };
  if (!r.Has(0, kHeaderSize)) return refuse("shorter than its header");
  const uint32_t objects = r.U32(4);
  const uint32_t regionCount = r.U32(8);
  size_t at = kHeaderSize;
  // Dividing the bytes left, instead of multiplying the count, cannot overflow on a huge count. It
  // is only an upper limit: with 700 bytes left at most 2 shape blocks of 312 can follow, but
  // cooked bytes may use up the room, so the checks inside the loops are still needed.
  if (objects > (size - at) / kObjectHeaderSize) return refuse("more objects than its bytes hold");
  for (uint32_t i = 0; i < objects; ++i) {
    if (!r.Has(at, kObjectHeaderSize)) return refuse("an object record past its end");
    const uint32_t count = r.U32(at);
    const auto id = static_cast<int32_t>(r.U32(at + 4));
    at += kObjectHeaderSize;
    if (count > (size - at) / kShapeBlockSize) return refuse("more shapes than its bytes hold");
    for (uint32_t k = 0; k < count; ++k) {
      if (!r.Has(at, kShapeBlockSize)) return refuse("a shape block past its end");
      SavedShape s;
      s.objectId = id;
      s.kind = static_cast<int32_t>(r.U32(at));
      s.materialIndex = static_cast<int32_t>(r.U32(at + 4));
      for (size_t name : {size_t(8), size_t(136)}) {
        const auto* text = reinterpret_cast<const char*>(r.At(at + name));
        // Looks no further than the field, and a result equal to the full 128 means no terminator
        // was found.
        const size_t length = strnlen(text, kNameSize);
        if (length == kNameSize) return refuse("a name without its terminator");
        (name == 8 ? s.material : s.group).assign(text, length);
      }
      const uint32_t cooked = r.U32(at + 264);
      r.Floats(at + 268, &s.extents.x, 3);
      s.subId = static_cast<int32_t>(r.U32(at + 280));
      r.Floats(at + 284, &s.objectPosition.x, 3);
      r.Floats(at + 296, &s.objectRotation.x, 4);
      at += kShapeBlockSize;
      // The second limit keeps the size representable in the int32_t that the cooker calls take.
      if (cooked > size - at || cooked > uint32_t(INT32_MAX)) return refuse("cooked bytes past its end");
      s.cooked = r.At(at);
      s.cookedSize = static_cast<int32_t>(cooked);
      at += cooked;
      if (HasPoseBlock(s.kind)) {
        if (!r.Has(at, kPoseBlockSize)) return refuse("a pose block past its end");
        r.Floats(at, &s.worldPosition.x, 3);
        r.Floats(at + 12, &s.scale.x, 3);
        r.Floats(at + 24, &s.worldRotation.x, 4);
        at += kPoseBlockSize;
      }
      if (!r.Ok()) return refuse("a value that is not a finite number");
      shapes.push_back(std::move(s));
    }
  }
  if (regionCount > (size - at) / kRegionHeaderSize) return refuse("more regions than its bytes hold");
  for (uint32_t i = 0; i < regionCount; ++i) {
    if (!r.Has(at, kRegionHeaderSize)) return refuse("a region record past its end");
    float b[6];
    r.Floats(at, b, 6);
    const uint32_t count = r.U32(at + 24);
    at += kRegionHeaderSize;
    if (count > (size - at) / 4) return refuse("more region shapes than its bytes hold");
    if (!r.Ok()) return refuse("a value that is not a finite number");
    StaticRegion& region = regions.emplace_back();
    region.used = true;
    region.bounds = Aabb(CVector(b[0], b[2], b[4]), CVector(b[1], b[3], b[5]));
    region.shapes.resize(count);
    // The indexes are taken over unchecked; Load skips those that name no loaded shape.
    for (uint32_t k = 0; k < count; ++k) region.shapes[k] = r.U32(at + 4 * size_t(k));
    at += 4 * size_t(count);
  }
  return true;
}

void cStaticGeometryNovodex::Load(const void* block, int32_t size) {
  auto* cooker = m_engine ? static_cast<cCookerNovodex*>(m_engine->GetCooker()) : nullptr;
  if (!block || size < 4 || !cooker) return;
  const RecordReader head(block, size_t(size));
  // Another format is left alone without a log line, before ReadBlock interprets the rest by this
  // layout.
  if (head.U32(0) != kBlockFormat) return;
  std::vector<SavedShape> saved;
  std::vector<StaticRegion> regions;
  if (!ReadBlock(static_cast<const uint8_t*>(block), size_t(size), saved, regions)) return;

  for (const SavedShape& s : saved) {
    LoadedShape loaded;
    // When the cooker returns no mesh, the shape gets no descriptor but is still added below.
    // Leaving it out would shift the later shapes away from the indexes in the region lists.
    if (s.kind == 6) loaded.triangleMesh = cooker->CreateTriangleMeshFromData(s.cooked, s.cookedSize);
    if (s.kind == 4) loaded.convexMesh = cooker->CreateConvexMeshFromData(s.cooked, s.cookedSize);
    IPhysicMaterial* material = m_engine->FindMaterial(s.material.c_str());
    // The physics index comes from looking up the saved name, with 0 when no such material exists.
    // The index stored in the block is only kept in the loaded shape's record.
    const auto materialIndex = static_cast<NxMaterialIndex>(material ? material->GetMaterialIndex() : 0);
    const auto group = static_cast<NxCollisionGroup>(GroupNumber(
        m_engine->FindCollisionGroupEither(s.group.c_str(), "Default")));
    const auto index = static_cast<uint32_t>(m_loadedShapes.size());
    std::unique_ptr<NxShapeDesc> desc;
    if (loaded.triangleMesh) {
      auto mesh = std::make_unique<NxTriangleMeshShapeDesc>();
      mesh->meshData = loaded.triangleMesh;
      mesh->meshFlags = kTriangleMeshFlags;
      desc = std::move(mesh);
    } else if (loaded.convexMesh) {
      auto mesh = std::make_unique<NxConvexShapeDesc>();
      mesh->meshData = loaded.convexMesh;
      desc = std::move(mesh);
    }
    if (desc) {
      // A mesh takes the object's pose alone, as its block carries no scale or pose of its own.
      MakePhysicsPose(&desc->localPose, s.objectPosition, s.objectRotation);
      desc->shapeFlags = kLoadedMeshFlags;
    } else if (s.kind == 1 || s.kind == 2) {
      if (s.kind == 1) {
        auto box = std::make_unique<NxBoxShapeDesc>();
        box->dimensions = NxVec3{s.extents.x * s.scale.x, s.extents.y * s.scale.y, s.extents.z * s.scale.z};
        desc = std::move(box);
      } else {
        auto sphere = std::make_unique<NxSphereShapeDesc>();
        // A sphere cannot be stretched per axis, so the largest factor counts: radius 0.5 under
        // scale (1, 3, 2) becomes 1.5.
        sphere->radius = s.extents.x * std::max(s.scale.x, std::max(s.scale.y, s.scale.z));
        desc = std::move(sphere);
      }
      MakePhysicsPose(&desc->localPose, s.worldPosition, s.worldRotation);
      desc->shapeFlags = kShapeFlags;
    }
    if (desc) {
      desc->materialIndex = materialIndex;
      // The index was read before the shape is appended, so it is the place the shape takes in
      // m_loadedShapes.
      desc->userData = LoadedShapeUserData(index);
      desc->group = group;
      desc->shapeFlags |= 0x8u;
    }
    loaded.desc = std::move(desc);
    loaded.materialIndex = s.materialIndex;
    loaded.objectId = s.objectId;
    loaded.subId = s.subId;
    loaded.objectPosition = s.objectPosition;
    loaded.objectRotation = s.objectRotation;
    m_loadedShapes.push_back(std::move(loaded));
  }
  for (const StaticRegion& region : regions) {
    // Each box is allocated on its own, so the pointer given to its activator stays valid while
    // m_boxes grows.
    auto box = std::make_unique<Box_loaded>();
    box->index = static_cast<int32_t>(m_boxes.size());
    // Boxes keep the three minimums first and then the three maximums, unlike the pairs in the
    // saved block.
    const float bounds[6] = {region.bounds.min.x, region.bounds.min.y, region.bounds.min.z,
                             region.bounds.max.x, region.bounds.max.y, region.bounds.max.z};
    std::memcpy(box->bounds, bounds, sizeof bounds);
    box->owner = this;
    for (uint32_t shape : region.shapes) {
      if (shape >= m_loadedShapes.size()) continue;
      box->shapes.push_back(shape);
      // The way back from shape to boxes, which ReleaseBoxActor follows to find another box for a
      // shape.
      m_loadedShapes[shape].boxes.push_back(static_cast<uint32_t>(box->index));
    }
    m_boxes.push_back(std::move(box));
  }
  StartBoxes();
}

// ---- boxes -----------------------------------------------------------------------------------

void cStaticGeometryNovodex::StartBoxes() {
  for (auto& box : m_boxes) {
    if (m_mode != 2) {
      BuildBoxActor(*box);
      continue;
    }
    box->activator = m_engine ? m_engine->CreateActivator(nullptr) : nullptr;
    if (!box->activator) continue;
    box->activator->SetPosition(CVector());
    box->activator->SetBounds(box->bounds);
    m_engine->ActivateActivator(box->activator);
    box->activator->SetUser(box.get());
    box->activator->Enable();
  }
}

void cStaticGeometryNovodex::BuildBoxActor(Box_loaded& box) {
  std::vector<NxShapeDesc*> descs;
  for (uint32_t index : box.shapes) {
    LoadedShape& s = m_loadedShapes[index];
    // A shape belongs to one box at a time, or it would collide twice where regions overlap. If
    // box 0 lists shapes 3 and 4 and box 1 lists 4 and 5, building 0 first leaves only 5 for box
    // 1. A box that finds nothing free gets no actor.
    if (s.owner != -1 || !s.desc) continue;
    s.owner = box.index;
    descs.push_back(s.desc.get());
  }
  if (!descs.empty()) box.actor = CreateStaticActor(descs);
}

// Replaces the actor with one made from the shapes the box owns now, so an actor pointer fetched
// earlier through GetBoxActor is no longer valid. An heir has just been given a shape with a
// descriptor, so the list is not empty.
void cStaticGeometryNovodex::RebuildBoxActor(Box_loaded& box) {
  if (box.actor && m_scene) m_scene->releaseActor(*box.actor);
  box.actor = nullptr;
  std::vector<NxShapeDesc*> descs;
  for (uint32_t index : box.shapes) {
    LoadedShape& s = m_loadedShapes[index];
    NxShapeDesc* desc = s.desc.get();
    // A region may list the same index twice; the search keeps its descriptor from entering the
    // actor twice.
    if (s.owner == box.index && desc && std::find(descs.begin(), descs.end(), desc) == descs.end()) {
      descs.push_back(desc);
    }
  }
  box.actor = CreateStaticActor(descs);
}

// The box's shapes go on to the last loaded box that lists each (its actor is made anew with
// them), or to no box.
void cStaticGeometryNovodex::ReleaseBoxActor(Box_loaded& box) {
  std::vector<Box_loaded*> heirs;
  for (uint32_t index : box.shapes) {
    LoadedShape& s = m_loadedShapes[index];
    if (s.owner != box.index) continue;
    s.owner = -1;
    // There is no early exit, so the last match wins: for a shape listed by boxes 0, 1 and 2, with
    // 0 going and the others loaded, the owner ends as 2. With no match it stays -1 and is free
    // for the next box built.
    for (uint32_t other : s.boxes) {
      Box_loaded& c = *m_boxes[other];
      if (&c == &box || !c.loaded) continue;
      s.owner = c.index;
    }
    if (s.owner != -1) heirs.push_back(m_boxes[size_t(s.owner)].get());
  }
  // The old actor goes before the heirs are rebuilt, so a shape handed on is never in two actors
  // at once.
  if (box.actor && m_scene) m_scene->releaseActor(*box.actor);
  box.actor = nullptr;
  // Several shapes may go to the same heir; sorting and removing repeats means its actor is remade
  // once.
  std::sort(heirs.begin(), heirs.end());
  heirs.erase(std::unique(heirs.begin(), heirs.end()), heirs.end());
  for (Box_loaded* heir : heirs) RebuildBoxActor(*heir);
}

void cStaticGeometryNovodex::Box_loaded::OnActivate() {
  loaded = true;
  if (activator) activator->SetMode(1);
  if (owner->m_mode == 2) owner->BuildBoxActor(*this);
}

void cStaticGeometryNovodex::Box_loaded::OnDeactivate() {
  // Cleared before the release, so that box no longer counts as loaded when new owners are sought.
  // The flag is kept in other modes too, where the actor stays.
  loaded = false;
  if (activator) activator->SetMode(0);
  if (owner->m_mode == 2) owner->ReleaseBoxActor(*this);
}

NxActor* cStaticGeometryNovodex::GetBoxActor(uint32_t box) const {
  return box < m_boxes.size() ? m_boxes[box]->actor : nullptr;
}

IPhysicActivator* cStaticGeometryNovodex::GetBoxActivator(uint32_t box) const {
  return box < m_boxes.size() ? m_boxes[box]->activator : nullptr;
}

// -1 stands both for a shape number out of range and for a shape that no box holds now.
int32_t cStaticGeometryNovodex::GetLoadedShapeOwner(uint32_t shape) const {
  return shape < m_loadedShapes.size() ? m_loadedShapes[shape].owner : -1;
}

}  // namespace tln
