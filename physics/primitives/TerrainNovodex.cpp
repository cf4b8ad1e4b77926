// The height field and the water volume of the landscape.
#include "physics/primitives/TerrainNovodex.h"

#include <algorithm>
#include <cmath>

#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"

namespace tln {

namespace {

constexpr NxU32 kFieldShapeFlags = NX_SF_POINT_CONTACT_FORCE | NX_SF_FEATURE_INDICES;
constexpr NxU32 kWaterShapeFlags = NX_TRIGGER_ON_ENTER | NX_TRIGGER_ON_LEAVE | NX_TRIGGER_ON_STAY;
// Ratio between the height range and the stored samples. The constructor divides by the scale
// derived from it and Activate multiplies by the same scale, so both must use this one constant.
constexpr float kSampleSteps = 32767.5f;
// Grids beyond this many samples are refused rather than allocated.
constexpr int64_t kMostSamples = int64_t(1) << 26;
// Serves two tests in NextRectangle: a cell is wet only above this level, and two cells count as
// one level when they differ by no more than this.
constexpr float kDry = 0.01f;

// A tag to compare against, never an address to follow. The value is widened from 32 bits, so in a
// 64-bit build the upper half of the pointer is zero.
void* ShapeMarker() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0xFFFFFFFFu)); }

}  // namespace

cHeightFieldNovodex::cHeightFieldNovodex(cEngineNovodex* engine, NxScene* scene, const float* heights,
                                         const uint16_t* materials, uint32_t holeMaterial, int32_t columns,
                                         int32_t rows, float sizeX, float sizeZ) {
  SetCollisionGroupName("base_collisiongroup");
  m_holeMaterial = holeMaterial;
  // Leaves the counts, sizes and pointers at their defaults, so the later calls find nothing to
  // build or release.
  if (!engine || !scene) return;
  m_engine = engine;
  m_scene = scene;
  m_columns = columns;
  m_rows = rows;
  m_sizeX = sizeX;
  m_sizeZ = sizeZ;
  const char* reason = nullptr;
  // The product is widened before multiplying so that large counts can't overflow. Two per
  // direction is the least that gives a cell, and Activate divides by the count minus one.
  if (columns < 2 || rows < 2 || int64_t(columns) * rows > kMostSamples) {
    reason = "needs at least 2 columns and 2 rows";
  } else if (!heights || !materials) {
    reason = "has no heights or no material table";
  } else if (!std::isfinite(sizeX) || !std::isfinite(sizeZ) || !(sizeX > 0.0f) || !(sizeZ > 0.0f)) {
    reason = "has no finite size";
  }
  // Stays zero once a reason is set, so the scan below never reads a missing table.
  const size_t count = reason ? 0 : size_t(columns) * size_t(rows);
  for (size_t i = 0; i < count && !reason; ++i) {
    if (!std::isfinite(heights[i])) reason = "holds a height that is not finite";
  }
  if (reason) {
    engine->ReportBadRecord("height field", reason);
    return;
  }
  // Seeding 10 below and above the first height keeps the range open on flat ground: a field all
  // at 5 spans -5 to 15, and the scale below doesn't become zero.
  m_minHeight = heights[0] - 10.0f;
  m_maxHeight = heights[0] + 10.0f;
  for (size_t i = 0; i < count; ++i) {
    m_maxHeight = std::max(m_maxHeight, heights[i]);
    m_minHeight = std::min(m_minHeight, heights[i]);
  }
  NxPhysicsSDK* sdk = scene->getPhysicsSDK();
  if (!sdk) return;
  // The SDK's rows run along physics z, the engine's negated: its row k is the engine's row
  // (rows - 1 - k), and its cells split along the diagonal the engine's do.
  const float scale = (m_maxHeight - m_minHeight) / kSampleSteps;
  std::vector<NxHeightFieldSample> samples(count);
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t r = rows - 1 - k;
    for (int32_t c = 0; c < columns; ++c) {
      NxHeightFieldSample& s = samples[size_t(k) * size_t(columns) + size_t(c)];
      const float h = heights[size_t(r) * size_t(columns) + size_t(c)];
      // With a range of -5 to 15, height 5 gives 16383.75 and is stored as 16384. The top height
      // gives about 32767.5, which can round to 32768, one more than the 16-bit sample holds,
      // hence the clamp.
      s.height = static_cast<NxI16>(std::clamp(std::lround((h - m_minHeight) / scale), 0L, 32767L));
      s.tessFlag = 1;
      // Samples in the last column or last row start no cell, so they take no materials; the table
      // has entries for (columns - 1) x (rows - 1) cells only.
      if (c + 1 < columns && k + 1 < rows) {
        const int32_t cellRow = rows - 2 - k;
        // Two entries per cell, row after row: with 5 columns, cell 1 of row 2 starts at (1 + 4 *
        // 2) * 2 = 18.
        const size_t cell = (size_t(c) + size_t(columns - 1) * size_t(cellRow)) * 2;
        // The pair is swapped because the rows are reversed: the SDK's first triangle takes the
        // far entry, its second the near one.
        s.materialIndex0 = materials[cell + 1];
        s.materialIndex1 = materials[cell];
      }
    }
  }
  NxHeightFieldDesc desc;
  desc.nbColumns = static_cast<NxU32>(columns);
  desc.nbRows = static_cast<NxU32>(rows);
  desc.samples = samples.data();
  m_field = sdk->createHeightField(desc);
}

cHeightFieldNovodex::~cHeightFieldNovodex() {
  // The actor goes first because its shape still refers to the field released next.
  Deactivate();
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  if (m_field && sdk) sdk->releaseHeightField(*m_field);
  m_field = nullptr;
  m_scene = nullptr;
}

void cHeightFieldNovodex::SetPosition(float x, float y, float z) {
  if (m_actor) {
    NxVec3 p;
    m_actor->setGlobalPosition(*MakePhysicsVector(&p, x, y, z));
    return;
  }
  m_position = CVector(x, y, z);
}

void cHeightFieldNovodex::GetPosition(CVector& out) {
  if (m_actor) {
    FromPhysicsVector(&out, m_actor->getGlobalPosition());
  } else {
    out = m_position;
  }
}

void cHeightFieldNovodex::Activate() {
  // A refused grid has no field and stops here. An existing actor is kept, so a second call adds
  // no other.
  if (!m_engine || !m_scene || !m_field || m_actor) return;
  NxHeightFieldShapeDesc shape;
  shape.heightField = m_field;
  // Must match the scale used to quantize the samples, or the heights come back stretched.
  shape.heightScale = (m_maxHeight - m_minHeight) / kSampleSteps;
  // Rows are sample lines, with one cell fewer between them: 5 rows over a size of 100 lie 25
  // apart.
  shape.rowScale = m_sizeZ / float(m_rows - 1);
  shape.columnScale = m_sizeX / float(m_columns - 1);
  shape.holeMaterial = static_cast<NxMaterialIndex>(m_holeMaterial);
  shape.materialIndexHighBits = 0;
  shape.meshFlags = 0;
  // Centres the field on the actor in x and z. The z offset is positive because SDK row 0 is the
  // engine's last row, and m_minHeight restores what was subtracted from each sample.
  MakePhysicsPose(&shape.localPose, CVector(-m_sizeX / 2.0f, m_minHeight, m_sizeZ / 2.0f), Quaternion());
  shape.shapeFlags = kFieldShapeFlags;
  shape.userData = ShapeMarker();
  auto* group = static_cast<cCollisionGroupNovodex*>(m_engine->FindCollisionGroupEither(m_groupName, "Default"));
  shape.group = group ? static_cast<NxCollisionGroup>(group->GetGroupIndex()) : 0;
  NxActorDesc actor;
  MakePhysicsPose(&actor.globalPose, m_position, Quaternion());
  actor.shapes.push_back(&shape);
  m_actor = m_scene->createActor(actor);
  // The cast fixes which base pointer is stored; whoever reads the user data must cast it back to
  // IPhysicPrimitive*.
  if (m_actor) m_actor->userData = static_cast<IPhysicPrimitive*>(this);
}

void cHeightFieldNovodex::Deactivate() {
  if (!m_engine || !m_scene) return;
  // Only the actor is released. The field stays, so Activate can build a new actor from it.
  if (m_actor) m_scene->releaseActor(*m_actor);
  m_actor = nullptr;
}

// ---- water ------------------------------------------------------------------------------------

cWaterNovodex::cWaterNovodex(NxScene* scene, const float* levels, int32_t columns, int32_t rows, float sizeX,
                             float sizeZ)
    : m_scene(scene) {
  if (!scene || !levels || columns <= 0 || rows <= 0 || int64_t(columns) * rows > kMostSamples) return;
  // A private copy, since NextRectangle erases the cells it hands out.
  std::vector<float> grid(levels, levels + size_t(columns) * size_t(rows));
  for (float& level : grid) {
    if (!std::isfinite(level)) level = 0.0f;
  }
  // The loop ends because each rectangle found dries at least one wet cell.
  WaterRectangle found{};
  while (NextRectangle(grid, columns, rows, found)) m_rectangles.push_back(found);
  if (m_rectangles.empty()) return;
  m_columns = columns;
  m_rows = rows;
  m_sizeX = sizeX;
  m_sizeZ = sizeZ;
}

// Scans row by row, grows right from the first wet cell, then down while the whole span matches.
// Rows "2 2 0" and "2 2 2" give columns 0-1 of rows 0-1 first, then column 2 of row 1.
bool cWaterNovodex::NextRectangle(std::vector<float>& grid, int32_t columns, int32_t rows, WaterRectangle& out) {
  auto at = [&](int32_t c, int32_t r) -> float& { return grid[size_t(r) * size_t(columns) + size_t(c)]; };
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      const float level = at(j, i);
      // Written as a negation so that a NaN level is skipped too.
      if (!(level > kDry)) continue;
      // Compares with the first cell, not the neighbour, so a gentle slope can't creep into one
      // rectangle: of 1.000, 1.008 and 1.016 the third is left out.
      auto same = [&](int32_t c, int32_t r) { return std::fabs(at(c, r) - level) <= kDry; };
      int32_t k = j;
      while (k + 1 < columns && same(k + 1, i)) ++k;
      int32_t l = i;
      for (; l + 1 < rows; ++l) {
        bool matches = true;
        for (int32_t c = j; c <= k && matches; ++c) matches = same(c, l + 1);
        if (!matches) break;
      }
      for (int32_t r = i; r <= l; ++r) {
        for (int32_t c = j; c <= k; ++c) at(c, r) = 0.0f;
      }
      out = WaterRectangle{level, j, i, k, l, nullptr};
      return true;
    }
  }
  return false;
}

void cWaterNovodex::Activate() {
  // Running the loop again while active would overwrite the actor pointers that Deactivate needs.
  if (m_active || m_rectangles.empty() || !m_scene) {
    m_active = true;
    return;
  }
  m_active = true;
  for (WaterRectangle& rect : m_rectangles) {
    // The last column is inclusive, hence the + 1: columns 2 to 4 of 10 over a size of 100 are 30
    // wide.
    const float width = float(rect.lastColumn - rect.firstColumn + 1) / float(m_columns) * m_sizeX;
    const float depth = float(rect.lastRow - rect.firstRow + 1) / float(m_rows) * m_sizeZ;
    NxBoxShapeDesc box;
    // The SDK takes half extents. With the centre raised by half the level, the box reaches from
    // m_position.y up to the level.
    box.dimensions = NxVec3{width / 2.0f, rect.level / 2.0f, depth / 2.0f};
    box.shapeFlags = kWaterShapeFlags;
    box.userData = ShapeMarker();
    // The grid is centred on m_position: columns 2 to 4 of 10 over 100 start at 20 - 50 = -30, and
    // half the width of 30 puts the centre at -15.
    const CVector centre(float(rect.firstColumn) / float(m_columns) * m_sizeX + m_position.x - m_sizeX / 2.0f + width / 2.0f,
                         m_position.y + rect.level / 2.0f,
                         float(rect.firstRow) / float(m_rows) * m_sizeZ + m_position.z - m_sizeZ / 2.0f + depth / 2.0f);
    NxActorDesc actor;
    MakePhysicsPose(&actor.globalPose, centre, Quaternion());
    actor.shapes.push_back(&box);
    rect.actor = m_scene->createActor(actor);
    if (rect.actor) rect.actor->userData = nullptr;
  }
}

void cWaterNovodex::Deactivate() {
  if (!m_scene) return;
  if (m_active) {
    // The rectangles themselves are kept, so a later Activate can create their boxes again.
    for (WaterRectangle& rect : m_rectangles) {
      if (rect.actor) m_scene->releaseActor(*rect.actor);
      rect.actor = nullptr;
    }
  }
  m_active = false;
}

}  // namespace tln
