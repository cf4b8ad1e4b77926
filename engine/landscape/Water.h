#pragma once
// The terrain's water surface: flat water cells (4 x 4 terrain cells each) at the water grid's
// levels over the visible tiles, drawn with the scene reflected in the water plane and the frame
// drawn so far as refraction. Main thread only.
#include <vector>

#include "core/maths.h"

namespace tln {

class IRendererShader;
class Landscape;

class Water {
 public:
  // At most this many water cells per draw: the vertex shader places them with c20 .. c82.
  static constexpr int kCellsPerBatch = 63;

  explicit Water(Landscape* owner) : m_owner(owner) {}
  ~Water() { Release(); }
  Water(const Water&) = delete;
  Water& operator=(const Water&) = delete;

  // The render targets, shaders, bump texture and cell vertices of the level the renderer
  // supports; releases what an earlier Init made first.
  void Init();
  void Release();
  bool IsInitialised() const { return m_initialised; }
  // The water frame of the world's render pass: the surface when water is in view, then the waves.
  void RenderFrame();
  void DrawSurface();

  int IsVisible() const { return m_visible; }
  void SetVisible(int visible) { m_visible = visible; }
  float* GetReflectionPlane() { return m_plane; }
  int GetShaderLevel() const { return m_level; }
  // The water cells of the visible tiles, as column + 256 x row, row by row within a tile.
  const std::vector<int>& CollectVisibleCells();
  float CellLevel(int id) const;
  // The triangles of the last surface drawn.
  int GetTriangleCount() const { return m_triangles; }

 private:
  void DrawShaded();
  void DrawFixedFunction();

  Landscape* m_owner;
  bool m_initialised = false;
  int m_level = 0;
  IRendererShader* m_vertexShader = nullptr;
  IRendererShader* m_pixelShader = nullptr;
  int m_bumpTexture = -1;
  int m_vertexBuffer = -1;
  int m_visible = 0;
  float m_plane[4] = {0.0f, 1.0f, 0.0f, 255.0f};
  // A level whose shaders did not load draws no surface; the line is written once.
  bool m_shaderFailed = false;
  bool m_failureLogged = false;
  std::vector<int> m_cells;
  int m_triangles = 0;
};

}  // namespace tln
