/*
 * Draws lines, wireframes, quads and sprites through the current renderer, gathers quads in
 * SpriteBatch for indexed draws, and makes two kinds of texture content: softened copies and
 * normal maps. Line and triangle helpers end in DrawImmediate, which fetches and releases a
 * dynamic vertex buffer on each call, while single quads and sprites end in the renderer's
 * DrawQuad2D. The renderer is looked up afresh on each use, and nothing is drawn when there is
 * none. A SpriteBatch needs Begin before quads are added and a flush after the last one, because
 * the quads wait in its own array until then.
 */
#include "engine/scene/RenderHelpers.h"

#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\renderHelpers";

// Vertex formats of the transient buffers.
constexpr int kFormatLine = 2;    // x, y, z, colour
constexpr int kFormatScreen = tln::IRenderer::kVertexScreen;  // x, y, z, rhw, colour, u, v
constexpr int kFormatTextured = tln::IRenderer::kVertexColouredUV;  // x, y, z, colour, u, v
// Primitive kinds.
constexpr int kLineList = 1;
constexpr int kLineStrip = 2;
constexpr int kTriangleStrip = 4;
// The most vertices one immediate draw writes.
constexpr int kMaxImmediateVertices = 1 << 16;

struct LineVertex {
  float x, y, z;
  uint32_t colour;
};
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
struct TexturedVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
// The locked buffer memory is cast straight to these structs, and SpriteBatch copies them as raw
// bytes with strides 28 and 24, so padding or an added field would shift every following vertex.
static_assert(sizeof(LineVertex) == 16 && sizeof(ScreenVertex) == 28 && sizeof(TexturedVertex) == 24);

// Locks room for count vertices of the format, lets fill write them, unlocks and draws. A
// buffer the renderer does not give, or a lock it refuses, draws nothing.
template <typename Vertex, typename Fill>
void DrawImmediate(int format, int kind, int count, int primitives, Fill fill) {
  IRenderer* renderer = CurrentRenderer();
  // A count over the limit draws nothing at all; it is not cut down to fit.
  if (!renderer || count < 1 || count > kMaxImmediateVertices) return;
  const int buffer = renderer->GetDynamicVertexBuffer(format);
  if (buffer < 0) return;
  int first = 0;
  // The lock reports in first where the room begins inside the shared buffer, and the draw has to
  // start from that vertex. The fill must write all count vertices, since the draw reads whatever
  // the room holds.
  if (auto* room = static_cast<Vertex*>(renderer->LockDynamicVertices(buffer, count, 0, &first))) {
    fill(room);
    renderer->UnlockDynamicVertices(buffer);
    renderer->SetStreamSource(buffer);
    renderer->DrawPrimitive(kind, first, primitives);
  }
  // The transient buffer came with a reference of its own.
  renderer->ReleaseVertexBuffer(buffer);
}

// The renderer's 2D quad takes its corners top-left, top-right, bottom-left, bottom-right; the
// strip order here is left-bottom, left-top, right-bottom, right-top.
void DrawStripQuad(const RendererVertex2D strip[4], uint32_t colour) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const RendererVertex2D corners[4] = {strip[1], strip[3], strip[0], strip[2]};
  renderer->DrawQuad2D(corners, 0.0f, colour);
}

void ToScreen(IRenderer* renderer, CVector2& p) { renderer->UIToScreen(&p.x, &p.y); }

// Binds no texture to stages 0 and 1, so that lines drawn next do not pick up a texture left by
// earlier drawing. The old textures are not put back, so a caller that needs them must set them
// again.
void UntextureStages() {
  if (IRenderer* renderer = CurrentRenderer()) {
    const int none = -1;
    renderer->SetTexture(0, &none, -1.0);
    renderer->SetTexture(1, &none, -1.0);
  }
}

// The 12 edges of a box from its eight corners indexed by (x max, y max, z max) bits.
void DrawBoxEdges(const CVector c[8], uint32_t colour) {
  // Neighbours in the ring differ in one bit of the corner index, so each line follows an edge.
  // OR-ing 2 moves a corner to max y: step i = 1 of the upper ring joins corners 3 and 7.
  static constexpr int kRing[4] = {0, 1, 5, 4};  // (min x, min z), (min x, max z), (max x, max z), (max x, min z)
  for (int y : {0, 2}) {
    for (int i = 0; i < 4; ++i) DrawLine3D(c[kRing[i] | y], c[kRing[(i + 1) % 4] | y], colour);
  }
  for (int i = 0; i < 4; ++i) DrawLine3D(c[kRing[i]], c[kRing[i] | 2], colour);
}

void BoxCorners(const CVector& a, const CVector& b, CVector out[8]) {
  // Index 5 is binary 101, so it takes x from b, y from a and z from b. DrawBoxEdges depends on
  // this numbering.
  for (int k = 0; k < 8; ++k) out[k] = CVector((k & 4) ? b.x : a.x, (k & 2) ? b.y : a.y, (k & 1) ? b.z : a.z);
}

}  // namespace

// x and y are the centre and h is half the side. The coordinates go to the renderer unconverted,
// and v is 0 at the smaller y, so y runs downwards.
void DrawTexturedSquare(float x, float y, float h, uint32_t colour) {
  const RendererVertex2D strip[4] = {{x - h, y + h, 0, 1}, {x - h, y - h, 0, 0}, {x + h, y + h, 1, 1}, {x + h, y - h, 1, 0}};
  DrawStripQuad(strip, colour);
}

// The corners come in strip order, not round the outline: left-bottom, left-top, right-bottom,
// right-top.
void DrawTexturedQuad(const CVector2& p0, const CVector2& p1, const CVector2& p2, const CVector2& p3,
                      uint32_t colour) {
  const RendererVertex2D strip[4] = {{p0.x, p0.y, 0, 1}, {p1.x, p1.y, 0, 0}, {p2.x, p2.y, 1, 1}, {p3.x, p3.y, 1, 0}};
  DrawStripQuad(strip, colour);
}

void DrawQuad2D(Quad2DRecord q) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  // The turn happens before the conversion, while corners and pivot are still in interface units.
  // Were the conversion to scale x and y differently, turning afterwards would give another shape.
  if (q.angle != 0.0f) {
    for (CVector2& p : q.p) RotatePoint2D(p.x, p.y, q.angle, q.pivot.x, q.pivot.y);
  }
  for (CVector2& p : q.p) ToScreen(renderer, p);
  ToScreen(renderer, q.pivot);
  // The record lists its corners round the outline, so the last two change places to suit the
  // renderer's row by row order.
  const RendererVertex2D corners[4] = {
      {q.p[0].x, q.p[0].y, 0, 0}, {q.p[1].x, q.p[1].y, 1, 0}, {q.p[3].x, q.p[3].y, 0, 1}, {q.p[2].x, q.p[2].y, 1, 1}};
  renderer->DrawQuad2D(corners, 0.0f, q.colour);
}

namespace {

void DrawSprite(Sprite2DRecord s, bool interfaceSpace) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  CVector2 offsets[4] = {CVector2(-s.halfSize.x, -s.halfSize.y), CVector2(s.halfSize.x, -s.halfSize.y),
                         CVector2(s.halfSize.x, s.halfSize.y), CVector2(-s.halfSize.x, s.halfSize.y)};
  if (s.angle != 0.0f) {
    // The offsets are relative to the sprite's centre, and so is the pivot: a pivot of (0, 0)
    // turns the sprite about its centre.
    for (CVector2& o : offsets) RotatePoint2D(o.x, o.y, s.angle, s.pivot.x, s.pivot.y);
  }
  if (interfaceSpace) {
    ToScreen(renderer, s.centre);
    ToScreen(renderer, s.halfSize);
    // Centre and offsets are converted apart and added later. That equals converting their sum
    // only as long as UIToScreen scales without shifting.
    for (CVector2& o : offsets) ToScreen(renderer, o);
    ToScreen(renderer, s.pivot);
    ToScreen(renderer, s.texturePivot);
  }
  CVector2 uv[4] = {CVector2(0, 0), CVector2(1, 0), CVector2(1, 1), CVector2(0, 1)};
  if (s.textureAngle != 0.0f) {
    // This turns the picture within the quad; the quad's outline depends on angle alone.
    for (CVector2& t : uv) RotatePoint2D(t.x, t.y, s.textureAngle, s.texturePivot.x, s.texturePivot.y);
  }
  static constexpr int kOrder[4] = {0, 1, 3, 2};  // top-left, top-right, bottom-left, bottom-right
  RendererVertex2D corners[4];
  for (int i = 0; i < 4; ++i) {
    const int k = kOrder[i];
    corners[i] = {s.centre.x + offsets[k].x, s.centre.y + offsets[k].y, uv[k].x, uv[k].y};
  }
  renderer->DrawQuad2D(corners, 0.0f, s.colour);
}

}  // namespace

void DrawSprite2DInterface(Sprite2DRecord sprite) { DrawSprite(sprite, true); }
void DrawSprite2D(Sprite2DRecord sprite) { DrawSprite(sprite, false); }

// Each line costs a buffer fetch, a lock and a draw of its own, so a long connected path is
// cheaper through DrawLineStrip3D.
void DrawLine3D(const CVector& from, const CVector& to, uint32_t colour) {
  DrawImmediate<LineVertex>(kFormatLine, kLineList, 2, 1, [&](LineVertex* v) {
    v[0] = {from.x, from.y, from.z, colour};
    v[1] = {to.x, to.y, to.z, colour};
  });
}

// n counts segments, not points: n = 3 reads points[0] to points[3], so the array must hold n + 1
// entries.
void DrawLineStrip3D(const CVector* points, int n, uint32_t colour) {
  if (!points || n < 1) return;
  DrawImmediate<LineVertex>(kFormatLine, kLineStrip, n + 1, n, [&](LineVertex* v) {
    for (int i = 0; i <= n; ++i) v[i] = {points[i].x, points[i].y, points[i].z, colour};
  });
}

// n counts triangles, and the array must hold n + 2 points: two triangles read four.
void DrawTriangleStrip3D(const CVector* points, int n, uint32_t colour) {
  if (!points || n < 1) return;
  DrawImmediate<LineVertex>(kFormatLine, kTriangleStrip, n + 2, n, [&](LineVertex* v) {
    for (int i = 0; i < n + 2; ++i) v[i] = {points[i].x, points[i].y, points[i].z, colour};
  });
}

void DrawTriangle3D(const float p[9], uint32_t colour) {
  // The vertices carry texture coordinates, and no texture is set or cleared here, so the one
  // bound by the caller applies.
  DrawImmediate<TexturedVertex>(kFormatTextured, IRenderer::kTriangleList, 3, 1, [&](TexturedVertex* v) {
    v[0] = {p[0], p[1], p[2], colour, 0, 0};
    v[1] = {p[3], p[4], p[5], colour, 1, 0};
    v[2] = {p[6], p[7], p[8], colour, 1, 1};
  });
}

void DrawQuad3D(const float p[12], uint32_t colour) {
  DrawImmediate<TexturedVertex>(kFormatTextured, IRenderer::kTriangleList, 6, 2, [&](TexturedVertex* v) {
    // The four corners must go round the quad, since the two triangles share the diagonal from
    // corner 0 to corner 2.
    static constexpr int kCorners[6] = {0, 1, 2, 0, 2, 3};
    static constexpr float kUv[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 6; ++i) {
      const float* c = p + 3 * kCorners[i];
      v[i] = {c[0], c[1], c[2], colour, kUv[i % 3][0], kUv[i % 3][1]};
    }
  });
}

void DrawAxisCross(const CVector& centre, float r, uint32_t colour) {
  const CVector axes[3] = {CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)};
  // r is the half length of each arm, so a line spans 2r with the centre in its middle.
  for (const CVector& e : axes) DrawLine3D(centre - e * r, centre + e * r, colour);
}

void DrawCircle3D(const CVector& normal, const CVector& centre, float r, int segments, uint32_t colour) {
  if (segments < 1) return;
  CVector n = normal;
  n.Normalize();
  CVector u;
  n.GetPerpendicular(u);
  // u and v span the plane of the circle, at right angles to the normal, and the loop walks round
  // in that plane starting from u.
  const CVector v = CrossProduct(n, u);
  CVector previous = centre + u * r;
  for (int i = 1; i <= segments; ++i) {
    // Each angle is computed from i instead of being added up, so rounding does not build up and
    // the last step, a full turn, closes on the first point. Four segments give 90, 180, 270 and
    // 360 degrees.
    const double angle = 2.0 * 3.14159265358979 * i / segments;
    const CVector p = centre + (u * static_cast<float>(std::cos(angle)) + v * static_cast<float>(std::sin(angle))) * r;
    DrawLine3D(p, previous, colour);
    previous = p;
  }
}

// Makes 99 separate line draws: 3 for the cross and 32 for each of the three circles.
void DrawWireSphere(const CVector& centre, float r, uint32_t colour) {
  DrawAxisCross(centre, r, colour);
  DrawCircle3D(CVector(1, 0, 0), centre, r, 32, colour);
  DrawCircle3D(CVector(0, 1, 0), centre, r, 32, colour);
  DrawCircle3D(CVector(0, 0, 1), centre, r, 32, colour);
}

void DrawWireFrustum(const float record[10], float length, uint32_t colour) {
  const CVector apex(record[2], record[3], record[4]);
  CMatrix rotation;
  rotation.SetRotationYXZ(record[5], record[6], record[7]);
  constexpr double kDegree = 3.14159265358979 / 180.0;
  // The angles in record[8] and record[9] are full openings in degrees. With length 10 and
  // record[8] = 60 the half width is 10 * sin 30 = 5.
  const float b = length * static_cast<float>(std::sin(record[8] * kDegree / 2));
  const float a = length * static_cast<float>(std::sin(record[9] * kDegree / 2));
  // The signs go round the far rectangle, so the closing loop can join each corner to the next
  // without crossing it.
  static constexpr float kSigns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  CVector corners[4];
  for (int i = 0; i < 4; ++i) {
    const CVector local(kSigns[i][0] * b, kSigns[i][1] * a, length);
    // R applied to the column vector.
    const CVector turned(rotation.m[0][0] * local.x + rotation.m[0][1] * local.y + rotation.m[0][2] * local.z,
                         rotation.m[1][0] * local.x + rotation.m[1][1] * local.y + rotation.m[1][2] * local.z,
                         rotation.m[2][0] * local.x + rotation.m[2][1] * local.y + rotation.m[2][2] * local.z);
    corners[i] = apex + turned;
  }
  for (const CVector& c : corners) DrawLine3D(apex, c, colour);
  for (int i = 0; i < 4; ++i) DrawLine3D(corners[i], corners[(i + 1) % 4], colour);
}

void DebugDrawObb(const Obb& box, uint32_t colour, bool overlay) {
  IRenderer* renderer = CurrentRenderer();
  // The push and the pop test the same two values, which do not change in between, so the depth
  // mode stack stays balanced.
  if (overlay && renderer) renderer->PushDepthMode(3);
  CVector local[8], world[8];
  BoxCorners(box.m_min, box.m_max, local);
  // Corners keep their index through the transform, so DrawBoxEdges finds the right edges on a
  // turned box too.
  for (int k = 0; k < 8; ++k) box.LocalToWorld(world[k], local[k]);
  UntextureStages();
  DrawBoxEdges(world, colour);
  if (overlay && renderer) renderer->PopDepthMode();
}

void DebugDrawAabb(const Aabb& box, uint32_t colour) {
  UntextureStages();
  CVector corners[8];
  BoxCorners(box.min, box.max, corners);
  DrawBoxEdges(corners, colour);
}

void DrawLine2D(const CVector2& p1, const CVector2& p2, uint32_t colour) {
  DrawImmediate<ScreenVertex>(kFormatScreen, kLineList, 2, 1, [&](ScreenVertex* v) {
    v[0] = {p1.x, p1.y, 0.5f, 0.5f, colour, 0, 0};
    v[1] = {p2.x, p2.y, 0.5f, 0.5f, colour, 1, 1};
  });
}

void DrawRectOutline2D(const CVector2& p1, const CVector2& p2, uint32_t colour) {
  const CVector2 ring[4] = {CVector2(p1.x, p1.y), CVector2(p2.x, p1.y), CVector2(p2.x, p2.y), CVector2(p1.x, p2.y)};
  // A line list of four separate edges, eight vertices in a single draw. p1 and p2 may be any two
  // opposite corners.
  DrawImmediate<ScreenVertex>(kFormatScreen, kLineList, 8, 4, [&](ScreenVertex* v) {
    for (int i = 0; i < 4; ++i) {
      const CVector2& a = ring[i];
      const CVector2& b = ring[(i + 1) % 4];
      v[2 * i] = {a.x, a.y, 0.5f, 0.5f, colour, 0, 0};
      v[2 * i + 1] = {b.x, b.y, 0.5f, 0.5f, colour, 1, 1};
    }
  });
}

void DrawRectOutline(CVector2 p1, CVector2 p2, uint32_t colour) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  ToScreen(renderer, p1);
  ToScreen(renderer, p2);
  DrawRectOutline2D(p1, p2, colour);
}

void DrawTriangles2D(const CVector2* points, int n, uint32_t colour, float left, float top, float width,
                     float height) {
  if (!points || n < 3) return;
  // Leftover points are written but not drawn: n = 7 fills seven vertices and draws two triangles.
  DrawImmediate<ScreenVertex>(kFormatScreen, IRenderer::kTriangleList, n, n / 3, [&](ScreenVertex* v) {
    for (int i = 0; i < n; ++i) {
      const CVector2& p = points[i];
      // The half-pixel shift applies to the position only. Texture coordinates are the point's
      // place within the given rectangle: left 10, width 20 and x 15 give 0.25. Width and height
      // must not be 0.
      v[i] = {p.x + 0.5f, p.y + 0.5f, 0.5f, 0.5f, colour, (p.x - left) / width, (p.y - top) / height};
    }
  });
}

void TexSoften(const int* target, const int* source, int n, float spread, uint32_t colour) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  int width = 0, height = 0;
  renderer->GetTextureSize(source, &width, &height);
  const float w = static_cast<float>(width);
  // This exit comes before the render state is pushed, so there is nothing to undo on failure.
  if (!renderer->SetRenderTarget(target, 0)) {
    KernelLog(kSource, __LINE__, "TexSoften: cannot set rt to tex", kLogInfo);
    return;
  }
  renderer->Clear(1, 0xffffffffu);
  renderer->SetTexture(0, source, -1.0);
  renderer->PushRenderState(2);
  // Besides drawing a single copy, this branch keeps n = 0 away from the division below. For w =
  // 64 the half side is 32.5, so the square runs from -0.5 to 64.5.
  if (n <= 1) {
    DrawTexturedSquare(w / 2, w / 2, w / 2 + 0.5f, colour);
  } else {
    const float step = 2 * w * spread / static_cast<float>(n);
    // Draws n * n overlapping copies, each at its own offset, so the cost grows with the square of
    // n: n = 4 draws 16.
    for (int i = 0; i < n; ++i) {
      const float oy = -spread + step * static_cast<float>(i);
      for (int j = 0; j < n; ++j) {
        const float ox = -spread + step * static_cast<float>(j);
        DrawTexturedSquare(w / 2 + oy, w / 2 + ox, w / 2, colour);
      }
    }
  }
  renderer->PopRenderState();
  renderer->RestoreRenderTarget();
}

// The batch holds a reference to each of its two buffers, with a negative id meaning none. When
// the renderer is already gone the ids are simply dropped.
SpriteBatch::~SpriteBatch() {
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_indices >= 0) renderer->ReleaseIndexBuffer(m_indices);
  if (renderer && m_buffer >= 0) renderer->ReleaseVertexBuffer(m_buffer);
}

void SpriteBatch::Begin(int kind) {
  // Quads still waiting from an earlier Begin are discarded here, so flush before starting again.
  m_count = 0;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  if (m_indices < 0) {
    m_indices = renderer->CreateIndexBuffer(kIndexQuads * 6, 0);
    if (m_indices >= 0) {
      if (auto* index = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_indices, 0, kIndexQuads * 6, 0))) {
        for (int q = 0; q < kIndexQuads; ++q) {
          // Quad 2 starts at vertex 8 and gets the indices 8, 9, 10, 8, 10, 11. Indices are 16
          // bits wide, so kIndexQuads must not go beyond 16384, and it must cover the largest
          // batch that Flush can draw.
          const uint16_t v = static_cast<uint16_t>(4 * q);
          const uint16_t six[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2), v,
                                   static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3)};
          std::memcpy(index + 6 * q, six, sizeof six);
        }
        renderer->UnlockIndexBuffer(m_indices);
      }
    }
  }
  // Fetching a dynamic buffer brings a reference, so the one from the previous Begin is given back
  // first.
  if (m_buffer >= 0) renderer->ReleaseVertexBuffer(m_buffer);
  const bool screen = kind == 4;
  m_buffer = renderer->GetDynamicVertexBuffer(screen ? kFormatScreen : kFormatTextured);
  // Kind 4 selects the 28-byte screen vertex; other kinds use the 24-byte textured one. Alloc
  // checks the stride chosen here.
  m_array = screen ? m_array28 : m_array24;
  m_stride = screen ? 28 : 24;
}

void* SpriteBatch::Alloc(int stride) {
  // A quad of the wrong size for the current Begin is refused with null, so callers must test the
  // result.
  if (stride != m_stride) return nullptr;
  // Flush resets m_count even when it cannot draw, so the quad then goes to the start of the
  // array. The returned room is already counted, so it must be filled before the next allocation
  // or flush.
  if (m_count + 4 >= kMaxVertices) Flush();
  void* room = m_array + static_cast<size_t>(m_count) * static_cast<size_t>(m_stride);
  m_count += 4;
  return room;
}

void* SpriteBatch::AllocQuad28() { return Alloc(28); }
void* SpriteBatch::AllocQuad24() { return Alloc(24); }

void SpriteBatch::AddSquare(float x, float y, float h, uint32_t colour) {
  auto* v = static_cast<ScreenVertex*>(AllocQuad28());
  if (!v) return;
  // The corners go round the square, as the index pattern of two triangles per four vertices
  // expects.
  v[0] = {x - h, y - h, 0.0f, 0.5f, colour, 0, 0};
  v[1] = {x + h, y - h, 0.0f, 0.5f, colour, 1, 0};
  v[2] = {x + h, y + h, 0.0f, 0.5f, colour, 1, 1};
  v[3] = {x - h, y + h, 0.0f, 0.5f, colour, 0, 1};
}

void SpriteBatch::FlushIfNotEmpty() {
  if (m_count != 0) Flush();
}

void SpriteBatch::Flush() {
  if (m_count == 0) return;
  const int count = m_count;
  // Cleared before anything can fail, so quads that cannot be drawn are lost instead of piling up
  // past the end of the array.
  m_count = 0;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || m_buffer < 0 || m_indices < 0) return;
  int first = 0;
  void* room = renderer->LockDynamicVertices(m_buffer, count, 0, &first);
  if (!room) return;
  std::memcpy(room, m_array, static_cast<size_t>(count) * static_cast<size_t>(m_stride));
  renderer->UnlockDynamicVertices(m_buffer);
  // The indices count from 0 while the copied quads begin at vertex first of the dynamic buffer,
  // so first goes along as their base.
  renderer->SetIndices(m_indices, first);
  renderer->SetStreamSource(m_buffer);
  // Four vertices make two triangles: a count of 12 draws 6.
  renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, count, 0, count / 4 * 2);
}

// Output is packed without gaps and is one smaller each way, because every texel needs a right and
// a lower neighbour: 4 x 4 heights write 9 values. The result is 1 whether or not anything was
// written.
int HeightsToNormalMap(const uint16_t* heights, uint32_t* out, int w, int rows) {
  if (!heights || !out || w < 2 || rows < 2) return 1;
  for (int y = 0; y + 1 < rows; ++y) {
    const uint16_t* h = heights + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x + 1 < w; ++x) {
      const int dx = static_cast<int>(h[x + 1]) - static_cast<int>(h[x]);
      const int dy = static_cast<int>(h[x + w]) - static_cast<int>(h[x]);
      CVector n(static_cast<float>(dx), static_cast<float>(dy), 1.0f);
      CVector unit;
      // A step of 1 in x alone gives about (0.707, 0, 0.707), which packs to red 218, green 128
      // and blue 218. The raw height goes in as alpha and wraps to 8 bits: height 3 gives 765,
      // stored as 253.
      n.GetNormalized(unit);
      *out++ = PackNormalToColor(unit, static_cast<float>(h[x]));
    }
  }
  return 1;
}

}  // namespace tln
