// The "benchmark" command: fill rate with eight state combinations over a full-screen quad,
// then vertex throughput with four buffer and lighting set-ups over a coiled ribbon mesh, each
// result written to the log. The renderer's scene, matrices and state groups end as they began.
#include "engine/app/Benchmark.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/app/Application.h"
#include "engine/core/Log.h"
#include "platform/win/Process.h"

namespace tln {

namespace {

constexpr char kLogSource[] = ".\\tlnapp\\benchmark";
constexpr char kDashes[] = "---------------------------------------------------------";
// The fill quad carries a position, a colour and one texture coordinate pair. The mesh uses a
// different format with normals, which lighting needs.
constexpr int kQuadFormat = tln::IRenderer::kVertexColouredUV;
constexpr int kMeshFormat = tln::IRenderer::kVertexLit;
constexpr int kMeshVertexSize = 32;
// Twenty draws share one scene and one sleep, so the cost of beginning, ending and presenting a
// frame is spread thin over the draws being measured.
constexpr int kDrawsPerFrame = 20;
constexpr uint32_t kMeasureMs = 2000;
constexpr unsigned kFrameSleepMs = 2;

void LogInfo(const std::string& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }

std::string Fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

struct QuadVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
// Vertices are copied as raw bytes into renderer buffers, so the layout must have no padding: 12
// bytes of position, 4 of colour and 8 of texture coordinates.
static_assert(sizeof(QuadVertex) == 24);
// Two vectors of 12 bytes and two floats make 32. A change to CVector's size would stop the build
// here instead of garbling the copied mesh.
static_assert(sizeof(BenchmarkVertex) == kMeshVertexSize);

// The corners are in strip order, bottom pair and then top pair, so the two triangles 0-1-2 and
// 1-2-3 cover the square.
constexpr QuadVertex kQuad[4] = {
    {-500.0f, -500.0f, 0.0f, 0x7F0000FFu, 0.0f, 0.0f},
    {500.0f, -500.0f, 0.0f, 0x7F00FF00u, 1.0f, 0.0f},
    {-500.0f, 500.0f, 0.0f, 0x7FFF00FFu, 0.0f, 1.0f},
    {500.0f, 500.0f, 0.0f, 0x7FFF0000u, 1.0f, 1.0f},
};

// Each lock spans the full constant count while the copy length comes from the vectors, so the
// vectors must hold no more than kBenchmarkVertices and kBenchmarkIndices elements.
// BuildBenchmarkMesh fills them to exactly those counts. A failed lock skips its copy.
void CopyMesh(IRenderer* r, int vb, int ib, const std::vector<BenchmarkVertex>& vertices,
              const std::vector<uint16_t>& indices) {
  if (void* p = r->LockVertexBuffer(vb, 0, kBenchmarkVertices, 0)) {
    std::memcpy(p, vertices.data(), vertices.size() * sizeof(BenchmarkVertex));
  }
  r->UnlockVertexBuffer(vb);
  if (void* p = r->LockIndexBuffer(ib, 0, kBenchmarkIndices, 0)) {
    std::memcpy(p, indices.data(), indices.size() * sizeof(uint16_t));
  }
  r->UnlockIndexBuffer(ib);
}

RendererLight BenchmarkLight() {
  RendererLight light;
  for (int i = 0; i < 8; ++i) light.values[i] = 1.0f;
  return light;
}

}  // namespace

// Works in three stages: the vertices ring by ring, a zigzag strip over them, then the strip
// unrolled into separate triangles. Earlier contents of both vectors are replaced. The highest
// index is 7205, well within 16 bits.
void BuildBenchmarkMesh(std::vector<BenchmarkVertex>& vertices, std::vector<uint16_t>& indices) {
  vertices.assign(kBenchmarkVertices, BenchmarkVertex());
  for (int j = 0; j < kBenchmarkRings; ++j) {
    // The full angle is about 60 pi, so the ribbon makes about 30 turns over 1200 steps, or 40
    // rings to a turn.
    const float a = 188.4916229248047f * static_cast<float>(j) / 1200.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    const float v = static_cast<float>(j) / 1200.0f;
    for (int i = 0; i < kBenchmarkRingVertices; ++i) {
      BenchmarkVertex& out = vertices[static_cast<size_t>(6 * j + i)];
      // Along a ring x grows by 0.04, the ribbon's width; along the rings it runs from -1.625 to
      // 1.625. One turn of 40 rings advances about 0.108, more than the width, so neighbouring
      // turns do not overlap.
      out.position = CVector(0.04f * static_cast<float>(i) / 5.0f + 3.25f * static_cast<float>(j) / 1200.0f - 1.625f,
                             0.05f * c, 0.05f * s);
      // The normal points straight out from the x axis and is already of unit length, being made
      // of a cosine and a sine of one angle.
      out.normal = CVector(0.0f, c, s);
      out.u = static_cast<float>(i) / 5.0f;
      out.v = v;
    }
  }
  std::vector<uint16_t> strip;
  strip.reserve(kBenchmarkStripIndices);
  strip.push_back(0);
  // Each of the 1200 rows adds 11 indices to the first one, giving 13201. Row 0 yields 0, 6, 1, 7
  // and so on to 5, 11; row 1 goes back with 17, 10, 16 and so on to 6, 12. Because 11 is odd, the
  // strip's winding flips together with the direction, so the rows face the same way. Each of the
  // 1199 turns adds one sliver triangle to the 12000 of the rows.
  for (int r = 0; r < kBenchmarkRings - 1; ++r) {
    if (r % 2 == 0) {
      strip.push_back(static_cast<uint16_t>(6 * r + 6));
      for (int k = 1; k <= 5; ++k) {
        strip.push_back(static_cast<uint16_t>(6 * r + k));
        strip.push_back(static_cast<uint16_t>(6 * r + k + 6));
      }
    } else {
      strip.push_back(static_cast<uint16_t>(6 * r + 11));
      for (int k = 4; k >= 0; --k) {
        strip.push_back(static_cast<uint16_t>(6 * r + k));
        strip.push_back(static_cast<uint16_t>(6 * r + k + 6));
      }
    }
  }
  indices.clear();
  indices.reserve(kBenchmarkIndices);
  uint16_t a = strip[0];
  uint16_t b = strip[1];
  // Replacing a and b in turn keeps the winding that a strip implies. The strip 0, 6, 1, 7, 2
  // becomes the triangles (0, 6, 1), (1, 6, 7) and (1, 7, 2).
  for (size_t i = 2; i < strip.size(); ++i) {
    const uint16_t c = strip[i];
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
    if (i % 2 == 0) {
      a = c;
    } else {
      b = c;
    }
  }
}

// Both stages without a texture, the first giving the vertex colour, no blending.
void UntexturedStages(IRenderer* r) {
  const int none = -1;
  r->SetTexture(0, &none, -1.0);
  r->SetTexture(1, &none, -1.0);
  r->SetTextureStageOp(0, 1, 2);
  r->SetTextureStageOp(0, 2, 2);
  r->SetTextureStageOp(1, 1, 0);
  r->SetTextureStageOp(1, 2, 0);
  r->SetAlphaBlend(tln::IRenderer::kBlendOpaque, 0);
}

namespace {

// Frames of draws for two seconds; the passes per second. draw makes one pass.
template <typename Draw>
float MeasureFrames(IRenderer* r, Draw draw) {
  // Real milliseconds: the kernel timer's scaled clock stands still under a hold or a fixed
  // step and runs at another pace under a time scale.
  const uint32_t t0 = win::TimeGetTime();
  uint32_t elapsed = 0;
  int64_t count = 0;
  do {
    r->BeginScene();
    count += kDrawsPerFrame;
    for (int i = 0; i < kDrawsPerFrame; ++i) draw();
    // The sleep lies inside the measured time. With 20 draws to at least about 2 ms, no result can
    // rise much above 10000 passes per second.
    win::Sleep(kFrameSleepMs);
    r->EndScene();
    r->Present();
    // Unsigned subtraction still gives the right span when the millisecond counter wraps to zero
    // during the run.
    elapsed = win::TimeGetTime() - t0;
  } while (elapsed < kMeasureMs);
  // The loop ends only at 2000 ms or more, so the divisor is never zero. For example, 500 frames
  // in 2000 ms are 10000 draws, or 5000 per second.
  return static_cast<float>(static_cast<double>(count) * 1000.0 / static_cast<double>(elapsed));
}

}  // namespace

// Draws with whatever stream, textures and states are bound at the time, so the caller sets those
// first. A strip of n primitives reads n + 2 vertices from firstVertex on.
float MeasurePasses(IRenderer* r, int firstVertex, int primitives) {
  return MeasureFrames(r, [&] { r->DrawPrimitive(IRenderer::kTriangleStrip, firstVertex, primitives); });
}

float MeasureIndexedPasses(IRenderer* r, int vertices, int triangles) {
  return MeasureFrames(r, [&] { r->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, vertices, 0, triangles); });
}

int RunBenchmark() {
  IRenderer* r = g_App ? g_App->GetRenderer() : nullptr;
  if (!r) {
    LogInfo("benchmark: no renderer");
    return 0;
  }
  // 1. Keep what the caller had.
  r->PushViewMatrix();
  r->PushProjectionMatrix();
  r->SaveBlendMode();
  r->SaveStateA();
  const bool wasInScene = r->IsInScene();
  // MeasureFrames opens and closes scenes of its own, so a scene the caller left open has to end
  // first. It is begun again during clean-up.
  if (wasInScene) r->EndScene();

  // 2. A camera 100 units back; x and y from -500..500 over the whole viewport.
  CMatrix view;
  view.LookAtLH(CVector(0.0f, 0.0f, -100.0f), CVector(0.0f, 0.0f, 0.0f), CVector(0.0f, 1.0f, 0.0f));
  r->SetViewMatrix(view);
  CMatrix projection;
  // Every cell is cleared first, so that only the five set below take part.
  for (auto& row : projection.m) {
    for (float& value : row) value = 0.0f;
  }
  // An x or y of 500 times 0.002 lands on 1, the edge of the view. The quad's depth of 100 becomes
  // 100 * 0.0005 + 0.5 = 0.55, inside the 0 to 1 range. With _44 at 1 and no depth term in w,
  // there is no perspective.
  projection._11 = 0.002f;
  projection._22 = 0.002f;
  projection._33 = 0.0005f;
  projection._43 = 0.5f;
  projection._44 = 1.0f;
  r->SetProjectionMatrix(projection);

  // 3. Texture and frame size.
  int texture = -1;
  r->LoadTexture(&texture, CStr("data\\env\\bgmount.tga"), 2);
  RendererViewport viewport;
  r->GetViewport(&viewport);
  RendererDisplayMode mode;
  r->GetDisplayMode(&mode);
  const double bytesPerPixel = mode.bitsPerPixel == 32 ? 4.0 : 2.0;
  // The size of one full-screen pass: 1024 x 768 at 32 bits is exactly 3 MB, so 100 passes per
  // second are logged as 300.000 MB/sec.
  const double frameMb = bytesPerPixel * viewport.width * viewport.height * (1.0 / 1024.0) * (1.0 / 1024.0);

  // 4. Fill rate.
  LogInfo(std::string("\n") + kDashes + "\nFillrate (" + std::to_string(viewport.width) + "x" +
          std::to_string(viewport.height) + ")\n" + kDashes);
  // The lock reports where in the dynamic buffer the four vertices went. That position, not zero,
  // has to be the first vertex of the draws.
  const int dynamic = r->GetDynamicVertexBuffer(kQuadFormat);
  int firstVertex = 0;
  if (void* p = r->LockDynamicVertices(dynamic, 4, 0, &firstVertex)) std::memcpy(p, kQuad, sizeof kQuad);
  r->UnlockVertexBuffer(dynamic);
  UntexturedStages(r);
  r->SetDepthTest(0, 0);
  r->SetStreamSource(dynamic);

  auto fill = [&](const char* label) {
    // The quad's four corners as a strip.
    const float passes = MeasurePasses(r, firstVertex, 2);
    LogInfo(std::string(label) + Fixed3(static_cast<double>(passes) * frameMb) + " MB/sec");
  };
  fill("No texture, no zbuffer, no blend: ");
  // From here each case changes only what differs from the one before, so the cases depend on
  // their order.
  r->SetTexture(0, &texture, -1.0);
  r->SetTextureStageOp(0, 1, 4);
  r->SetTextureStageOp(0, 2, 4);
  fill("Single texture, no zbuffer, no blend: ");
  r->SetDepthTest(1, 0);
  r->SetDepthFunc(3, 0);
  fill("Single texture, zbuffer accepts 100%, no blend: ");
  r->SetDepthTest(1, 0);
  r->SetDepthFunc(1, 0);
  fill("Single texture, zbuffer denies 100%, no blend: ");
  r->SetDepthTest(1, 0);
  // Leaves the denying comparison of the previous case; under it the blend cases below would write
  // no pixels.
  r->SetDepthFunc(3, 0);
  r->SetAlphaBlend(tln::IRenderer::kBlendAlpha, 0);
  fill("Single texture, zbuffer accepts 100%, alpha blend: ");
  r->SetAlphaBlend(tln::IRenderer::kBlendAdditive, 0);
  fill("Single texture, zbuffer accepts 100%, color blend: ");
  r->SetAlphaBlend(tln::IRenderer::kBlendOpaque, 0);
  r->SetTexture(1, &texture, -1.0);
  r->SetTextureStageOp(1, 1, 17);
  r->SetTextureStageOp(1, 2, 20);
  fill("Two textures, zbuffer accepts 100%, no blend: ");
  r->SetAlphaBlend(tln::IRenderer::kBlendAdditive, 0);
  fill("Two textures, zbuffer accepts 100%, color blend: ");

  // 5. Vertex throughput.
  std::vector<BenchmarkVertex> vertices;
  std::vector<uint16_t> indices;
  BuildBenchmarkMesh(vertices, indices);
  LogInfo(std::string("\n") + kDashes + "\nTnL (scene has " + std::to_string(kBenchmarkVertices) + " vertices and " +
          std::to_string(kBenchmarkTriangles) + " triangles), vertex size " + std::to_string(kMeshVertexSize) + "\n" +
          kDashes);
  const RendererLight light = BenchmarkLight();
  auto triangles = [&](const char* label) {
    // The list built from the strip: each triangle's three indices over all of the mesh's vertices.
    const float passes = MeasureIndexedPasses(r, kBenchmarkVertices, kBenchmarkTriangles);
    LogInfo(std::string(label) +
            Fixed3(static_cast<double>(passes) * kBenchmarkIndices / 3.0 / 1000.0 / 1000.0) + " MTris/sec");
  };
  int vb = r->CreateVertexBuffer(kMeshFormat, kBenchmarkVertices, 0);
  int ib = r->CreateIndexBuffer(kBenchmarkIndices, 0);
  CopyMesh(r, vb, ib, vertices, indices);
  // The last fill case left two textures and additive blending on. This clears both before the
  // first untextured mesh case.
  UntexturedStages(r);
  r->SetDepthTest(1, 0);
  r->SetStreamSource(vb);
  r->SetIndices(ib, 0);
  r->SetLight(&light);
  r->SetLighting(1);
  triangles("Non optimized vb (managed), lighting on, no tex ");
  CopyMesh(r, vb, ib, vertices, indices);
  r->SetLight(&light);
  r->SetLighting(1);
  triangles("Optimized vb (managed), lighting on, no tex ");
  // vb and ib are about to take new handles, so the first pair must be released while its handles
  // are still known.
  r->ReleaseVertexBuffer(vb);
  r->ReleaseIndexBuffer(ib);
  vb = r->CreateVertexBuffer(kMeshFormat, kBenchmarkVertices, 0x200);
  ib = r->CreateIndexBuffer(kBenchmarkIndices, 1);
  CopyMesh(r, vb, ib, vertices, indices);
  r->SetStreamSource(vb);
  r->SetIndices(ib, 0);
  r->SetLight(&light);
  r->SetTexture(0, &texture, -1.0);
  r->SetTextureStageOp(0, 1, 4);
  r->SetTextureStageOp(0, 2, 4);
  r->SetLighting(1);
  triangles("Optimized vb (default), lighting on, tex on (explicit uv) ");
  r->SetTexCoordGen(0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 1.0f, 1.0f);
  triangles("Optimized vb (default), lighting on, tex on (texgen) ");

  // 6. Clean-up, in reverse.
  r->ReleaseVertexBuffer(vb);
  r->ReleaseIndexBuffer(ib);
  r->ReleaseTexture(&texture);
  if (wasInScene) r->BeginScene();
  // These four calls pair with the pushes and saves of step 1. A return added between the two
  // groups would leave the renderer's stacks unbalanced.
  r->RestoreStateA();
  r->RestoreBlendMode();
  r->PopViewMatrix(0);
  r->PopProjectionMatrix();
  return 0;
}

}  // namespace tln
