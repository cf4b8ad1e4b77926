#pragma once
// A fixed orthographic camera and flat 3D quads for tests that draw through a renderer and read
// the depth and colour back.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/maths.h"
#include "render/IRenderer.h"

namespace tln_test {

// Eye at z = -100 looking along +z, x and y from -500 to 500 over the whole viewport; a point
// at z lands at depth 0.5 + (z + 100) / 2000.
inline void SetBenchmarkCamera(tln::IRenderer* renderer) {
  CMatrix view;
  view._43 = 100.0f;
  renderer->SetViewMatrix(view);
  CMatrix projection;
  projection._11 = 0.002f;
  projection._22 = 0.002f;
  projection._33 = 0.0005f;
  projection._43 = 0.5f;
  projection._44 = 1.0f;
  renderer->SetProjectionMatrix(projection);
}

// x y z, colour, u v: vertex format 7, the benchmark's quad.
struct Vertex7 {
  float x, y, z;
  uint32_t argb;
  float u, v;
};

// A quad of format 7 from (x0, y0) to (x1, y1) at depth z, in one colour, drawn as a strip of
// the dynamic buffer; reversed draws its corners in the other turning sense.
inline void DrawQuad3D(tln::IRenderer* renderer, float x0, float y0, float x1, float y1, float z, uint32_t argb,
                       bool reversed = false) {
  const int vb = renderer->GetDynamicVertexBuffer(7);
  int first = -1;
  auto* v = static_cast<Vertex7*>(renderer->LockDynamicVertices(vb, 4, 0, &first));
  ASSERT_NE(v, nullptr);
  // Top-left, top-right, bottom-left, bottom-right as the screen shows them (y grows up).
  const Vertex7 corners[4] = {{x0, y1, z, argb, 0, 0}, {x1, y1, z, argb, 1, 0}, {x0, y0, z, argb, 0, 1},
                              {x1, y0, z, argb, 1, 1}};
  for (int i = 0; i < 4; ++i) v[i] = corners[reversed ? (i ^ 1) : i];
  renderer->UnlockVertexBuffer(vb);
  renderer->SetStreamSource(vb);
  renderer->DrawPrimitive(tln::IRenderer::kTriangleStrip, first, 2);
  renderer->ReleaseVertexBuffer(vb);
}

}  // namespace tln_test
