/*
 * Keeps the terrain's height, water and tile grids and answers point, tile and ray questions from
 * them. The world-space queries turn a coordinate into a cell with CellOf and read the samples
 * around it. Derived data is built in a chain: heights give normals, heights and normals give
 * tangents, and BuildTileRecords condenses heights and water into tile ranges and hands the
 * commonest water level to the current level. The height and water setters write just their own
 * grid, so an edit must be followed by RecalcNormals, then CalculateTangents, and by
 * BuildTileRecords, or the derived data keeps its old values.
 */
#include "engine/landscape/Landscape.h"

#include <algorithm>
#include <cmath>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneGraph.h"
#include "geometry/Ray.h"

namespace tln {

namespace {

// Held outside the objects because the three static methods that reach it have no terrain to work
// on.
bool g_shoreSwitch = false;

const Class* LandscapeParentClass() { return &g_classSgNode; }
IScriptable* CreateLandscape() { return new Landscape(); }

const CVector kUp(0.0f, 1.0f, 0.0f);

// Counts as on while there is no kernel or no configuration, so it can be asked without either.
bool DrawFeatureOn() {
  return !g_Kernel || !g_Kernel->m_engineCfg || g_Kernel->GetEngineCfg().lsDrawFeature.GetBool();
}

}  // namespace

// constinit makes the record complete before dynamic initialisation begins, so initialisers in
// other units can use it whatever their order.
constinit Class g_classLandscape =
    MakeClass("Landscape", sizeof(Landscape), &CreateLandscape, &LandscapeParentClass, g_landscapeScriptEntries);
Class& Landscape::StaticClass() { return g_classLandscape; }


void Landscape::SetShoreSwitch() { g_shoreSwitch = true; }
void Landscape::ClearShoreSwitch() { g_shoreSwitch = false; }
bool Landscape::GetShoreSwitch() { return g_shoreSwitch; }

float Landscape::CellSize() { return GetSceneGridScale().tile; }

// Falls back on the client's world when the terrain was given none. The result can be null, so
// callers test it as BuildTileRecords does.
Level* Landscape::CurrentLevel() const {
  if (m_world) return m_world->GetCurrentLevel();
  World* world = GetClientWorld();
  return world ? world->GetCurrentLevel() : nullptr;
}

// ---- grid access ----

float Landscape::GetGridHeight(int c, int r) const {
  // n cells have n + 1 samples, so c and r may equal n and a row is n + 1 long: with n = 128,
  // sample (3, 2) lies at 3 + 2 x 129 = 261.
  const int n = m_cellsPerSide;
  if (m_heights.empty() || c < 0 || r < 0 || c > n || r > n) return 0.0f;
  return m_heights[size_t(c) + size_t(r) * size_t(n + 1)];
}

void Landscape::SetGridHeight(int c, int r, float h) {
  const int n = m_cellsPerSide;
  if (m_heights.empty() || c < 0 || r < 0 || c > n || r > n) return;
  m_heights[size_t(c) + size_t(r) * size_t(n + 1)] = h;
}

float Landscape::GetWaterHeight(int c, int r) const {
  // A water cell covers 4 x 4 height cells, so 128 cells a side give a water grid of 32 x 32. The
  // size test also catches a grid that is not loaded.
  const int w = GetWaterGridSize();
  if (m_waterGrid.size() != size_t(w) * size_t(w) || c < 0 || r < 0 || c >= w || r >= w) return 0.0f;
  return float(m_waterGrid[size_t(c) + size_t(r) * size_t(w)]) * GetWaterUnit();
}

void Landscape::SetWaterHeight(int c, int r, float h) {
  const int w = GetWaterGridSize();
  if (m_waterGrid.size() != size_t(w) * size_t(w) || c < 0 || r < 0 || c >= w || r >= w) return;
  int16_t value = 0;
  // Zero, a negative height and NaN all fail this test and store 0, which means dry.
  if (h > 0.0f) {
    // Levels beyond the 16-bit range keep the highest one.
    const double units = std::min(double(h) / double(GetWaterUnit()), 32767.0);
    // The cast drops the fraction. With cells of 0.64 the unit is 0.0096, so a height of 1.0 is
    // 104.17 units, is stored as 104 and reads back as about 0.9984; a height below one unit
    // becomes dry.
    value = static_cast<int16_t>(units);
  }
  m_waterGrid[size_t(c) + size_t(r) * size_t(w)] = value;
}

// Tests the raw units, so a negative level in the grid counts as water too.
bool Landscape::HasWater(int c, int r) const {
  const int w = GetWaterGridSize();
  if (m_waterGrid.size() != size_t(w) * size_t(w) || c < 0 || r < 0 || c >= w || r >= w) return false;
  return m_waterGrid[size_t(c) + size_t(r) * size_t(w)] != 0;
}

// Unlike the height accessors this clamps c and r to the edge, so the result is not null. The
// pointer leads into m_normals and lasts until that vector is resized.
const CVector* Landscape::GetVertexNormal(int c, int r) const {
  static const CVector up(0.0f, 1.0f, 0.0f);
  if (m_normals.size() != size_t(m_cellsPerSide + 1) * size_t(m_cellsPerSide + 1)) return &up;
  const int n = m_cellsPerSide;
  c = std::min(std::max(c, 0), n);
  r = std::min(std::max(r, 0), n);
  return &m_normals[size_t(c) + size_t(r) * size_t(n + 1)];
}

// ---- tiles ----

const TileRecord* Landscape::TileAt(int tx, int tz) const {
  const int l = GetLevelSize();
  if (m_tileRecords.size() != size_t(l) * size_t(l) || tx < 0 || tz < 0 || tx >= l || tz >= l) return nullptr;
  return &m_tileRecords[size_t(tx) + size_t(tz) * size_t(l)];
}

void Landscape::GetTileHeightRange(float& min, float& max, int tx, int tz) const {
  if (const TileRecord* t = TileAt(tx, tz)) {
    min = t->minHeight;
    max = t->maxHeight;
  }
}

// A dry tile gives the record's 0 and 0, which looks like water at level 0; TileHasWater tells the
// two apart.
void Landscape::GetTileWaterRange(float& low, float& high, int tx, int tz) const {
  if (const TileRecord* t = TileAt(tx, tz)) {
    low = t->lowWater;
    high = t->highWater;
  }
}

bool Landscape::TileHasWater(int tx, int tz) const {
  const TileRecord* t = TileAt(tx, tz);
  return t && t->hasWater != 0;
}

int Landscape::GetColorMapIndex(const CVector& position) const {
  const double block = 128.0 * CellSize();
  const double bx = position.x / block;
  const double bz = position.z / block;
  // Written as negated comparisons so that NaN is refused as well, and bounded so that the
  // conversions to int below cannot overflow.
  if (!(std::fabs(bx) < 1.0e6) || !(std::fabs(bz) < 1.0e6)) return -1;
  // With cells of 0.64 a block is 81.92 wide, so on 256 cells a side the point x = 100, z = 90
  // falls in column 1, row 1 and gives 1 x 2 + 1 = 3.
  return int(bz) * (m_cellsPerSide / 128) + int(bx);
}

// ---- world-space queries ----

float Landscape::GetHeight(float x, float z) const {
  const int n = m_cellsPerSide;
  int c = 0;
  int r = 0;
  if (m_heights.empty() || !CellOf(x, c) || !CellOf(z, r) || c < 0 || r < 0 || c > n - 1 || r > n - 1) return 0.0f;
  const size_t row = size_t(n + 1);
  const float* h = m_heights.data() + size_t(c) + size_t(r) * row;
  const float h00 = h[0];
  const float h10 = h[1];
  const float h01 = h[row];
  const float h11 = h[row + 1];
  // The size the grids were made with, the same one CellOf divides by, so that c and fx belong
  // together.
  const float cs = m_cell;
  const float fx = (x - float(c) * cs) / cs;
  const float fz = (z - float(r) * cs) / cs;
  // The cell is split along the diagonal from (c + 1, r) to (c, r + 1), and the height lies on the
  // plane of the triangle under the point. With h00 = 0, h10 = 1, h01 = 2 and h11 = 5, the
  // fractions 0.25 and 0.5 give 1.25 here, while 0.75 and 0.5 take the far triangle and give 2.25.
  // On the diagonal both formulas agree.
  if (std::fabs(fx) + std::fabs(fz) <= 1.0f) return h00 + fz * (h01 - h00) + fx * (h10 - h00);
  return h11 + (1.0f - fz) * (h10 - h11) + (1.0f - fx) * (h01 - h11);
}

// Writes the sample at the cell's low corner, not the nearest one: a point 0.9 of the way across
// cell 4 still changes column 4. The last two columns and rows cannot be reached from here;
// SetGridHeight can write them.
void Landscape::SetHeight(float x, float z, float h) {
  const int n = m_cellsPerSide;
  int c = 0;
  int r = 0;
  if (m_heights.empty() || !CellOf(x, c) || !CellOf(z, r) || c < 0 || r < 0 || c > n - 2 || r > n - 2) return;
  m_heights[size_t(c) + size_t(r) * size_t(n + 1)] = h;
}

// The floor bounds the terrain's own samples. Off the terrain GetHeight gives 0, so the result
// there is 0 and not the floor.
float Landscape::GetGroundHeight(float x, float z, int /*ignored*/, bool deep) const {
  return std::max(GetHeight(x, z), deep ? -999999.0f : -99999.0f);
}

namespace {

// The smoothed normal of vertex (c + 1, r + 1) from four of the six triangles around it: the
// near-triangle normals of cells (c + 1, r) and (c + 1, r + 1) and the far-triangle normals of
// cells (c, r) and (c, r + 1), summed and normalised.
inline __attribute__((always_inline)) CVector SmoothedNormal(const float* heights, int n, int c, int r, float s) {
  // Reads columns c to c + 2 and rows r to r + 2 without a check, so callers must keep c + 2 and r
  // + 2 within n.
  const size_t row = size_t(n + 1);
  const float* p0 = heights + size_t(c) + size_t(r) * row;  // row r
  const float* p1 = p0 + row;                                // row r + 1
  const float* p2 = p1 + row;                                // row r + 2
  const float x = -s * (p0[2] - p0[1]) + s * (p1[0] - p1[1]) + s * (p2[0] - p2[1]) - s * (p1[2] - p1[1]);
  const float z = -s * (p1[1] - p0[1]) + s * (p0[1] - p1[1]) + s * (p1[1] - p2[1]) - s * (p2[1] - p1[1]);
  // Each of the four unnormalised triangle normals has s x s as its y. With s = 1 and ground
  // rising 1 per column, x sums to -4, z to 0 and y to 4, which gives about (-0.707, 0.707, 0).
  const float y = 4.0f * s * s;
  // Normalised as CVector::Normalize does, with one division.
  const float inverse = 1.0f / std::sqrt(x * x + y * y + z * z + kMathsTolerance);
  return CVector(x * inverse, y * inverse, z * inverse);
}

}  // namespace

// The result is constant across a cell, as the position inside it is not used;
// GetInterpolatedNormal is the one that blends.
CVector Landscape::GetNormal(float x, float z) const {
  const int n = m_cellsPerSide;
  int c = 0;
  int r = 0;
  if (m_heights.empty() || !CellOf(x, c) || !CellOf(z, r) || c < 0 || r < 0 || c + 2 > n || r + 2 > n) return kUp;
  return SmoothedNormal(m_heights.data(), n, c, r, m_cell);
}

// Averages the normals of a square of cells around the point, with the point's own normal counted
// once more. The mean is not normalised, so it gets shorter as the ground gets rougher.
CVector Landscape::GetAverageNormal(float x, float z, float radius) const {
  const float cs = CellSize();
  const int n = m_cellsPerSide;
  int ci = 0;
  int cj = 0;
  CVector sum = GetNormal(x, z);
  // Every point off the grid's inner cells gives (0, 1, 0): those are counted, not visited.
  const double kd = std::clamp(double(radius) / double(cs), -1.0e6, 1.0e6);
  // Radius 2 with cells of 0.64 is 3.125 cells, so k = 3, the square has 7 x 7 = 49 cells and the
  // sum is divided by 50. A NaN radius gives k = 0, and a negative k leaves just the point's own
  // normal.
  const long long k = std::isfinite(kd) ? static_cast<long long>(kd) : 0;
  const double side = double(2 * k + 1);
  const double total = k < 0 ? 0.0 : side * side;
  double visited = 0.0;
  if (k >= 0 && !m_heights.empty() && CellOf(x, ci) && CellOf(z, cj)) {
    // The square is cut to the cells SmoothedNormal can read, which also keeps the loops within
    // the grid however large the radius is. In the corner cell (0, 0) with k = 3, 16 cells are
    // visited and the other 33 are added as up vectors below.
    const long long i0 = std::max<long long>(ci - k, 0);
    const long long i1 = std::min<long long>(ci + k, n - 2);
    const long long j0 = std::max<long long>(cj - k, 0);
    const long long j1 = std::min<long long>(cj + k, n - 2);
    for (long long j = j0; j <= j1; ++j) {
      for (long long i = i0; i <= i1; ++i) {
        sum += SmoothedNormal(m_heights.data(), n, int(i), int(j), cs);
        visited += 1.0;
      }
    }
  }
  sum.y += float(total - visited);
  return sum / float(1.0 + total);
}

CVector Landscape::GetInterpolatedNormal(float x, float z) const {
  const int n = m_cellsPerSide;
  int c = 0;
  int r = 0;
  if (m_normals.size() != size_t(n + 1) * size_t(n + 1) || !CellOf(x, c) || !CellOf(z, r)) return kUp;
  c = std::min(std::max(c, 0), n);
  r = std::min(std::max(r, 0), n);
  const CVector* nv = m_normals.data();
  const size_t row = size_t(n + 1);
  const size_t at = size_t(c) + size_t(r) * row;
  // The last column and row have no neighbour to blend with, and reading at + 1 or at + row there
  // would leave the row or the grid.
  if (c >= n || r >= n) return nv[at];
  const float cs = CellSize();
  const float fx = (x - float(c) * cs) / cs;
  const float fz = (z - float(r) * cs) / cs;
  const CVector a = LerpVectors(nv[at], nv[at + 1], fx);
  const CVector b = LerpVectors(nv[at + row], nv[at + row + 1], fx);
  CVector result = LerpVectors(a, b, fz);
  // Blending unit vectors shortens them, so the length is restored.
  return result.Normalize();
}

void Landscape::GetBoxHeightRange(float box[6], float margin) const {
  const int l = GetLevelSize();
  const double tile = GetTileSize();
  // Clamps to the edge tiles, and NaN becomes tile 0 through the negated test, so the indices
  // below stay in range. With tiles of 10.24, a box from x = 5 to 25 covers tiles 0 to 2.
  auto tileOf = [&](float v) {
    const double q = double(v) / tile;
    if (!(q > 0.0)) return 0;
    return q >= double(l - 1) ? std::max(l - 1, 0) : static_cast<int>(q);
  };
  // Nothing loaded: the terrain has no heights to give the box.
  if (l <= 0 || m_tileRecords.size() != size_t(l) * size_t(l)) return;
  float lo = 999999.0f;
  float hi = -999999.0f;
  {
    for (int tz = tileOf(box[2]); tz <= tileOf(box[5]); ++tz) {
      for (int tx = tileOf(box[0]); tx <= tileOf(box[3]); ++tx) {
        const TileRecord& t = m_tileRecords[size_t(tx) + size_t(tz) * size_t(l)];
        lo = std::min(lo, t.minHeight);
        hi = std::max(hi, t.maxHeight);
        // Water can raise the top of the box but does not lower its bottom.
        if (t.hasWater) hi = std::max(hi, t.highWater);
      }
    }
  }
  box[1] = lo;
  box[4] = hi + float(tile) + margin;
}

// Returns the first hit in row order, which need not be the one nearest to the origin.
bool Landscape::IntersectTile(float& t, int tx, int tz, const CVector& origin, const CVector& direction) const {
  t = -1.0f;
  const int n = m_cellsPerSide;
  if (m_heights.size() != size_t(n + 1) * size_t(n + 1) || tx < 0 || tz < 0 || tx >= GetLevelSize() || tz >= GetLevelSize()) return false;
  const float cs = CellSize();
  const int c0 = 16 * tx;
  const int r0 = 16 * tz;
  const size_t row = size_t(n + 1);
  // One row of corners ahead: the current row's and the next one's, 18 each.
  CVector corners[2][18];
  auto fill = [&](CVector* out, int r) {
    const float z = float(r) * cs;
    for (int i = 0; i < 18; ++i) {
      const int c = c0 + i;
      // The walk covers 17 cells, one more than the tile, so the last tile asks for corners past
      // the grid: with n = 128, tile 7 starts at column 112 and ends at 129. Those corners get
      // height 0 instead of a read out of bounds.
      const float h = (c <= n && r <= n) ? m_heights[size_t(c) + size_t(r) * row] : 0.0f;
      out[i] = CVector(float(c) * cs, h, z);
    }
  };
  fill(corners[0], r0);
  for (int j = 0; j < 17; ++j) {
    // The two rows swap roles at each step: row j + 1, filled into b now, is a on the next pass,
    // so each row of corners is built once.
    const CVector* a = corners[j & 1];
    CVector* b = corners[(j + 1) & 1];
    fill(b, r0 + j + 1);
    for (int i = 0; i < 17; ++i) {
      float u = 0.0f;
      float v = 0.0f;
      // The two triangles share the diagonal that GetHeight uses, so a ray meets the same surface
      // the height query describes.
      if (IntersectRayTriangle(origin, direction, b[i], a[i + 1], a[i], &t, &u, &v) ||
          IntersectRayTriangle(origin, direction, b[i], b[i + 1], a[i + 1], &t, &u, &v)) {
        return true;
      }
    }
  }
  // The tests were handed t to write to, so the miss value is set again.
  t = -1.0f;
  return false;
}

Landscape::LightSampler Landscape::GetLightSampler() const {
  LightSampler sampler;
  const int w = 4 * m_cellsPerSide;
  if (m_lightMap.size() < size_t(w) * size_t(w)) return sampler;
  sampler.map = m_lightMap.data();
  sampler.width = w;
  sampler.texel = m_cell * 0.25f;
  int exponent = 0;
  // frexp gives a mantissa of exactly 0.5 for positive powers of two alone. A texel of 0.25 passes
  // and gets the scale 4; 0.16 has the mantissa 0.64, so the sampler keeps dividing.
  if (std::isnormal(sampler.texel) && std::frexp(sampler.texel, &exponent) == 0.5f) {
    const float scale = 1.0f / sampler.texel;
    if (std::isnormal(scale)) sampler.exactScale = scale;
  }
  return sampler;
}

const CStr* Landscape::GetCellMaterial(int c, int r, int triangle) const {
  static const CStr fallback("terrain_material");
  int entry = 0;
  // With the feature on, entry stays 0 and the cell takes the first detail of the list, whatever
  // its position. The stored dominant details are read just when it is off.
  if (!DrawFeatureOn()) {
    const int perSide = m_cellsPerSide / 128;
    if (c < 0 || r < 0 || c >= m_cellsPerSide || r >= m_cellsPerSide || perSide < 1) return &fallback;
    const int block = (c / 128) + (r / 128) * perSide;
    if (block >= m_blockCount) return &fallback;
    // Two bytes per cell, one for each triangle: with 256 cells a side, cell (130, 5) is cell (2,
    // 5) of block 1, and its triangle 1 is byte (2 + 5 x 128) x 2 + 1 = 1285.
    const uint8_t stored = m_blocks[block].dominantDetail[((c % 128) + (r % 128) * 128) * 2 + (triangle ? 1 : 0)];
    // 255 is an empty slot's -1 kept in a byte.
    entry = stored == 255 ? -1 : stored;
  }
  if (entry < 0 || size_t(entry) >= m_details.size()) return &fallback;
  // Points into m_details, so the result lasts no longer than the list stays unchanged.
  return &m_details[size_t(entry)].materialName;
}

// ---- derived grids ----

int Landscape::RecalcNormals(int c0, int r0, int columns, int rows) {
  // Entry (c, r) is computed from samples c to c + 2 and r to r + 2, so a changed sample affects
  // entries up to two columns and rows before it. After an edit at (10, 20) the rectangle must
  // start at (8, 18) and be 3 x 3.
  const int n = m_cellsPerSide;
  if (m_normals.size() != size_t(n + 1) * size_t(n + 1) || m_heights.size() != m_normals.size()) return 1;
  const size_t row = size_t(n + 1);
  const float cs = m_cell;
  const int cBegin = std::max(c0, 0);
  const int rBegin = std::max(r0, 0);
  // Summed in 64 bits so that a huge column count cannot overflow before it is cut to n.
  const int cEnd = int(std::min<long long>(static_cast<long long>(c0) + columns, n));
  const int rEnd = int(std::min<long long>(static_cast<long long>(r0) + rows, n));
  // Vertices of column n - 1 and row n - 1 have no cell beyond them: up.
  const int cInner = std::min(cEnd, n - 1);
  for (int r = rBegin; r < rEnd; ++r) {
    CVector* out = &m_normals[size_t(r) * row];
    const int last = r + 2 <= n ? cInner : cBegin;
    for (int c = cBegin; c < last; ++c) out[c] = SmoothedNormal(m_heights.data(), n, c, r, cs);
    for (int c = std::max(cBegin, last); c < cEnd; ++c) out[c] = kUp;
  }
  // Column n and row n are not computed but copied from their neighbours, over the full edge
  // whatever rectangle was asked for. Rows go first, so that the column copy finds row n filled
  // and gives the corner its value.
  for (int c = 0; c <= n; ++c) m_normals[size_t(c) + size_t(n) * row] = m_normals[size_t(c) + size_t(n - 1) * row];
  for (int r = 0; r <= n; ++r) m_normals[size_t(n) + size_t(r) * row] = m_normals[size_t(n - 1) + size_t(r) * row];
  return 1;
}

bool ComputeTangentFrame(const CVector* positions, const CVector2* uvs, const double* normal, double* tangent,
                         double* binormal) {
  if (!positions || !uvs || !normal || !tangent || !binormal) return false;
  struct Corner {
    double p[3];
    double u, v;
  };
  // Copies of the corners, so the sorting below leaves the caller's arrays alone.
  Corner k[3];
  for (int i = 0; i < 3; ++i) k[i] = {{positions[i].x, positions[i].y, positions[i].z}, uvs[i].x, uvs[i].y};
  auto axis = [&](double* out, bool byV, const double fallback[3]) {
    auto key = [&](const Corner& c) { return byV ? c.v : c.u; };
    auto other = [&](const Corner& c) { return byV ? c.u : c.v; };
    // f marks the point on the edge from k[0] to k[2] that has the same key as the middle corner
    // k[1]. The line from k[1] to it keeps that texture coordinate constant and so follows the
    // other one. Equal keys take f = 1 to avoid a division by zero.
    const double f = std::fabs(key(k[2]) - key(k[0])) < 1e-10 ? 1.0 : (key(k[1]) - key(k[0])) / (key(k[2]) - key(k[0]));
    for (int i = 0; i < 3; ++i) out[i] = k[0].p[i] + f * (k[2].p[i] - k[0].p[i]) - k[1].p[i];
    // Turns the axis towards growing values of the other coordinate. For corners with u, v of (0,
    // 0), (1, 0) and (0, 1), the tangent first comes out as P(0, 0) - P(1, 0) and is flipped here.
    if (other(k[0]) + f * (other(k[2]) - other(k[0])) < other(k[1])) {
      for (int i = 0; i < 3; ++i) out[i] = -out[i];
    }
    const double d = out[0] * normal[0] + out[1] * normal[1] + out[2] * normal[2];
    // Takes out the part along the normal; this is exact just for a normal of unit length.
    for (int i = 0; i < 3; ++i) out[i] -= d * normal[i];
    const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (len < 1e-10) {
      for (int i = 0; i < 3; ++i) out[i] = fallback[i];
    } else {
      for (int i = 0; i < 3; ++i) out[i] /= len;
    }
  };
  // Tangent: the corners sorted by v, descending.
  if (k[1].v > k[0].v) std::swap(k[0], k[1]);
  if (k[0].v < k[2].v) std::swap(k[0], k[2]);
  if (k[2].v > k[1].v) std::swap(k[1], k[2]);
  static const double xAxis[3] = {1.0, 0.0, 0.0};
  static const double zAxis[3] = {0.0, 0.0, 1.0};
  axis(tangent, true, xAxis);
  // Binormal: from that order, sorted by u, descending.
  if (k[0].u < k[1].u) std::swap(k[0], k[1]);
  if (k[2].u > k[0].u) std::swap(k[0], k[2]);
  if (k[2].u > k[1].u) std::swap(k[1], k[2]);
  axis(binormal, false, zAxis);
  return true;
}

void Landscape::CalculateTangents() {
  const int n = m_cellsPerSide;
  const size_t count = size_t(n + 1) * size_t(n + 1);
  // Needs normals that match the heights, so RecalcNormals comes first. Each vertex takes four
  // floats: the tangent and a handedness of 1 or 0.
  if (m_tangents.size() != count * 4 || m_normals.size() != count || m_heights.size() != count) return;
  const size_t row = size_t(n + 1);
  const float cs = m_cell;
  // The frame routine on the triangle (c, r), (c + 1, r), (c, r + 1) with texture coordinates
  // equal to world x and z always sorts its corners the same way and takes f = 1 for both axes:
  // T = P(c + 1, r) - P(c, r) and B = P(c, r + 1) - P(c, r), each made perpendicular to the
  // normal and unit (or the fall-back axis). Written out here so the sorts are not redone per
  // vertex; the values are the routine's.
  // Worked in float: the frame is stored in float, and both axes of a vertex are independent
  // of every other vertex's, so the square roots of neighbouring vertices overlap.
  auto axis = [](float& x, float& y, float& z, const CVector& nv, float fx, float fy, float fz) {
    const float d = x * nv.x + y * nv.y + z * nv.z;
    x -= d * nv.x;
    y -= d * nv.y;
    z -= d * nv.z;
    const float len2 = x * x + y * y + z * z;
    // The square of the 1e-10 length limit in ComputeTangentFrame, compared before the root is
    // taken.
    if (len2 < 1e-20f) {
      x = fx;
      y = fy;
      z = fz;
      return;
    }
    const float inverse = 1.0f / std::sqrt(len2);
    x *= inverse;
    y *= inverse;
    z *= inverse;
  };
  for (int r = 0; r < n; ++r) {
    const float dz = float(r + 1) * cs - float(r) * cs;
    const float* __restrict h = &m_heights[size_t(r) * row];
    const CVector* __restrict nrow = &m_normals[size_t(r) * row];
    float* __restrict out = &m_tangents[size_t(r) * row * 4];
    int c = 0;
#if defined(__SSE2__)
    // Four vertices at a time with the same operations in the same order as the loop below.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 tiny = _mm_set1_ps(1e-20f);
    auto axis4 = [&](__m128& x, __m128& y, __m128& z, __m128 nx, __m128 ny, __m128 nz, __m128 fx, __m128 fy,
                     __m128 fz) {
      const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, nx), _mm_mul_ps(y, ny)), _mm_mul_ps(z, nz));
      x = _mm_sub_ps(x, _mm_mul_ps(d, nx));
      y = _mm_sub_ps(y, _mm_mul_ps(d, ny));
      z = _mm_sub_ps(z, _mm_mul_ps(d, nz));
      const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
      const __m128 fallback = _mm_cmplt_ps(len2, tiny);
      const __m128 inverse = _mm_div_ps(one, _mm_sqrt_ps(len2));
      auto pick = [&](__m128 v, __m128 f) {
        // Lanes with a near-zero length may hold infinity or NaN after the division; the mask
        // drops them and puts the fall-back axis in their place.
        return _mm_or_ps(_mm_and_ps(fallback, f), _mm_andnot_ps(fallback, _mm_mul_ps(v, inverse)));
      };
      x = pick(x, fx);
      y = pick(y, fy);
      z = pick(z, fz);
    };
    // The load at h + c + 1 reaches sample c + 4, which exists because a row has n + 1 samples.
    // What is left when n is not a multiple of 4 goes to the scalar loop.
    for (; c + 4 <= n; c += 4, out += 16) {
      const CVector* v = nrow + c;
      // _mm_set_ps takes the highest lane first, hence the reversed order; lane 0 must be vertex c
      // to match the height loads.
      const __m128 nx = _mm_set_ps(v[3].x, v[2].x, v[1].x, v[0].x);
      const __m128 ny = _mm_set_ps(v[3].y, v[2].y, v[1].y, v[0].y);
      const __m128 nz = _mm_set_ps(v[3].z, v[2].z, v[1].z, v[0].z);
      auto step = [&](int k) { return float(c + k + 1) * cs - float(c + k) * cs; };
      __m128 tx = _mm_set_ps(step(3), step(2), step(1), step(0));
      const __m128 h0 = _mm_loadu_ps(h + c);
      __m128 ty = _mm_sub_ps(_mm_loadu_ps(h + c + 1), h0);
      __m128 tz = zero;
      __m128 bx = zero;
      __m128 by = _mm_sub_ps(_mm_loadu_ps(h + size_t(c) + row), h0);
      __m128 bz = _mm_set1_ps(dz);
      axis4(tx, ty, tz, nx, ny, nz, one, zero, zero);
      axis4(bx, by, bz, nx, ny, nz, zero, zero, one);
      const __m128 cx = _mm_sub_ps(_mm_mul_ps(ny, tz), _mm_mul_ps(nz, ty));
      const __m128 cy = _mm_sub_ps(_mm_mul_ps(nz, tx), _mm_mul_ps(nx, tz));
      const __m128 cz = _mm_sub_ps(_mm_mul_ps(nx, ty), _mm_mul_ps(ny, tx));
      const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, bx), _mm_mul_ps(cy, by)), _mm_mul_ps(cz, bz));
      __m128 w = _mm_and_ps(_mm_cmpgt_ps(dot, zero), one);
      // Turns four lanes of x, y, z and w into one x, y, z, w group per vertex, the layout the
      // scalar loop writes.
      _MM_TRANSPOSE4_PS(tx, ty, tz, w);
      _mm_storeu_ps(out, tx);
      _mm_storeu_ps(out + 4, ty);
      _mm_storeu_ps(out + 8, tz);
      _mm_storeu_ps(out + 12, w);
    }
#endif
    for (; c < n; ++c, out += 4) {
      const CVector& nv = nrow[c];
      float tx = float(c + 1) * cs - float(c) * cs;
      float ty = h[c + 1] - h[c];
      float tz = 0.0f;
      float bx = 0.0f;
      float by = h[size_t(c) + row] - h[c];
      float bz = dz;
      axis(tx, ty, tz, nv, 1.0f, 0.0f, 0.0f);
      axis(bx, by, bz, nv, 0.0f, 0.0f, 1.0f);
      // (N x T) . B
      const float cx = nv.y * tz - nv.z * ty;
      const float cy = nv.z * tx - nv.x * tz;
      const float cz = nv.x * ty - nv.y * tx;
      out[0] = tx;
      out[1] = ty;
      out[2] = tz;
      // On flat ground N = (0, 1, 0) and T = (1, 0, 0) give N x T = (0, 0, -1) against B = (0, 0,
      // 1), so the flag is 0.
      out[3] = cx * bx + cy * by + cz * bz > 0.0f ? 1.0f : 0.0f;
    }
  }
  // The frames stop at n - 1, so the last row and then the last column are copied from their
  // neighbours, in the order RecalcNormals uses for the same corner.
  for (int c = 0; c <= n; ++c) {
    std::copy_n(&m_tangents[(size_t(c) + size_t(n - 1) * row) * 4], 4, &m_tangents[(size_t(c) + size_t(n) * row) * 4]);
  }
  for (int r = 0; r <= n; ++r) {
    std::copy_n(&m_tangents[(size_t(n - 1) + size_t(r) * row) * 4], 4, &m_tangents[(size_t(n) + size_t(r) * row) * 4]);
  }
}

void Landscape::BuildTileRecords() {
  const int l = GetLevelSize();
  const int n = m_cellsPerSide;
  // Starts from fresh records, so water removed since the last build does not linger. If the
  // heights do not fit the size, the records stay at zero and the level's water level is left as
  // it was.
  m_tileRecords.assign(size_t(l) * size_t(l), TileRecord());
  if (m_heights.size() != size_t(n + 1) * size_t(n + 1)) return;
  const size_t row = size_t(n + 1);
  for (int tz = 0; tz < l; ++tz) {
    for (int tx = 0; tx < l; ++tx) {
      TileRecord& t = m_tileRecords[size_t(tx) + size_t(tz) * size_t(l)];
      float lo = 999999.0f;
      float hi = -999999.0f;
      for (int r = 16 * tz; r < 16 * tz + 16; ++r) {
        for (int c = 16 * tx; c < 16 * tx + 16; ++c) {
          const float h = m_heights[size_t(c) + size_t(r) * row];
          lo = std::min(lo, h);
          if (h > hi) hi = h + 1.0f;
        }
      }
      t.minHeight = lo;
      t.maxHeight = hi;
    }
  }
  // Water values are signed: the histogram takes the negative ones too.
  std::map<int, int> histogram;
  const int w = GetWaterGridSize();
  if (m_waterGrid.size() == size_t(w) * size_t(w)) {
    for (int r = 0; r < w; ++r) {
      for (int c = 0; c < w; ++c) {
        const int16_t units = m_waterGrid[size_t(c) + size_t(r) * size_t(w)];
        if (units == 0) continue;
        const float level = GetWaterHeight(c, r);
        // Four water cells span one tile along each axis, so water cell (9, 2) belongs to tile (2,
        // 0).
        TileRecord& t = m_tileRecords[size_t(c / 4) + size_t(r / 4) * size_t(l)];
        if (!t.hasWater) {
          t.hasWater = 1;
          t.lowWater = level;
          t.highWater = level;
        } else {
          t.lowWater = std::min(t.lowWater, level);
          t.highWater = std::max(t.highWater, level);
        }
        ++histogram[units];
      }
    }
  }
  // Without any wet cell this stays 0, and the level's water level is set to 0.
  int best = 0;
  int bestCount = 0;
  // Ascending keys: a tie keeps the lower value.
  for (const auto& [value, count] : histogram) {
    if (count > bestCount) {
      best = value;
      bestCount = count;
    }
  }
  // The commonest raw value becomes the level's water height: if 104 units occurs most often, with
  // a unit of 0.0096, the level gets about 0.9984.
  if (Level* level = CurrentLevel()) level->SetWaterLevel(float(best) * GetWaterUnit());
}

// The sum is cut to 16 bits, so 65530 with offset 10 becomes 4; offsets must keep the largest
// index within 65535. A count of zero or less copies nothing.
void CopyIndicesWithOffset(uint16_t* destination, const uint16_t* source, int count, int offset) {
  for (int i = 0; i < count; ++i) destination[i] = static_cast<uint16_t>(source[i] + offset);
}

}  // namespace tln
