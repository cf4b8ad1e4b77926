#pragma once
// Turns a triangle mesh into solid cells of a regular grid over a box, then hands the solid
// cells out as axis-aligned boxes of cells. The mesh is drawn from the six axis directions
// into its own off-screen OpenGL context (EGL, no display) and the depth images say where
// along each axis the mesh begins and ends.
#include <cstddef>
#include <cstdint>

class Voxelizer {
 public:
  Voxelizer();
  Voxelizer(const Voxelizer&) = delete;
  Voxelizer& operator=(const Voxelizer&) = delete;
  ~Voxelizer();

  // The box and the cell counts; false, with everything released, when the largest count is
  // 0, the context cannot be had or a buffer cannot be allocated (a depth image or the grid
  // above 4 GiB is refused).
  bool Init(float minX, float maxX, float minY, float maxY, float minZ, float maxZ, unsigned nx, unsigned ny,
            unsigned nz);
  // Draws the six views of the triangles (16-bit index triples; a vertex's position is the
  // three floats at its start, stride bytes apart) and marks the cells inside as solid.
  void Voxelize(const uint8_t* vertices, int stride, const uint16_t* triangles, int triangleCount);
  // The next box of solid cells not yet handed out, as inclusive index ranges; false when none.
  bool ExtractBox(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1);
  int CountUsedVoxels() const;
  bool MarkVoxelUsed(int x, int y, int z);
  bool IsRunSolid(int x0, int x1, int y, int z) const;
  bool IsRectSolid(int x0, int x1, int y0, int y1, int z) const;
  void Release();

  // Classifies the cells from the six depth images as they stand (Voxelize's second half).
  void ClassifyCells();
  // The depth image of view 0..5 (front and back along Z, X, Y), or null before Init.
  float* GetDepthImage(int view) { return view >= 0 && view < 6 ? m_depth[view] : nullptr; }
  // The current colour (RGB) or depth buffer of the last view as a 24-bit TGA; false when the
  // file cannot be written or there is no context.
  bool SaveColorTga(const char* path, int width, int height) const;
  bool SaveDepthTga(const char* path, int width, int height) const;

  int GetSolidCount() const { return m_solidCount; }
  int GetBoxCount() const { return m_boxCount; }
  void GetSolidRange(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1) const;
  void GetResolution(unsigned& nx, unsigned& ny, unsigned& nz) const;
  void GetBounds(float out[6]) const;
  uint8_t GetCell(int x, int y, int z) const;

 private:
  struct Context;
  bool Inside(int x, int y, int z) const;
  size_t Index(int x, int y, int z) const;
  void DrawView(int view, const uint8_t* vertices, int stride, const uint16_t* triangles, int triangleCount);

  Context* m_context = nullptr;
  float m_bounds[6] = {0, 0, 0, 0, 0, 0};
  unsigned m_res[3] = {0, 0, 0};
  float* m_depth[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  uint8_t* m_cells = nullptr;
  int32_t m_solidCount = 0;
  int32_t m_boxCount = 0;
  int32_t m_range[6] = {0, -1, 0, -1, 0, -1};
};
