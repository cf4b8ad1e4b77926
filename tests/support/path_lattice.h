#pragma once
// A lattice path graph for the path searches' tests and benchmark: side x side points `step`
// apart from origin, each linked (creature 0, moving type 1) to its eight neighbours, except
// across the wall column, which only its gap row passes straight; then the two work points.
// The graph must be the current one, its creature type 0 made, and the grid must cover it.
#include "ai/PathSide.h"

namespace tln_test {

// onLink(from, to) hears every link made.
template <class OnLink>
void BuildWalledLattice(ai::CPathGraph& graph, int side, float step, const CVector& origin, int wall, int gap,
                        OnLink&& onLink) {
  const auto index = [side](int x, int z) { return z * side + x; };
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) graph.AddPoint(origin + CVector(step * x, 0.0f, step * z), Quaternion(), 0, false, 0.5f);
  for (int z = 0; z < side; ++z) {
    for (int x = 0; x < side; ++x) {
      for (int dz = -1; dz <= 1; ++dz) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, nz = z + dz;
          if ((dx == 0 && dz == 0) || nx < 0 || nz < 0 || nx >= side || nz >= side) continue;
          const bool crosses = (x == wall) != (nx == wall) || x == wall;
          if (crosses && !(z == gap && nz == gap && dz == 0)) continue;
          if (graph.GetPoint(index(x, z))->AddLinkTyped(0, index(nx, nz), 1)) onLink(index(x, z), index(nx, nz));
        }
      }
    }
  }
  graph.AddPoint(CVector(0, 0, 0), Quaternion(0, 0, 0, 0), 2, false, 0.5f);
  graph.AddPoint(CVector(0, 0, 0), Quaternion(0, 0, 0, 0), 2, false, 0.5f);
}

}  // namespace tln_test
