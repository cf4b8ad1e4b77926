#pragma once
// One drawable piece of a model: a mesh block of "model.bin" attached in place (its offset
// fields stay offsets and are resolved on access), the software vertex array kept for picking
// and physics, the buffer filling in the layout of the mesh's type, and the geometric queries.
//
// Attach checks the block against its bytes (header, name, every array, indices, weights, bone
// groups and the first view); a refused block leaves the mesh unattached, and an unattached
// mesh answers counts 0 and finds nothing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class IEffect;
class IPhysicCloth;
class Obb;
class Table;
class cSkeleton;

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

// What a skinned draw is given: the bone matrices (by skeleton bone), the effect whose bone
// parameter it sets, and where the mesh's vertices and indices start in the shared buffers.
struct MeshDrawContext {
  const Matrix44* bones = nullptr;
  IEffect* effect = nullptr;
  int baseVertex = 0;
  int startIndex = 0;
};

struct MeshSkin {
  CStr name;
  int material = -1;
};

struct MeshConnection {
  CStr inputName;
  int meshIndex = -1;
};

// Vertex format flags: which attributes a written vertex holds, in this order.
enum : unsigned {
  kVertexPosition = 0x1,
  kVertexNormal = 0x4,
  kVertexColour = 0x10,
  kVertexTexCoord0 = 0x40,
  kVertexTexCoord1 = 0x80,
  kVertexTangent = 0x100,
  kVertexSkinTail = 0x400,
  kVertexTangentFrame = 0x800,
};

// An allocator whose resize leaves the new elements unwritten, for arrays of plain values
// (bytes, vectors of floats) that are written whole right after they are sized.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() noexcept = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  // The allocation itself brings plain values into being; nothing is written.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

class Mesh {
 public:
  static constexpr size_t kHeaderSize = 212;
  static constexpr int kVertexStride = 80;
  static constexpr int kTriangleStride = 12;
  // The bone matrix table of one draw.
  static constexpr int kMaxGroupBones = 64;
  // Bytes of the skin tail of a skinned shared-buffer vertex: 4 weights and 4 palette slots.
  static constexpr int kSkinTailSize = 20;
  // The software vertex format.
  static constexpr int kSoftwareFormat = 6;

  Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh();

  bool Attach(void* block, size_t size);
  bool IsAttached() const { return m_block != nullptr; }
  // Visibility, skins (each holding a material reference) and output connections; true.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* element);

  int GetSkinCount() const { return static_cast<int>(m_skins.size()); }
  // -1 (material) or an empty name outside 0 .. GetSkinCount() - 1.
  int GetSkinMaterial(int index) const;
  const CStr& GetSkinName(int index) const;
  int FindSkinMaterial(const CStr& name) const;
  // Entry i of the output's connections under key i + 1: {inputName, meshIndex as text}; out is
  // untouched for an output the mesh does not have.
  void GetConnections(const CStr& output, Table& out) const;
  // The meshIndex of a connection that gives none.
  static constexpr int kNoMeshIndex = -1;

  void GetName(CStr& out) const;
  int GetType() const { return ReadInt(68); }
  int GetVertexCount() const { return ReadInt(72); }
  int GetTriangleCount() const { return ReadInt(76); }
  const void* GetVertices() const { return Area(128); }
  int GetVertexStride() const { return kVertexStride; }
  const int32_t* GetTriangles() const { return static_cast<const int32_t*>(Area(136)); }
  int GetTriangleStride() const { return kTriangleStride; }
  // View 0's box.
  Aabb GetBoundingBox() const;
  int GetBoneIndex() const { return ReadInt(92); }
  int GetBoneCount() const { return ReadInt(80); }
  const int32_t* GetBoneRemap() const { return static_cast<const int32_t*>(Area(140)); }
  int GetDefaultMaterial() const { return ReadInt(108); }
  int IsVisible() const { return m_visible; }
  void SetVisible(int visible) { m_visible = visible; }
  bool HasContent() const { return !m_noContent; }

  // ---- Vertex data ----
  // The attributes of `flags` of one vertex, interpolated between two views and skinned by the
  // bone matrices (indexed by skeleton bone) when asked; returns the byte after them.
  uint8_t* GetVertexAttributes(uint8_t* out, unsigned flags, int vertex, int viewA, int viewB, float t, bool skinned,
                               const Matrix44* bones) const;
  void GetVertexPosition(CVector& out, int vertex, int viewA, int viewB, float t, bool skinned,
                         const Matrix44* bones) const;
  void GetVertexNormal(CVector& out, int vertex, int viewA, int viewB, float t, bool skinned,
                       const Matrix44* bones) const;
  void GetAllVertexAttributes(uint8_t* out, unsigned flags, int viewA, int viewB, float t, bool skinned,
                              const Matrix44* bones) const;
  void GetAllVertexPositions(uint8_t* out, int viewA, int viewB, float t, bool skinned, const Matrix44* bones) const;
  // Once after loading: the software vertices in the renderer's format 6.
  bool InitSoftwareVertices();
  const uint8_t* GetSoftwareVertices() const { return m_softwareVertices.empty() ? nullptr : m_softwareVertices.data(); }
  int GetSoftwareStride() const { return ReadInt(104); }
  unsigned GetSoftwareFlags() const { return static_cast<unsigned>(ReadInt(100)); }
  // Fills each drawn bone group's vertexBase and vertexCount; returns their sum.
  int CountSkinnedVertices();
  // Type 1: re-skins the software vertices.
  void SkinSoftware(const Matrix44* bones);
  // The mesh in the layout of its type into the shared buffers; see Mesh.cpp. -1 when it does
  // not fit 16-bit indices.
  int FillBuffers(uint8_t* vertexOut, uint16_t* indexOut, unsigned flags, int stride, int baseIndex);

  // Type 1: fixed-function from the dynamic buffer, or one draw per bone group with its bone
  // matrices on the effect.
  void RenderSkinned(const MeshDrawContext& context);
  // Type 4: the cloth's vertices (or the skinned mesh's while the cloth is not simulated) with a
  // back side of reversed triangles over copies with negated normals.
  void RenderCloth(const Matrix44* bones, IPhysicCloth* cloth);
  // The effect parameter of the bone matrices.
  static constexpr int kBoneMatricesParameter = 7;

  struct BoneGroup {
    int vertexBase, vertexCount, firstTriangle, triangleCount, firstBone, boneCount, paletteRow;
  };
  int GetDrawnGroupCount() const { return ReadInt(200); }
  // The skeleton bones of the bone groups, entries firstBone .. firstBone + boneCount - 1 each.
  const int32_t* GetGroupBoneList() const { return static_cast<const int32_t*>(Area(164)); }
  // Drawn group i (0 .. GetDrawnGroupCount() - 1).
  BoneGroup GetBoneGroup(int i) const;

  // ---- Geometric queries (on the software vertices) ----
  bool RayPick(const CVector& origin, const CVector& direction, float threshold, CVector& point,
               CVector& normal) const;
  bool FindClosestPoint(const CVector& point, CVector& closest, CVector& normal, float& distance) const;
  bool FindSegmentClosestPoint(const CVector& start, const CVector& end, CVector& point, CVector& normal,
                               CVector& segmentPoint, float& distance) const;
  bool CollectSegmentHits(const CVector& start, const CVector& end, std::vector<CVector>& points,
                          std::vector<CVector>& normals, std::vector<CVector>& segmentPoints, float& distance,
                          float tolerance) const;
  Aabb& GetSkinnedBounds(Aabb& out, const Matrix44* bones, const cSkeleton* skeleton) const;
  Obb& GetObb(Obb& out, const Matrix44* bones, const cSkeleton* skeleton, const Matrix44* transform) const;
  float ComputeSurfaceArea(const Matrix44& transform) const;
  bool GetTexCoordBounds(int set, CVector2& min, CVector2& max);
  // The vertices' last texture-coordinate set fitted into the rectangle {x, y, width, height}
  // of a light map of that size in texels, moved to texel centres and a little inwards along the
  // surface; one (u, v) per vertex into out.
  void ComputeLightmapUVs(const float rect[4], CVector2* out, int width, int height);
  // The box (in the type's colour) and, for a skinned mesh, its triangles' edges.
  void DebugDraw(const Matrix44* bones, const cSkeleton* skeleton) const;

 private:
  int ReadInt(size_t at) const;
  const void* Area(size_t field) const;
  const uint8_t* VertexRecord(int vertex, int view) const;
  int ViewFirstVertex(int view) const;
  // GetVertexAttributes from the vertex's records in two views (b null: no blend) and its skin
  // weights (null: unskinned).
  uint8_t* WriteAttributes(uint8_t* out, unsigned flags, const uint8_t* a, const uint8_t* b, float t,
                           const uint8_t* weights, const Matrix44* bones) const;
  class SoftwareSurface;
  void ComputeGroupRanges();
  void Drop();

  uint8_t* m_block = nullptr;
  size_t m_blockSize = 0;
  // A misaligned block is worked on from this aligned copy.
  std::vector<uint32_t> m_ownedBlock;
  int m_visible = 1;
  std::vector<MeshSkin> m_skins;
  std::map<CStr, std::vector<MeshConnection>> m_connections;
  bool m_noContent = false;
  std::vector<uint8_t, UnclearedAllocator<uint8_t>> m_softwareVertices;
  // The software vertices' positions once more as one array, written with them, so that the
  // surface queries hand corners to the triangle tests in place.
  std::vector<CVector, UnclearedAllocator<CVector>> m_softwarePositions;
  struct TexCoordBounds {
    CVector2 min, max;
    bool valid = false;
  };
  TexCoordBounds m_texCoordBounds[4];
  std::vector<const Matrix44*> m_boneMatrixTable;
  // Each drawn group's first entry in the bone-group triangle list, as the block gave it.
  std::vector<int> m_groupListStarts;
  // The drawn groups' vertexBase and vertexCount are written into the block (once per attach).
  bool m_groupRangesFound = false;
  int m_indexBuffer = -1;
  int m_clothIndexBuffer = -1;
  // The light-map layout's per-vertex offsets, kept between calls.
  std::vector<CVector2> m_lightmapOffsets;
  // The group walk's results: the drawn groups' vertices in buffer order and each corner's
  // number within its group, group after group.
  std::unique_ptr<int32_t[]> m_groupOrder;
  std::unique_ptr<uint16_t[]> m_groupCorners;
};

}  // namespace tln
