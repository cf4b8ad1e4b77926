#pragma once
// The state one placed copy of a model keeps beside the shared description: its transform,
// per-mesh, per-geometry, per-bone and per-mesh-group arrays, the default blend tree, the
// physics objects that simulate it, light-map resources and rendering settings. The model node,
// its script functions and the model renderers read and write the members directly.
//
// The saved block is little-endian, written and read field by field: a 244-byte header, then
// the mesh, bone, override and mesh-group sections and the physics objects' own states.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "render/IRenderer.h"

namespace tln {

class BlendEvalList;
class IPhysicCar;
class IPhysicCloth;
class IPhysicDecoration;
class IPhysicRagdoll;
class cAnimationBlendNode;
class cGameModel;
class SgNode;

class ModelInstance {
 public:
  static constexpr int32_t kHeaderSize = 244;
  static constexpr int32_t kMeshBytes = 79;
  static constexpr int32_t kBoneBytes = 64;
  static constexpr int32_t kOverrideBytes = 196;

  ModelInstance() = default;
  ModelInstance(const ModelInstance&) = delete;
  ModelInstance& operator=(const ModelInstance&) = delete;
  ~ModelInstance();

  // Sizes and fills every array for the model, from source when given (built for the same
  // model); builds the blend tree, the physics objects and the evaluation list. Null clears.
  void Init(const cGameModel* owner, const ModelInstance* source = nullptr);
  // Frees every array and releases every owned object and resource.
  void Clear();
  // The exact bytes SaveState writes.
  int GetSavedStateSize() const;
  // Writes GetSavedStateSize bytes (nothing for a null block); the bytes written.
  int SaveState(uint8_t* block) const;
  // Reads a block of at most size bytes; the bytes consumed, 0 when the block is ignored. A
  // block whose counts do not fit the model is skipped whole, with a log line.
  int LoadState(const cGameModel* owner, const uint8_t* block, size_t size, int* consumed);
  // Registers the model's meshes as one static-geometry object; 0 without meshes.
  int CreateStaticGeometry(const cGameModel* owner, SgNode* node);

  // What each frame's scene pass reads of every node comes first, side by side (the node's
  // render words lie just before it): a pass over thousands of nodes then reads few lines of
  // each.
  float materialTime = 0.0f;
  bool hasFur = false;
  bool hasGlow = false;
  bool sunDiffuseEnabled = true;
  bool hasLightMap = false;
  std::vector<Matrix44> meshMatrices;
  std::vector<int32_t> meshMaterials;
  std::vector<int32_t> meshViews;
  std::vector<uint8_t> meshFalloff;
  std::vector<int> lightMapTexturesA;
  std::vector<int> lightMapTexturesB;
  const cGameModel* model = nullptr;
  CVector scale = CVector(1.0f, 1.0f, 1.0f);
  Matrix44 world;
  Matrix44 inverseWorld;
  std::vector<float> meshFadeValues;
  std::vector<int32_t> meshVariantA;
  std::vector<int32_t> meshVariantB;
  std::vector<uint8_t> meshEnabled;
  // The ragdoll stores each cloth it creates here, by mesh; null = none.
  std::vector<IPhysicCloth*> meshCloth;
  std::vector<Matrix44> geometryMatrices;
  std::vector<uint8_t> geometryEnabled;
  std::vector<Matrix44> boneMatrices;
  std::vector<Matrix44> boneOverrideCurrent;
  std::vector<Matrix44> boneOverrideStart;
  std::vector<Matrix44> boneOverrideTarget;
  std::vector<uint8_t> boneOverrideActive;
  std::vector<int32_t> overrideList;
  int32_t overrideCount = 0;
  bool animationFlag = false;
  cAnimationBlendNode* blendRoot = nullptr;
  cAnimationBlendNode* blendN1 = nullptr;
  cAnimationBlendNode* blendN2 = nullptr;
  cAnimationBlendNode* rootBlendNode = nullptr;
  BlendEvalList* evalList = nullptr;
  int32_t variantValue1 = -1;
  int32_t variantIndex = -1;
  float variantTime = 0.0f;
  bool variantActive = false;
  std::vector<uint8_t> meshGroupEnabled;
  std::vector<uint8_t> meshAim;
  int32_t staticGeometryId = -1;
  IPhysicDecoration* decoration = nullptr;
  IPhysicRagdoll* ragdoll = nullptr;
  IPhysicCar* car = nullptr;
  float savedValues[3] = {-1.0f, -1.0f, -1.0f};
  std::vector<uint8_t> meshSavedFlags;
  std::vector<RendererVertexBufferDesc> lightMapStreams;
  CVector falloffColor = CVector(0.0f, 0.0f, 0.0f);
  float falloffMin = 0.0f;
  float falloffMax = 1.0f;
  float flickerSpeed = 1.0f;
  float flickerDelay = 0.0f;
  bool flickerOn = false;
  // Kernel timer time of the last whole-model falloff switch.
  uint32_t falloffStartTime = 0;
  // Not owned.
  SgNode* cubeMapNode = nullptr;
  bool physicsFlag = false;
  bool savedFlag = false;

 private:
  void ReleaseArrays();
  // Every array has the model's count of elements.
  bool SizedForModel() const;
  int32_t SavedOverrides() const;
  // Every array sized for the model with its first values.
  void SizeArrays(const cGameModel* owner);
  void CreatePhysicsObjects();
};

}  // namespace tln
