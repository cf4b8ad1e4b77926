#pragma once
// The loaded, read-only description of one model, shared by every placed copy: its name, its
// skeleton, its meshes and physics geometries with their masses, the physics templates built
// from "model.xml", the meshes' ranges in shared render buffers, and the view lists (mesh
// groups, sounds, effects, upgrades, themes).
//
// LoadFromXml reads "model.xml" and the binary image "model.bin" beside it in twelve fixed
// steps; the image stays in m_binData for the model's life and the skeleton, meshes and
// geometries use their blocks in place. Its header's offsets stay offsets and are resolved on
// access. Every area, entry and record is checked against the image before use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "render/IRenderer.h"

namespace tln {

class IPhysicCarTemplate;
class IPhysicDecorationTemplate;
class IPhysicEngine;
class IPhysicObjectTemplate;
class IPhysicRagdollTemplate;
class ModelInstance;
class Obb;

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

// A named set of meshes that a scene node switches together.
struct ModelMeshGroup {
  CStr name;
  bool aimEnabled = false;
  std::vector<int32_t> meshes;
};

struct ModelSound {
  CStr id;
  bool looped = false;
  int32_t slot = -1;
  int32_t group = 0;
};

struct ModelEffect {
  CStr id;
  CStr bone;
  CVector origin;
  Quaternion rotation;
  int32_t boneSlot = -1;
};

struct ModelUpgradeMesh {
  CStr mesh;
  int32_t transition = 0;  // 0 instantly, 1 alpha
  int32_t meshIndex = -1;
};

struct ModelUpgradeSkin {
  CStr mesh;
  int32_t meshIndex = -1;
  CStr skin;
  int32_t transition = 0;  // 0 instantly, 1 blend
};

struct ModelUpgrade {
  int32_t kind = 0;           // 0 relative, 1 absolute
  int32_t offTransition = 0;  // 0 instantly, 1 alpha
  std::vector<ModelUpgradeMesh> on;
  std::vector<ModelUpgradeMesh> off;
  std::vector<ModelUpgradeSkin> skins;
};

struct ModelTheme {
  CStr preUpgrade;
  CStr postUpgrade;
};

// One model-file animation's per-mesh values; nothing fills these yet.
struct ModelAnimationTrack {
  CStr name;
  std::vector<std::pair<int32_t, float>> values;  // {mesh index, value}
};

// A mesh's range in its shared buffers.
struct MeshRenderRecord {
  int32_t firstVertex = 0;
  int32_t vertexCount = 0;
  int32_t firstTriangle = 0;
  int32_t triangleCount = 0;
  int32_t buffer = -1;
  int32_t lightmapStream = -1;
  int32_t meshType = 0;
};

// The renderer's descriptors of a vertex and an index range, kept by value.
using ModelVertexBufferDesc = RendererVertexBufferDesc;
using ModelIndexBufferDesc = RendererIndexBufferDesc;

struct ModelSharedBuffer {
  ModelVertexBufferDesc vertex;
  ModelIndexBufferDesc index;
};

// A node's light-map coordinates of one mesh (empty: none).
struct ModelLightmapUVs {
  std::vector<CVector2> coords;
};

// One entry of a node's light-map layout.
struct ModelLightmapLayout {
  int32_t meshIndex = -1;
  int32_t width = 0;
  int32_t height = 0;
  float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

class cGameModel {
 public:
  // Part identifiers: kind in the top 8 bits, index in the low 24.
  static constexpr int kPartMesh = 0;
  static constexpr int kPartGeometry = 1;
  // Bytes of a model-file animation record: a NUL-terminated name within 72, then the length.
  static constexpr size_t kAnimationRecordSize = 76;
  static constexpr size_t kAnimationNameSize = 72;
  static constexpr size_t kHeaderSize = 56;
  static constexpr size_t kOldHeaderSize = 44;
  // The mesh group index is 16-bit.
  static constexpr int kMaxMeshGroups = 32767;

  cGameModel();
  cGameModel(const cGameModel&) = delete;
  cGameModel& operator=(const cGameModel&) = delete;
  ~cGameModel();

  bool LoadFromXml(CStr path, bool quiet);

  const CStr& GetName() const { return m_name; }
  const cSkeleton& GetSkeleton() const { return m_skeleton; }
  int GetBoneCount() const { return m_skeleton.GetBoneCount(); }
  int GetMeshCount() const { return m_meshCount; }
  int GetGeometryCount() const { return m_geometryCount; }
  Mesh* GetMesh(int i) const { return i >= 0 && i < m_meshCount ? &m_meshes[static_cast<size_t>(i)] : nullptr; }
  Geometry* GetGeometry(int i) const {
    return i >= 0 && i < m_geometryCount ? &m_geometries[static_cast<size_t>(i)] : nullptr;
  }
  float GetMeshMass(int i) const { return i >= 0 && i < m_meshCount ? m_meshMass[static_cast<size_t>(i)] : 0.0f; }
  float GetGeometryMass(int i) const {
    return i >= 0 && i < m_geometryCount ? m_geometryMass[static_cast<size_t>(i)] : 0.0f;
  }
  int GetMeshPart(int i) const { return i >= 0 && i < m_meshCount ? m_meshPart[static_cast<size_t>(i)] : -1; }
  const int32_t* GetMeshPartArray() const { return m_meshPart.get(); }
  int GetGeometryBone(int i) const {
    return i >= 0 && i < m_geometryCount ? m_geometryBone[static_cast<size_t>(i)] : -1;
  }
  int GetGeometryPart(int i) const {
    return i >= 0 && i < m_geometryCount ? m_geometryPart[static_cast<size_t>(i)] : -1;
  }
  const int32_t* GetGeometryPartArray() const { return m_geometryPart.get(); }
  int16_t GetMeshGroupOfMesh(int i) const {
    return i >= 0 && i < m_meshCount ? m_meshGroupOfMesh[static_cast<size_t>(i)] : static_cast<int16_t>(-1);
  }
  const std::set<int>* GetBoneMeshes(int bone) const {
    return bone >= 0 && static_cast<size_t>(bone) < m_boneMeshes.size() ? &m_boneMeshes[static_cast<size_t>(bone)]
                                                                         : nullptr;
  }
  // The geometries whose material mesh is the mesh; null outside the range.
  const std::vector<int>* GetMeshGeometries(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_meshGeometries.size() ? &m_meshGeometries[static_cast<size_t>(i)]
                                                                       : nullptr;
  }
  const std::vector<int32_t>& GetFurMeshes() const { return m_furMeshes; }
  IPhysicDecorationTemplate* GetDecorationTemplate() const { return m_decorationTemplate; }
  IPhysicRagdollTemplate* GetRagdollTemplate() const { return m_ragdollTemplate; }
  IPhysicCarTemplate* GetCarTemplate() const { return m_carTemplate; }
  int FindMeshByName(const CStr& name) const;
  int FindGeometryByName(const CStr& name) const;
  void GetMeshPhysicsMaterial(CStr& out, int mesh) const;
  void GetMeshObb(Obb& out, int mesh, const ModelInstance* instance) const;
  void GetBoundingBox(Aabb& out, const ModelInstance* instance) const;

  int MakePartId(int kind, int index) const;
  static int GetPartKind(int part) { return part == -1 ? 255 : static_cast<int>(static_cast<uint32_t>(part) >> 24); }
  int GetMeshIndexFromPartId(int part) const;
  int GetGeometryIndexFromPartId(int part) const;

  // Skeleton animations first, then the model-file records.
  int GetAnimationCount() const { return m_skeleton.GetAnimationCount() + GetFileAnimationCount(); }
  float GetAnimationLength(int animation) const;
  int GetAnimationFrameCount(int animation) const;
  void GetAnimationName(CStr& out, int animation) const;
  int FindAnimation(const CStr& name) const;
  int GetFileAnimationCount() const { return m_binData ? m_fileAnimationCount : 0; }
  float GetFileAnimationLength(int i) const;
  int FindFileAnimation(const CStr& name) const;
  const ModelAnimationTrack* GetAnimationTrack(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_animationTracks.size() ? &m_animationTracks[static_cast<size_t>(i)]
                                                                        : nullptr;
  }

  // The binary image as loaded (after conversion); null and 0 without one.
  const uint8_t* GetBinData() const { return m_binData; }
  int GetBinSize() const { return m_binSize; }

  // ---- Animation of an instance (the instance keeps the playing state) ----
  // Indices are of the combined space: skeleton animations, then the model-file ones.
  void SetBlendActive(ModelInstance* instance, bool active) const;
  void CrossfadeToAnimation(ModelInstance* instance, int animation, bool looped) const;
  void PlayAnimationAtOnce(ModelInstance* instance, int animation, bool looped) const;
  // Advances the crossfade (a whole one takes 0.25 s) and the pose; true while a node plays.
  bool UpdateBlend(ModelInstance* instance, float dt) const;
  void UpdatePose(ModelInstance* instance, float dt, unsigned flags, bool bindPose, bool calculate) const;
  // Only while the instance has a ragdoll.
  void CopyBoneMatricesToParts(ModelInstance* instance) const;

  // ---- Physics templates (built from the "Physics" element) ----
  void LoadPhysicsFromXml(cmn::XmlFile* file, cmn::XmlNode* physics);

  // ---- Render buffers ----
  void BuildRenderBuffers();
  void GetMeshDrawRange(int mesh, int* baseVertex, int* minIndex, int* vertexCount, int* startIndex,
                        int* primitiveCount, int* vertexStride, int* lightmapStream) const;
  void GetMeshBuffers(int mesh, int* vertexBuffer, int* indexBuffer) const;
  const MeshRenderRecord* GetMeshRender(int mesh) const {
    return mesh >= 0 && static_cast<size_t>(mesh) < m_meshRender.size() ? &m_meshRender[static_cast<size_t>(mesh)]
                                                                          : nullptr;
  }
  const std::vector<ModelSharedBuffer>& GetRenderBuffers() const { return m_renderBuffers; }
  void BuildLightmapUVs(std::vector<ModelLightmapUVs>& uvs, const std::vector<ModelLightmapLayout>& layout);
  void CreateLightmapStreams(std::vector<ModelVertexBufferDesc>& streams, const std::vector<ModelLightmapUVs>& uvs);

  // ---- View ----
  bool LoadViewFromXmlNode(cmn::XmlFile* file, cmn::XmlNode* view);
  bool LoadMeshGroups(cmn::XmlFile* file, cmn::XmlNode* element);
  bool LoadSounds(cmn::XmlFile* file, cmn::XmlNode* element);
  bool LoadEffects(cmn::XmlFile* file, cmn::XmlNode* element);
  int GetMeshGroupCount() const { return static_cast<int>(m_meshGroups.size()); }
  const ModelMeshGroup* GetMeshGroup(int i) const;
  const ModelMeshGroup* FindMeshGroup(const CStr& name) const;
  int16_t FindMeshGroupIndex(const CStr& name) const;
  int GetSoundCount(const CStr& action) const;
  const ModelSound* GetSound(const CStr& action, int i) const;
  int GetEffectCount(const CStr& action) const;
  const ModelEffect* GetEffect(const CStr& action, int i) const;
  const CStr& GetViewBase() const { return m_viewBase; }
  float GetAlphaTime() const { return m_alphaTime; }
  const std::map<CStr, ModelUpgrade>& GetUpgrades() const { return m_upgrades; }
  const std::map<CStr, ModelTheme>& GetThemes() const { return m_themes; }

 private:
  // Steps 5 to 11 of the load, over the image in m_binData; false (logged) for a bad image.
  bool CheckImage();
  bool LoadMeshes(cmn::XmlFile* file, cmn::XmlNode* root, bool hasRoot);
  bool LoadGeometries(cmn::XmlFile* file, cmn::XmlNode* root, bool hasRoot);
  void ShareMasses();
  // Whether the block's bone indices stay below the skeleton's bone count.
  bool MeshBonesFit(const Mesh& mesh) const;
  bool GeometryBonesFit(const Geometry& geometry) const;
  // The header field at, resolved to a position in m_binData.
  size_t Offset(size_t field) const;
  const uint8_t* FileAnimationRecord(int i) const;
  void Fail(const char* reason) const;
  // Frees every part of the load: the record is as new (the name kept).
  void Clear();
  void ReleaseRenderBuffers();
  // The physics templates go back to the engine that made them.
  void ReleasePhysicsTemplates();
  // The template builders of LoadPhysicsFromXml.
  void BuildCarTemplate(IPhysicEngine* engine);
  void AddTriggers(cmn::XmlFile* file, cmn::XmlNode* physics, IPhysicObjectTemplate* target);
  void AddRigidBody(cmn::XmlFile* file, cmn::XmlNode* body);
  int AddMeshConvexBody(int mesh);
  void AddTriangleMeshBody();
  void BuildRagdoll(cmn::XmlFile* file, cmn::XmlNode* physics);
  void BindGeometryToBone(const CStr& geometry, int bone);
  // The packing steps of BuildRenderBuffers.
  struct PackEntry;
  void PackGroup(int format, std::vector<PackEntry>& entries);
  void FillGroup(int format, const std::vector<PackEntry>& entries);
  void DropRanges(const std::vector<PackEntry>& entries, size_t first, size_t end);
  // Starts a model-file animation; false for a skeleton animation's index.
  bool StartFileAnimation(ModelInstance* instance, int animation) const;
  void CopyBonesToParts(ModelInstance* instance) const;

  CStr m_name;
  cSkeleton m_skeleton;
  int32_t m_meshCount = 0;
  std::unique_ptr<Mesh[]> m_meshes;
  int32_t m_geometryCount = 0;
  std::unique_ptr<Geometry[]> m_geometries;
  std::unique_ptr<int32_t[]> m_meshPart;
  std::unique_ptr<float[]> m_meshMass;
  std::unique_ptr<float[]> m_geometryMass;
  std::unique_ptr<int32_t[]> m_geometryBone;
  std::unique_ptr<int32_t[]> m_geometryPart;
  std::vector<std::vector<int>> m_meshGeometries;
  std::map<CStr, std::vector<ModelSound>> m_sounds;
  std::map<CStr, std::vector<ModelEffect>> m_effects;
  CStr m_viewBase;
  float m_alphaTime = 0.0f;
  std::map<CStr, ModelUpgrade> m_upgrades;
  std::vector<ModelAnimationTrack> m_animationTracks;
  std::vector<ModelMeshGroup> m_meshGroups;
  std::unique_ptr<int16_t[]> m_meshGroupOfMesh;
  std::vector<MeshRenderRecord> m_meshRender;
  std::vector<ModelSharedBuffer> m_renderBuffers;
  std::vector<int32_t> m_furMeshes;
  std::map<CStr, ModelTheme> m_themes;
  IPhysicDecorationTemplate* m_decorationTemplate = nullptr;
  IPhysicRagdollTemplate* m_ragdollTemplate = nullptr;
  IPhysicCarTemplate* m_carTemplate = nullptr;
  // The engine that made the templates, which takes them back.
  IPhysicEngine* m_templateEngine = nullptr;
  int32_t m_binSize = 0;
  uint8_t* m_binData = nullptr;
  std::vector<std::set<int>> m_boneMeshes;
  // The header's model-file animation count, checked against the image.
  int32_t m_fileAnimationCount = 0;
  // Masses and the geometries named with a material mesh, in element order (steps 9 to 11).
  std::vector<int> m_massiveMeshes;
  std::vector<int> m_materialGeometries;
};

}  // namespace tln
