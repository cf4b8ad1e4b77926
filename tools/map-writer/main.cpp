// map-writer write|check SAMPLE: writes (or checks byte for byte) the terrain files of the
// sample level under SAMPLE/data/maps/sample/: an L = 8 heightfield of gentle hills
// ("height.raw", 128 x 128 16-bit samples), a pond in the water mask ("water.raw", 32 x 32),
// a lit light map ("light.raw", 512 x 512) with the shadow texture of its one colour-map block
// ("ls0_shadow.tga", the same light), empty static collisions ("static.bin"), two visibility
// areas joined by a portal ("visObjects.bin"), one light-mapped object, the box of DynamicScene.lua's object 1
// (its coordinates in "textures/lightUvSet.bin", its two maps "textures/Obj1_0_rnm_0.tga" and
// "textures/Obj1_0_rnm_1.tga", which its node loads by name), two light-map atlases without
// pages ("textures/lightmap0.tai", "textures/lightmap1.tai"), the terrain's paint (its colour
// map "cm0.dds" and blend maps "cm0_bl1.dds" and "cm0_bl2.dds", whose six slots "ColorMaps.xml"
// names over four details), the grass ("grass.xml"), the level's minimap picture of that paint ("minimap.tga"), and the textures shared by every level
// under "SAMPLE/data/tiles/": the water's caustics ("caustic.shader") and the grass, rock, sand
// and earth details ("ls_grass.dds", "ls_rock.dds", "ls_sand.dds", "ls_dirt.dds") with their
// normal maps ("ls_grass_normal.dds" ...).
// Exit status 0 when everything was written or matches.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/maths.h"
#include "engine/scene/Obb.h"
#include "tests/support/model_file.h"
#include "tests/support/file_read.h"
#include "tests/support/map_folder.h"
#include "tests/support/tga_image.h"
#include "minimap.h"
#include "path_graph.h"
#include "sample_roads.h"
#include "sample_grass.h"
#include "weather_textures.h"
#include "terrain_textures.h"
#include "vis_objects.h"

namespace {

constexpr int kLevelSize = 8;
constexpr int kSamples = 16 * kLevelSize;
constexpr int kWaterCells = 4 * kLevelSize;

constexpr int kBlockTexels = 512;
constexpr uint8_t kLight = 200;

// The water's caustic light: bright seams where two sets of waves cross, on a dim ground; it
// tiles, since every wave has a whole number of periods across the texture.
uint8_t Caustic(int x, int y) {
  constexpr double kTau = 6.2831853071795864;
  constexpr double kSide = 64.0;
  const double u = x / kSide, v = y / kSide;
  const double a = std::sin(kTau * (2 * u + v)) + std::sin(kTau * (u - 3 * v));
  const double b = std::sin(kTau * (3 * u + 2 * v)) + std::sin(kTau * (-2 * u + 3 * v));
  const double seam = 1.0 - std::min(1.0, std::fabs(a + b) / 1.5);
  return static_cast<uint8_t>(40.0 + 215.0 * seam * seam * seam);
}

// The light-mapped box: the sample's box model has one mesh of 24 vertices, four a face, each on
// a corner i of the box at x = bit 0, y = bit 1 and z = bit 2 of i (kFacedBoxCorners). Its light
// map is the box seen from above: the top face fills the middle square of the map and the four
// sides the frame around it, their bottom edges on the map's rim (the bottom face lies under
// them, against the ground).
constexpr int kLitObject = 1;
constexpr int kBoxVertices = 24;
constexpr int kLightMapSide = 64;

CVector2 BoxLightUv(int corner) {
  const bool top = corner & 2;
  const float lo = top ? 0.25f : 1.0f / 32.0f;
  const float hi = 1.0f - lo;
  return CVector2(corner & 1 ? hi : lo, corner & 4 ? hi : lo);
}

// The node of object id asks for "data/maps/<level>/Textures/Obj<id>_<mesh>_rnm_<map>.tga"; the
// file server finds the folder whatever its case.
std::string LightMapName(int map) {
  return "data/maps/sample/textures/Obj" + std::to_string(kLitObject) + "_0_rnm_" + std::to_string(map) + ".tga";
}

// "lightUvSet.bin" with the one object: its key, one mesh, that mesh's (u, v) per vertex.
std::string LightUvSetBytes() {
  using tln_test::MapBytes;
  std::string bytes = MapBytes::U32(1) + MapBytes::U32(kLitObject) + MapBytes::U32(1) + MapBytes::U32(kBoxVertices);
  for (int i = 0; i < kBoxVertices; ++i) {
    const CVector2 uv = BoxLightUv(tln_test::kFacedBoxCorners[i]);
    bytes += MapBytes::Float(uv.x) + MapBytes::Float(uv.y);
  }
  return bytes;
}

// The baked light as the bake stores it. Map 0 holds the light's colour (each channel
// trunc(c x 255), the colour divided by its largest channel when that is above 1) and in its
// alpha the ambient occlusion (0 none, 255 full); map 1 holds the light's direction, towards
// the light, each component as round(127 d + 128), and in its alpha round(255 x 0.125 x that
// largest channel), at least 0.125: the light is map 0's colour x 8 x map 1's alpha.
// The picture: the sample's sun (azimuth 45, ascension 53) on the top face, a little less
// towards its edges; the sides darken towards the ground, where the occlusion gathers, most at
// the box's vertical edges.
struct LightTexel {
  uint32_t colour;
  uint32_t direction;
};

LightTexel BoxLightTexel(int x, int y) {
  constexpr double kDegrees = 0.017453292519943295;
  const double up = 53.0 * kDegrees, around = 45.0 * kDegrees;
  const CVector sun(float(std::cos(up) * std::cos(around)), float(std::sin(up)), float(std::cos(up) * std::sin(around)));
  const double du = std::fabs((x + 0.5) / kLightMapSide - 0.5) * 2.0;
  const double dv = std::fabs((y + 0.5) / kLightMapSide - 0.5) * 2.0;
  const double rim = std::max(du, dv);     // 0 in the middle, 0.5 at the top face's edge, 1 on the rim
  const double edge = std::min(du, dv);    // near 1 along the diagonals: the vertical edges
  const double side = std::clamp((rim - 0.5) / 0.5, 0.0, 1.0);
  const double light = rim <= 0.5 ? 1.0 - 0.1 * (rim / 0.5) * (rim / 0.5) : 0.9 - 0.35 * side * side;
  const double occlusion = std::min(255.0, 150.0 * side * side + 60.0 * edge * side);
  const double colour[3] = {1.0 * light, 0.95 * light, 0.85 * light};
  const double peak = std::max({colour[0], colour[1], colour[2]});
  const double scale = peak > 1.0 ? peak : 1.0;
  uint32_t rgb = 0;
  for (double c : colour) rgb = (rgb << 8) | uint32_t(std::min(255.0, c / scale * 255.0));
  return {uint32_t(std::lrint(occlusion)) << 24 | rgb, tln::PackNormalToColor(sun, float(0.125 * scale))};
}

// The renderer's atlas file for an atlas without pages or entries, as its save writes it.
const char kEmptyAtlas[] = "rendrix atlas 1\npages 0\nentries 0\n";

// Heights in sample units (x cell size x 0.015) at cell (x, z): two soft hills and two hollows
// over a floor of 1000.
double HillHeight(double x, double z) {
  return 1000.0 + 400.0 * std::sin(x / kSamples * 6.2831853) * std::cos(z / kSamples * 6.2831853);
}

// The pond of the water mask, in water cells of 4 x 4 cells.
bool Wet(int c, int r) { return (c - 8) * (c - 8) + (r - 8) * (r - 8) < 9; }

// The paint of block 0. Its textures' row 511 - t holds the texels of cell row t / 4, so texel
// (u, row) lies at cell (u / 4, (511 - row) / 4), taken at the texel's middle.
struct Ground {
  double height;  // sample units
  double slope;   // rise per run
  double shore;   // 1 on the pond's rim and within it, 0 away from it
  double lowland; // 1 in the hollows' floors, 0 from halfway up
};

Ground GroundAt(int u, int row) {
  const double x = (u + 0.5) / 4.0, z = (kBlockTexels - 1 - row + 0.5) / 4.0;
  const double step = 0.25;
  const double dx = (HillHeight(x + step, z) - HillHeight(x - step, z)) / (2 * step);
  const double dz = (HillHeight(x, z + step) - HillHeight(x, z - step)) / (2 * step);
  // The pond's middle: water cell 8's middle, 4 cells a water cell.
  const double pond = std::hypot(x - 34.0, z - 34.0);
  const double h = HillHeight(x, z);
  return {h, std::hypot(dx, dz) * 0.015, 1.0 - std::clamp((pond - 18.0) / 8.0, 0.0, 1.0),
          1.0 - std::clamp((h - 680.0) / 120.0, 0.0, 1.0)};
}

// The six slots' weights, summing to 255: grass (slots 0 and 4), rock (slots 1 and 5), sand
// (slot 2) and earth (slot 3). Rock takes the steeper flanks, sand the pond's shore and the
// hollows' floors, earth broad patches of the level ground, grass the rest; grass and rock are
// split between their two slots by another set of patches, so that both blend maps carry them.
std::array<int, 6> SlotWeights(int u, int row) {
  const Ground g = GroundAt(u, row);
  const double uneven = map_writer::Patches(u, row, kBlockTexels) - 0.5;
  const double rock = std::clamp((g.slope + 0.08 * uneven - 0.215) / 0.05, 0.0, 1.0);
  const double sand = std::clamp(std::max(g.shore, g.lowland) + 0.8 * uneven, 0.0, 1.0) * (1.0 - rock);
  const double bare = map_writer::Patches(u + kBlockTexels / 3, row + kBlockTexels / 2, kBlockTexels);
  const double earth = std::clamp((bare - 0.62) / 0.08, 0.0, 1.0) * (1.0 - rock) * (1.0 - sand);
  const double split = std::clamp((map_writer::Patches(row, u, kBlockTexels) - 0.4) / 0.2, 0.0, 1.0);
  const int r = int(std::lrint(rock * 255.0)), s = int(std::lrint(sand * 255.0)), e = int(std::lrint(earth * 255.0));
  const int grass = 255 - r - s - e;
  const int grass4 = int(std::lrint(grass * split)), rock5 = int(std::lrint(r * split));
  return {grass - grass4, r - rock5, s, e, grass4, rock5};
}

// Blend map 1 holds slots 0..2 in red, green and blue (the light goes into its alpha at load),
// blend map 2 slots 3..5.
uint32_t BlendTexel(int u, int row, int map) {
  const std::array<int, 6> w = SlotWeights(u, row);
  return uint32_t(w[3 * map]) << 16 | uint32_t(w[3 * map + 1]) << 8 | uint32_t(w[3 * map + 2]);
}

// The colour map: a grey near 128 (the detail shader doubles it), a little darker and greener
// in the hollows, paler and warmer on the hill tops, in broad patches of lighter and darker
// ground (the blend map's patches, shifted so that the two do not line up).
uint32_t ColourTexel(int u, int row) {
  const Ground g = GroundAt(u, row);
  const double up = std::clamp((g.height - 600.0) / 800.0, 0.0, 1.0);
  const double patch = 24.0 * (map_writer::Patches(u + kBlockTexels / 2, row + kBlockTexels / 3, kBlockTexels) - 0.5);
  const double rgb[3] = {112.0 + 30.0 * up + patch, 120.0 + 16.0 * up + 0.8 * patch, 110.0 + 18.0 * up + 0.6 * patch};
  uint32_t out = 0;
  for (double c : rgb) out = (out << 8) | uint32_t(std::lrint(c));
  return out;
}

constexpr int kDetailSide = 256;
constexpr int kDetails = 4;
const char* const kDetailNames[kDetails] = {"data/tiles/ls_grass.dds", "data/tiles/ls_rock.dds", "data/tiles/ls_sand.dds",
                                            "data/tiles/ls_dirt.dds"};
// Each detail's normal map, found by the detail's name with "_normal" before its extension.
const char* const kDetailNormalNames[kDetails] = {"data/tiles/ls_grass_normal.dds", "data/tiles/ls_rock_normal.dds",
                                                  "data/tiles/ls_sand_normal.dds", "data/tiles/ls_dirt_normal.dds"};
uint32_t (*const kDetailTexels[kDetails])(int, int, int) = {map_writer::GrassTexel, map_writer::RockTexel,
                                                            map_writer::SandTexel, map_writer::DirtTexel};
// The slots' details: grass, rock, sand, earth, grass, rock.
constexpr int kSlotDetails[6] = {0, 1, 2, 3, 0, 1};

// The one block's textures ("cm0", DDS) with its six slots over the four details.
std::string ColorMapsXml() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n<Root>\n"
                    "    <Maps Format=\"dds\">\n        <Map0 TexName=\"cm0\"";
  for (int s = 0; s < 6; ++s) xml += " Ind" + std::to_string(s) + "=\"" + std::to_string(kSlotDetails[s]) + "\"";
  xml += " />\n    </Maps>\n    <DetailTextires>\n";
  for (int i = 0; i < kDetails; ++i)
    xml += "        <Tex" + std::to_string(i) + " name=\"" + kDetailNames[i] + "\" materialName=\"terrain_material\" />\n";
  return xml + "    </DetailTextires>\n</Root>\n";
}

// The terrain's height at a world position, between the heightfield's samples.
float GroundHeight(float x, float z) {
  const float cell = 0.64f;
  const float cx = x / cell, cz = z / cell;
  const int c = std::clamp(int(cx), 0, kSamples - 2), r = std::clamp(int(cz), 0, kSamples - 2);
  const float fx = cx - float(c), fz = cz - float(r);
  const auto h = [](int hc, int hr) { return float(static_cast<uint16_t>(HillHeight(hc, hr))); };
  const float top = h(c, r) + (h(c + 1, r) - h(c, r)) * fx, bottom = h(c, r + 1) + (h(c + 1, r + 1) - h(c, r + 1)) * fx;
  return (top + (bottom - top) * fz) * cell * 0.015f;
}

struct File {
  std::string name;
  std::string bytes;
};

std::vector<File> SampleFiles() {
  using tln_test::MapBytes;
  auto height = [](int c, int r) { return static_cast<uint16_t>(HillHeight(c, r)); };
  using map_writer::Dxt1Dds;
  std::vector<File> files = {
      {"data/maps/sample/height.raw", MapBytes::HeightsU16(kSamples, height)},
      {"data/maps/sample/water.raw", MapBytes::WaterMask(kWaterCells, Wet)},
      {"data/maps/sample/light.raw", MapBytes::LightMap(kSamples, [](int, int) { return kLight; })},
      {"data/maps/sample/ls0_shadow.tga", tln_test::GreyRleTga(kBlockTexels, kBlockTexels, [](int, int) { return kLight; })},
      {"data/maps/sample/static.bin", MapBytes::StaticCollision("")},
      {"data/maps/sample/visObjects.bin", map_writer::VisObjectsBytes()},
      {"data/maps/sample/textures/lightUvSet.bin", LightUvSetBytes()},
      {LightMapName(0),
       tln_test::MakeTga(kLightMapSide, kLightMapSide, [](int x, int y) { return BoxLightTexel(x, y).colour; })},
      {LightMapName(1),
       tln_test::MakeTga(kLightMapSide, kLightMapSide, [](int x, int y) { return BoxLightTexel(x, y).direction; })},
      {"data/maps/sample/textures/lightmap0.tai", kEmptyAtlas},
      {"data/maps/sample/textures/lightmap1.tai", kEmptyAtlas},
      {"data/tiles/caustic.shader", tln_test::GreyRleTga(64, 64, Caustic)},
      {"data/maps/sample/ColorMaps.xml", ColorMapsXml()},
      {"data/maps/sample/cm0.dds", Dxt1Dds(kBlockTexels, ColourTexel, false)},
      {"data/maps/sample/cm0_bl1.dds", Dxt1Dds(kBlockTexels, [](int u, int row) { return BlendTexel(u, row, 0); }, false)},
      {"data/maps/sample/cm0_bl2.dds", Dxt1Dds(kBlockTexels, [](int u, int row) { return BlendTexel(u, row, 1); }, false)},
      {"data/maps/sample/grass.xml", map_writer::GrassFileBytes(0.64f, GroundHeight)},
      {"data/maps/sample/minimap.tga",
       map_writer::MinimapTga(256, kBlockTexels, [](int u, int row) { return BlendTexel(u, row, 0); }, ColourTexel)},
  };
  for (int i = 0; i < kDetails; ++i) {
    const auto texel = kDetailTexels[i];
    files.push_back({kDetailNames[i], Dxt1Dds(kDetailSide, [texel](int x, int y) { return texel(x, y, kDetailSide); }, true)});
    const map_writer::Picture picture = [texel](int x, int y) { return texel(x, y, kDetailSide); };
    files.push_back({kDetailNormalNames[i],
                     Dxt1Dds(kDetailSide, [picture](int x, int y) { return map_writer::NormalTexel(picture, x, y, kDetailSide); }, true)});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: map-writer write|check SAMPLE\n");
    return 1;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const std::filesystem::path folder = argv[2];
  int failures = 0;
  std::vector<File> files = SampleFiles();
  for (auto& [name, bytes] : map_writer::WeatherFiles()) files.push_back({name, bytes});
  for (auto& [name, bytes] : map_writer::PathFiles(GroundHeight)) files.push_back({name, bytes});
  for (auto& [name, bytes] : map_writer::RoadMapFiles()) files.push_back({name, bytes});
  for (const File& f : files) {
    const std::filesystem::path path = folder / f.name;
    if (write) tln_test::WriteFile(path, f.bytes);
    if (!tln_test::Exists(path) || tln_test::ReadFile(path) != f.bytes) {
      std::fprintf(stderr, "map-writer: %s %s\n", path.c_str(), write ? "could not be written" : "differs from its making");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
