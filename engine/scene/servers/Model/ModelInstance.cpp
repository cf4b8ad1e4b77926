/*
 * Builds, clears, saves and restores the per-placement state of a model: mesh, bone and geometry
 * arrays, blend nodes and physics objects, plus the boxes computed from them. Init starts from
 * Clear, sizes the arrays for one cGameModel, then makes the physics objects, which receive raw
 * pointers into those arrays. SaveState and LoadState share one block layout: a fixed header, the
 * mesh, bone, override and mesh group sections, then the decoration, ragdoll and car states. Any
 * change to that layout has to be made in both, and in GetSavedStateSize.
 */
#include "engine/scene/servers/Model/ModelInstance.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/PhysicsReaders.h"
#include "engine/scene/servers/ServerCommon.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicStaticGeometry.h"

namespace tln {

namespace {

constexpr const char* kSource = "scene/servers/Model/ModelInstance";

void Say(const std::string& line) { KernelLog(kSource, 0, line.c_str(), kLogInfo); }

// Negative counts become 0, because casting -1 straight to size_t would ask a vector for an
// enormous length.
size_t Count(int n) { return static_cast<size_t>(std::max(n, 0)); }

using block::Reader;
using block::Writer;

// Header positions.
constexpr size_t kAtDecorationSize = 4;
// The scale comes after the header size and three physics state sizes: 4 + 3 * 4 = 16. LoadState
// seeks to these positions while SaveState writes in sequence, so both must agree.
constexpr size_t kAtScale = 16;
// Scale (12 bytes) and two matrices (64 each) lie between: 16 + 12 + 128 = 156. Four counts follow
// at 156, 160, 164 and 168.
constexpr size_t kAtMeshCount = 156;
constexpr size_t kReservedA = 49;
// The counts end at 172 and 49 reserved bytes follow, so the flag is at 221 and the second flag at
// 222.
constexpr size_t kAtPhysicsFlag = 221;
constexpr size_t kReservedB = 9;
// The two flags end at 223, and 9 reserved bytes bring the position to 232.
constexpr size_t kAtSavedValues = 232;

// A null model counts as 0 here and in the next two, which lets the save code pass null to mean
// that there are no array sections.
int MeshGroupCount(const cGameModel* m) { return m ? m->GetMeshGroupCount() : 0; }
int MeshCount(const cGameModel* m) { return m ? m->GetMeshCount() : 0; }
int BoneCount(const cGameModel* m) { return m ? m->GetBoneCount() : 0; }

// The position of the current material in the mesh's skin list; -1 when no skin has it.
int32_t SkinIndexOf(const cGameModel* m, int mesh, int32_t material) {
  // The save block holds this index instead of the material number. With skin materials 7, 12 and
  // 30, material 12 gives 1, and LoadState turns 1 back into whatever material the mesh then has
  // at skin 1.
  const Mesh* part = m ? m->GetMesh(mesh) : nullptr;
  if (!part) return -1;
  for (int s = 0; s < part->GetSkinCount(); ++s)
    if (part->GetSkinMaterial(s) == material) return s;
  return -1;
}

// A missing object or a negative reported size counts as 0, which both the size sum and SaveState
// take to mean that no state is stored.
int32_t DecorationSize(IPhysicDecoration* d) { return d ? std::max(d->GetSavedSize(), 0) : 0; }
int32_t RagdollSize(IPhysicRagdoll* r) { return r ? std::max(r->GetSavedStateSize(), 0) : 0; }
int32_t CarSize(IPhysicCar* c) { return c ? std::max(c->GetSavedStateSize(), 0) : 0; }

// The object may be null when the engine could not create it. An unnamed model leaves the object's
// name untouched.
void NameObject(IPhysicObject* object, const cGameModel* m) {
  if (object && !m->GetName().IsEmpty()) object->SetName(m->GetName().c_str());
}

// Gives null for a missing list or an index past its end, so callers can pass the result on as an
// optional matrix instead of reading out of range.
const Matrix44* MatrixAt(const std::vector<Matrix44>* list, int i) {
  return list && i >= 0 && static_cast<size_t>(i) < list->size() ? &(*list)[static_cast<size_t>(i)] : nullptr;
}

// Takes the axis-aligned box around the oriented one, then joins the two on each axis: x from 0 to
// 2 joined with x from -1 to 1 gives -1 to 2.
void Grow(Aabb& box, const Obb& obb) {
  Aabb b;
  obb.GetAabb(b);
  box.min = CVector(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
  box.max = CVector(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
}

}  // namespace

ModelInstance::~ModelInstance() { Clear(); }

// clear() empties the vectors but keeps their capacity. Clear calls this for every reset, so the
// arrays stay empty until SizeArrays runs again.
void ModelInstance::ReleaseArrays() {
  meshFadeValues.clear();
  meshMatrices.clear();
  meshMaterials.clear();
  meshViews.clear();
  meshVariantA.clear();
  meshVariantB.clear();
  meshEnabled.clear();
  meshFalloff.clear();
  meshCloth.clear();
  meshAim.clear();
  meshSavedFlags.clear();
  geometryMatrices.clear();
  geometryEnabled.clear();
  boneMatrices.clear();
  boneOverrideCurrent.clear();
  boneOverrideStart.clear();
  boneOverrideTarget.clear();
  boneOverrideActive.clear();
  overrideList.clear();
  meshGroupEnabled.clear();
}

// Resets every array to its defaults as well as sizing it, so earlier values are lost. The owner
// must not be null. In the material, variant and override arrays -1 means none.
void ModelInstance::SizeArrays(const cGameModel* owner) {
  const size_t m = Count(MeshCount(owner));
  const size_t g = Count(owner->GetGeometryCount());
  const size_t b = Count(BoneCount(owner));
  const size_t groups = Count(MeshGroupCount(owner));
  meshFadeValues.assign(m, -1.0f);
  meshMatrices.assign(m, Matrix44());
  // The small arrays the scene pass reads are made one after another, so that they lie
  // together.
  meshMaterials.assign(m, -1);
  meshViews.assign(m, 0);
  meshFalloff.assign(m, 0);
  meshVariantA.assign(m, -1);
  meshVariantB.assign(m, -1);
  meshEnabled.assign(m, 1);
  meshCloth.assign(m, nullptr);
  meshAim.assign(m, 0);
  meshSavedFlags.assign(m, 0);
  for (size_t i = 0; i < m; ++i) {
    const Mesh* mesh = owner->GetMesh(static_cast<int>(i));
    // Material and visibility start from the mesh's own settings, replacing the placeholders
    // assigned above.
    meshMaterials[i] = mesh->GetDefaultMaterial();
    meshViews[i] = mesh->IsVisible();
  }
  geometryMatrices.assign(g, Matrix44());
  geometryEnabled.assign(g, 1);
  boneMatrices.assign(b, Matrix44());
  boneOverrideCurrent.assign(b, Matrix44());
  boneOverrideStart.assign(b, Matrix44());
  boneOverrideTarget.assign(b, Matrix44());
  boneOverrideActive.assign(b, 0);
  // One entry per bone, so there can be no more overrides than bones. The list holds bone numbers,
  // while the override matrices are indexed by bone.
  overrideList.assign(b, -1);
  meshGroupEnabled.assign(groups, 0);
  for (size_t i = 0; i < groups; ++i)
    meshGroupEnabled[i] = owner->GetMeshGroup(static_cast<int>(i))->aimEnabled ? 1 : 0;
}

void ModelInstance::Init(const cGameModel* owner, const ModelInstance* source) {
  if (!owner) {
    Clear();
    return;
  }
  // A source built for another model cannot give its arrays: they are sized for that model.
  if (source == this || (source && source->model != owner)) source = nullptr;
  // The source has to be checked before this call: if it were this same instance, Clear would
  // empty the arrays that are to be copied.
  Clear();
  model = owner;
  materialTime = 0.0f;
  SizeArrays(owner);
  physicsFlag = savedFlag = false;
  // Blend nodes need a skeleton, so a model without bones leaves these pointers null, as Clear set
  // them.
  if (BoneCount(owner) > 0) {
    const cSkeleton* skeleton = &owner->GetSkeleton();
    blendRoot = new cAnimationBlendNode(skeleton, -1);
    blendN1 = new cAnimationBlendNode(skeleton, -1);
    blendN2 = new cAnimationBlendNode(skeleton, -1);
    blendRoot->SetName("root");
    blendRoot->SetBlendKind(2);
    blendRoot->SetWeight(1.0f);
    blendN1->SetName("n1");
    // The two children start at weights 1 and 0, so n1 has the full weight and n2 none until
    // something changes them.
    blendN1->SetBlendKind(0);
    blendN1->SetWeight(1.0f);
    blendN2->SetName("n2");
    blendN2->SetBlendKind(0);
    blendN2->SetWeight(0.0f);
    blendRoot->InsertChild(blendN2);
    blendRoot->InsertChild(blendN1);
    // The instance deletes these three nodes itself in Clear.
    for (cAnimationBlendNode* n : {blendRoot, blendN1, blendN2}) n->SetKeptByModel(true);
  }
  // Both instances use the same model here, so the copied arrays have the lengths SizeArrays just
  // gave. Blend nodes and physics objects are not copied; each instance has its own.
  if (source) {
    overrideCount = source->overrideCount;
    hasFur = source->hasFur;
    hasGlow = source->hasGlow;
    sunDiffuseEnabled = source->sunDiffuseEnabled;
    hasLightMap = source->hasLightMap;
    falloffColor = source->falloffColor;
    falloffMin = source->falloffMin;
    falloffMax = source->falloffMax;
    flickerSpeed = source->flickerSpeed;
    flickerDelay = source->flickerDelay;
    flickerOn = source->flickerOn;
    meshFadeValues = source->meshFadeValues;
    meshMatrices = source->meshMatrices;
    meshMaterials = source->meshMaterials;
    meshViews = source->meshViews;
    meshVariantA = source->meshVariantA;
    meshVariantB = source->meshVariantB;
    meshEnabled = source->meshEnabled;
    meshFalloff = source->meshFalloff;
    meshAim = source->meshAim;
    meshSavedFlags = source->meshSavedFlags;
    geometryMatrices = source->geometryMatrices;
    geometryEnabled = source->geometryEnabled;
    meshGroupEnabled = source->meshGroupEnabled;
    boneMatrices = source->boneMatrices;
    boneOverrideCurrent = source->boneOverrideCurrent;
    boneOverrideStart = source->boneOverrideStart;
    boneOverrideTarget = source->boneOverrideTarget;
    boneOverrideActive = source->boneOverrideActive;
    overrideList = source->overrideList;
    // The cloth entries belong to the source's ragdoll.
    meshCloth.assign(meshCloth.size(), nullptr);
  } else {
    overrideCount = 0;
    hasFur = hasGlow = hasLightMap = false;
    const MaterialManager* materials = MaterialManager::Get();
    // One mesh is enough to set a flag for the whole instance. With no material manager the loop
    // does not run and both flags stay false.
    for (int i = 0; materials && i < MeshCount(owner); ++i) {
      const int material = meshMaterials[static_cast<size_t>(i)];
      if (materials->GetFurParams(material)) hasFur = true;
      if (materials->HasTexture(material, 6)) hasGlow = true;
    }
  }
  // Runs after the arrays have their final length and content: the bindings take data() pointers,
  // which a later reallocation would leave dangling, and the mesh locks are chosen from meshViews.
  CreatePhysicsObjects();
  if (BoneCount(owner) > 0) evalList = new BlendEvalList(&owner->GetSkeleton());
}

// Expects model to be set and the arrays to be sized. Without a physics engine the instance simply
// has no physics objects.
void ModelInstance::CreatePhysicsObjects() {
  IPhysicEngine* engine = GetScenePhysics();
  if (!engine) return;
  InstallPhysicsObjectReaders();
  IPhysicObject* shown = nullptr;
  // The decoration template takes precedence: a model that has both templates gets no ragdoll,
  // even if creating the decoration fails.
  if (IPhysicDecorationTemplate* t = model->GetDecorationTemplate()) {
    decoration = engine->CreateDecoration(t);
    if (decoration) {
      NameObject(decoration, model);
      DecorationBinding binding;
      binding.meshCount = model->GetMeshCount();
      binding.meshMatrices = meshMatrices.data();
      binding.meshToPart = model->GetMeshPartArray();
      binding.geometryCount = model->GetGeometryCount();
      binding.geometryMatrices = geometryMatrices.data();
      binding.geometryToPart = model->GetGeometryPartArray();
      decoration->SetModelBinding(binding);
      decoration->SetOwner(this, 0, nullptr, nullptr);
      shown = decoration;
    }
  } else if (IPhysicRagdollTemplate* t = model->GetRagdollTemplate()) {
    ragdoll = engine->CreateRagdoll(t);
    if (ragdoll) {
      NameObject(ragdoll, model);
      RagdollSkeletonBinding binding;
      // The ragdoll reads the skeleton and does not change it.
      binding.skeleton = const_cast<cSkeleton*>(&model->GetSkeleton());
      binding.boneMatrices = boneMatrices.data();
      binding.clothSlots = meshCloth.data();
      binding.clothSlotCount = static_cast<int32_t>(meshCloth.size());
      ragdoll->AttachSkeleton(binding);
      ragdoll->SetOwner(this, 0, nullptr, nullptr);
      shown = ragdoll;
    }
  }
  if (shown) {
    // Each shown mesh raises its part's shown-mesh count.
    for (size_t i = 0; i < meshViews.size(); ++i)
      if (meshViews[i] == 1) shown->LockMesh(static_cast<int32_t>(i));
  }
  // The car does not depend on the choice above, so a model can have one beside a decoration or a
  // ragdoll. It takes no part in the mesh locks.
  if (IPhysicCarTemplate* t = model->GetCarTemplate()) {
    car = engine->CreateCar(t);
    NameObject(car, model);
  }
}

// Returns the instance to a state with no model, and can be called repeatedly because each pointer
// and id is reset after its release. The destructor and Init both depend on it.
void ModelInstance::Clear() {
  scale = CVector(1.0f, 1.0f, 1.0f);
  model = nullptr;
  world = Matrix44();
  inverseWorld = Matrix44();
  ReleaseArrays();
  delete blendN1;
  delete blendN2;
  delete blendRoot;
  // rootBlendNode is only reset, not deleted; the nodes deleted here are the three that Init
  // creates.
  blendN1 = blendN2 = blendRoot = rootBlendNode = nullptr;
  physicsFlag = savedFlag = false;
  IPhysicEngine* engine = GetScenePhysics();
  // -1 means that no static object was registered. The id comes from CreateStaticGeometry.
  if (staticGeometryId != -1) {
    if (IPhysicStaticGeometry* statics = engine ? engine->GetStaticGeometry() : nullptr)
      statics->RemoveObject(static_cast<uint32_t>(staticGeometryId));
    staticGeometryId = -1;
  }
  if (engine) {
    if (decoration) engine->ReleaseDecoration(decoration);
    if (ragdoll) engine->ReleaseRagdoll(ragdoll);
    if (car) engine->ReleaseCar(car);
  }
  decoration = nullptr;
  ragdoll = nullptr;
  car = nullptr;
  IRenderer* renderer = ServerRenderer();
  if (renderer) {
    // A negative handle marks a stream without a buffer, so there is nothing to release for it.
    for (RendererVertexBufferDesc& stream : lightMapStreams)
      if (stream.handle >= 0) renderer->ReleaseVertexBuffer(&stream);
    for (const int& handle : lightMapTexturesA) renderer->ReleaseTexture(&handle);
    for (const int& handle : lightMapTexturesB) renderer->ReleaseTexture(&handle);
  }
  lightMapStreams.clear();
  lightMapTexturesA.clear();
  lightMapTexturesB.clear();
  // The node is only forgotten here, not deleted.
  cubeMapNode = nullptr;
  overrideCount = 0;
  delete evalList;
  evalList = nullptr;
}

// Guards the save code, which indexes the arrays by the model's counts. SizeArrays gives the mesh
// arrays one common length and the bone arrays another, so a few of them are checked for the rest.
bool ModelInstance::SizedForModel() const {
  return model && meshMatrices.size() == Count(MeshCount(model)) && meshSavedFlags.size() == meshMatrices.size() &&
         boneMatrices.size() == Count(BoneCount(model)) && overrideList.size() == boneMatrices.size() &&
         meshGroupEnabled.size() == Count(MeshGroupCount(model));
}

// GetSavedStateSize and SaveState both take the count from here, so the reported size and the
// bytes written agree. With overrideCount 5 and a list of 3, both use 3.
int32_t ModelInstance::SavedOverrides() const {
  // Never more overrides than the list holds.
  return SizedForModel() ? std::clamp(overrideCount, 0, static_cast<int32_t>(overrideList.size())) : 0;
}

// Callers of SaveState need a buffer of at least this many bytes. The sum is made in 64 bits so
// that large counts cannot overflow, then capped at INT32_MAX.
int ModelInstance::GetSavedStateSize() const {
  const cGameModel* sized = SizedForModel() ? model : nullptr;
  const int64_t m = Count(MeshCount(sized)), b = Count(BoneCount(sized)), g = Count(MeshGroupCount(sized));
  const int64_t n = SavedOverrides();
  const int64_t size = kHeaderSize + kMeshBytes * m + kBoneBytes * b + kOverrideBytes * n + g +
                       DecorationSize(decoration) + RagdollSize(ragdoll) + CarSize(car);
  return static_cast<int>(std::min<int64_t>(size, INT32_MAX));
}

// Writes without a bounds check, since no buffer length is passed in. Returns the number of bytes
// used, or 0 for a null block.
int ModelInstance::SaveState(uint8_t* block) const {
  if (!block) return 0;
  // Arrays not sized for the model are not written: the block then holds no sections.
  const cGameModel* sized = SizedForModel() ? model : nullptr;
  const int32_t m = MeshCount(sized), b = BoneCount(sized), g = MeshGroupCount(sized);
  const int32_t n = SavedOverrides();
  Writer out(block);
  out.I32(kHeaderSize);
  out.Zeros(12);  // the physics state sizes, written once each state is
  out.Vec(scale);
  out.Mat(world);
  out.Mat(inverseWorld);
  out.I32(m);
  out.I32(b);
  out.I32(n);
  out.I32(g);
  out.Zeros(kReservedA);
  out.U8(physicsFlag ? 1 : 0);
  out.U8(savedFlag ? 1 : 0);
  out.Zeros(kReservedB);
  for (float v : savedValues) out.F32(v);
  const size_t meshes = Count(m);
  // Each field is stored as a run over all meshes, not mesh by mesh. The runs add 4 + 64 + 4 + 4 +
  // 1 + 1 + 1 = 79 bytes per mesh, which kMeshBytes has to match.
  for (size_t i = 0; i < meshes; ++i) out.F32(meshFadeValues[i]);
  for (size_t i = 0; i < meshes; ++i) out.Mat(meshMatrices[i]);
  for (size_t i = 0; i < meshes; ++i) out.I32(SkinIndexOf(sized, static_cast<int>(i), meshMaterials[i]));
  for (size_t i = 0; i < meshes; ++i) out.I32(meshViews[i]);
  for (size_t i = 0; i < meshes; ++i) out.U8(meshEnabled[i]);
  for (size_t i = 0; i < meshes; ++i) out.U8(meshAim[i]);
  for (size_t i = 0; i < meshes; ++i) out.U8(meshSavedFlags[i]);
  for (size_t i = 0; i < Count(b); ++i) out.Mat(boneMatrices[i]);
  // A list entry outside the skeleton is written as -1, which LoadState drops, and is not used as
  // an index.
  const auto bone = [&](int i) {
    const int32_t v = overrideList[static_cast<size_t>(i)];
    return v >= 0 && v < b ? v : -1;
  };
  // Matrices are stored by list position, not by bone. For a list of 4 and 9 the block holds
  // current[4], current[9], start[4], start[9], target[4], target[9], then the numbers 4 and 9.
  // Invalid entries still take up their space, so later positions hold.
  for (int i = 0; i < n; ++i) {
    if (bone(i) < 0) out.Zeros(64);
    else out.Mat(boneOverrideCurrent[static_cast<size_t>(bone(i))]);
  }
  for (int i = 0; i < n; ++i) out.Mat(bone(i) < 0 ? Matrix44() : boneOverrideStart[static_cast<size_t>(bone(i))]);
  for (int i = 0; i < n; ++i) out.Mat(bone(i) < 0 ? Matrix44() : boneOverrideTarget[static_cast<size_t>(bone(i))]);
  for (int i = 0; i < n; ++i) out.I32(bone(i));
  for (size_t i = 0; i < Count(g); ++i) out.U8(meshGroupEnabled[i]);
  const int32_t sizes[3] = {DecorationSize(decoration), RagdollSize(ragdoll), CarSize(car)};
  for (int k = 0; k < 3; ++k) {
    // A nonzero size also proves that the object exists, so the calls below need no null check.
    // For a skipped object the header keeps the zero written earlier.
    if (!sizes[k]) continue;
    block::PutI32(block, kAtDecorationSize + 4 * static_cast<size_t>(k), sizes[k]);
    if (k == 0) decoration->SaveState(out.Here());
    else if (k == 1) ragdoll->SaveState(out.Here());
    else car->SaveState(out.Here());
    // Moves on by the reported size, because the object writes through a raw pointer and the
    // writer does not see how much it wrote.
    out.Skip(static_cast<size_t>(sizes[k]));
  }
  return static_cast<int>(out.Pos());
}

// A malformed block returns 0 and leaves the instance unchanged. A well-formed block for another
// model also changes nothing, but returns its full length so that the caller can step over it.
int ModelInstance::LoadState(const cGameModel* owner, const uint8_t* block, size_t size, int* consumed) {
  if (consumed) *consumed = 0;
  // The first value doubles as a check on the format: a block that does not begin with the
  // expected header size is refused without a log line.
  if (!block || size < 4 || block::GetI32(block, 0) != kHeaderSize) return 0;
  if (size < static_cast<size_t>(kHeaderSize)) {
    Say("[Model error] a model state block is shorter than its header; it is ignored");
    return 0;
  }
  const int32_t decorationSize = block::GetI32(block, kAtDecorationSize);
  const int32_t ragdollSize = block::GetI32(block, kAtDecorationSize + 4);
  const int32_t carSize = block::GetI32(block, kAtDecorationSize + 8);
  const int32_t m = block::GetI32(block, kAtMeshCount);
  const int32_t b = block::GetI32(block, kAtMeshCount + 4);
  const int32_t n = block::GetI32(block, kAtMeshCount + 8);
  const int32_t g = block::GetI32(block, kAtMeshCount + 12);
  // Has to come before the sum below, where a count of -1 converted to unsigned would become a
  // huge number.
  if (m < 0 || b < 0 || n < 0 || g < 0 || decorationSize < 0 || ragdollSize < 0 || carSize < 0) {
    Say("[Model error] a model state block has a negative count; it is ignored");
    return 0;
  }
  const uint64_t total = uint64_t(kHeaderSize) + uint64_t(kMeshBytes) * uint64_t(m) + uint64_t(kBoneBytes) * uint64_t(b) +
                         uint64_t(kOverrideBytes) * uint64_t(n) + uint64_t(g) + uint64_t(decorationSize) +
                         uint64_t(ragdollSize) + uint64_t(carSize);
  if (total > size || total > uint64_t(INT32_MAX)) {
    Say("[Model error] a model state block runs past its record; it is ignored");
    return 0;
  }
  const int whole = static_cast<int>(total);
  // The counts must match exactly because the sections are read by them. Overrides may be fewer
  // than the bones but not more, since overrideList has one entry per bone.
  if (!owner || m != MeshCount(owner) || b != BoneCount(owner) || g != MeshGroupCount(owner) || n > b) {
    Say("[Model error] a model state block does not fit the model " +
        std::string(owner ? owner->GetName().c_str() : "(none)") + "; it is skipped");
    if (consumed) *consumed = whole;
    return whole;
  }
  // The arrays are sized for the model, whatever the instance held before.
  if (model != owner || meshMatrices.size() != Count(m) || boneMatrices.size() != Count(b) ||
      meshGroupEnabled.size() != Count(g) || geometryMatrices.size() != Count(owner->GetGeometryCount()))
    SizeArrays(owner);
  // Arrays that already fit are not reset, so values the block does not carry, such as geometry
  // matrices, variants and falloff, survive the load.
  model = owner;
  Reader in(block);
  in.Seek(kAtScale);
  scale = in.Vec();
  world = in.Mat();
  inverseWorld = in.Mat();
  physicsFlag = block[kAtPhysicsFlag] != 0;
  savedFlag = block[kAtPhysicsFlag + 1] != 0;
  in.Seek(kAtSavedValues);
  for (float& v : savedValues) v = in.F32();
  const size_t meshes = Count(m);
  for (size_t i = 0; i < meshes; ++i) meshFadeValues[i] = in.F32();
  for (size_t i = 0; i < meshes; ++i) meshMatrices[i] = in.Mat();
  for (size_t i = 0; i < meshes; ++i) {
    const int32_t skin = in.I32();
    const Mesh* mesh = owner->GetMesh(static_cast<int>(i));
    // A saved -1 stays without a material. An index the mesh no longer has falls back to the
    // default: with 3 skins, 1 gives skin 1's material and 5 gives the default.
    if (skin == -1) meshMaterials[i] = -1;
    else if (skin >= 0 && skin < mesh->GetSkinCount()) meshMaterials[i] = mesh->GetSkinMaterial(skin);
    else meshMaterials[i] = mesh->GetDefaultMaterial();
  }
  for (size_t i = 0; i < meshes; ++i) meshViews[i] = in.I32();
  for (size_t i = 0; i < meshes; ++i) meshEnabled[i] = in.U8();
  for (size_t i = 0; i < meshes; ++i) meshAim[i] = in.U8();
  for (size_t i = 0; i < meshes; ++i) meshSavedFlags[i] = in.U8();
  for (size_t i = 0; i < Count(b); ++i) boneMatrices[i] = in.Mat();
  // The block lists only the overrides in use, so earlier ones are switched off first; otherwise
  // bones missing from the block would keep theirs.
  std::fill(boneOverrideActive.begin(), boneOverrideActive.end(), 0);
  std::fill(overrideList.begin(), overrideList.end(), -1);
  const size_t overrides = in.Pos();
  const size_t count = Count(n);
  for (size_t i = 0; i < count; ++i) {
    // The bone numbers lie behind three runs of matrices. With 2 overrides they start 3 * 64 * 2 =
    // 384 bytes in, so entry 1 is at 388, and its current, start and target matrices are at 64,
    // 192 and 320.
    const int32_t bone = block::GetI32(block, overrides + 3 * 64 * count + 4 * i);
    // A bone outside the skeleton is dropped; its entry stays -1.
    if (bone < 0 || bone >= b) continue;
    const size_t slot = static_cast<size_t>(bone);
    in.Seek(overrides + 64 * i);
    boneOverrideCurrent[slot] = in.Mat();
    in.Seek(overrides + 64 * (count + i));
    boneOverrideStart[slot] = in.Mat();
    in.Seek(overrides + 64 * (2 * count + i));
    boneOverrideTarget[slot] = in.Mat();
    overrideList[i] = bone;
    // If a bone is listed twice, the later entry's matrices replace the earlier ones.
    boneOverrideActive[slot] = 1;
  }
  // Dropped entries are still counted, so code that walks the list up to this count has to expect
  // -1.
  overrideCount = n;
  // The loop jumped around in the block, so the reader is placed after the whole section: 3 * 64 +
  // 4 = 196 bytes per override.
  in.Seek(overrides + static_cast<size_t>(kOverrideBytes) * count);
  for (size_t i = 0; i < Count(g); ++i) meshGroupEnabled[i] = in.U8();
  IPhysicEngine* engine = GetScenePhysics();
  if (decorationSize > 0 && engine && owner->GetDecorationTemplate()) {
    // A saved state is loaded by building a new object from the record, so the old one is released
    // first. With a stored size of 0 the present object is kept.
    if (decoration) engine->ReleaseDecoration(decoration);
    int read = 0;
    decoration = engine->CreateDecorationFromRecord(owner->GetDecorationTemplate(), in.Here(),
                                                    static_cast<size_t>(decorationSize), &read);
  }
  // Advances by the stored size whether or not the object could be built, so the ragdoll state is
  // found even without an engine or a template. The next two sections do the same.
  in.Seek(in.Pos() + static_cast<size_t>(decorationSize));
  if (ragdollSize > 0 && engine && owner->GetRagdollTemplate()) {
    if (ragdoll) engine->ReleaseRagdoll(ragdoll);
    int read = 0;
    ragdoll = engine->CreateRagdollFromRecord(owner->GetRagdollTemplate(), in.Here(),
                                              static_cast<size_t>(ragdollSize), &read);
  }
  in.Seek(in.Pos() + static_cast<size_t>(ragdollSize));
  if (carSize > 0 && engine && owner->GetCarTemplate()) {
    if (car) engine->ReleaseCar(car);
    int read = 0;
    car = engine->CreateCarFromRecord(owner->GetCarTemplate(), in.Here(), static_cast<size_t>(carSize), &read);
  }
  in.Seek(in.Pos() + static_cast<size_t>(carSize));
  if (consumed) *consumed = static_cast<int>(in.Pos());
  return static_cast<int>(in.Pos());
}

// Registers all meshes of the model as one static object. Returns 0 when there are no meshes or no
// static geometry to add to, otherwise 1.
int ModelInstance::CreateStaticGeometry(const cGameModel* owner, SgNode* node) {
  const int meshes = MeshCount(owner);
  if (meshes <= 0) return 0;
  IPhysicEngine* engine = GetScenePhysics();
  IPhysicStaticGeometry* statics = engine ? engine->GetStaticGeometry() : nullptr;
  if (!statics) return 0;
  const uint32_t object = statics->CreateObject();
  // Kept so that Clear can remove the object from the static geometry.
  staticGeometryId = static_cast<int32_t>(object);
  for (int i = 0; i < meshes; ++i) {
    const Mesh* mesh = owner->GetMesh(i);
    CStr name;
    owner->GetMeshPhysicsMaterial(name, i);
    // A mesh without a physics material name uses the one called "Default".
    IPhysicMaterial* material = engine->FindMaterial(name.IsEmpty() ? "Default" : name.c_str());
    statics->AddTriangleMesh(object, CVector(0.0f, 0.0f, 0.0f), Quaternion(), mesh->GetVertexCount(),
                             mesh->GetVertexStride(), mesh->GetVertices(), mesh->GetTriangleCount(),
                             mesh->GetTriangleStride(), mesh->GetTriangles(), material, nullptr);
  }
  // The meshes were added at position zero, so the node's transform is set once on the whole
  // object. Without a node no transform is set.
  if (node) {
    const CVector& origin = node->GetOrigin();
    const CVector& s = node->GetScale();
    const Quaternion& q = node->GetRotation();
    statics->SetObjectPosition(object, origin.x, origin.y, origin.z);
    statics->SetObjectScale(object, s.x, s.y, s.z);
    statics->SetObjectRotation(object, q.x, q.y, q.z, q.w);
  }
  // The static geometry's calls give nothing back.
  return 1;
}

// An unknown mesh gives a default box. No mesh matrix is passed, so meshMatrices has no effect
// here, unlike in GetBoundingBox.
void cGameModel::GetMeshObb(Obb& out, int mesh, const ModelInstance* instance) const {
  const Mesh* m = GetMesh(mesh);
  if (!m) {
    out = Obb();
    return;
  }
  // Bone matrices only when the instance has one per bone: the skinning reads them by bone.
  const bool bones = instance && !instance->boneMatrices.empty() &&
                     instance->boneMatrices.size() >= static_cast<size_t>(GetBoneCount());
  m->GetObb(out, bones ? instance->boneMatrices.data() : nullptr, &m_skeleton, nullptr);
}

void cGameModel::GetBoundingBox(Aabb& out, const ModelInstance* instance) const {
  // Starts inside out, with min above max, so that the first box joined by Grow replaces both
  // ends: x from -1 to 1 gives min(10000, -1) = -1 and max(-10000, 1) = 1.
  out = Aabb(CVector(10000.0f, 10000.0f, 10000.0f), CVector(-10000.0f, -10000.0f, -10000.0f));
  const bool bones = instance && !instance->boneMatrices.empty() &&
                     instance->boneMatrices.size() >= static_cast<size_t>(GetBoneCount());
  Obb obb;
  for (int32_t i = 0; i < m_meshCount; ++i) {
    // Without an instance both matrix arguments are null, so the box comes from the model's own
    // data alone.
    m_meshes[static_cast<size_t>(i)].GetObb(obb, bones ? instance->boneMatrices.data() : nullptr, &m_skeleton,
                                            MatrixAt(instance ? &instance->meshMatrices : nullptr, i));
    Grow(out, obb);
  }
  for (int32_t i = 0; i < m_geometryCount; ++i) {
    m_geometries[static_cast<size_t>(i)].GetObb(obb, MatrixAt(instance ? &instance->geometryMatrices : nullptr, i));
    Grow(out, obb);
  }
  // With no meshes and no geometries the box is still inside out; callers get a default box
  // instead.
  if (out.max.x < out.min.x || out.max.y < out.min.y || out.max.z < out.min.z) out = Aabb();
}

}  // namespace tln
