#include "grass_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/support/model_file.h"
#include "tests/support/tga_image.h"

namespace model_writer {
namespace {

constexpr float kHalfWidth = 0.5f;
constexpr float kHeight = 0.7f;
constexpr int kTextureSide = 64;

// Two quads through the origin, along x and along z, each with its own four vertices; both
// windings, so that either side faces the camera. Their normals point up: the grass is lit as
// the ground under it.
tln_test::MeshBlockSpec CrossedQuads() {
  tln_test::MeshBlockSpec s;
  s.name = "grass";
  s.type = 3;
  for (int quad = 0; quad < 2; ++quad) {
    for (int corner = 0; corner < 4; ++corner) {
      const float across = corner & 1 ? kHalfWidth : -kHalfWidth;
      const float up = corner & 2 ? kHeight : 0.0f;
      tln_test::MeshVertexSpec v;
      v.position = quad == 0 ? CVector(across, up, 0.0f) : CVector(0.0f, up, across);
      v.normal = CVector(0.0f, 1.0f, 0.0f);
      v.uv0 = {corner & 1 ? 1.0f : 0.0f, corner & 2 ? 0.0f : 1.0f};
      s.vertices.push_back(v);
      s.weights.push_back({});
    }
    const int b = 4 * quad;
    s.triangles.push_back({b, b + 2, b + 3});
    s.triangles.push_back({b, b + 3, b + 1});
    s.triangles.push_back({b, b + 3, b + 2});
    s.triangles.push_back({b, b + 1, b + 3});
  }
  s.views = {tln_test::MeshViewSpec{0, Aabb(CVector(-kHalfWidth, 0.0f, -kHalfWidth), CVector(kHalfWidth, kHeight, kHalfWidth))}};
  return s;
}

// Blades rising from the bottom row (row 63), each tapering to its tip and leaning a little;
// opaque on a blade, clear between them. Darker at the root, lighter towards the tip.
uint32_t BladeTexel(int x, int y) {
  constexpr int kBlades = 7;
  const double height = 1.0 - (y + 0.5) / kTextureSide;  // 0 at the root, 1 at the top
  double cover = 0.0;
  for (int i = 0; i < kBlades; ++i) {
    const double root = (i + 0.5) / kBlades;
    const double tall = 0.6 + 0.4 * std::fabs(std::sin(2.3 * i + 0.7));
    const double lean = 0.08 * std::sin(1.7 * i + 0.3);
    if (height > tall) continue;
    const double t = height / tall;
    const double centre = root + lean * t * t;
    const double width = 0.045 * (1.0 - t);
    const double d = std::fabs((x + 0.5) / kTextureSide - centre);
    cover = std::max(cover, std::clamp((width - d) * kTextureSide + 0.5, 0.0, 1.0));
  }
  const uint32_t alpha = uint32_t(std::lrint(255.0 * cover));
  const double shade = 0.55 + 0.45 * height;
  const uint32_t r = uint32_t(std::lrint(70.0 * shade)), g = uint32_t(std::lrint(150.0 * shade)),
                 b = uint32_t(std::lrint(40.0 * shade));
  return alpha << 24 | r << 16 | g << 8 | b;
}

std::string GrassXml() {
  return "<?xml version=\"1.0\" ?>\n"
         "<Model>\n"
         "  <Meshes>\n"
         "    <Mesh index=\"0\" name=\"grass\" mass=\"1\">\n"
         "      <Skins><Skin name=\"default\" materialName=\"data/models/sample/grass/grass.mat\" default=\"1\"/></Skins>\n"
         "    </Mesh>\n"
         "  </Meshes>\n"
         "</Model>\n";
}

std::string GrassMaterial() {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
         "<Material shader=\"diffuse\" aiMaterial=\"\">\n"
         "    <General>\n"
         "        <MaterialColor><Stage time=\"0\" textureName=\"data/models/sample/grass/grass.tga\" /></MaterialColor>\n"
         "    </General>\n"
         "</Material>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> GrassFiles() {
  tln_test::ModelFileSpec s;
  s.meshes = {tln_test::WriteMeshBlock(CrossedQuads())};
  return {{"data/models/sample/grass/model.xml", GrassXml()},
          {"data/models/sample/grass/model.bin", tln_test::AsText(tln_test::WriteModelFile(s))},
          {"data/models/sample/grass/grass.mat", GrassMaterial()},
          {"data/models/sample/grass/grass.tga", tln_test::MakeTga(kTextureSide, kTextureSide, BladeTexel)}};
}

}  // namespace model_writer
