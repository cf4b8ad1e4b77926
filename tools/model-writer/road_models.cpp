/*
 * Builds the sample's road files in memory and returns them as pairs of path and bytes, leaving
 * the disk to the caller. One strip builder makes both meshes, 8 and 4 units long, and a small XML
 * template describes each. The files refer to one another by path: the road set names the models,
 * their skins name the material, and the material names the texture. A path changed in the
 * returned list must therefore change in those texts too.
 */
#include "road_models.h"

#include "tests/support/model_file.h"
#include "tests/support/tga_image.h"

namespace model_writer {

namespace {

// A strip 4 wide along +z of that length in rows every 2 units, a little above the ground;
// u across, v along (one texture repeat every 4 units).
tln_test::MeshBlockSpec Strip(const std::string& name, float length) {
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = 3;
  const float xs[3] = {-2.0f, 0.0f, 2.0f};
  // A length of 8 gives 5 rows, 15 vertices and 16 triangles. The length should be a multiple of
  // 2: with 5 the last row would stand at z = 4, short of the box below.
  const int rows = int(length / 2.0f) + 1;
  for (int r = 0; r < rows; ++r) {
    for (float x : xs) {
      tln_test::MeshVertexSpec v;
      v.position = CVector(x, 0.05f, 2.0f * float(r));
      v.normal = CVector(0.0f, 1.0f, 0.0f);
      v.uv0 = {(x + 2.0f) / 4.0f, 0.5f * float(r)};
      s.vertices.push_back(v);
      // Keeps the weights in step with the vertices, one empty entry for each.
      s.weights.push_back({});
    }
  }
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c < 2; ++c) {
      // The corner with the lowest index in this cell. For r = 1 and c = 1 it is 4, giving
      // triangles 4, 7, 5 and 5, 7, 8, both wound so that their cross product points up like the
      // normals.
      const int a = 3 * r + c;
      s.triangles.push_back({a, a + 3, a + 1});
      s.triangles.push_back({a + 1, a + 3, a + 4});
    }
  }
  s.views = {tln_test::MeshViewSpec{0, Aabb(CVector(-2.0f, 0.05f, 0.0f), CVector(2.0f, 0.05f, length))}};
  return s;
}

std::string ModelXml(const std::string& mesh) {
  return "<?xml version=\"1.0\" ?>\n"
         "<Model>\n"
         "  <Meshes>\n"
         "    <Mesh index=\"0\" name=\"" + mesh + "\" mass=\"1\">\n"
         "      <Skins><Skin name=\"default\" materialName=\"data/models/sample/roads/road.mat\" default=\"1\"/></Skins>\n"
         "    </Mesh>\n"
         "  </Meshes>\n"
         "</Model>\n";
}

// Brown gravel, darker at the edges.
uint32_t RoadTexel(int x, int y) {
  const int edge = x < 3 || x > 28 ? 35 : 0;
  const int grain = ((x * 7 + y * 13) % 5) * 6;
  // Runs from 85 to 144, so the lowest byte stays at 40 or more and no channel goes negative and
  // spills into its neighbours. Texel (0, 0) is 0xFF554328.
  const int v = 120 - edge + grain;
  return 0xFF000000u | uint32_t(v) << 16 | uint32_t(v - 18) << 8 | uint32_t(v - 45);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RoadFiles() {
  tln_test::ModelFileSpec through, end;
  through.meshes = {tln_test::WriteMeshBlock(Strip("through", 8.0f))};
  end.meshes = {tln_test::WriteMeshBlock(Strip("end", 4.0f))};
  const std::string sets =
      "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
      "<Roads>\n"
      "    <Set name=\"gravel\" isRenderable=\"yes\" isCookable=\"yes\" isZBufferable=\"no\">\n"
      "        <Item model=\"data/models/sample/roads/through/model.xml\" type=\"0\" />\n"
      "        <Item model=\"data/models/sample/roads/end/model.xml\" type=\"3\" />\n"
      "    </Set>\n"
      "</Roads>\n";
  return {{"data/models/sample/roads/through/model.xml", ModelXml("through")},
          {"data/models/sample/roads/through/model.bin", tln_test::AsText(tln_test::WriteModelFile(through))},
          {"data/models/sample/roads/end/model.xml", ModelXml("end")},
          {"data/models/sample/roads/end/model.bin", tln_test::AsText(tln_test::WriteModelFile(end))},
          {"data/models/sample/roads/road.mat",
           "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
           "<Material shader=\"diffuse\" aiMaterial=\"\">\n"
           "    <General>\n"
           "        <MaterialColor><Stage time=\"0\" textureName=\"data/models/sample/roads/road.tga\" /></MaterialColor>\n"
           "    </General>\n"
           "</Material>\n"},
          {"data/models/sample/roads/road.tga", tln_test::MakeTga(32, 32, RoadTexel)},
          {"data/Roads.xml", sets},
          {"data/maps/sample/Roads.xml", sets}};
}

}  // namespace model_writer
