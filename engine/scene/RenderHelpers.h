#pragma once
// Small drawing functions the engine's subsystems share: textured screen quads, world-space
// debug lines, circles, spheres and boxes, screen-space outlines and triangles, a texture blur
// into a render target, a batch of 2D quads and a height-to-normal-map conversion. They draw
// through the renderer's transient vertex buffers and its 2D quad; they set no render states
// except where stated. Without a renderer nothing is drawn.
#include <cstdint>

#include "core/maths.h"
#include "engine/scene/Obb.h"

namespace tln {

// ---- Textured screen quads (back-buffer pixels, the texture of stage 0, depth 0) ----
// Corners are named in strip order (left-bottom, left-top, right-bottom, right-top) with their
// texture coordinates.
void DrawTexturedSquare(float x, float y, float halfSize, uint32_t colour);
void DrawTexturedQuad(const CVector2& p0, const CVector2& p1, const CVector2& p2, const CVector2& p3,
                      uint32_t colour);

// A quad of the 1024 x 768 interface space, turned about the pivot by angle (radians).
struct Quad2DRecord {
  CVector2 p[4];
  uint32_t colour = 0;
  CVector2 pivot;
  float angle = 0.0f;
};
void DrawQuad2D(Quad2DRecord quad);

// A sprite: centre, half size, turned about its pivot; the texture turned about its own pivot.
struct Sprite2DRecord {
  CVector2 centre;
  CVector2 halfSize;
  uint32_t colour = 0;
  float angle = 0.0f;
  CVector2 pivot;
  float textureAngle = 0.0f;
  CVector2 texturePivot;
};
// The interface-space form converts the centre, half size, offsets and pivots to pixels; the
// plain form takes pixels.
void DrawSprite2DInterface(Sprite2DRecord sprite);
void DrawSprite2D(Sprite2DRecord sprite);

// ---- World-space debug drawing (ARGB colours) ----
// One line: two vertices of format 2 (x, y, z, colour), a line list of one line.
void DrawLine3D(const CVector& from, const CVector& to, uint32_t colour);
// n lines through n + 1 points, one line strip. Nothing below one line.
void DrawLineStrip3D(const CVector* points, int n, uint32_t colour);
// n triangles through n + 2 points, one triangle strip.
void DrawTriangleStrip3D(const CVector* points, int n, uint32_t colour);
// Format 7 (x, y, z, colour, u, v): texture coordinates (0, 0), (1, 0), (1, 1).
void DrawTriangle3D(const float points[9], uint32_t colour);
// Triangles (p0, p1, p2) and (p0, p2, p3), each with (0, 0), (1, 0), (1, 1).
void DrawQuad3D(const float points[12], uint32_t colour);
// Three lines of length 2r through the centre along x, y and z.
void DrawAxisCross(const CVector& centre, float r, uint32_t colour);
// A circle of segments lines about the normal. Nothing below one segment.
void DrawCircle3D(const CVector& normal, const CVector& centre, float r, int segments, uint32_t colour);
// The axis cross and three circles of 32 segments about x, y and z.
void DrawWireSphere(const CVector& centre, float r, uint32_t colour);
// A frustum record: two leading words, the apex (3 floats), three angles of
// CMatrix::SetRotationYXZ and two opening angles in degrees, horizontal then vertical.
void DrawWireFrustum(const float record[10], float length, uint32_t colour);
// The 12 edges of the box in world space, stages 0 and 1 untextured; overlay draws them
// regardless of depth.
void DebugDrawObb(const Obb& box, uint32_t colour, bool overlay);
// The 12 edges of the box, untransformed, with stages 0 and 1 untextured first: the ring at
// minimum y (min x, min z) -> (min x, max z) -> (max x, max z) -> (max x, min z) -> back, the
// same ring at maximum y, then the four vertical edges.
void DebugDrawAabb(const Aabb& box, uint32_t colour);

// ---- Screen-space lines and triangles (back-buffer pixels, format 4) ----
void DrawLine2D(const CVector2& p1, const CVector2& p2, uint32_t colour);
void DrawRectOutline2D(const CVector2& p1, const CVector2& p2, uint32_t colour);
// Both points from the interface space.
void DrawRectOutline(CVector2 p1, CVector2 p2, uint32_t colour);
// n points, n / 3 triangles; texture coordinates across the given rectangle.
void DrawTriangles2D(const CVector2* points, int n, uint32_t colour, float left, float top, float width,
                     float height);

// Blurs the source into the target: n x n tinted copies spread by spread (one copy at n <= 1).
void TexSoften(const int* target, const int* source, int n, float spread, uint32_t colour);

// A batch of 2D quads in one of two vertex layouts, drawn through a shared quad index list.
class SpriteBatch {
 public:
  static constexpr int kMaxVertices = 4000;
  static constexpr int kIndexQuads = 16384;

  SpriteBatch() = default;
  ~SpriteBatch();
  SpriteBatch(const SpriteBatch&) = delete;
  SpriteBatch& operator=(const SpriteBatch&) = delete;

  // Kind 4: format 4 (28 bytes); any other kind: format 7 (24 bytes).
  void Begin(int kind);
  // Room for four vertices (flushing first when the batch is full); null without a layout of
  // that size.
  void* AllocQuad28();
  void* AllocQuad24();
  void AddSquare(float x, float y, float halfSize, uint32_t colour);
  void FlushIfNotEmpty();
  void Flush();
  int Count() const { return m_count; }

 private:
  void* Alloc(int stride);

  int m_count = 0;
  int m_indices = -1;
  int m_buffer = -1;
  unsigned char* m_array = nullptr;
  int m_stride = 0;
  unsigned char m_array28[kMaxVertices * 28] = {};
  unsigned char m_array24[kMaxVertices * 24] = {};
};

// Normals of a height field as colours (alpha the height's low bits): each row converts w - 1
// positions from its right and lower neighbours, rows - 1 rows, so nothing is read past the
// last row. Returns 1; nothing is done for fewer than two rows or columns.
int HeightsToNormalMap(const uint16_t* heights, uint32_t* out, int w, int rows);

}  // namespace tln
