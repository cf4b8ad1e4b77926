#pragma once
// A renderer for text benchmarks: it hands out vertex and index memory and counts the draw
// calls and quads it is given; nothing is drawn.
#include <cstdint>
#include <vector>

#include "render/IRenderer.h"

#include "tests/support/texture_table_renderer.h"

namespace tln_bench {

class TextRenderer : public tln_test::TextureTableRenderer {
 public:
  int LoadTexture(int* handle, const CStr&, unsigned) override {
    if (handle) *handle = 1;
    return 1;
  }
  int GetDynamicVertexBuffer(int) override { return 1; }
  int CreateIndexBuffer(int count, unsigned) override {
    m_indices.resize(static_cast<size_t>(count));
    return 2;
  }
  void* LockIndexBuffer(int, int, int, unsigned) override { return m_indices.data(); }
  void* LockDynamicVertices(int, int count, unsigned, int* first) override {
    // Room for the widest vertex the interface writes.
    if (m_vertices.size() < static_cast<size_t>(count) * 32) m_vertices.resize(static_cast<size_t>(count) * 32);
    if (first) *first = 0;
    return m_vertices.data();
  }
  void DrawIndexedPrimitive(int, int, int vertices, int, int) override {
    ++draws;
    quads += vertices / 4;
  }
  int64_t draws = 0;
  int64_t quads = 0;

 private:
  std::vector<uint16_t> m_indices;
  std::vector<uint8_t> m_vertices;
};

}  // namespace tln_bench
