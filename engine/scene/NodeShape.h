#pragma once
// The primitive shape a scene node can carry (a box, a sphere or a cone): its placement as
// scripts set it, the placement derived from the node on each transform update, the object of
// the physics static geometry that stands for it, and its debug mesh in renderer buffers.
// SgNode's shape operations live in NodeShape.cpp.
#include <cstdint>

#include "core/maths.h"

namespace tln {

struct NodeShape {
  enum Kind : int { kNone = 0, kBox = 1, kSphere = 2, kCone = 3 };
  // The debug mesh's vertex: position and ARGB colour, 16 bytes.
  struct Vertex {
    float x, y, z;
    uint32_t colour;
  };
  static constexpr uint32_t kMeshColour = 0x88ffffffu;
  // The renderer's position-and-colour vertex format.
  static constexpr int kVertexFormat = 2;

  int kind = kNone;
  // The object id in the static geometry; -1 none.
  int handle = -1;
  // The placement must be recomputed by the next transform update.
  uint8_t changed = 1;
  // origin and rotation are relative to the node (1) or in the node's parent space (0).
  uint8_t inLocal = 1;
  CVector origin;
  CVector scale{1.0f, 1.0f, 1.0f};
  Quaternion rotation;
  CVector relativeOrigin;
  Quaternion relativeRotation;
  CVector absoluteOrigin;
  Quaternion absoluteRotation;
  // The absolute rotation scaled by the shape scale, translated by the absolute origin.
  Matrix44 world;
  int vertexBuffer = -1;
  int indexBuffer = -1;
  int vertexCount = 0;
  int triangleCount = 0;
};

// The debug mesh of a kind in object space: vertex positions (three floats each) and 16-bit
// triangle indices. Counts 0 for a kind without a mesh.
struct ShapeMesh {
  const float* positions = nullptr;
  int vertexCount = 0;
  const uint16_t* indices = nullptr;
  int triangleCount = 0;
};
ShapeMesh GetShapeMesh(int kind);

}  // namespace tln
