/*
 * Turns a small table of linked road nodes into one XML text and returns it with its path below
 * the sample folder. Nothing is written to disk here.
 */
#include "sample_roads.h"

#include <cstdio>

namespace map_writer {

std::vector<std::pair<std::string, std::string>> RoadMapFiles() {
  struct Node {
    const char* name;
    float x, z;
    // Null at either end of the chain: that node's line then leaves the link attribute out instead
    // of writing it empty.
    const char* forward;
    const char* backward;
  };
  // Each names the next as its forward link and the one before as its backward link.
  const Node nodes[] = {{"RoadNode0", 27.0f, 25.0f, "RoadNode1", nullptr},
                        {"RoadNode1", 31.0f, 35.0f, "RoadNode2", "RoadNode0"},
                        {"RoadNode2", 36.0f, 45.0f, "RoadNode3", "RoadNode1"},
                        {"RoadNode3", 37.0f, 54.0f, nullptr, "RoadNode2"}};
  std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n<Roads>\n";
  for (const Node& n : nodes) {
    char line[320];
    // Each link takes three %s, all empty for a null link. A line with both links comes to 180
    // characters; snprintf would cut one over 319 and lose its closing "/>".
    std::snprintf(line, sizeof line, "    <RoadNode class=\"RoadNode\" name=\"%s\" roadset=\"gravel\" skinNumber=\"0\"%s%s%s%s%s%s org=\"%.3f 0.000 %.3f\" yShift=\"0.000\" ModelNum=\"0\" />\n",
                  n.name, n.forward ? " FwdZLink=\"" : "", n.forward ? n.forward : "", n.forward ? "\"" : "",
                  n.backward ? " BackZLink=\"" : "", n.backward ? n.backward : "", n.backward ? "\"" : "",
                  double(n.x), double(n.z));
    xml += line;
  }
  xml += "</Roads>\n";
  return {{"data/maps/sample/roadMap.xml", xml}};
}

}  // namespace map_writer
