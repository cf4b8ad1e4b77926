#pragma once
// The renderer benchmark's test mesh and its measuring loop, open to the tests.
#include <cstdint>
#include <vector>

#include "core/maths.h"

namespace tln {

class IRenderer;

struct BenchmarkVertex {
  CVector position;
  CVector normal;
  float u = 0.0f;
  float v = 0.0f;
};

inline constexpr int kBenchmarkRings = 1201;
inline constexpr int kBenchmarkRingVertices = 6;
inline constexpr int kBenchmarkVertices = kBenchmarkRings * kBenchmarkRingVertices;  // 7206
inline constexpr int kBenchmarkStripIndices = 13201;
inline constexpr int kBenchmarkTriangles = kBenchmarkStripIndices - 2;  // 13199
inline constexpr int kBenchmarkIndices = kBenchmarkTriangles * 3;       // 39597

// The coiled ribbon: its vertices and its triangle list (from a strip, alternating sides).
void BuildBenchmarkMesh(std::vector<BenchmarkVertex>& vertices, std::vector<uint16_t>& indices);

// Draws frames of 20 draws (a 2 ms sleep each) until at least 2000 real milliseconds have
// passed; draws per second. Each draw is a triangle strip of the bound vertices from
// firstVertex on, or (Indexed) a triangle list of the bound indices from the first over
// vertices 0 .. vertices - 1.
float MeasurePasses(IRenderer* renderer, int firstVertex, int primitives);
float MeasureIndexedPasses(IRenderer* renderer, int vertices, int triangles);

}  // namespace tln
