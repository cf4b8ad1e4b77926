#pragma once
// The per-object light-map texture coordinates, the atlas placement of the bake's meshes and
// the records of the "lightUvSet.bin" file that keeps the coordinates between runs.
#include <cstdint>
#include <vector>

#include "core/stringtln.h"

namespace tln {

class SgNode;

// One object's coordinates: per mesh of its model the (u, v) pair of each vertex in its page;
// an empty mesh has no light map. No meshes: the object has no coordinates.
struct LightUvSet {
  std::vector<std::vector<float>> meshes;  // each: 2 x vertex count floats, u then v

  int GetMeshCount() const { return static_cast<int>(meshes.size()); }
};

// One mesh of a bake object and its place in the atlas.
struct LightMapMeshEntry {
  int meshIndex = 0;
  int rectId = -1;  // -1: the mesh has no place
  int page = -1;
  int width = 0;
  int height = 0;
  int pageWidth = 0;
  int pageHeight = 0;
  float u = 0.0f;
  float v = 0.0f;
  float du = 1.0f;
  float dv = 1.0f;
};

// One model node of the bake with its meshes; a zero flag byte leaves it out of every step.
struct LightMapObject {
  CStr name;
  SgNode* node = nullptr;
  uint8_t flags = 0;
  std::vector<LightMapMeshEntry> meshes;
};

// A model node rebuilds its object's coordinates from its mesh entries and hands them to its
// model; other nodes have none.
void ApplyLightMapLayout(SgNode* node, const std::vector<LightMapMeshEntry>& entries);

}  // namespace tln
