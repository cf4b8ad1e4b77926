#pragma once
// The physics shape of one part of a model (a convex hull, a triangle mesh or a piece of
// cloth): a geometry block of "model.bin" with a few settings from the model's XML. Blocks of
// the current format 5 are used in place; the older formats 1 to 4 are converted step by step
// into an owned format-5 block when the model loads.
//
// The block's offset fields stay offsets and are resolved on access, so the block reads the
// same wherever it lies. A block is checked before use: sizes, offsets, counts and indices
// against its bytes; a refused block leaves the geometry empty (no vertices, no triangles).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class Obb;

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

class Geometry {
 public:
  static constexpr int kCurrentFormat = 5;
  static constexpr size_t kHeaderSize = 212;

  Geometry();
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;
  ~Geometry();

  // Takes the block (in place for format 5, converted into an owned one for 1 to 4). False,
  // with a "[Model error] " line for a bad block, for another format or when memory runs out.
  bool LoadBlock(const CStr& modelName, void* block, size_t size);
  bool ReadXml(cmn::XmlFile* file, cmn::XmlNode* element);

  void GetName(CStr& out) const;
  int GetBoneIndex() const { return ReadInt(68); }
  int GetShapeType() const { return ReadInt(100); }
  int GetVertexCount() const { return ReadInt(72); }
  // vertex count x 3 floats.
  const float* GetVertices() const { return static_cast<const float*>(Area(104)); }
  const float* GetClothVertexMasses() const { return static_cast<const float*>(Area(112)); }
  int GetTriangleCount() const { return ReadInt(76); }
  // triangle count x 3 vertex indices.
  const int32_t* GetTriangles() const { return static_cast<const int32_t*>(Area(108)); }
  int GetAttachmentCount() const { return ReadInt(80); }
  int GetAttachmentVertex(int i) const { return ReadAreaInt(120, 8 * static_cast<size_t>(i)); }
  int GetAttachmentBone(int i) const { return ReadAreaInt(120, 8 * static_cast<size_t>(i) + 4); }
  // -1 when the block has no vertex attachment table.
  int GetVertexAttachment(int v) const;
  int GetCookedDataSize() const { return ReadInt(84); }
  const void* GetCookedData() const { return Area(164); }
  void GetOrigin(CVector& out) const { out = ReadVector(88); }
  float GetClothThickness() const { return ReadFloat(128); }
  float GetClothDensity() const { return ReadFloat(132); }
  float GetClothBendingStiffness() const { return ReadFloat(136); }
  float GetClothStretchingStiffness() const { return ReadFloat(140); }
  float GetClothDampingCoefficient() const { return ReadFloat(144); }
  float GetClothFriction() const { return ReadFloat(148); }
  float GetClothPressure() const { return ReadFloat(152); }
  float GetClothTearFactor() const { return ReadFloat(156); }
  bool IsClothTearable() const { return ReadByte(160) != 0; }
  bool IsClothGravityEnabled() const { return ReadByte(161) != 0; }
  bool IsClothWeldingEnabled() const { return ReadByte(162) != 0; }
  void GetBounds(Aabb& out) const { out = Aabb(ReadVector(168), ReadVector(180)); }
  void GetBoundingSphereCenter(CVector& out) const { out = ReadVector(192); }
  float GetBoundingSphereRadius() const { return ReadFloat(204); }
  const CStr& GetCollisionGroupName() const { return m_collisionGroup; }
  const CStr& GetMaterialName() const { return m_materialName; }
  void SetMaterialName(const CStr& name) { m_materialName = name; }
  int GetMaterialMeshIndex() const { return m_materialMeshIndex; }
  void SetMaterialMeshIndex(int index) { m_materialMeshIndex = index; }
  bool HasInternalWind() const { return m_hasInternalWind; }
  bool IsInternalWindLocal() const { return m_windIsLocal; }
  void GetWindDirection(CVector& out) const { out = m_windDirection; }
  float GetWindForceMin() const { return m_windForceMin; }
  float GetWindForceMax() const { return m_windForceMax; }
  float GetWindVertexForceMin() const { return m_windVertexForceMin; }
  float GetWindVertexForceMax() const { return m_windVertexForceMax; }
  float GetWindFrequency() const { return m_windFrequency; }
  // The format-5 block in use (null before a good LoadBlock) and its size.
  const uint8_t* GetBlock() const { return m_block; }
  size_t GetBlockSize() const { return m_blockSize; }

  // In the block's own space; the outputs are written only on success.
  bool IntersectRay(const CVector& origin, const CVector& direction, CVector& point, CVector& normal,
                    float& distance) const;
  bool GetClosestPoint(const CVector& point, CVector& closest, CVector& normal, float& distance) const;
  bool GetClosestPointToSegment(const CVector& start, const CVector& end, CVector& point, CVector& normal,
                                CVector& segmentPoint, float& distance) const;
  bool CollectSegmentHits(const CVector& start, const CVector& end, std::vector<CVector>& points,
                          std::vector<CVector>& normals, std::vector<CVector>& segmentPoints, float& distance,
                          float tolerance) const;
  void GetObb(Obb& box, const Matrix44* xform) const;

 private:
  int ReadInt(size_t at) const;
  float ReadFloat(size_t at) const;
  uint8_t ReadByte(size_t at) const;
  CVector ReadVector(size_t at) const;
  // The data an offset field points at; null when the field is 0 (optional areas) or there is
  // no block.
  const void* Area(size_t field) const;
  int ReadAreaInt(size_t field, size_t at) const;
  CVector QueryShift() const;
  void Drop();

  bool m_ownsBlock = false;
  uint8_t* m_block = nullptr;
  // The block's vertices copied once as an array (kernel allocator; the block never changes
  // after loading), so that the queries hand corners to the triangle tests in place.
  CVector* m_vertexCopy = nullptr;
  size_t m_blockSize = 0;
  CStr m_collisionGroup;
  bool m_hasInternalWind = false;
  bool m_windIsLocal = false;
  CVector m_windDirection;
  float m_windForceMin = 1.0f;
  float m_windForceMax = 1.0f;
  float m_windVertexForceMin = 1.0f;
  float m_windVertexForceMax = 1.0f;
  float m_windFrequency = 30.0f;
  CStr m_materialName;
  int m_materialMeshIndex = -1;
};

}  // namespace tln
