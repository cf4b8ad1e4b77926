/*
 * Serves cloth geometry to drawing code straight from public vectors that a test fills beforehand.
 * The vertex and triangle counts follow from the vector sizes, while placement, attachment and
 * wind calls change nothing.
 */
#pragma once
// A cloth object for the draws that read one: its vertices, normals, parents and triangles are
// what the test gives; each vertex query records the matrix it was handed.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "physics/IPhysicCloth.h"

namespace tln_test {

class FakeCloth final : public tln::IPhysicCloth {
 public:
  int32_t GetType() override { return tln::PHYSIC_CLOTH; }
  bool IsCreated() override { return created; }
  void SetSource(tln::Mesh*, tln::Geometry*, void*) override {}
  void GetSource(tln::Mesh**, tln::Geometry**, void**) override {}
  void SetPosition(float, float, float) override {}
  CVector GetPosition() override { return CVector(); }
  void SetOrientation(Quaternion) override {}
  Quaternion GetOrientation() override { return Quaternion(); }
  void SetScale(float, float, float) override {}
  CVector GetScale() override { return CVector(1, 1, 1); }
  void AttachVertexToBody(int32_t, tln::IPhysicRigidBody*) override {}
  void AttachVertexToWorld(int32_t, tln::IPhysicRigidBody*) override {}
  uint32_t GetVertexCount() override { return static_cast<uint32_t>(positions.size()); }
  // The index is unchecked and must be below positions.size(); the matrix is stored, not applied,
  // so positions come back untransformed.
  void GetVertexPosition(CVector& out, int32_t vertex, int32_t, const Matrix44& matrix) override {
    out = positions[static_cast<size_t>(vertex)];
    lastMatrix = matrix;
  }
  // Leaves lastMatrix alone, so it still holds the latest position query's matrix; normals needs
  // an entry for each vertex asked about.
  void GetVertexNormal(CVector& out, int32_t vertex, int32_t, const Matrix44&) override {
    out = normals[static_cast<size_t>(vertex)];
  }
  // The cast wraps negative parents: -1 is returned as 65535.
  uint16_t GetParentIndex(int32_t index) override { return static_cast<uint16_t>(parents[static_cast<size_t>(index)]); }
  // Three indices make a triangle and a remainder is dropped: 7 indices give 2.
  uint32_t GetTriangleCount() override { return static_cast<uint32_t>(indices.size() / 3); }
  // Points into the vector, so resizing indices can invalidate it.
  const uint16_t* GetIndices() override { return indices.data(); }
  bool HasWind() override { return false; }
  void UpdateWind(float) override {}

  bool created = true;
  std::vector<CVector> positions;
  std::vector<CVector> normals;
  std::vector<int16_t> parents;
  std::vector<uint16_t> indices;
  Matrix44 lastMatrix;
};

}  // namespace tln_test
