/*
 * Builds the files of a two-mesh model in memory: the description, the binary image, two materials
 * and two textures. The description names the materials by path and the materials name the
 * textures, so the paths inside the texts must match those in the returned list. All of them start
 * from one folder constant.
 */
#include "beacon_model.h"

#include "tests/support/model_file.h"
#include "tests/support/tga_image.h"

namespace model_writer {
namespace {

// File names are appended directly, so the closing slash has to stay.
constexpr const char* kFolder = "data/models/sample/beacon/";

// Both meshes get this same list, so either skin name exists on the post and on the cap.
std::string Skins() {
  return std::string("      <Skins>\n") + "        <Skin name=\"plain\" materialName=\"" + kFolder +
         "plain.mat\" default=\"1\"/>\n" + "        <Skin name=\"glowing\" materialName=\"" + kFolder +
         "glowing.mat\"/>\n" + "      </Skins>\n";
}

std::string BeaconXml() {
  return "<?xml version=\"1.0\" ?>\n"
         "<Model>\n"
         "  <Meshes>\n"
         "    <Mesh index=\"0\" name=\"post\" mass=\"1\">\n" +
         Skins() +
         "    </Mesh>\n"
         "    <Mesh index=\"1\" name=\"cap\" mass=\"1\">\n" +
         Skins() +
         "    </Mesh>\n"
         "  </Meshes>\n"
         "</Model>\n";
}

// The glowing skin keeps the plain colour texture and adds the glow texture the glow pass draws.
std::string Material(bool glowing) {
  std::string general = std::string("        <MaterialColor><Stage time=\"0\" textureName=\"") + kFolder +
                        "plain.tga\" /></MaterialColor>\n";
  // Only the glowing material refers to glow.tga; both share plain.tga as their colour.
  if (glowing) {
    general += std::string("        <GlowColor glowIntensity=\"1\"><Stage time=\"0\" textureName=\"") + kFolder +
               "glow.tga\" /></GlowColor>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
         "<Material shader=\"diffuse\" aiMaterial=\"\">\n"
         "    <General>\n" +
         general +
         "    </General>\n"
         "</Material>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> BeaconFiles() {
  tln_test::ModelFileSpec s;
  // Same order as the Mesh indices in BeaconXml: post 0, cap 1. The cap starts at y 2.0, where the
  // post ends, and overhangs it by 0.3 on each side (0.7 - 0.4).
  s.meshes = {tln_test::WriteMeshBlock(tln_test::FacedBoxMesh("post", {-0.4f, 0.0f, -0.4f}, {0.4f, 2.0f, 0.4f})),
              tln_test::WriteMeshBlock(tln_test::FacedBoxMesh("cap", {-0.7f, 2.0f, -0.7f}, {0.7f, 2.6f, 0.7f}))};
  const std::string folder = kFolder;
  return {{folder + "model.xml", BeaconXml()},
          {folder + "model.bin", tln_test::AsText(tln_test::WriteModelFile(s))},
          {folder + "plain.mat", Material(false)},
          {folder + "glowing.mat", Material(true)},
          // A cool grey post and cap; the glow a warm orange.
          {folder + "plain.tga", tln_test::MakeTga(8, 8, [](int, int) { return 0xFF8C96A0u; })},
          {folder + "glow.tga", tln_test::MakeTga(8, 8, [](int, int) { return 0xFFFF9020u; })}};
}

}  // namespace model_writer
