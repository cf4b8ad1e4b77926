#include "path_graph.h"

#include <cmath>
#include <cstdio>

namespace map_writer {

namespace {

// The lattice: columns x = 16, 18 .. 64 and rows z = 68, 70 .. 80, on the ground.
constexpr int kColumns = 25, kRows = 7;
constexpr float kFirstX = 16.0f, kFirstZ = 68.0f, kStep = 2.0f;
// How far points and links keep from the wall: the walker's radius and a little more.
constexpr float kClearance = 1.5f;

std::string Fixed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool NearWall(float x, float z) {
  return x > kPathWall.minX - kClearance && x < kPathWall.maxX + kClearance && z > kPathWall.minZ - kClearance &&
         z < kPathWall.maxZ + kClearance;
}

// Whether the straight link between two lattice points passes near the wall (tested along it).
bool CrossesWall(float x0, float z0, float x1, float z1) {
  for (int i = 0; i <= 16; ++i) {
    const float t = float(i) / 16.0f;
    if (NearWall(x0 + (x1 - x0) * t, z0 + (z1 - z0) * t)) return true;
  }
  return false;
}

std::string CreaturesXml() {
  std::string xml = "<?xml version=\"1.0\" ?>\n<Creatures>\n    <Creature Name=\"Walker\" Radius=\"0.500\" Height=\"2.000\" ID=\"0\"";
  const char* const limits[] = {"MIN_JUMP_HEIGHT", "MAX_JUMP_HEIGHT", "MIN_JUMP_LENGTH",
                                "MAX_JUMP_LENGTH", "MIN_FALL_HEIGHT", "MAX_FALL_HEIGHT"};
  const double values[] = {0.5, 1.0, 1.0, 3.0, 0.5, 3.0};
  for (int i = 0; i < 6; ++i) xml += std::string(" ") + limits[i] + "=\"" + Fixed("%.3f", values[i]) + "\"";
  return xml + " />\n</Creatures>\n";
}

std::string PathGraphXml(const std::function<float(float x, float z)>& ground) {
  struct Point {
    float x, z;
    int column, row;
  };
  std::vector<Point> points;
  std::vector<std::vector<int>> index(kColumns, std::vector<int>(kRows, -1));
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const float x = kFirstX + kStep * float(column), z = kFirstZ + kStep * float(row);
      if (NearWall(x, z)) continue;
      index[column][row] = int(points.size());
      points.push_back({x, z, column, row});
    }
  }
  std::string xml = "<?xml version=\"1.0\" ?>\n<PathGraph>\n    <AIPoints>\n";
  for (const Point& p : points) {
    xml += "        <AIPoint IsLocked=\"0\" Type=\"0\" Coords=\"" + Fixed("%.3f", p.x) + " " + Fixed("%.3f", ground(p.x, p.z)) +
           " " + Fixed("%.3f", p.z) + "\" Quaternion=\"0.0000 0.0000 0.0000 1.0000\" Radius=\"0.500\">\n";
    xml += "            <LinkVector ID=\"0\">\n";
    for (int dz = -1; dz <= 1; ++dz) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int c = p.column + dx, r = p.row + dz;
        if ((dx == 0 && dz == 0) || c < 0 || r < 0 || c >= kColumns || r >= kRows || index[c][r] < 0) continue;
        const Point& q = points[size_t(index[c][r])];
        if (CrossesWall(p.x, p.z, q.x, q.z)) continue;
        xml += "                <Link indexAIP=\"" + std::to_string(index[c][r]) + "\" iMoving=\"1\" />\n";
      }
    }
    xml += "            </LinkVector>\n        </AIPoint>\n";
  }
  return xml + "    </AIPoints>\n</PathGraph>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PathFiles(const std::function<float(float x, float z)>& ground) {
  return {{"data/Creatures.xml", CreaturesXml()}, {"data/maps/sample/pathGraph.xml", PathGraphXml(ground)}};
}

}  // namespace map_writer
