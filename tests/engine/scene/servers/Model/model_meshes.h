#pragma once
// Meshes the model tests build models of: strips of any vertex count and a skinned triangle;
// and the translation they place instances with.
#include <array>
#include <string>

#include "tests/support/model_blocks.h"

namespace tln_test {

// A mesh of n vertices at (i, 0, 0) and one triangle; no vertices: an empty entry.
inline Bytes Strip(const std::string& name, int n, int type = 3, std::array<int32_t, 3> triangle = {0, 1, 2}) {
  if (n == 0) return {};
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = type;
  s.vertices.resize(static_cast<size_t>(n));
  s.weights.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s.vertices[static_cast<size_t>(i)].position = CVector(float(i), 0.0f, 0.0f);
  s.triangles = {triangle};
  return tln_test::WriteMeshBlock(s);
}

// A skinned triangle over the skeleton's bones 0 and 1, in one bone group.
inline Bytes Skinned(const std::string& name) {
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = 1;
  s.vertices.resize(3);
  s.vertices[1].position = CVector(1, 0, 0);
  s.vertices[2].position = CVector(0, 1, 0);
  s.weights = {{1, {1, 0, 0, 0}, {1, 0, 0, 0}}, {0, {}, {}}, {0, {}, {}}};
  s.triangles = {{0, 1, 2}};
  s.boneRemap = {0, 1};
  s.groupTriangles = {0};
  s.groupBones = {0, 1};
  s.palette = {0, 1};
  s.groups = {{0, 1, 0, 2, 0}};
  return tln_test::WriteMeshBlock(s);
}

// The identity moved to (x, y, z).
inline Matrix44 Moved(float x, float y, float z) {
  Matrix44 m;
  m._41 = x;
  m._42 = y;
  m._43 = z;
  return m;
}

}  // namespace tln_test
