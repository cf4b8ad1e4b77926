/*
 * Sorts triangles into a uniform grid of cells so that a ray is tested only against those near its
 * path. Build copies the triangles and gives each cell the indices of the ones that overlap it;
 * Trace and MarkCells then step through the cells along a ray with the same Walk. EncodeTextures
 * flattens the finished grid into three float arrays allocated through g_Kernel, which must still
 * exist when they are freed. Build leaves those arrays alone, so encode again after a rebuild.
 */
#include "geometry/RayGrid.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/Kernel.h"
#include "geometry/Ray.h"

namespace {

// A direction component this small never steps.
constexpr float kNeverSteps = 1e-24f;

float Axis(const CVector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// A float cell coordinate clamped to the grid before it becomes an index; false for a NaN.
bool CellOf(float f, uint32_t n, int& index) {
  // A NaN, such as 0 / 0 from a cell of zero size, has to be caught before the cast, since
  // converting it to int is undefined.
  if (std::isnan(f) || n == 0) return false;
  const float top = static_cast<float>(n - 1);
  if (f < 0.0f) f = 0.0f;
  // A point on the far face belongs to the last cell: with n = 4, a coordinate of 4.0 becomes 3.
  if (f > top) f = top;
  index = static_cast<int>(f);
  return true;
}

// The cell walk of a ray (Amanatides and Woo). tMax runs from the entry point.
struct Walk {
  enum Result { kMoved, kLeft, kStuck };

  // index is the current cell, and stop is the first index outside the grid in the direction of
  // travel. tMax is where the ray crosses the next boundary on each axis, and tDelta what it takes
  // to cross one whole cell. Each move brings one index closer to its stop, so a walk visits at
  // most 3n - 2 cells.
  int index[3];
  int step[3];
  int stop[3];
  float tMax[3];
  float tDelta[3];

  // x when its tMax is below both others; else y when below z; else z: ties go to z before y
  // and to y before x.
  int NextAxis() const {
    if (tMax[0] < tMax[1] && tMax[0] < tMax[2]) return 0;
    if (tMax[1] < tMax[2]) return 1;
    return 2;
  }
  // The parameter, from the entry point, where the walk leaves the current cell.
  float Exit() const { return tMax[NextAxis()]; }

  Result Step() {
    const int a = NextAxis();
    if (!(tMax[a] < INFINITY)) return kStuck;  // no component that steps (or a NaN)
    index[a] += step[a];
    // Checked before the caller can use the index: after kLeft it lies outside the grid and must
    // not address a cell.
    if (index[a] == stop[a]) return kLeft;
    tMax[a] += tDelta[a];
    return kMoved;
  }

  // Sets the walk up at point p; false when a coordinate is NaN or the grid has no cells.
  bool Start(const RayGrid& g, const CVector& p, const CVector& d) {
    const int n = static_cast<int>(g.resolution);
    for (int a = 0; a < 3; ++a) {
      const float pa = Axis(p, a);
      const float da = Axis(d, a);
      const float lo = Axis(g.min, a);
      const float cs = Axis(g.cellSize, a);
      if (!CellOf((pa - lo) / cs, g.resolution, index[a])) return false;
      // An infinite tMax keeps this axis from being chosen while another can step. If none can,
      // Step reports kStuck.
      if (std::fabs(da) < kNeverSteps) {
        tMax[a] = INFINITY;
        tDelta[a] = INFINITY;
        step[a] = 1;
        stop[a] = n;
        continue;
      }
      const bool up = da >= 0.0f;
      // The next boundary is the cell's upper edge going up and its lower edge going down. With lo
      // 0, cell size 2 and pa 3 the index is 1; da 0.5 gives boundary 4, tMax 2 and tDelta 4,
      // while da -0.5 gives boundary 2 and again tMax 2.
      const float boundary = static_cast<float>(up ? index[a] + 1 : index[a]) * cs + lo;
      tMax[a] = (boundary - pa) / da;
      step[a] = up ? 1 : -1;
      stop[a] = up ? n : -1;
      tDelta[a] = std::fabs(cs / da);
    }
    return true;
  }
};

bool HasNaN(const CVector& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

float* AllocFloats(uint64_t count) {
  const uint64_t bytes = count * sizeof(float);
  // Dividing back exposes a product that wrapped: a count of 2^62 gives 0 bytes, and 0 / 4 is not
  // 2^62. Null also stands for a count of zero.
  if (count == 0 || bytes / sizeof(float) != count || bytes > SIZE_MAX) return nullptr;
  return static_cast<float*>(g_Kernel->m_fnAlloc(static_cast<size_t>(bytes), __FILE__, __LINE__));
}

// A vector texel: 0, z, y, x in memory order.
void PutTexel(float* texel, const CVector& v) {
  texel[0] = 0.0f;
  texel[1] = v.z;
  texel[2] = v.y;
  texel[3] = v.x;
}

}  // namespace

uint64_t FloorSqrt(uint64_t v) {
  // A double holds 53 bits, so for large v this estimate can be off; the two loops correct it.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Strictly above v: 5 gives 8, 8 gives 16 and 0 gives 1. The result is 0 when no 64-bit power is
// large enough.
uint64_t Pow2Above(uint64_t v) {
  uint64_t p = 1;
  while (p != 0 && p <= v) p <<= 1;
  return p;
}

// Unlike Pow2Above, a power of two gives itself: 8 stays 8, while 5 gives 8.
uint64_t Pow2NotBelow(uint64_t v) {
  uint64_t p = 1;
  while (p != 0 && p < v) p <<= 1;
  return p;
}

void PrintSeparator(char c) { std::cout << std::string(79, c) << std::endl; }

RayGrid::~RayGrid() { FreeTextures(); }

// The loop goes over the addresses of the members, so each one is really set to null and a second
// call does nothing.
void RayGrid::FreeTextures() {
  for (float** array : {&voxelIndexTexture, &triangleListTexture, &triangleDataTexture}) {
    if (*array) g_Kernel->m_fnFree(*array, __FILE__, __LINE__);
    *array = nullptr;
  }
}

void RayGrid::Build(unsigned n, const aTriangleList& source, int) {
  triangles.tag = source.tag;
  triangles.triangles = source.triangles;
  resolution = n;
  // Widened before multiplying, since n = 2048 already needs 2^33 cells, more than 32 bits hold.
  const size_t count = static_cast<size_t>(n) * n * n;
  cells.clear();
  // Clearing first matters: resize alone would keep the old lists in cells that remain.
  cells.resize(count);
  source.GetBounds(min, max, true, true);
  const CVector size(std::fabs(max.x - min.x), std::fabs(max.y - min.y), std::fabs(max.z - min.z));
  cellSize = size / static_cast<float>(n);
  if (n == 0) return;
  const int top = static_cast<int>(n) - 1;
  for (size_t j = 0; j < triangles.triangles.size(); ++j) {
    const aTriangle& t = triangles.triangles[j];
    int lo[3], hi[3];
    // The index range is only a candidate box; the overlap test below decides cell by cell. A
    // large triangle ends up in several cells.
    if (!GetTriangleCells(t, lo, hi)) continue;
    // One cell further on y and z than on x.
    for (int x = lo[0]; x <= hi[0]; ++x) {
      for (int y = lo[1]; y <= hi[1] + 1 && y <= top; ++y) {
        for (int z = lo[2]; z <= hi[2] + 1 && z <= top; ++z) {
          CVector cellMin, cellMax;
          GetCellBox(x, y, z, cellMin, cellMax);
          if (!TriangleCellOverlap(t, cellMin, cellMax)) continue;
          RayGridCell& cell = cells[GetCellIndex(x, y, z)];
          cell.triangleIndices.push_back(static_cast<uint32_t>(j));
          cell.marker[0] = cell.marker[1] = cell.marker[2] = 1.0f;
        }
      }
    }
  }
}

// Triangle indices run on through the joined lists: after a first list of 10, triangle 3 of the
// second is number 13.
void RayGrid::BuildFromLists(unsigned n, const aTriangleListList& lists) {
  aTriangleList joined;
  for (const aTriangleList& l : lists.lists) {
    joined.triangles.insert(joined.triangles.end(), l.triangles.begin(), l.triangles.end());
  }
  const int count = static_cast<int>(joined.triangles.size());
  std::cout << count << " " << count << std::flush;
  Build(n, joined);
}

// Gives the inclusive cell range of the triangle's bounding box. Parts outside the grid are
// clamped to the border cells.
bool RayGrid::GetTriangleCells(const aTriangle& t, int lo[3], int hi[3]) const {
  for (int a = 0; a < 3; ++a) {
    float smallest = Axis(t.corners[0].position, a);
    float largest = smallest;
    for (int k = 1; k < 3; ++k) {
      const float c = Axis(t.corners[k].position, a);
      if (c < smallest) smallest = c;
      if (c > largest) largest = c;
    }
    lo[a] = WorldToCell(a, smallest);
    hi[a] = WorldToCell(a, largest);
    if (lo[a] < 0 || hi[a] < 0) return false;
  }
  return true;
}

void RayGrid::GetCellBox(unsigned x, unsigned y, unsigned z, CVector& cellMin, CVector& cellMax) const {
  cellMin = CVector(min.x + cellSize.x * static_cast<float>(x), min.y + cellSize.y * static_cast<float>(y),
                    min.z + cellSize.z * static_cast<float>(z));
  cellMax = cellMin + cellSize;
}

float RayGrid::CellToWorld(int axis, int i) const { return Axis(cellSize, axis) * static_cast<float>(i) + Axis(min, axis); }

// Inverse of CellToWorld, which gives a cell's lower edge. With min 10 and cell size 2, cell 3
// starts at 16, and 16.5 maps back to 3.
int RayGrid::WorldToCell(int axis, float c) const {
  int index;
  return CellOf((c - Axis(min, axis)) / Axis(cellSize, axis), resolution, index) ? index : -1;
}

// Finds the nearest hit closer than the ray's current t, so a ray that is reused needs its t reset
// first. The grid is only read; results go into the ray.
bool RayGrid::Trace(aRay& ray) const {
  if (resolution == 0 || cells.empty() || HasNaN(ray.origin) || HasNaN(ray.direction)) return false;
  const bool inside = PointInBox(ray.origin, min, max);
  CVector entry;
  if (!ray.EnterBox(min, max, entry)) return false;
  // The walk counts from the entry point but ray.t from the origin, and this offset joins the two.
  // From inside, EnterBox does not write tNear, so its old value must not be used.
  const float tEntry = inside ? 0.0f : ray.tNear;
  Walk walk;
  if (!walk.Start(*this, entry, ray.direction)) return false;
  const bool shortRay = ray.maxDistance < 5000.0f;
  bool hit = false;
  for (;;) {
    const RayGridCell& cell = cells[GetCellIndex(walk.index[0], walk.index[1], walk.index[2])];
    // Intersect stands first so that it runs for each triangle even after a hit. Meeting a
    // triangle again in a later cell changes nothing, because only a smaller t is accepted.
    for (const uint32_t j : cell.triangleIndices) hit = triangles.triangles[j].Intersect(ray) || hit;
    // A hit within this cell is the nearest: every triangle not tested yet lies in later cells.
    const float exit = tEntry + walk.Exit();
    // A hit beyond this cell is not final. If a large triangle is hit at t = 5 but the cell ends
    // at 3, a triangle listed in a later cell may still be hit at 4.
    if (hit && ray.t <= exit) return true;
    // The limit ends the walk, not the cell: with maxDistance 1 and a cell that ends at 1.5, a hit
    // at 1.2 still counts. From 5000 upwards there is no limit.
    if (shortRay && exit > ray.maxDistance) return hit;
    if (walk.Step() != Walk::kMoved) return hit;
  }
}

// Takes the ray by value because EnterBox writes to it. True means the walk ran until it left the
// grid; a ray with no direction marks its one cell and gives false.
bool RayGrid::MarkCells(aRay ray) {
  if (resolution == 0 || cells.empty()) return false;
  CVector entry;
  if (!ray.EnterBox(min, max, entry)) return false;
  Walk walk;
  if (!walk.Start(*this, entry, ray.direction)) return false;
  for (;;) {
    RayGridCell& cell = cells[GetCellIndex(walk.index[0], walk.index[1], walk.index[2])];
    cell.marker[0] = 0.0f;
    cell.marker[1] = 1.0f;
    cell.marker[2] = 0.0f;
    switch (walk.Step()) {
      case Walk::kMoved:
        break;
      case Walk::kLeft:
        return true;
      case Walk::kStuck:
        return false;
    }
  }
}

uint64_t RayGrid::GetVoxelIndexSide() const {
  const uint64_t n = resolution;
  // A side strictly above the rounded-down root always has a square larger than the count. For n =
  // 3, 27 cells give root 5 and side 8, so 64 entries.
  return Pow2Above(FloorSqrt(n * n * n));
}

uint64_t RayGrid::GetTriangleListSide() const {
  uint64_t length = 0;
  for (const RayGridCell& cell : cells) {
    // The extra entry is the closing -1. Cells with 2 and 3 triangles need 3 + 4 = 7 entries,
    // which gives root 2 and side 4.
    if (!cell.triangleIndices.empty()) length += cell.triangleIndices.size() + 1;
  }
  return Pow2Above(FloorSqrt(length));
}

uint64_t RayGrid::GetTriangleDataSide() const {
  // Eight texels a triangle: 10 triangles need 80, giving root 8 and side 16. A single triangle
  // would get side 4 and is raised to 8.
  const uint64_t side = Pow2Above(FloorSqrt(8 * static_cast<uint64_t>(triangles.triangles.size())));
  return side < 8 ? 8 : side;
}

void RayGrid::EncodeTextures() {
  FreeTextures();
  const uint64_t s1 = GetVoxelIndexSide();
  const uint64_t s2 = GetTriangleListSide();
  const uint64_t s3 = GetTriangleDataSide();
  triangleDataTexture = AllocFloats(s3 * s3 * 4);
  triangleListTexture = AllocFloats(s2 * s2);
  voxelIndexTexture = AllocFloats(s1 * s1);
  // All three arrays or none: if one allocation fails, the others are freed and the pointers are
  // left null.
  if (!triangleDataTexture || !triangleListTexture || !voxelIndexTexture) {
    FreeTextures();
    return;
  }

  // Triangle k: eight texels from 8k, the corners' positions and normals, then two of zeros.
  for (uint64_t i = 0; i < s3 * s3; ++i) {
    float* texel = triangleDataTexture + 4 * i;
    texel[0] = texel[1] = texel[2] = 0.0f;
    texel[3] = 1.0f;
  }
  for (size_t k = 0; k < triangles.triangles.size(); ++k) {
    // Eight texels of four floats make 32 floats a triangle. The corners advance the pointer by
    // 24, which leaves it at the two texels to be zeroed.
    float* texel = triangleDataTexture + 32 * k;
    for (const Vertex& c : triangles.triangles[k].corners) {
      PutTexel(texel, c.position);
      PutTexel(texel + 4, c.normal);
      texel += 8;
    }
    for (int i = 0; i < 8; ++i) texel[i] = 0.0f;
  }

  // The non-empty cells' lists one after the other, each closed by -1; the index holds the
  // offset of each cell's list, or -1.
  for (uint64_t i = 0; i < s2 * s2; ++i) triangleListTexture[i] = -1.0f;
  // Since 0 is a valid offset, -1 marks an empty cell; entries past the last cell keep it too.
  for (uint64_t i = 0; i < s1 * s1; ++i) voxelIndexTexture[i] = -1.0f;
  uint64_t offset = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    const std::vector<uint32_t>& list = cells[c].triangleIndices;
    if (list.empty()) continue;
    // A float holds whole numbers exactly up to 16,777,216, which bounds the offsets and triangle
    // indices stored this way.
    voxelIndexTexture[c] = static_cast<float>(offset);
    for (const uint32_t j : list) triangleListTexture[offset++] = static_cast<float>(j);
    triangleListTexture[offset++] = -1.0f;
  }
}

void RayGrid::DumpInfo() const {
  size_t maxCount = 0, nonEmpty = 0, empty = 0;
  uint64_t sum = 0;
  for (const RayGridCell& cell : cells) {
    const size_t count = cell.triangleIndices.size();
    if (count > maxCount) maxCount = count;
    if (count) {
      ++nonEmpty;
      // A triangle counts once for each cell that lists it. Cells with 2, 0, 4 and 0 entries give
      // an average of 3 over the non-empty ones and 50 percent empty.
      sum += count;
    } else {
      ++empty;
    }
  }
  const uint64_t n = resolution;
  const uint64_t total = n * n * n;
  // An empty grid has no average and no share: both print as 0.
  const float average = nonEmpty ? static_cast<float>(sum) / static_cast<float>(nonEmpty) : 0.0f;
  const float percent = total ? 100.0f / static_cast<float>(total) * static_cast<float>(empty) : 0.0f;
  const uint64_t s1 = GetVoxelIndexSide();
  const uint64_t s2 = GetTriangleListSide();
  const uint64_t s3 = GetTriangleDataSide();
  PrintSeparator('-');
  std::cout << "GRID INFO:" << std::endl;
  std::cout << "----------" << std::endl;
  std::cout << "Uniform Grid size: " << "[" << n << "," << n << ", " << n << "]" << std::endl;
  std::cout << "Number of cells: " << total << std::endl;
  std::cout << "Number of triangles: " << triangles.triangles.size() << std::endl;
  std::cout << "Max triangles per cell:" << maxCount << std::endl;
  std::cout << "Avg triangles per non empty cell: " << average << std::endl;
  std::cout << "empty cells: " << empty << ", total: " << total << std::endl;
  std::cout << "empty (percent): " << percent << std::endl;
  std::cout << "Voxel Index Texture Size: " << s1 << " x " << s1 << std::endl;
  std::cout << "GridTriangleList Size: " << s2 << " x " << s2 << std::endl;
  std::cout << "TriangleData Size: " << s3 << " x " << s3 << std::endl;
  std::cout << "Voxel-Size: " << "(x,y,z)=(" << cellSize.x << ", " << cellSize.y << ", " << cellSize.z << ")"
            << std::endl;
  PrintSeparator('-');
}
