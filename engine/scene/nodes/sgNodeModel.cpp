/*
 * Places an instance of a server-held model in the scene: a handle names the model, and a pooled
 * data block keeps the node's own model state, render words and lists of linked nodes. Setting a
 * handle builds that state and hands its matrix arrays to the physics objects. After that the pose
 * setters push origin, scale and rotation into physics, while UpdateXForms copies the world matrix
 * into the state. Think steps physics and the running crossfade and puts the node into the scene
 * graph's lists or takes it out. A save appends a fixed part, the model state and the link lists
 * to the base node's block. A load brings back link ids, which ResolveLinks turns into node
 * pointers once those nodes exist.
 */
#include "engine/scene/nodes/sgNodeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "core/prefetch.h"
#include "core/random.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/scene/BlockPool.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/PhysicUsers.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicStaticGeometry.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\nodes\\sgNodeModel";
// The name whose saves are logged.
constexpr const char* kTracedNode = "Node_0x499291f4";

void LogInfo(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// The base's rule of a change: a component differing by 0.001 or more (a NaN is a change).
bool Differs(float a, float b) { return !(std::fabs(a - b) < 0.001f); }
// Judged per axis, not by length: a move of (0.0009, 0.0009, 0.0009) counts as no change although
// it is about 0.0016 long.
bool Differs(const CVector& a, const CVector& b) { return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z); }
// Compares the raw components, so q and -q count as different although they turn the same way.
bool Differs(const Quaternion& a, const Quaternion& b) { return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z) || Differs(a.w, b.w); }

// ---- the saved block's fields ----
using block::GetF32;
using block::GetI32;
using block::PutF32;
using block::PutI32;

// Offsets of the model-node part.
enum : size_t {
  // Byte offsets from the start of the model part, which begins where the base node's block ends.
  // SaveToMemory and LoadPart share them, so moving one makes existing saves unreadable.
  kAtTag = 0,
  // Byte length of the model state that follows the fixed part, 0 when none was written. The link
  // lists start after that many bytes.
  kAtStateSize = 4,
  kAtNodeFlag = 8,
  kAtJustLoaded = 9,
  // Sixteen floats from 12 up to 75, so the next field starts at 76. Bytes 10 and 11 before it are
  // padding.
  kAtShear = 12,
  kAtPhase1 = 76,
  kAtPhase2 = 80,
  // Four floats, 84 to 99.
  kAtAlpha = 84,
  kAtAlphaFaded = 100,
  kAtFlag2 = 101,
  kAtValue1 = 104,
  kAtValue2 = 108,
  kAtOutline = 112,
  kAtResetAims = 113,
  kAtValue3 = 116,
  kAtValue4 = 120,
  kAtSoundCount = 124,
  kAtBoneCount = 128,
  kAtMeshCount = 132,
  // One four-byte word per render id, in id order: id 8970 lies at 136 + 4 × 10 = 176.
  kAtRenderParams = 136,
};

// The truth of a script value: a boolean its own value, a number when its magnitude is at
// least the float epsilon, anything else false.
bool Truth(const FuncArg& v) {
  switch (v.GetType()) {
    case kArgBool:
      return v.ToBool();
    case kArgInt:
    case kArgNumber:
    case kArgUnsigned:
      return std::fabs(v.ToNumber()) >= 1.1920929e-7;
    default:
      return false;
  }
}
bool IsNumber(const FuncArg& v) {
  // A boolean is not a number here, so keys that take numbers ignore true and false.
  const int t = v.GetType();
  return t == kArgInt || t == kArgNumber || t == kArgUnsigned;
}
// A number truncated toward zero into an int word (saturated, NaN 0).
int32_t TruncatedWord(const FuncArg& v) {
  // The limits are tested before the cast because converting an out-of-range double to int is
  // undefined in C++. 3e9 gives 2147483647 and -2.7 gives -2; a NaN is caught by being unequal to
  // itself.
  const double d = v.ToNumber();
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Takes the rotation from the upper 3x3 part; a translation in the matrix has no effect on the
// result.
Quaternion RotationOf(const Matrix44& m) {
  Quaternion q;
  D3DXQuaternionRotationMatrix(&q, &m);
  return q;
}
// With row vectors the left matrix applies first, so a part's own matrix goes into a and the world
// matrix into b.
Matrix44 Product(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}
// Builds a placement without scale: the rotation in the upper 3x3 part, the translation in the
// fourth row.
Matrix44 RotationTranslation(const Quaternion& q, const CVector& t) {
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  m._41 = t.x;
  m._42 = t.y;
  m._43 = t.z;
  return m;
}
CVector TranslationOf(const Matrix44& m) { return CVector(m._41, m._42, m._43); }
// a applied first, then b.
Quaternion Then(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}

// Turns saved ids into node pointers. Entries that already have a node, or carry id 0, are passed
// over. The id is cleared even when the graph knows no such node, so the lookup happens once and
// the entry stays with a null node, which users of the lists have to test for.
template <class T>
void ForEachLinkedNode(std::vector<T>& list, SceneGraph* sg) {
  for (T& link : list) {
    if (link.node || link.savedId == 0) continue;
    link.node = sg->FindNodeById(static_cast<int>(link.savedId));
    link.savedId = 0;
    if (link.node) link.node->UpdateXForms(true, true);
  }
}

// Every entry naming the child goes: a node linked twice must not leave its second entry
// pointing at it once it is gone.
template <class T>
void EraseAllOf(std::vector<T>& list, const Object* child) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& link) { return link.node == child; }), list.end());
}

// Reads count entries of entryBytes from p + pos into list (appended); false, reading none,
// when they do not fit the rest of the record.
template <class T, class Read>
bool ReadList(const uint8_t* p, size_t size, size_t& pos, int32_t count, size_t entryBytes, std::vector<T>& list,
              Read read) {
  // The product is formed in 64 bits so that a huge stored count cannot wrap to a small size. The
  // subtraction cannot wrap either, because LoadPart checks each part against the record before it
  // moves pos past it.
  if (count < 0 || static_cast<uint64_t>(count) * entryBytes > size - pos) return false;
  for (int32_t i = 0; i < count; ++i) {
    list.push_back(read(p + pos));
    pos += entryBytes;
  }
  return true;
}

// A link that still waits for ResolveLinks has no node, so its saved id is written again; saving
// between loading and resolving loses no link. An entry with neither writes 0.
uint32_t LinkId(const SgNode* node, uint32_t savedId) {
  return node ? static_cast<uint32_t>(node->GetSaveId()) : savedId;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

SgModelNode::Data& SgModelNode::SpareData() {
  // One block shared by the nodes whose allocation failed, which keeps m_d from being null. Such
  // nodes would overwrite each other's state, so HasOwnData tells them apart.
  static Data spare;
  return spare;
}

// Serves both directions so that the pool can be a function-local static, made at first use: a
// block passed in goes back to it, null takes one out.
void* SgModelNode::DataPool(void* give) {
  static BlockPool<sizeof(Data)> pool;
  if (give) {
    pool.Give(give);
    return nullptr;
  }
  return pool.Take();
}

SgModelNode::Data* SgModelNode::NewData() {
  // The pool hands out raw memory, so the data is built in it by placement new. FreeData has to
  // mirror this with an explicit destructor call before the block goes back.
  void* block = DataPool(nullptr);
  return block ? new (block) Data() : &SpareData();
}

void SgModelNode::FreeData(Data* data) {
  // The spare block is static and may still serve other nodes, so it is neither destroyed nor
  // given to the pool.
  if (data == &SpareData()) return;
  data->~Data();
  DataPool(data);
}

bool SgModelNode::HasOwnData() const { return m_d != &SpareData() && HasOwnCold(); }

SgModelNode::SgModelNode() : m_d(NewData()) {
  InitDefaults();
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(this);
}

// Relies on the base copy to bring the model handle. Of the source's data block only the render
// words and the model state are taken; links, shear phases and alpha start as in a new node.
SgModelNode::SgModelNode(const SgModelNode& source) : SgNode(source), m_d(NewData()) {
  InitDefaults();
  std::copy(source.m_d->m_renderParams, source.m_d->m_renderParams + kRenderParamCount, m_d->m_renderParams);
  NoteRenderWords();
  if (GetModelHandle() != -1) {
    if (const cGameModel* model = GetModel()) {
      m_d->m_modelState.Init(model, &source.m_d->m_modelState);
      // The copy's physics objects have to carry this node's pointer and this node's matrix
      // arrays, not those of the source.
      BindPhysicsObjects();
    }
  }
}

// The data block goes back last, because the steps before it still read the links and the physics
// user from it.
SgModelNode::~SgModelNode() {
  DeleteOwnBlendObjects();
  // The effects under linked nodes stop emitting and end by themselves.
  for (const AttachLink& link : m_d->m_boneLinks) SgParticlesNode::StopParticlesBelow(link.node);
  for (const AttachLink& link : m_d->m_meshLinks) SgParticlesNode::StopParticlesBelow(link.node);
  // The scene graph's think list refers to the node itself, so the node has to leave it before its
  // memory goes.
  if (IsInThinkSet()) {
    if (SceneGraph* sg = GetSceneGraph()) sg->RemoveFromThinkList(this);
  }
  delete m_d->m_physicsUser;
  // Nulled because the block may be the spare one, which outlives this node and can be used by
  // another.
  m_d->m_physicsUser = nullptr;
  FreeData(m_d);
}

IScriptable* SgModelNode::Create() {
  SgModelNode* node = new SgModelNode();
  // A node on the shared spare block cannot keep state of its own, so the caller gets null
  // instead. Clone follows the same rule.
  if (node && !node->HasOwnData()) {
    delete node;
    return nullptr;
  }
  return node;
}

Object* SgModelNode::Clone() const {
  SgModelNode* copy = new SgModelNode(*this);
  if (copy && !copy->HasOwnData()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

void SgModelNode::InitDefaults() {
  // Word i belongs to id 8960 + i, so the 8 at index 4 is the default of id 8964. The order must
  // follow the ids, as the words are addressed by id - kParamRenderFirst everywhere else.
  static constexpr int32_t kDefaults[kRenderParamCount] = {
      1, 1, 1, 0, 8, 0, -1, 1,                 // 8960 .. 8967
      0, -1,                                   // outline colour (unset: 0), belong colour
      0, 0, 0, 0, 0, 0,                        // 8970 .. 8975 (unset: 0)
      static_cast<int32_t>(0xff000000u), 0,   // aim colour, shear amplitude 0.0
      0, 0, 0, 1};                             // 8978 .. 8981
  std::copy(kDefaults, kDefaults + kRenderParamCount, m_d->m_renderParams);
  // Each place here that writes render words calls this afterwards; a new writer has to do the
  // same.
  NoteRenderWords();
  m_d->m_previousOrigin = GetOrigin();
  m_d->m_previousScale = GetScale();
  m_d->m_previousRotation = GetRotation();
  for (auto& row : m_d->m_shearMatrix.m) std::fill(row, row + 4, 0.0f);
}

// ---- the model -----------------------------------------------------------------------------

DataServer* SgModelNode::GetDataServer() { return GetSceneDataServer(kModelsServerPosition); }

const cGameModel* SgModelNode::GetModel() { return GetServerModel(); }

// Asks the server by handle at each call and gives null without a handle, a server or an item.
// Code that also uses the model state's arrays compares the result with m_modelState.model first,
// because the arrays fit only the model they were built for.
cGameModel* SgModelNode::GetServerModel() {
  const int handle = GetModelHandle();
  if (handle == -1) return nullptr;
  DataServer* server = GetDataServer();
  if (!server) return nullptr;
  cGameModel* model = nullptr;
  if (!server->GetItemParam(handle, kItemParamModel, &model)) return nullptr;
  return model;
}

// Switches the node to another model. A handle that has no model behind it, such as -1, is still
// stored, and the state is left empty. The steps depend on each other: the binding needs the
// arrays that Init makes.
void SgModelNode::RebuildModelState(int handle) {
  if (GetModelHandle() != -1) m_d->m_modelState.Clear();
  SetModelHandle(handle);
  const cGameModel* model = GetModel();
  if (!model) {
    m_d->m_modelState.Clear();
    return;
  }
  m_d->m_modelState.Init(model, nullptr);
  BindPhysicsObjects();
  // The new state knows nothing of the node's pose yet, so scale, world matrix and inverse are
  // filled in now and not at the next UpdateXForms.
  CopyTransformToModelState();
}

// Gives the physics objects raw pointers into the model state's arrays and this node as the value
// for their callbacks. It has to run again after each Init, and the arrays must not be resized
// while they are bound.
void SgModelNode::BindPhysicsObjects() {
  const cGameModel* model = m_d->m_modelState.model;
  if (!model) return;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  if (IPhysicDecoration* decoration = m_d->m_modelState.decoration) {
    // The first user word is the node, the second the address of its contact callback as an
    // integer; whoever reads them has to cast both back.
    decoration->SetUserWord1(self);
    decoration->SetUserWord2(reinterpret_cast<intptr_t>(&SgModelNode::OnPhysicsContact));
    DecorationBinding binding;
    binding.meshCount = model->GetMeshCount();
    binding.meshMatrices = m_d->m_modelState.meshMatrices.data();
    binding.meshToPart = model->GetMeshPartArray();
    binding.geometryCount = model->GetGeometryCount();
    binding.geometryMatrices = m_d->m_modelState.geometryMatrices.data();
    binding.geometryToPart = model->GetGeometryPartArray();
    binding.callbackUserValue = self;
    binding.callback = &SgModelNode::OnDecorationState;
    decoration->SetModelBinding(binding);
  }
  if (IPhysicRagdoll* ragdoll = m_d->m_modelState.ragdoll) {
    ragdoll->SetUserWord1(self);
    ragdoll->SetUserWord2(reinterpret_cast<intptr_t>(&SgModelNode::OnPhysicsContact));
    RagdollSkeletonBinding binding;
    // The ragdoll reads the skeleton and does not change it.
    binding.skeleton = const_cast<cSkeleton*>(&model->GetSkeleton());
    binding.boneMatrices = m_d->m_modelState.boneMatrices.data();
    binding.notifyUserValue = self;
    binding.notify = &SgModelNode::OnRagdollState;
    binding.clothSlots = m_d->m_modelState.meshCloth.data();
    binding.clothSlotCount = static_cast<int32_t>(m_d->m_modelState.meshCloth.size());
    ragdoll->AttachSkeleton(binding);
  }
}

// World matrix and inverse are written together so that they stay in step. A rebuild and
// UpdateXForms are the two callers, so between them the state keeps the pose of the last update.
void SgModelNode::CopyTransformToModelState() {
  m_d->m_modelState.scale = GetScale();
  m_d->m_modelState.world = GetWorldMatrix();
  D3DXMatrixInverse(&m_d->m_modelState.inverseWorld, nullptr, &m_d->m_modelState.world);
}

// Float parameters share the int words bit for bit, so the bits are copied and not converted. A
// stored 1.0f is the word 0x3F800000; a cast would turn it into 1065353216.0.
float SgModelNode::GetRenderParamFloat(unsigned id) const {
  const int32_t word = GetRenderParam(id);
  float f = 0.0f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// ---- parameters ----------------------------------------------------------------------------

int SgModelNode::SetParam(unsigned id, const void* value) {
  // The AI object's id is passed on to the physics object. This branch does not return, so the
  // base still receives the parameter itself.
  if (id == kParamAiObject && value) {
    ai::Obj* obj = nullptr;
    std::memcpy(&obj, value, sizeof obj);
    const int objId = obj ? GetAiObjId(obj) : -1;
    IPhysicObject* physics = PhysicsObject();
    // Without an id (-1) the physics object keeps the user id it had.
    if (objId != -1 && physics) physics->SetUserId(objId);
  }
  // The base is asked first, so an id that it accepts does not reach the branches below.
  if (SgNode::SetParam(id, value)) return 1;
  if (id == kParamModel) {
    if (!value) return 0;
    int32_t handle = -1;
    std::memcpy(&handle, value, sizeof handle);
    // The state is rebuilt even when the handle is the one the node already has.
    RebuildModelState(handle);
    return 1;
  }
  if (id >= kParamRenderFirst && id <= kParamRenderLast) {
    if (!value) return 0;
    // The word is taken as raw bits: a caller passes a float for an id that is read as a float and
    // an int for the others.
    std::memcpy(&m_d->m_renderParams[id - kParamRenderFirst], value, sizeof(int32_t));
    NoteRenderWords();
    return 1;
  }
  return 0;
}

int SgModelNode::GetParam(unsigned id, void* out) {
  if (!out) return 0;
  // The base node answers none of the render words (its one id in their range, 8960, has no
  // getter): they are read first, as the renderers ask for them per node.
  if (id >= kParamRenderFirst && id <= kParamRenderLast) {
    std::memcpy(out, &m_d->m_renderParams[id - kParamRenderFirst], sizeof(int32_t));
    return 1;
  }
  if (SgNode::GetParam(id, out)) return 1;
  if (id == kParamModel) {
    const int32_t handle = GetModelHandle();
    std::memcpy(out, &handle, sizeof handle);
    return 1;
  }
  return 0;
}

// ---- engine properties ---------------------------------------------------------------------

int SgModelNode::UpdateEngineProperties(const Table& properties) {
  // An empty table is not without effect: boolean words such as CastStaticShadow drop to 0,
  // because an absent key counts as false, while the number words keep their values.
  Table table = properties;
  int32_t* words = m_d->m_renderParams;
  const auto word = [words](unsigned id) -> int32_t& { return words[id - kParamRenderFirst]; };
  // A boolean key: a boolean or an absent value sets the word to its truth; any other kind of
  // value leaves it.
  const auto boolKey = [&](const char* key, auto&& store) {
    const FuncArg v = table.GetByName(CStr(key));
    if (v.GetType() == kArgBool || v.IsNil()) store(Truth(v));
  };
  const auto boolWord = [&](const char* key, unsigned id) {
    boolKey(key, [&](bool b) { word(id) = b ? 1 : 0; });
  };
  const auto numberWord = [&](const char* key, unsigned id) {
    const FuncArg v = table.GetByName(CStr(key));
    if (IsNumber(v)) word(id) = TruncatedWord(v);
  };

  boolWord("CastSuperpositionShadow", kParamCastSuperpositionShadow);
  {
    // Takes a number or a boolean: 2.9 becomes 2 and true becomes 1. Unlike the plain boolean
    // keys, an absent value leaves the word as it was.
    const FuncArg v = table.GetByName(CStr("CastDynamicShadow"));
    if (IsNumber(v)) word(kParamCastDynamicShadow) = TruncatedWord(v);
    else if (v.GetType() == kArgBool) word(kParamCastDynamicShadow) = v.ToBool() ? 1 : 0;
  }
  boolWord("CastStaticShadow", kParamCastStaticShadow);
  boolWord("ReceiveDynamicShadow", kParamReceiveDynamicShadow);
  boolKey("SunDiffuseEnabled", [&](bool b) { m_d->m_modelState.sunDiffuseEnabled = b; });
  boolWord("CastAO", kParamCastAO);
  boolWord("AlphaBlend", kParamAlphaBlend);
  numberWord("AlphaTest", kParamAlphaTest);
  boolWord("UseWorldCubeMap", kParamUseWorldCubeMap);
  boolWord("IsVisibleInCubeMap", kParamIsVisibleInCubeMap);
  boolKey("UseLightMap", [&](bool b) {
    // The word is set before the textures are loaded. False only clears the word; this call does
    // not release light maps that are already loaded.
    word(kParamUseLightMap) = b ? 1 : 0;
    if (b) LoadLightMaps();
  });
  numberWord("LightMapResolution", kParamLightMapResolution);
  boolWord("AlphaCut", kParamAlphaCut);
  boolKey("IsCar", [&](bool b) {
    // The car's state call changes nothing on the car itself.
    if (b && m_d->m_modelState.car) m_d->m_modelState.car->Reserved(3);
  });
  {
    const FuncArg v = table.GetByName(CStr("ShearAmplitude"));
    if (IsNumber(v)) {
      const float amplitude = static_cast<float>(v.ToNumber());
      // The amplitude is stored as float bits in its int word, the form GetRenderParamFloat reads
      // back.
      std::memcpy(&word(kParamShearAmplitude), &amplitude, sizeof amplitude);
      // Maps a random 0 to -1 and 32767 to 1, so nodes with the same amplitude get different
      // phases.
      m_d->m_shearPhase1 = static_cast<float>(Rand() * 2 / 32767.0 - 1.0);
      m_d->m_shearPhase2 = static_cast<float>(Rand() * 2 / 32767.0 - 1.0);
      if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(this);
    }
  }
  ApplyPhysicType(table);
  {
    const FuncArg v = table.GetByName(CStr("Physic"));
    if (v.GetType() == kArgTable) {
      Table physic = v.GetTable();
      IPhysicObject* physics = PhysicsObject();
      const FuncArg dynamic = physic.GetByName(CStr("DynamicTimeout"));
      const FuncArg noSleeping = physic.GetByName(CStr("NoSleepingCheckTimeout"));
      const FuncArg sleeping = physic.GetByName(CStr("DynamicSleepingTimeout"));
      const FuncArg group = physic.GetByName(CStr("CollisionGroup"));
      // Without a physics object the settings of the table are dropped, not kept for one made
      // later.
      if (physics) {
        // The object's three delays are its dynamic, no-sleeping-check and dynamic sleeping
        // timeouts; its user flag enables the first.
        if (IsNumber(dynamic)) {
          physics->SetUserFlag(true);
          physics->SetSleepDelay(static_cast<float>(dynamic.ToNumber()));
        }
        if (IsNumber(noSleeping)) physics->SetSecondDelay(static_cast<float>(noSleeping.ToNumber()));
        if (IsNumber(sleeping)) physics->SetThirdDelay(static_cast<float>(sleeping.ToNumber()));
        if (group.GetType() == kArgString && group.GetString()) {
          physics->SetUseCollisionGroup(true);
          physics->SetCollisionGroupName(group.GetString());
        }
      }
    }
  }
  NoteRenderWords();
  return 1;
}

// Loads two textures per mesh, named after the level and the AI object's id: on level L1, object
// 12 and mesh 3 give data/maps/L1/Textures/Obj12_3_rnm_0.tga and the same with _rnm_1. A node
// without an AI object, a scene graph or a model loads nothing and keeps the maps it has.
void SgModelNode::LoadLightMaps() {
  ai::Obj* obj = GetAiObject();
  if (!obj) return;
  SceneGraph* sg = GetSceneGraph();
  cGameModel* model = GetServerModel();
  if (!sg || !model) return;
  CStr level;
  if (SceneWorld* world = sg->GetWorld()) level = world->GetLevelName();
  const int objId = GetAiObjId(obj);
  const CStr base = CStr("data/maps/") + level + CStr("/Textures/Obj") + CStr(objId);
  IRenderer* renderer = CurrentRenderer();
  // A second load replaces the first: the old maps are given back before the new ones come.
  if (renderer) {
    for (const int& handle : m_d->m_modelState.lightMapTexturesA) renderer->ReleaseTexture(&handle);
    for (const int& handle : m_d->m_modelState.lightMapTexturesB) renderer->ReleaseTexture(&handle);
  }
  m_d->m_modelState.lightMapTexturesA.clear();
  m_d->m_modelState.lightMapTexturesB.clear();
  m_d->m_modelState.hasLightMap = false;
  for (int i = 0; i < model->GetMeshCount(); ++i) {
    const CStr name = base + CStr("_") + CStr(i);
    int a = -1;
    int b = -1;
    if (renderer) {
      renderer->LoadTexture(&a, name + CStr("_rnm_0.tga"), 4);
      renderer->LoadTexture(&b, name + CStr("_rnm_1.tga"), 4);
    }
    // A mesh counts only with both of its maps, and one such mesh is enough to set the flag for
    // the whole object.
    if (a >= 0 && b >= 0) m_d->m_modelState.hasLightMap = true;
    // An entry goes in for each mesh, -1 where a texture failed to load, so that the index in both
    // lists stays the mesh index.
    m_d->m_modelState.lightMapTexturesA.push_back(a);
    m_d->m_modelState.lightMapTexturesB.push_back(b);
  }
  // The object's coordinates, per mesh (u, v) pairs, become its second vertex stream; an
  // object without any keeps the streams it has.
  const LightUvSet* set = sg->GetLightUvSet(objId);
  if (set->GetMeshCount() == 0) return;
  std::vector<ModelLightmapUVs> uvs(set->meshes.size());
  for (size_t i = 0; i < uvs.size(); ++i) {
    const std::vector<float>& pairs = set->meshes[i];
    // Seven floats give three coordinates; an odd last value is left out, which keeps the read of
    // 2 * k + 1 inside the list.
    uvs[i].coords.resize(pairs.size() / 2);
    for (size_t k = 0; k < uvs[i].coords.size(); ++k) uvs[i].coords[k] = CVector2(pairs[2 * k], pairs[2 * k + 1]);
  }
  model->CreateLightmapStreams(m_d->m_modelState.lightMapStreams, uvs);
}

// ---- links ---------------------------------------------------------------------------------

int SgModelNode::DetachChild(Object* child) {
  if (!child) return 1;
  SgNode::DetachChild(child);
  // The links hold plain pointers, so a detached child has to leave all three lists at once.
  // Otherwise the next UpdateAttachedNodes would move a node that is no longer a child, or one
  // that is already deleted.
  EraseAllOf(m_d->m_boneLinks, child);
  EraseAllOf(m_d->m_meshLinks, child);
  EraseAllOf(m_d->m_soundLinks, child);
  return 1;
}

// The second half of a load, to be run when the nodes named by the saved ids exist. The order
// matters: links first, then the placing of linked nodes, then fresh bounds and transforms, and
// after these the grid.
void SgModelNode::ResolveLinks() {
  SgNode::ResolveLinks();
  SceneGraph* sg = GetSceneGraph();
  if (sg) {
    ForEachLinkedNode(m_d->m_soundLinks, sg);
    ForEachLinkedNode(m_d->m_boneLinks, sg);
    ForEachLinkedNode(m_d->m_meshLinks, sg);
  }
  // Places the linked nodes by the loaded bone and mesh matrices, which needs the pointers found
  // above.
  UpdateAttachedNodes();
  // Dropped so that the bounds come from the loaded state before the node enters the grid.
  ClearShapeBox();
  UpdateBoundSphere();
  UpdateXForms(false, true);
  if (sg) {
    if (!sg->IsNodeInGrid(this)) sg->InsertNode(this);
    sg->AddToThinkList(this);
  }
  UpdateXForms(true, true);
  // A node whose parent was not restored hangs under the root, so the graph still reaches it.
  if (!GetParent() && sg) sg->GetRoot().AddChild(this);
  // A restored node is not written again by its parent's XML.
  SetSaveFlag(false);
  OnPlaced();
  UpdateXForms(false, true);
  // The calls since the insertion may have changed the transforms, so the node's place in the grid
  // is worked out again.
  if (sg && sg->IsNodeInGrid(this)) sg->AddToRegridList(this);
}

bool SgModelNode::DetachLinkedNode(SgNode* child) {
  if (!child) return false;
  SceneGraph* sg = GetSceneGraph();
  if (sg) sg->RemoveNodeFromGrid(child);
  if (child->GetParent() != this) return false;
  // The world pose is read while the child still has its parent and becomes its own pose under the
  // root, so the child stays where it is in the world. After DetachChild it could no longer be
  // derived.
  const CVector origin = child->GetWorldOrigin();
  const Quaternion rotation = child->GetWorldRotation();
  DetachChild(child);
  child->SetOriginAbs(origin);
  child->SetRotation(rotation);
  if (sg) sg->GetRoot().AddChild(child);
  child->UpdateXForms(true, true);
  if (sg && !sg->IsNodeInGrid(child)) sg->InsertNode(child);
  return true;
}

// Puts each linked node at its bone or mesh. The positions are in the model's space, since the
// nodes are children of this one and the node's own transform comes on top.
void SgModelNode::UpdateAttachedNodes() {
  UpdateXForms(true, true);
  const cGameModel* model = GetModel();
  if (!model || model->GetBoneCount() <= 0) return;
  const auto place = [](SgNode* node, const CVector& position, const Quaternion& rotation) {
    node->SetOriginAbs(position);
    node->SetRotation(rotation);
    node->UpdateXForms(true, true);
  };
  const auto onBone = [&](const AttachLink& link) {
    const Quaternion r = CalcCurBoneRotationRel(link.bone);
    CVector turned;
    // The offset is given in the bone's axes, so it turns with the bone before it is added. With a
    // bone at (0, 2, 0) that is not turned, an offset of (1, 0, 0) gives (1, 2, 0).
    r.RotateVector(turned, link.offset);
    place(link.node, CalcCurBoneOriginRel(link.bone) + turned, Then(link.rotation, r));
  };
  for (const AttachLink& link : m_d->m_boneLinks) {
    if (link.node && link.bone != -1) onBone(link);
  }
  // The state can hold fewer matrices than the model has meshes, so the smaller number is the
  // limit.
  const int meshes = std::min(model->GetMeshCount(), static_cast<int>(m_d->m_modelState.meshMatrices.size()));
  for (const AttachLink& link : m_d->m_meshLinks) {
    if (!link.node) continue;
    // Links in this list may name a bone, as those of AddLinkedObject do, and then the bone
    // decides. A link with neither bone nor mesh, such as one to a geometry, is left where it is.
    if (link.bone != -1) {
      onBone(link);
    } else if (link.mesh >= 0 && link.mesh < meshes) {
      // A saved block can name any mesh: only a mesh of the model places its link.
      const Matrix44& m = m_d->m_modelState.meshMatrices[static_cast<size_t>(link.mesh)];
      CVector position;
      D3DXVec3TransformCoord(&position, &link.offset, &m);
      place(link.node, position, Then(link.rotation, RotationOf(m)));
    }
  }
}

// ---- effects and objects carried by the node -----------------------------------------------

IPhysicObject* SgModelNode::PhysicsObject() const {
  // The ragdoll wins when both exist. The car is not considered, so a node with a car alone gets
  // null here.
  return m_d->m_modelState.ragdoll ? static_cast<IPhysicObject*>(m_d->m_modelState.ragdoll)
                                   : static_cast<IPhysicObject*>(m_d->m_modelState.decoration);
}

namespace {

// Attached lights still light their surroundings: the three levels below n go back into the grid.
void LightsIntoGrid(SceneGraph* sg, SgNode* n) {
  if (!sg) return;
  ForThreeLevels(n, [&](SgNode* child) {
    if (dynamic_cast<SgLightNode*>(child)) sg->InsertNode(child);
  });
}

// A new link is enabled: the think step places it once.
AttachLink NewLink(SgNode* node, int bone, int mesh, int geometry, const CVector& offset, const Quaternion& rotation) {
  // The saved id 0 marks the link as resolved, so ResolveLinks passes it over.
  return AttachLink{node, bone, mesh, geometry, offset, rotation, 1, 0};
}

CStr NameOf(const SgNode* n) { return n ? n->GetName() : CStr(); }

}  // namespace

// Makes a node a child at a pose given in this node's space. The caller stores the link itself,
// and does so afterwards, because the detach below can erase links.
void SgModelNode::AttachLinkAt(const AttachLink& link, const CVector& origin, const Quaternion& rotation) {
  SgNode* n = link.node;
  n->SetOriginAbs(origin);
  n->SetRotation(rotation);
  n->SetSaveFlag(false);
  // The old parent lets go first so that the node does not sit in two child lists. When the old
  // parent is this node, its DetachChild also drops every link that names the child.
  if (Object* parent = n->GetParent()) parent->DetachChild(n);
  AddChild(n);
  SceneGraph* sg = GetSceneGraph();
  if (sg && sg->IsNodeInGrid(n)) sg->RemoveNodeFromGrid(n);
  n->UpdateXForms(true, true);
  // An entry left in the regrid list could bring the node back into the grid it has just left.
  if (sg) sg->RemoveFromRegridList(n);
  LightsIntoGrid(sg, n);
}

// For effects this node spawned itself. The pose is not touched here; the callers set it
// beforehand.
void SgModelNode::AdoptSpawned(SgNode* effect) {
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToRemoveList(effect);
  effect->SetSaveFlag(false);
  AddChild(effect);
}

bool SgModelNode::AddLinkedObject(SgNode* node, int bone, const CVector& offset, const Quaternion& rotation) {
  if (!node) return false;
  // One mesh link per node: two entries would both place it, each by its own bone. The bone links
  // are not searched.
  for (const AttachLink& link : m_d->m_meshLinks) {
    if (link.node == node) return false;
  }
  const AttachLink link = NewLink(node, bone, -1, -1, offset, rotation);
  const Quaternion r = CalcCurBoneRotationRel(bone);
  CVector turned;
  r.RotateVector(turned, offset);
  AttachLinkAt(link, CalcCurBoneOriginRel(bone) + turned, Then(rotation, r));
  // Stored after AttachLinkAt. If the node was already a child of this one, that call detaches it
  // and erases all links naming it, and a link stored earlier would be lost with them.
  m_d->m_meshLinks.push_back(link);
  return true;
}

CStr SgModelNode::AddBoneEffect(int effect, int bone, const CVector& scale) {
  if (!GetModel()) return CStr();
  CVector origin(0.0f, 0.0f, 0.0f);
  Quaternion rotation;
  // With bone -1 the effect goes to the node's own origin without a turn.
  if (bone != -1) {
    origin = CalcCurBoneOriginRel(bone);
    rotation = CalcCurBoneRotationRel(bone);
  }
  SgNode* n = SpawnSceneNode(effect);
  if (!n) return CStr();
  n->SetOriginAbs(origin);
  n->SetRotation(rotation);
  n->SetScale(scale);
  AdoptSpawned(n);
  // Done after the adoption, because the world transform depends on the new parent.
  n->UpdateXForms(true, true);
  LightsIntoGrid(GetSceneGraph(), n);
  // With bone -1 the effect stays where it was spawned.
  if (bone != -1) m_d->m_meshLinks.push_back(NewLink(n, bone, -1, -1, CVector(0.0f, 0.0f, 0.0f), Quaternion()));
  // The name is how the caller finds the effect again; it gets an empty string when there is no
  // model or nothing was spawned.
  return n->GetName();
}

CStr SgModelNode::AttachEffectToGeometry(int effect, int geometry, const CVector& offset, const Quaternion& rotation) {
  SgNode* n = SpawnSceneNode(effect);
  if (!n) return CStr();
  // Bone and mesh stay -1, so UpdateAttachedNodes leaves this effect where AttachLinked puts it.
  const AttachLink link = NewLink(n, -1, -1, geometry, offset, rotation);
  AttachLinked(link);
  m_d->m_meshLinks.push_back(link);
  return NameOf(n);
}

CStr SgModelNode::AddMeshLinkedEffect(int effect, int part, const CVector& offset, const Quaternion& rotation) {
  int mesh = -1;
  const cGameModel* model = GetModel();
  if (model && part != -1) {
    // A part id can name a geometry or a mesh. The geometry is tried first; a part that is neither
    // goes on with mesh -1, and the effect is still spawned.
    const int geometry = model->GetGeometryIndexFromPartId(part);
    if (geometry != -1) return AttachEffectToGeometry(effect, geometry, offset, rotation);
    mesh = model->GetMeshIndexFromPartId(part);
  }
  SgNode* n = SpawnSceneNode(effect);
  if (!n) return CStr();
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToRemoveList(n);
  const AttachLink link = NewLink(n, -1, mesh, -1, offset, rotation);
  AttachLinked(link);
  m_d->m_meshLinks.push_back(link);
  return NameOf(n);
}

void SgModelNode::SpawnKeyEffects(const CStr& key) {
  cGameModel* model = GetServerModel();
  if (!model || model->GetBoneCount() <= 0) return;
  const int count = model->GetEffectCount(key);
  for (int i = 0; i < count; ++i) {
    // The server's description is not const: the record's spare slot (boneSlot) keeps the
    // model id its name resolves to.
    ModelEffect* record = const_cast<ModelEffect*>(model->GetEffect(key, i));
    if (!record) continue;
    // The model belongs to the server, so an id found once serves later calls and the other nodes
    // of that model. While the slot is -1 the lookup is tried again each time.
    if (record->boneSlot == -1 && g_Kernel && g_Kernel->m_engineCfg)
      record->boneSlot = g_Kernel->GetEngineCfg().GetModelId(record->id.c_str());
    if (record->boneSlot == -1) continue;
    SgNode* n = SpawnSceneNode(record->boneSlot);
    if (!n) continue;
    CVector origin(0.0f, 0.0f, 0.0f);
    Quaternion rotation;
    int bone = -1;
    if (!record->bone.IsEmpty()) {
      // A bone name the skeleton does not have is no error: the effect is spawned at the node's
      // origin and its link keeps bone -1.
      const int found = FindBone(record->bone);
      if (found != -1) {
        bone = found;
        origin = CalcCurBoneOriginRel(bone);
        rotation = CalcCurBoneRotationRel(bone);
      }
    }
    // The record's own origin and rotation are not applied.
    n->SetOriginAbs(origin);
    n->SetRotation(rotation);
    AdoptSpawned(n);
    // Stored even with bone -1, because the destructor stops the particles of linked nodes by
    // walking this list.
    m_d->m_meshLinks.push_back(NewLink(n, bone, -1, -1, CVector(0.0f, 0.0f, 0.0f), Quaternion()));
  }
}

namespace {

// Minimum and maximum distance, spring, then the vector of the key; zeros for what is absent
// or of another kind.
void ReadRopeRecord(Table& table, const char* vectorKey, float out[6]) {
  const char* const numbers[3] = {"minDistance", "maxDistance", "spring"};
  for (int i = 0; i < 3; ++i) {
    const FuncArg v = table.GetByName(CStr(numbers[i]));
    out[i] = IsNumber(v) ? static_cast<float>(v.ToNumber()) : 0.0f;
  }
  CVector vector(0.0f, 0.0f, 0.0f);
  table.GetByName(CStr(vectorKey)).GetVector(vector);
  out[3] = vector.x;
  out[4] = vector.y;
  out[5] = vector.z;
}

}  // namespace

void SgModelNode::SetRopeAutoBehavior(const CStr& rope, Table begin, Table end, float time, bool flag) {
  IPhysicObject* physics = PhysicsObject();
  if (GetModelHandle() == -1 || !physics) return;
  float b[6];
  float e[6];
  ReadRopeRecord(begin, "velocity", b);
  ReadRopeRecord(end, "velocity", e);
  physics->SetRopeEnabled(rope.c_str(), 1);
  physics->SetRopeMotion(rope.c_str(), b, e, time, flag ? 1 : 0);
}

void SgModelNode::SetRopeUserControlBehavior(const CStr& rope, Table table) {
  IPhysicObject* physics = PhysicsObject();
  if (GetModelHandle() == -1 || !physics) return;
  // The same six values as for the automatic motion, but the last three are a position read from
  // the key "origin", not a velocity.
  float r[6];
  ReadRopeRecord(table, "origin", r);
  physics->SetRopeDistancesAndPosition(rope.c_str(), r);
}

// ---- transforms ----------------------------------------------------------------------------

void SgModelNode::PushPoseToPhysics() {
  // Pushes the whole pose at once, for a load in which origin, scale and rotation may all have
  // changed. The setters push just their own part.
  const CVector& o = GetOrigin();
  const CVector& s = GetScale();
  IPhysicObject* objects[3] = {m_d->m_modelState.decoration, m_d->m_modelState.ragdoll, m_d->m_modelState.car};
  for (IPhysicObject* object : objects) {
    if (!object) continue;
    object->SetPosition(o.x, o.y, o.z);
    object->SetScale(s.x, s.y, s.z);
    object->SetOrientation(GetRotation());
  }
}

void SgModelNode::CarStep() {
  // Lets the car follow the ground after a pose change. In mode 3 the orientation found there
  // replaces the node's rotation, so a rotation set on such a node need not be the one it ends up
  // with.
  IPhysicCar* car = m_d->m_modelState.car;
  if (!car) return;
  car->UpdateGround(1, 0);
  // The car's mode (its second status): a car has no physics type of its own.
  if (car->GetStatusB() == 3) {
    Quaternion body;
    car->GetGroundOrientation(body);
    body.Normalize();
    // The base setter is called on purpose: this class's SetRotation ends in CarStep again and
    // would call back into this method.
    SgNode::SetRotation(body);
  }
}

// The decoration, ragdoll and car follow the node's origin.
void SgModelNode::MovePhysicsObjects(const CVector& o) {
  IPhysicObject* objects[3] = {m_d->m_modelState.decoration, m_d->m_modelState.ragdoll, m_d->m_modelState.car};
  for (IPhysicObject* object : objects) {
    if (object) object->SetPosition(o.x, o.y, o.z);
  }
}

// The node's object in the static geometry follows its origin.
void SgModelNode::MoveStaticGeometry(const CVector& o) {
  if (m_d->m_modelState.staticGeometryId != -1) {
    IPhysicEngine* engine = GetScenePhysics();
    if (IPhysicStaticGeometry* geometry = engine ? engine->GetStaticGeometry() : nullptr)
      geometry->SetObjectPosition(static_cast<uint32_t>(m_d->m_modelState.staticGeometryId), o.x, o.y, o.z);
  }
}

int SgModelNode::SetOriginRel(const CVector& origin) {
  m_d->m_previousOrigin = GetOrigin();
  // Read before the base call, which can change the mode. When the mode changes, the same numbers
  // mean another place, so physics is updated even if they are equal.
  const bool wasRelative = IsOriginRelative();
  SgNode::SetOriginRel(origin);
  // The comparison uses what the base has stored, not the argument. On 0 the physics objects have
  // not been touched.
  if (wasRelative && !Differs(m_d->m_previousOrigin, GetOrigin())) return 0;
  const CVector& o = GetOrigin();
  MovePhysicsObjects(o);
  MoveStaticGeometry(o);
  return 1;
}

int SgModelNode::SetOriginAbs(const CVector& origin) {
  m_d->m_previousOrigin = GetOrigin();
  const bool wasRelative = IsOriginRelative();
  SgNode::SetOriginAbs(origin);
  // The mirror of the relative setter: a node that was relative before is treated as moved
  // whatever the numbers are.
  if (!wasRelative && !Differs(m_d->m_previousOrigin, GetOrigin())) return 0;
  const CVector& o = GetOrigin();
  MovePhysicsObjects(o);
  // Runs after the physics objects were moved, so the car already has its new position when it is
  // matched to the ground.
  CarStep();
  MoveStaticGeometry(o);
  return 1;
}

int SgModelNode::SetScale(const CVector& scale) {
  m_d->m_previousScale = GetScale();
  SgNode::SetScale(scale);
  // The return value tells whether anything changed: 0 means that no physics object was given a
  // new scale.
  if (!Differs(m_d->m_previousScale, GetScale())) return 0;
  const CVector& s = GetScale();
  IPhysicObject* objects[3] = {m_d->m_modelState.decoration, m_d->m_modelState.ragdoll, m_d->m_modelState.car};
  for (IPhysicObject* object : objects) {
    if (object) object->SetScale(s.x, s.y, s.z);
  }
  CarStep();
  return 1;
}

int SgModelNode::SetRotation(const Quaternion& rotation) {
  m_d->m_previousRotation = GetRotation();
  SgNode::SetRotation(rotation);
  if (!Differs(m_d->m_previousRotation, GetRotation())) return 0;
  if (m_d->m_modelState.decoration) m_d->m_modelState.decoration->SetOrientation(GetRotation());
  if (m_d->m_modelState.ragdoll) m_d->m_modelState.ragdoll->SetOrientation(GetRotation());
  if (m_d->m_modelState.car) m_d->m_modelState.car->SetOrientation(rotation);
  CarStep();
  if (m_d->m_modelState.staticGeometryId != -1) {
    IPhysicEngine* engine = GetScenePhysics();
    if (IPhysicStaticGeometry* geometry = engine ? engine->GetStaticGeometry() : nullptr) {
      // Read again after CarStep, which may have replaced the rotation, so the static geometry
      // gets the final one.
      const Quaternion& q = GetRotation();
      geometry->SetObjectRotation(static_cast<uint32_t>(m_d->m_modelState.staticGeometryId), q.x, q.y, q.z, q.w);
    }
  }
  return 1;
}

int SgModelNode::UpdateXForms(bool onlyChanged, bool force) {
  // Marked even if the base then finds nothing to do: the shape box comes from the model state,
  // which bones can change while the node stands still.
  SetBoundsDirty(true);
  if (!SgNode::UpdateXForms(onlyChanged, force)) return 0;
  CopyTransformToModelState();
  SceneGraph* sg = GetSceneGraph();
  // Nodes attached to another node are kept out of the grid, so only one that is already in it
  // asks for a new place.
  if (sg && sg->IsNodeInGrid(this)) sg->AddToRegridList(this);
  return 1;
}

int SgModelNode::Kill() {
  const int result = SgNode::Kill();
  // The setting is in seconds and the time to live in milliseconds: 5 becomes 5000. The node stays
  // until that time is over, and the value is set after the base's kill so that it holds over one
  // set there.
  SetTtl(static_cast<double>(GetSceneDisapearTimeout()) * 1000.0);
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToTtlList(this);
  return result;
}

void SgModelNode::ReservedHook() {}

// Steps physics first, then the crossfade. Without a crossfade the base decides about further
// thinking, unless physics is still moving. With one, the node thinks until UpdateBlend reports
// the end.
int SgModelNode::Think(float dt, double now, bool fromThinkSet) {
  const cGameModel* model = GetModel();
  ModelInstance& state = m_d->m_modelState;
  // A moving physics object keeps the node thinking and its transforms fresh.
  const bool awake = dt != 0.0f && StepPhysics();
  if (awake) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
  }
  // The base step ends the node's thinking; a node whose crossfade runs thinks every frame.
  if (!model || state.model != model || !state.animationFlag) return awake ? 1 : SgNode::Think(dt, now, fromThinkSet);
  // No time has passed, so the crossfade stays where it is; returning ahead of the base step keeps
  // the node thinking.
  if (dt == 0.0f) return 1;
  const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  // The blend advances by the timer's last frame, turned from milliseconds into seconds, and not
  // by dt: 40 ms give 0.04. Without a timer the step is 0.
  const float step = timer ? static_cast<float>(timer->GetLastFrameTime() / 1000.0) : 0.0f;
  SceneGraph* sg = GetSceneGraph();
  if (model->UpdateBlend(&state, step)) {
    if (sg) sg->AddToXFormList(this);
  } else {
    model->SetBlendActive(&state, false);
    if (sg) {
      // Leaving the think list is queued and not done at once, since this step may be running from
      // that very list.
      sg->AddToDeleteFromThinkList(this);
      sg->RemoveFromXFormList(this);
    }
  }
  return 1;
}

// Gives -1 and a log line for an unknown name, a missing model or an index beyond the model's
// animations, so callers need to test only for a negative result.
int SgModelNode::AnimationByName(const CStr& name) {
  const cGameModel* model = GetModel();
  const int index = model ? model->FindAnimation(name) : -1;
  if (index >= 0 && index < model->GetAnimationCount()) return index;
  LogInfo(__LINE__, CStr((std::string("No animation ") + name.c_str()).c_str()));
  return -1;
}

void SgModelNode::BlendToAnimation(const CStr& name, bool looped, bool autoupdate) {
  const int index = AnimationByName(name);
  if (index >= 0) StartAnimation(index, looped, autoupdate, true);
}

void SgModelNode::SetAnimation(const CStr& name, bool looped, bool autoupdate) {
  const int index = AnimationByName(name);
  if (index >= 0) StartAnimation(index, looped, autoupdate, false);
}

void SgModelNode::StartThinking() {
  // A node whose think step ended waits for a time again: the next frame's.
  if (GetNextThinkTime() <= 0.0) SetNextThinkTime(1.0);
  if (SceneGraph* sg = GetSceneGraph()) {
    sg->AddToThinkList(this);
    sg->AddToXFormList(this);
  }
}

void SgModelNode::BlendToAnimationIndex(int animation, bool looped, bool autoupdate) {
  StartAnimation(animation, looped, autoupdate, true);
}

void SgModelNode::SetAnimationIndex(int animation, bool looped, bool autoupdate) {
  StartAnimation(animation, looped, autoupdate, false);
}

// The common end of the four animation calls. Nothing starts when the state was built for another
// model than the one the server has now, since its arrays would not fit.
void SgModelNode::StartAnimation(int animation, bool looped, bool autoupdate, bool blend) {
  const cGameModel* model = GetModel();
  if (!model || m_d->m_modelState.model != model) return;
  if (blend) {
    model->CrossfadeToAnimation(&m_d->m_modelState, animation, looped);
  } else {
    model->PlayAnimationAtOnce(&m_d->m_modelState, animation, looped);
  }
  // Comes after the start call so that autoupdate has the last word on whether the blend is
  // active.
  model->SetBlendActive(&m_d->m_modelState, autoupdate);
  StartThinking();
}

// Draws nothing itself but hands the node to the models server. The item lives on the stack, so
// the server has to take what it needs from it before the call returns.
int SgModelNode::Render(const NodeRenderParams*) {
  if (GetModelHandle() == -1) return 0;
  DataServer* server = GetDataServer();
  if (!server) return 0;
  ModelRenderItem item{0, this};
  server->RenderItem(GetModelHandle(), &item);
  return 1;
}

bool SgModelNode::IsAlphaBlended() { return m_alphaBlended; }

// A latency step moves the bone overrides alone; the pose passed with it is not used here.
// OnLatencyDone then puts the exact targets in place.
void SgModelNode::OnLatencyStep(float t, const CVector&, const CVector&, const Quaternion&) { BlendBoneTransforms(t); }

void SgModelNode::OnLatencyDone(const CVector&, const CVector&, const Quaternion&) { FinishBoneTransforms(); }

void SgModelNode::UpdateShapeBox() {
  const cGameModel* model = GetModel();
  // The old box stays when the state does not belong to the present model, because the bounds are
  // computed from the state's matrices.
  if (!model || m_d->m_modelState.model != model) return;
  Aabb box;
  model->GetBoundingBox(box, &m_d->m_modelState);
  SetShapeBox(box);
}

bool SgModelNode::GetNodeFlag() { return m_d->m_nodeFlag != 0; }

// ---- spatial queries -----------------------------------------------------------------------

bool SgModelNode::GetNearestPointToPoint(const CVector& point, int* part, CVector* worldPoint, CVector* worldNormal,
                                         CVector* partPoint, CVector* partNormal, float* distance, bool all) {
  const cGameModel* model = GetModel();
  // Without geometries there is nothing to search, and the output arguments are left untouched.
  if (!model || model->GetGeometryCount() <= 0) return false;
  return FindNearestGeometryPoint(point, part, worldPoint, worldNormal, partPoint, partNormal, distance, all);
}

bool SgModelNode::MeshIntersectsObb(int mesh, const Obb& box) {
  const cGameModel* model = GetModel();
  const Mesh* m = model ? model->GetMesh(mesh) : nullptr;
  if (!m || static_cast<size_t>(mesh) >= m_d->m_modelState.meshMatrices.size()) return false;
  // Mesh matrix first, then the node's world matrix, which brings the box into world space, where
  // it is compared with the given one.
  const Matrix44 placed = Product(m_d->m_modelState.meshMatrices[static_cast<size_t>(mesh)], GetWorldMatrix());
  // The bone matrices are handed over only if there is one for each bone of the model. A shorter
  // array could be read past its end, so null is passed in its place.
  const bool bones = m_d->m_modelState.boneMatrices.size() >= static_cast<size_t>(std::max(model->GetBoneCount(), 0)) &&
                     !m_d->m_modelState.boneMatrices.empty();
  Obb own;
  m->GetObb(own, bones ? m_d->m_modelState.boneMatrices.data() : nullptr, &model->GetSkeleton(), &placed);
  return own.Intersects(box);
}

bool SgModelNode::GeometryIntersectsObb(int geometry, const Obb& box) {
  const cGameModel* model = GetModel();
  const Geometry* g = model ? model->GetGeometry(geometry) : nullptr;
  if (!g || static_cast<size_t>(geometry) >= m_d->m_modelState.geometryMatrices.size()) return false;
  const Matrix44 placed = Product(m_d->m_modelState.geometryMatrices[static_cast<size_t>(geometry)], GetWorldMatrix());
  Obb own;
  g->GetObb(own, &placed);
  return own.Intersects(box);
}

// ---- bones ---------------------------------------------------------------------------------

int SgModelNode::FindBone(const CStr& name) {
  const cGameModel* model = GetModel();
  return model ? model->GetSkeleton().FindBone(name) : -1;
}

CStr SgModelNode::GetBoneNameAt(int bone) {
  CStr name;
  if (const cGameModel* model = GetModel()) model->GetSkeleton().GetBoneName(name, bone);
  return name;
}

int SgModelNode::GetBoneCount() {
  const cGameModel* model = GetModel();
  // -1 means no model, which differs from 0 for a model without bones. The mesh and geometry
  // counts answer in the same way.
  return model ? model->GetBoneCount() : -1;
}

// The base of the CalcCur methods. It fails without a model, for a bone the skeleton lacks and for
// one without a matrix in the state, and then leaves out unwritten.
bool SgModelNode::CurrentBoneMatrix(int bone, Matrix44& out) {
  const cGameModel* model = GetModel();
  if (!model) return false;
  const Matrix44* bind = model->GetSkeleton().GetBoneBindMatrix(bone);
  if (!bind || static_cast<size_t>(bone) >= m_d->m_modelState.boneMatrices.size()) return false;
  // The state's matrix works as a change applied to the bind pose: if it is the identity, the
  // product is the bind matrix itself. The result is in the model's space.
  out = Product(*bind, m_d->m_modelState.boneMatrices[static_cast<size_t>(bone)]);
  return true;
}

CVector SgModelNode::CalcCurBoneOriginRel(int bone) {
  Matrix44 m;
  return CurrentBoneMatrix(bone, m) ? TranslationOf(m) : CVector();
}

CVector SgModelNode::CalcCurBoneOriginAbs(int bone) {
  Matrix44 m;
  if (!CurrentBoneMatrix(bone, m)) return CVector();
  const CVector rel = TranslationOf(m);
  CVector out;
  // A full point transform: the node's scale, rotation and translation all act on the bone's
  // position.
  D3DXVec3TransformCoord(&out, &rel, &GetWorldMatrix());
  return out;
}

Quaternion SgModelNode::CalcCurBoneRotationRel(int bone) {
  Matrix44 m;
  if (!CurrentBoneMatrix(bone, m)) return Quaternion();
  Quaternion q = RotationOf(m);
  // Scale or rounding in the matrices can leave the quaternion off unit length, which would
  // distort the offsets and rotations combined with it.
  q.Normalize();
  return q;
}

Quaternion SgModelNode::CalcCurBoneRotationAbs(int bone) {
  Matrix44 m;
  if (!CurrentBoneMatrix(bone, m)) return Quaternion();
  return Then(CalcCurBoneRotationRel(bone), GetRotation());
}

Matrix44 SgModelNode::CalcCurBoneMatrixAbs(int bone) {
  // Put together from rotation and origin, so the node's scale moves the position but is not in
  // the matrix's axes.
  return RotationTranslation(CalcCurBoneRotationAbs(bone), CalcCurBoneOriginAbs(bone));
}

// The bone's bind matrix in the model's skeleton, or null without a model or such a bone.
const Matrix44* SgModelNode::BoneBindMatrix(int bone) {
  const cGameModel* model = GetModel();
  return model ? model->GetSkeleton().GetBoneBindMatrix(bone) : nullptr;
}

CVector SgModelNode::CalcIniBoneOriginRel(int bone) {
  // The CalcIni methods read the bind matrix alone, so their model-space results do not follow the
  // animation.
  const Matrix44* bind = BoneBindMatrix(bone);
  return bind ? TranslationOf(*bind) : CVector();
}

CVector SgModelNode::CalcIniBoneOriginAbs(int bone) {
  const Matrix44* bind = BoneBindMatrix(bone);
  if (!bind) return CVector();
  const CVector rel = TranslationOf(*bind);
  CVector out;
  // TransformNormal applies rotation and scale without the translation; the node's origin is added
  // afterwards.
  GetWorldMatrix().TransformNormal(out, rel);
  return out + GetOrigin();
}

Quaternion SgModelNode::CalcIniBoneRotationRel(int bone) {
  const Matrix44* bind = BoneBindMatrix(bone);
  return bind ? RotationOf(*bind) : Quaternion();
}

Quaternion SgModelNode::CalcIniBoneRotationAbs(int bone) {
  const Matrix44* bind = BoneBindMatrix(bone);
  if (!bind) return Quaternion();
  Matrix44 r;
  // Going through a quaternion drops the bind matrix's translation, so only its turn is combined
  // with the world matrix.
  const Quaternion rel = RotationOf(*bind);
  D3DXMatrixRotationQuaternion(&r, &rel);
  return RotationOf(Product(r, GetWorldMatrix()));
}

// ---- bone overrides ------------------------------------------------------------------------

void SgModelNode::SetBoneTransform(int bone, const Matrix44& m) {
  const cGameModel* model = GetModel();
  if (!model || bone < 0 || bone >= model->GetBoneCount()) return;
  const size_t b = static_cast<size_t>(bone);
  if (b >= m_d->m_modelState.boneOverrideActive.size()) return;
  // All three matrices become m before the blend call. That call copies current into start, so
  // start and target are equal and any later step gives m again.
  m_d->m_modelState.boneOverrideCurrent[b] = m;
  m_d->m_modelState.boneOverrideStart[b] = m;
  m_d->m_modelState.boneOverrideTarget[b] = m;
  BlendBoneTransform(bone, m);
}

void SgModelNode::BlendBoneTransform(int bone, const Matrix44& m) {
  const cGameModel* model = GetModel();
  if (!model || bone < 0 || bone >= model->GetBoneCount()) return;
  const size_t b = static_cast<size_t>(bone);
  ModelInstance& s = m_d->m_modelState;
  if (b >= s.boneOverrideActive.size()) return;
  // Starts from where the bone is now, so a new target given in the middle of a blend continues
  // from there without a jump.
  s.boneOverrideStart[b] = s.boneOverrideCurrent[b];
  s.boneOverrideTarget[b] = m;
  s.boneOverrideActive[b] = 1;
  // The count is clamped to the list before it serves as an iterator offset, so a negative or too
  // large one cannot lead outside.
  const int32_t used = std::clamp(s.overrideCount, 0, static_cast<int32_t>(s.overrideList.size()));
  const auto end = s.overrideList.begin() + used;
  // A bone enters the list once; blending it again only renews its matrices. The used entries are
  // the first overrideCount ones.
  if (std::find(s.overrideList.begin(), end, bone) == end && used < static_cast<int32_t>(s.overrideList.size())) {
    s.overrideList[static_cast<size_t>(used)] = bone;
    s.overrideCount = used + 1;
  }
  StopBoneMeshes(bone);
}

// Switches off the meshes of type 2 that hang on the given bone or on a bone below it.
void SgModelNode::StopBoneMeshes(int bone) {
  const cGameModel* model = GetModel();
  if (!model) return;
  ModelInstance& s = m_d->m_modelState;
  const cSkeleton& skeleton = model->GetSkeleton();
  for (int i = 0; i < model->GetMeshCount() && static_cast<size_t>(i) < s.meshEnabled.size(); ++i) {
    const Mesh* mesh = model->GetMesh(i);
    if (!mesh || mesh->GetType() != 2) continue;
    int depth = 0;
    // Climbs from the mesh's bone towards the root, whose parent is -1. For a chain 5, 3, 1 and
    // the given bone 3 the second step matches. The depth limit ends the walk should the parent
    // indices form a loop.
    for (int a = mesh->GetBoneIndex(); a != -1 && depth <= skeleton.GetBoneCount(); a = skeleton.GetBoneParent(a), ++depth) {
      if (a == bone) {
        s.meshEnabled[static_cast<size_t>(i)] = 0;
        break;
      }
    }
  }
}

void SgModelNode::BlendBoneTransforms(float t) {
  if (!GetModel()) return;
  ModelInstance& s = m_d->m_modelState;
  const int32_t used = std::clamp(s.overrideCount, 0, static_cast<int32_t>(s.overrideList.size()));
  for (int32_t i = 0; i < used; ++i) {
    const int32_t bone = s.overrideList[static_cast<size_t>(i)];
    // Passes over entries that are out of range or not active; no matrix is touched for them.
    if (bone < 0 || static_cast<size_t>(bone) >= s.boneOverrideActive.size() || !s.boneOverrideActive[size_t(bone)])
      continue;
    const size_t b = static_cast<size_t>(bone);
    // Position and rotation are blended apart and then put together, since mixing matrices entry
    // by entry would distort the axes. From (0, 0, 0) to (2, 0, 0) a t of 0.5 gives (1, 0, 0).
    // Scale in the given matrices is left out until FinishBoneTransforms.
    const CVector at = LerpVectors(TranslationOf(s.boneOverrideStart[b]), TranslationOf(s.boneOverrideTarget[b]), t);
    Quaternion q;
    SlerpQuaternions(q, RotationOf(s.boneOverrideStart[b]), RotationOf(s.boneOverrideTarget[b]), t);
    s.boneOverrideCurrent[b] = RotationTranslation(q, at);
  }
}

void SgModelNode::FinishBoneTransforms() {
  ModelInstance& s = m_d->m_modelState;
  const int32_t used = std::clamp(s.overrideCount, 0, static_cast<int32_t>(s.overrideList.size()));
  for (int32_t i = 0; i < used; ++i) {
    const int32_t bone = s.overrideList[static_cast<size_t>(i)];
    if (bone < 0 || static_cast<size_t>(bone) >= s.boneOverrideActive.size() || !s.boneOverrideActive[size_t(bone)])
      continue;
    const size_t b = static_cast<size_t>(bone);
    // Takes the target matrix whole, without the way through a quaternion. Start is set too, so a
    // step that arrives later stays at the target.
    s.boneOverrideCurrent[b] = s.boneOverrideTarget[b];
    s.boneOverrideStart[b] = s.boneOverrideTarget[b];
  }
}

// ---- meshes --------------------------------------------------------------------------------

int SgModelNode::GetMeshCount() {
  const cGameModel* model = GetModel();
  return model ? model->GetMeshCount() : -1;
}

int SgModelNode::GetGeometryCount() {
  const cGameModel* model = GetModel();
  return model ? model->GetGeometryCount() : -1;
}

int SgModelNode::GetMeshIndexByName(const CStr& name) {
  const cGameModel* model = GetModel();
  if (!model) return -1;
  // The first mesh wins when several share a name.
  for (int i = 0; i < model->GetMeshCount(); ++i) {
    CStr own;
    if (const Mesh* mesh = model->GetMesh(i)) mesh->GetName(own);
    if (own == name) return i;
  }
  return -1;
}

CStr SgModelNode::GetMeshName(int mesh) {
  CStr name;
  const cGameModel* model = GetModel();
  if (const Mesh* m = model ? model->GetMesh(mesh) : nullptr) m->GetName(name);
  return name;
}

Obb SgModelNode::GetMeshObb(int mesh) {
  Obb box;
  const cGameModel* model = GetModel();
  if (model && model->GetMesh(mesh)) model->GetMeshObb(box, mesh, &m_d->m_modelState);
  return box;
}

CVector SgModelNode::GetMeshBoundingBoxCenter(int mesh) {
  const cGameModel* model = GetModel();
  if (!model || !model->GetMesh(mesh)) return CVector();
  const Obb box = GetMeshObb(mesh);
  CVector out;
  // The centre is found in the box's own axes and then taken to the world: a minimum of (0, 0, 0)
  // and a maximum of (2, 4, 6) give the local point (1, 2, 3).
  box.LocalToWorld(out, (box.m_min + box.m_max) * 0.5f);
  return out;
}

// The model state's matrix of a mesh or geometry part, or null for a part the model lacks.
const Matrix44* SgModelNode::PartMatrix(int part) {
  const cGameModel* model = GetModel();
  if (!model) return nullptr;
  const int mesh = model->GetMeshIndexFromPartId(part);
  const int geometry = model->GetGeometryIndexFromPartId(part);
  // The part's kind selects the array: 0 reads the mesh matrices, 1 the geometry matrices. The
  // index is checked against the state's array, not against the model's count. The pointer is good
  // until the state is rebuilt.
  if (cGameModel::GetPartKind(part) == 0 && mesh >= 0 && static_cast<size_t>(mesh) < m_d->m_modelState.meshMatrices.size())
    return &m_d->m_modelState.meshMatrices[static_cast<size_t>(mesh)];
  if (cGameModel::GetPartKind(part) == 1 && geometry >= 0 &&
      static_cast<size_t>(geometry) < m_d->m_modelState.geometryMatrices.size())
    return &m_d->m_modelState.geometryMatrices[static_cast<size_t>(geometry)];
  return nullptr;
}

CVector SgModelNode::TransformByMeshMatrix(int part, const CVector& v) {
  const Matrix44* own = PartMatrix(part);
  if (!own) return v;
  const Matrix44 m = Product(*own, m_d->m_modelState.world);
  CVector out;
  // The translation does not act here, so v is a direction and not a point. For a part the model
  // lacks, v has already been returned unchanged.
  m.TransformNormal(out, v);
  return out;
}

CVector SgModelNode::TransformByInverseMeshMatrix(int part, const CVector& v) {
  const Matrix44* own = PartMatrix(part);
  if (!own) return v;
  const Matrix44 m = Product(*own, m_d->m_modelState.world);
  Matrix44 inverse;
  // Inverts the same product that TransformByMeshMatrix uses, so for one part and pose the two
  // methods undo each other.
  D3DXMatrixInverse(&inverse, nullptr, &m);
  CVector out;
  inverse.TransformNormal(out, v);
  return out;
}

CVector SgModelNode::GetCentre() {
  const Aabb& b = GetBounds();
  // The middle of the local box is taken first and then transformed, so it turns and scales with
  // the node.
  const CVector local = (b.min + b.max) * 0.5f;
  CVector out;
  D3DXVec3TransformCoord(&out, &local, &GetWorldMatrix());
  return out;
}

void SgModelNode::PrefetchDrawState() const {
  const Data& d = *m_d;
  const ModelInstance& s = d.m_modelState;
  // Every line of the run of fields a pass reads: the render words, then the model state's
  // first fields (first to last, both whole).
  const char* first = reinterpret_cast<const char*>(d.m_renderParams);
  const char* last = reinterpret_cast<const char*>(&s.lightMapTexturesB + 1);
  PrefetchBytes(first, static_cast<size_t>(last - first));
}

void SgModelNode::PrefetchDrawArrays() const {
  // Arrays not made (null) are skipped; the rest as straight code, without a list to walk.
  const ModelInstance& s = m_d->m_modelState;
  const auto ask = [](const void* p) {
    // Asks for the first cache line of an array. It is only a hint and changes no result.
    if (p) __builtin_prefetch(p);
  };
  ask(s.meshMatrices.data());
  ask(s.meshMaterials.data());
  ask(s.meshViews.data());
  ask(s.meshFalloff.data());
}

// Hands the visible meshes to a renderer through one shared batch. The batch also remembers the
// model between calls, so the server is not asked again for the same node or handle.
void SgModelNode::SubmitMeshesToRender(IModelsRender* renderer, const void*, ModelRenderBatch* batch) {
  if (!batch) return;
  // The node's other renderers of this pass take the model found for the first, and the nodes
  // of one model the description found for the first of them.
  const cGameModel* model = batch->node == this ? batch->model : nullptr;
  if (!model) {
    const int handle = GetModelHandle();
    // Handles that differ by a multiple of kSlots share a slot and replace each other, which is
    // why the kept handle is compared below. The unsigned cast keeps the index in range for -1
    // too.
    ModelPassMemo::Description& kept = batch->memo.descriptions[size_t(unsigned(handle)) % ModelPassMemo::kSlots];
    if (!kept.used || kept.handle != handle) kept = {handle, GetModel(), true};
    model = kept.model;
  }
  batch->node = this;
  batch->model = model;
  if (!model || !renderer) return;
  batch->instance = &m_d->m_modelState;
  // The smallest of the three sizes, so that j is a valid index for the model and for both arrays.
  const size_t n = std::min({static_cast<size_t>(model->GetMeshCount()), m_d->m_modelState.meshViews.size(),
                             m_d->m_modelState.meshMatrices.size()});
  const auto submit = [&](const Matrix44& m) {
    for (size_t j = 0; j < n; ++j) {
      const int32_t view = m_d->m_modelState.meshViews[j];
      if (view == 0 || view == 4) continue;
      Mesh* mesh = model->GetMesh(static_cast<int>(j));
      if (!mesh) continue;
      batch->mesh = mesh;
      batch->meshIndex = static_cast<int>(j);
      // The mesh's own matrix applies first, then the node's world matrix passed in as m.
      D3DXMatrixMultiply(&batch->world, &m_d->m_modelState.meshMatrices[j], &m);
      // The same batch is filled again for the next mesh, so the renderer has to take mesh, index
      // and matrix out of it before it returns.
      renderer->AddMesh(batch);
    }
  };
  // The node's world matrix is read in place unless the sway changes it (a swayed copy made
  // only then: a matrix starts as the identity, written for nothing on an unswayed node).
  if (GetRenderParam(kParamShearAmplitude) != 0)
    submit(Product(m_d->m_shearMatrix, GetWorldMatrix()));
  else
    submit(GetWorldMatrix());
}

// ---- the saved block -----------------------------------------------------------------------

int SgModelNode::GetSaveSize() const {
  const int base = SgNode::GetSaveSize();
  // A base that has nothing to save decides for the whole node.
  if (base <= 0) return base;
  auto* self = const_cast<SgModelNode*>(this);
  // Summed in 64 bits so that the limit can be tested at the end without an overflow on the way.
  int64_t total = static_cast<int64_t>(base) + kSaveFixedSize;
  if (self->GetModel() && m_d->m_modelState.model) total += m_d->m_modelState.GetSavedStateSize();
  // Room for the node's name and its terminator. SaveToMemory writes link entries of fixed size
  // without names, so this sum is the size to reserve and not a count of the bytes written.
  const auto named = [](const SgNode* node) -> int64_t { return node ? static_cast<int64_t>(node->GetName().Length()) + 1 : 0; };
  for (const SoundLink& link : m_d->m_soundLinks) total += kSoundLinkReserve + named(link.node);
  for (const AttachLink& link : m_d->m_boneLinks) total += kAttachLinkReserve + named(link.node);
  for (const AttachLink& link : m_d->m_meshLinks) total += kAttachLinkReserve + named(link.node);
  // A block that no int can measure is not saved.
  return total <= INT32_MAX ? static_cast<int>(total) : 0;
}

// The buffer has to hold at least GetSaveSize() bytes, as nothing here checks its length. A node
// whose size is 0 writes nothing.
void SgModelNode::SaveToMemory(void* out) const {
  if (GetName() == CStr(kTracedNode)) LogInfo(__LINE__, CStr("Saving ") + CStr(kTracedNode) + CStr("..."));
  if (!out || GetSaveSize() == 0) return;
  SgNode::SaveToMemory(out);
  // The model part starts at the size the base reports. LoadFromMemory finds it by the number of
  // bytes the base has read, so the two have to agree.
  uint8_t* p = static_cast<uint8_t*>(out) + SgNode::GetSaveSize();
  // Padding is written as zeros.
  std::memset(p, 0, kSaveFixedSize);
  PutI32(p, kAtTag, kSaveTag);
  // Holds for a node without model state; the real size replaces it below once the state is
  // written.
  PutI32(p, kAtStateSize, 0);
  p[kAtNodeFlag] = m_d->m_nodeFlag;
  p[kAtJustLoaded] = m_d->m_justLoaded;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) PutF32(p, kAtShear + 4 * size_t(4 * r + c), m_d->m_shearMatrix.m[r][c]);
  PutF32(p, kAtPhase1, m_d->m_shearPhase1);
  PutF32(p, kAtPhase2, m_d->m_shearPhase2);
  for (size_t i = 0; i < 4; ++i) PutF32(p, kAtAlpha + 4 * i, m_d->m_alpha[i]);
  p[kAtAlphaFaded] = m_d->m_alphaFaded;
  p[kAtFlag2] = m_d->m_flag2;
  PutF32(p, kAtValue1, m_d->m_value1);
  PutF32(p, kAtValue2, m_d->m_value2);
  p[kAtOutline] = m_d->m_outlineRender;
  p[kAtResetAims] = m_d->m_resetAims;
  PutI32(p, kAtValue3, m_d->m_value3);
  PutI32(p, kAtValue4, m_d->m_value4);
  PutI32(p, kAtSoundCount, static_cast<int32_t>(m_d->m_soundLinks.size()));
  PutI32(p, kAtBoneCount, static_cast<int32_t>(m_d->m_boneLinks.size()));
  PutI32(p, kAtMeshCount, static_cast<int32_t>(m_d->m_meshLinks.size()));
  for (size_t i = 0; i < kRenderParamCount; ++i) PutI32(p, kAtRenderParams + 4 * i, m_d->m_renderParams[i]);
  size_t pos = kSaveFixedSize;
  // The same condition as in GetSaveSize. If the two drifted apart, the state would be written
  // into room that was not counted.
  if (const_cast<SgModelNode*>(this)->GetModel() && m_d->m_modelState.model) {
    const int32_t size = m_d->m_modelState.GetSavedStateSize();
    PutI32(p, kAtStateSize, size);
    m_d->m_modelState.SaveState(p + pos);
    pos += static_cast<size_t>(size);
  }
  for (const SoundLink& link : m_d->m_soundLinks) {
    PutI32(p, pos, static_cast<int32_t>(LinkId(link.node, link.savedId)));
    PutI32(p, pos + 4, link.animationIndex);
    pos += kSoundLinkBytes;
  }
  const auto putLinks = [&](const std::vector<AttachLink>& list) {
    for (const AttachLink& link : list) {
      // One entry: id, bone, mesh and geometry at 0 to 12, the offset from 16, the rotation from
      // 28, the enabled word at 44. The reader in LoadPart uses the same offsets, so both have to
      // change together.
      uint8_t* e = p + pos;
      PutI32(e, 0, static_cast<int32_t>(LinkId(link.node, link.savedId)));
      PutI32(e, 4, link.bone);
      PutI32(e, 8, link.mesh);
      PutI32(e, 12, link.geometry);
      PutF32(e, 16, link.offset.x);
      PutF32(e, 20, link.offset.y);
      PutF32(e, 24, link.offset.z);
      PutF32(e, 28, link.rotation.x);
      PutF32(e, 32, link.rotation.y);
      PutF32(e, 36, link.rotation.z);
      PutF32(e, 40, link.rotation.w);
      PutI32(e, 44, link.enabled);
      pos += kAttachLinkBytes;
    }
  };
  // Sound, bone, then mesh links: the loader reads them in this order, and nothing in the data
  // marks where a list begins.
  putLinks(m_d->m_boneLinks);
  putLinks(m_d->m_meshLinks);
}

// The base reads its block first and reports its length, then the model part is read from there.
// used ends up as the sum of both, or as the base's share when no model part is found.
void SgModelNode::LoadFromMemory(const void* in, size_t size, int* used) {
  if (used) *used = 0;
  int baseUsed = 0;
  SgNode::LoadFromMemory(in, size, &baseUsed);
  if (used) *used = baseUsed;
  // The base re-created the model by name: the state follows it.
  const cGameModel* model = GetModel();
  if (model != m_d->m_modelState.model) {
    if (model) {
      m_d->m_modelState.Clear();
      m_d->m_modelState.Init(model, nullptr);
      BindPhysicsObjects();
    } else {
      m_d->m_modelState.Clear();
    }
  }
  // Checks that the base has read something and stayed within the record; otherwise there is no
  // known start for the model part, and the subtraction below could wrap.
  if (in && baseUsed > 0 && static_cast<size_t>(baseUsed) <= size) {
    const size_t taken = LoadPart(static_cast<const uint8_t*>(in) + baseUsed, size - static_cast<size_t>(baseUsed));
    if (used) *used = baseUsed + static_cast<int>(taken);
  }
  // Comes last because the physics objects may have been made above, after the base had already
  // restored the pose.
  PushPoseToPhysics();
}

// Returns the number of bytes it took, 0 if the part is not there or is cut short. What it has
// read before an error stays in the node.
size_t SgModelNode::LoadPart(const uint8_t* p, size_t size) {
  const auto bad = [this](unsigned line, const char* why) {
    LogInfo(line, CStr("Error in SgModelNode::LoadFromMemory: ") + CStr(why) + CStr(" for node '") + GetName() + CStr("'"));
  };
  // A missing tag means that no model part was saved, which is no error and is not logged. The tag
  // needs four bytes, so that much is checked first.
  if (size < 4 || GetI32(p + kAtTag) != kSaveTag) return 0;
  if (size < static_cast<size_t>(kSaveFixedSize)) {
    bad(__LINE__, "model part cut short");
    return 0;
  }
  m_d->m_nodeFlag = p[kAtNodeFlag];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m_d->m_shearMatrix.m[r][c] = GetF32(p + kAtShear + 4 * size_t(4 * r + c));
  m_d->m_shearPhase1 = GetF32(p + kAtPhase1);
  m_d->m_shearPhase2 = GetF32(p + kAtPhase2);
  for (size_t i = 0; i < 4; ++i) m_d->m_alpha[i] = GetF32(p + kAtAlpha + 4 * i);
  m_d->m_alphaFaded = p[kAtAlphaFaded];
  m_d->m_flag2 = p[kAtFlag2];
  m_d->m_value1 = GetF32(p + kAtValue1);
  m_d->m_value2 = GetF32(p + kAtValue2);
  m_d->m_outlineRender = p[kAtOutline];
  m_d->m_resetAims = p[kAtResetAims];
  m_d->m_value3 = GetI32(p + kAtValue3);
  m_d->m_value4 = GetI32(p + kAtValue4);
  for (size_t i = 0; i < kRenderParamCount; ++i) m_d->m_renderParams[i] = GetI32(p + kAtRenderParams + 4 * i);
  NoteRenderWords();
  // Set by the load itself; the saved byte is not read back.
  m_d->m_justLoaded = 1;

  size_t pos = kSaveFixedSize;
  const int32_t stateSize = GetI32(p + kAtStateSize);
  // Tested before any use: a negative size or one beyond the record ends the load. The links are
  // then not read either, because their start depends on this size.
  if (stateSize < 0 || static_cast<uint64_t>(stateSize) > size - pos) {
    bad(__LINE__, "model state beyond the record");
    return pos;
  }
  // A saved state is useful only if the model was found again; without one its bytes are skipped.
  if (stateSize > 0 && m_d->m_modelState.model) {
    int consumed = 0;
    m_d->m_modelState.LoadState(m_d->m_modelState.model, p + pos, static_cast<size_t>(stateSize), &consumed);
  }
  // The lists follow the stored size, whatever of it the state read.
  pos += static_cast<size_t>(stateSize);

  // Sets the saved id and not the node, so the link stays without a node until ResolveLinks looks
  // it up.
  const auto readLink = [](const uint8_t* e) {
    AttachLink link;
    link.savedId = static_cast<uint32_t>(GetI32(e));
    link.bone = GetI32(e + 4);
    link.mesh = GetI32(e + 8);
    link.geometry = GetI32(e + 12);
    link.offset = CVector(GetF32(e + 16), GetF32(e + 20), GetF32(e + 24));
    link.rotation = Quaternion(GetF32(e + 28), GetF32(e + 32), GetF32(e + 36), GetF32(e + 40));
    link.enabled = GetI32(e + 44);
    return link;
  };
  const auto readSound = [](const uint8_t* e) {
    SoundLink link;
    link.savedId = static_cast<uint32_t>(GetI32(e));
    link.animationIndex = GetI32(e + 4);
    return link;
  };
  // The lists are read one after the other, and the first that does not fit stops the rest, as
  // their start would be unknown. Lists read before it are kept.
  if (!ReadList(p, size, pos, GetI32(p + kAtSoundCount), kSoundLinkBytes, m_d->m_soundLinks, readSound) ||
      !ReadList(p, size, pos, GetI32(p + kAtBoneCount), kAttachLinkBytes, m_d->m_boneLinks, readLink) ||
      !ReadList(p, size, pos, GetI32(p + kAtMeshCount), kAttachLinkBytes, m_d->m_meshLinks, readLink)) {
    bad(__LINE__, "link list beyond the record");
  }
  return pos;
}

}  // namespace tln
