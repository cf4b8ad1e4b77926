// The renderer's vertex format table against the vertices the engine writes: two definitions
// of one layout, made apart, that must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/app/Benchmark.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/NodeShape.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/ui/Font.h"
#include "render/IRenderer.h"
#include "platform/renderer/VertexFormats.h"

namespace {

using tln::FindAttribute;
using tln::FindVertexFormat;
using tln::VertexAttribute;
using tln::VertexFormatDesc;
using tln::VertexSemantic;

TEST(VertexFormatTable, StridesAndOffsetsMatchTheVerticesTheEngineWrites) {
  struct Case {
    const char* what;
    int format;
    int stride;
  };
  const Case cases[] = {
      {"debug shape vertex", tln::NodeShape::kVertexFormat, int(sizeof(tln::NodeShape::Vertex))},
      {"benchmark mesh vertex", 8, int(sizeof(tln::BenchmarkVertex))},
      {"terrain vertex", tln::Landscape::kVertexFormat, tln::Landscape::kVertexBytes},
      {"text vertex", tln::ui::Font::kTextVertexFormat, 28},
  };
  for (const Case& c : cases) {
    const VertexFormatDesc* f = FindVertexFormat(c.format);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(f->stride, c.stride) << c.what;
  }
  EXPECT_EQ(tln::IRenderer::kFormatTerrain, tln::Landscape::kVertexFormat);

  // The skin tail ends both skinned formats: weights, then the palette bytes.
  for (int format : {25, 26}) {
    const VertexFormatDesc* f = FindVertexFormat(format);
    ASSERT_NE(f, nullptr);
    const VertexAttribute* weights = FindAttribute(*f, VertexSemantic::BlendWeights);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(weights->offset, f->stride - tln::Mesh::kSkinTailSize) << format;
  }
  // The software vertex begins with position and normal, where the mesh queries read them.
  const VertexFormatDesc* software = FindVertexFormat(tln::Mesh::kSoftwareFormat);
  ASSERT_NE(software, nullptr);
  EXPECT_EQ(FindAttribute(*software, VertexSemantic::Position)->offset, 0);
  EXPECT_EQ(FindAttribute(*software, VertexSemantic::Normal)->offset, 12);

  // The interface's vertex as WriteScreenVertex lays it out.
  const VertexFormatDesc* screen = FindVertexFormat(tln::ui::Font::kTextVertexFormat);
  ASSERT_NE(screen, nullptr);
  uint8_t bytes[28];
  tln::WriteScreenVertex(bytes, 1.0f, 2.0f, 0.5f, 0.25f, 0xAABBCCDDu, 7.0f, 8.0f);
  const VertexAttribute* at = FindAttribute(*screen, VertexSemantic::ScreenPosition);
  ASSERT_NE(at, nullptr);
  float xyzw[4];
  std::memcpy(xyzw, bytes + at->offset, sizeof xyzw);
  EXPECT_EQ(std::vector<float>(xyzw, xyzw + 4), (std::vector<float>{1.0f, 2.0f, 0.5f, 0.25f}));
  uint32_t colour = 0;
  std::memcpy(&colour, bytes + FindAttribute(*screen, VertexSemantic::Colour)->offset, 4);
  EXPECT_EQ(colour, 0xAABBCCDDu);
  float uv[2];
  std::memcpy(uv, bytes + FindAttribute(*screen, VertexSemantic::TexCoord0)->offset, sizeof uv);
  EXPECT_EQ(uv[0], 7.0f);
  EXPECT_EQ(uv[1], 8.0f);

  // The light-map stream joins stream 0's vertices.
  ASSERT_NE(FindVertexFormat(22), nullptr);
  EXPECT_EQ(FindVertexFormat(22)->stream, 1);
}

}  // namespace
