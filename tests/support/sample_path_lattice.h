#pragma once
// The sample level's path lattice (map-writer writes it as "pathGraph.xml"; the path finder's
// benchmark searches it): AI points two units apart over the path walker's strip, columns
// x = 16 .. 64 and rows z = 68 .. 80, each linked to its eight neighbours, none near the wall
// of boxes that stands across the walker's way and no link passing near it.
#include <vector>

namespace tln_test {

struct SamplePathWall {
  float minX, maxX, minZ, maxZ;
};
inline constexpr SamplePathWall kSamplePathWall = {39.0f, 41.0f, 73.0f, 79.0f};

struct SamplePathLattice {
  struct Point {
    float x, z;
  };
  std::vector<Point> points;
  // The targets of each point's links, in the file's order.
  std::vector<std::vector<int>> links;
};

inline SamplePathLattice SamplePathLatticeMake() {
  constexpr int kColumns = 25, kRows = 7;
  constexpr float kFirstX = 16.0f, kFirstZ = 68.0f, kStep = 2.0f;
  // How far points and links keep from the wall: the walker's radius and a little more.
  constexpr float kClearance = 1.5f;
  const SamplePathWall& w = kSamplePathWall;
  const auto nearWall = [&](float x, float z) {
    return x > w.minX - kClearance && x < w.maxX + kClearance && z > w.minZ - kClearance && z < w.maxZ + kClearance;
  };
  SamplePathLattice out;
  std::vector<int> index(kColumns * kRows, -1);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const float x = kFirstX + kStep * float(column), z = kFirstZ + kStep * float(row);
      if (nearWall(x, z)) continue;
      index[row * kColumns + column] = int(out.points.size());
      out.points.push_back({x, z});
    }
  }
  out.links.resize(out.points.size());
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const int from = index[row * kColumns + column];
      if (from < 0) continue;
      for (int dz = -1; dz <= 1; ++dz) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int c = column + dx, r = row + dz;
          if ((dx == 0 && dz == 0) || c < 0 || r < 0 || c >= kColumns || r >= kRows || index[r * kColumns + c] < 0) continue;
          const int to = index[r * kColumns + c];
          const SamplePathLattice::Point p = out.points[size_t(from)], q = out.points[size_t(to)];
          bool crosses = false;
          for (int i = 0; i <= 16 && !crosses; ++i) {
            const float t = float(i) / 16.0f;
            crosses = nearWall(p.x + (q.x - p.x) * t, p.z + (q.z - p.z) * t);
          }
          if (!crosses) out.links[size_t(from)].push_back(to);
        }
      }
    }
  }
  return out;
}

}  // namespace tln_test
