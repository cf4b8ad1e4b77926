/*
 * Builds two XML files in memory, the creature limits and the path graph, and returns them paired
 * with their names for main to write or compare. The lattice gives the points and links, the
 * caller's ground function their heights. Since main compares byte for byte, a change of number
 * format or spacing here makes existing files differ.
 */
#include "path_graph.h"

#include <cstdio>

#include "tests/support/sample_path_lattice.h"

namespace map_writer {

namespace {

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string Fixed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string CreaturesXml() {
  std::string xml = "<?xml version=\"1.0\" ?>\n<Creatures>\n    <Creature Name=\"Walker\" Radius=\"0.500\" Height=\"2.000\" ID=\"0\"";
  const char* const limits[] = {"MIN_JUMP_HEIGHT", "MAX_JUMP_HEIGHT", "MIN_JUMP_LENGTH",
                                "MAX_JUMP_LENGTH", "MIN_FALL_HEIGHT", "MAX_FALL_HEIGHT"};
  // Each value belongs to the limit name at the same index, so both arrays and the loop's 6 change
  // together.
  const double values[] = {0.5, 1.0, 1.0, 3.0, 0.5, 3.0};
  for (int i = 0; i < 6; ++i) xml += std::string(" ") + limits[i] + "=\"" + Fixed("%.3f", values[i]) + "\"";
  return xml + " />\n</Creatures>\n";
}

std::string PathGraphXml(const std::function<float(float x, float z)>& ground) {
  const tln_test::SamplePathLattice lattice = tln_test::SamplePathLatticeMake();
  std::string xml = "<?xml version=\"1.0\" ?>\n<PathGraph>\n    <AIPoints>\n";
  for (size_t i = 0; i < lattice.points.size(); ++i) {
    const auto& p = lattice.points[i];
    xml += "        <AIPoint IsLocked=\"0\" Type=\"0\" Coords=\"" + Fixed("%.3f", p.x) + " " + Fixed("%.3f", ground(p.x, p.z)) +
           " " + Fixed("%.3f", p.z) + "\" Quaternion=\"0.0000 0.0000 0.0000 1.0000\" Radius=\"0.500\">\n";
    xml += "            <LinkVector ID=\"0\">\n";
    // The links at i belong to point i, so the lattice needs a list for each point; an empty one
    // leaves an empty LinkVector.
    for (int to : lattice.links[i]) xml += "                <Link indexAIP=\"" + std::to_string(to) + "\" iMoving=\"1\" />\n";
    xml += "            </LinkVector>\n        </AIPoint>\n";
  }
  return xml + "    </AIPoints>\n</PathGraph>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PathFiles(const std::function<float(float x, float z)>& ground) {
  return {{"data/Creatures.xml", CreaturesXml()}, {"data/maps/sample/pathGraph.xml", PathGraphXml(ground)}};
}

}  // namespace map_writer
