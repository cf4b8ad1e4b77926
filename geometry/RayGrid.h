#pragma once
// A uniform grid of n x n x n cells over a triangle list that answers whether a ray hits a
// triangle, and where, by walking the cells along the ray and testing only the triangles
// filed in them. Tracing only reads the grid, so threads trace one grid at the same time, each
// with its own rays; building and encoding happen before they start.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "geometry/Drawable.h"
#include "geometry/TriangleList.h"

class aRay;

struct RayGridCell {
  float marker[3] = {0.0f, 0.0f, 0.0f};  // (1, 1, 1) when filled; the diagnostic walk sets (0, 1, 0)
  std::vector<uint32_t> triangleIndices;  // into the grid's triangles, ascending
};

// The smallest power of two greater than v (1 for 0), and the smallest not below v (1 for 0).
uint64_t Pow2Above(uint64_t v);
uint64_t Pow2NotBelow(uint64_t v);
// The largest r with r * r not above v.
uint64_t FloorSqrt(uint64_t v);
// The character 79 times and a line end, on the standard output.
void PrintSeparator(char c);

class RayGrid final : public aDrawable {
 public:
  RayGrid() = default;
  RayGrid(const RayGrid&) = delete;
  RayGrid& operator=(const RayGrid&) = delete;
  ~RayGrid();

  void Draw() override { triangles.Draw(); }

  // Copies the list and files each triangle in the cells it overlaps. The third argument is
  // not used.
  void Build(unsigned n, const aTriangleList& source, int unused = 0);
  // Joins the lists in order, prints the triangle count twice ("%d %d"), then builds.
  void BuildFromLists(unsigned n, const aTriangleListList& lists);

  // True when the walk recorded a hit in the ray (its t, nearer than any t it came with). The
  // walk ends at the first cell whose exit lies beyond the nearest hit so far; a ray whose
  // maxDistance is below 5000 also ends at the first cell that starts beyond that distance,
  // a longer one walks out of the grid.
  bool Trace(aRay& ray) const;
  bool TraceForPixel(aRay& ray, int, int) const { return Trace(ray); }

  // Per axis, the cells of the triangle's smallest and largest coordinates (clamped to the grid;
  // false for a NaN coordinate).
  bool GetTriangleCells(const aTriangle& triangle, int lo[3], int hi[3]) const;
  size_t GetCellIndex(unsigned x, unsigned y, unsigned z) const {
    return x + static_cast<size_t>(resolution) * (y + static_cast<size_t>(resolution) * z);
  }
  void GetCellBox(unsigned x, unsigned y, unsigned z, CVector& cellMin, CVector& cellMax) const;
  // axis 0, 1, 2 for x, y, z.
  float CellToWorld(int axis, int i) const;
  // Truncated toward zero and clamped to 0..n - 1; -1 for a NaN.
  int WorldToCell(int axis, float c) const;

  // Lays the grid out as three float arrays sized as square power-of-two textures (memory from
  // the kernel's allocator); earlier arrays are freed first.
  void EncodeTextures();
  // The diagnostic walk: marks every cell the ray visits with (0, 1, 0), tests no triangle;
  // true when the walk leaves the grid.
  bool MarkCells(aRay ray);
  // Statistics on the standard output.
  void DumpInfo() const;

  // Texture sides (see EncodeTextures).
  uint64_t GetVoxelIndexSide() const;
  uint64_t GetTriangleListSide() const;
  uint64_t GetTriangleDataSide() const;

  float* voxelIndexTexture = nullptr;
  float* triangleListTexture = nullptr;
  float* triangleDataTexture = nullptr;
  uint32_t resolution = 0;
  std::vector<RayGridCell> cells;
  CVector min;
  CVector max;
  CVector cellSize;
  aTriangleList triangles;

 private:
  void FreeTextures();
};
