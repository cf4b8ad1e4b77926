// The script class "SgModelNode": the model node's functions as scripts call them, on top of
// those of "SgNode". Argument 1 must be a model node: anything else raises the argument error
// naming the function, so that a script calling through a wrong value learns of it at once.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln {

// Starts a fade toward the clamped alpha from whatever alpha the running fade has reached, so a
// change in mid-fade does not jump. The four floats of m_alpha are the complete fade state, and
// elapsed divided by duration is its progress.
void SgModelNode::SetAlphaFade(float alpha, float time) {
  float* fade = m_d->m_alpha;  // target, start, elapsed, duration
  const float a = alpha > 1.0f ? 1.0f : alpha > 0.0f ? alpha : 0.0f;  // a NaN alpha is 0
  const float d = std::fabs(a - fade[0]);
  // An unchanged target returns before anything is written, so a script may repeat the same call
  // every frame without restarting the fade. It also keeps the division by d further down away
  // from zero.
  if (d == 0.0f) return;
  // A NaN time is an immediate change.
  if (!(time > 0.0f)) {
    // Elapsed and duration are both 1, not 0: progress is then exactly 1, which gives the target,
    // and the duration can still be divided by.
    fade[1] = fade[0];
    fade[0] = a;
    fade[2] = 1.0f;
    fade[3] = 1.0f;
    return;
  }
  // The alpha reached so far, by linear interpolation. With target 1, start 0, elapsed 1 and
  // duration 2 it is 0 + 0.5 * 1 = 0.5. A duration of 0 counts as a fade that has already arrived
  // at its target.
  const float current = fade[3] != 0.0f ? fade[1] + (fade[2] / fade[3]) * (fade[0] - fade[1]) : fade[0];
  fade[1] = current;
  fade[0] = a;
  // The time is meant for the distance from the old target to the new one, so the fade moves at
  // speed d / time. Turning back to 0 with time 2 from a current 0.5, when the old target was 1,
  // takes 2 * 0.5 / 1 = 1.
  const float t = time * std::fabs(current - a) / d;
  // The duration comes out as 0 when the current alpha already equals the new target, as when a
  // fade is turned back before it has moved. The finished state is stored then instead of a zero
  // duration.
  if (t > 0.0f) {
    fade[2] = 0.0f;
    fade[3] = t;
  } else {
    fade[2] = 1.0f;
    fade[3] = 1.0f;
  }
}

// Gives blendN1 while the active root is set and is the node's own blendRoot, and null otherwise.
// Callers must test for null; the animation functions below then answer a default or leave the
// animation alone.
cAnimationBlendNode* SgModelNode::DefaultBlendNode() {
  const ModelInstance& state = m_d->m_modelState;
  return state.rootBlendNode && state.rootBlendNode == state.blendRoot ? state.blendN1 : nullptr;
}

namespace {

using bind::Arg;
using bind::Push;

// luaL_typerror raises a Lua error and does not come back, so a returned pointer is never null.
// That is why the functions below use the result without a test.
SgModelNode* Self(lua_State* L) {
  auto* node = static_cast<SgModelNode*>(GetScriptObject(L, 1, &SgModelNode::StaticClass()));
  if (!node) luaL_typerror(L, 1, "SgModelNode");
  return node;
}
// These getters take the Lua stack position. The node itself is argument 1, so a script's first
// own argument is read at 2.
int IntArg(lua_State* L, int i) { return Arg<int>::Get(L, i); }
float FloatArg(lua_State* L, int i) { return Arg<float>::Get(L, i); }
bool BoolArg(lua_State* L, int i) { return Arg<bool>::Get(L, i); }
CStr TextArg(lua_State* L, int i) { return Arg<CStr>::Get(L, i); }
CVector VectorArg(lua_State* L, int i) { return Arg<CVector>::Get(L, i); }

// Bounds-checked access to a per-mesh or per-group list. A negative index, such as the -1 of a
// failed search, or one past the end gives null, which callers treat as nothing to read or write.
// The pointer is good only until the list is resized.
template <class T>
T* Element(std::vector<T>& list, int i) {
  return i >= 0 && static_cast<size_t>(i) < list.size() ? &list[static_cast<size_t>(i)] : nullptr;
}

// Builds a Lua array with keys from 1, while the values stay the indices as the node gave them:
// {4, 7} becomes t[1] = 4, t[2] = 7. An empty list gives an empty table, not nil. The returned 1
// is the number of results for Lua.
int PushIndices(lua_State* L, const std::vector<int>& indices) {
  lua_newtable(L);
  for (size_t i = 0; i < indices.size(); ++i) {
    lua_pushnumber(L, indices[i]);
    // The number just pushed is on top, so the table is at -2. The call pops the number and leaves
    // the table on top for the next round.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}
// Leaves one new table on top of the stack and returns no count, so the caller must either return
// it as its result or store it in another table. The scale under "s" is always (1, 1, 1), as it is
// not taken from the pose.
void PushPose(lua_State* L, const SgModelNode::BoneOSR& pose, bool timed) {
  lua_newtable(L);
  lua_pushstring(L, "o");
  PushNewCVector(L, pose.origin);
  // Key and value are the two top entries, which puts the table at -3. The call pops both, so each
  // pair starts again with the table on top.
  lua_settable(L, -3);
  lua_pushstring(L, "s");
  PushNewCVector(L, CVector(1.0f, 1.0f, 1.0f));
  lua_settable(L, -3);
  lua_pushstring(L, "r");
  PushNewQuaternion(L, pose.rotation);
  lua_settable(L, -3);
  if (timed) {
    lua_pushstring(L, "t");
    lua_pushnumber(L, pose.time);
    lua_settable(L, -3);
  }
}

// ---- meshes ----

int RowGetNumMeshes(lua_State* L) { return Push(L, Self(L)->GetMeshCount()); }
// The pattern of the short functions here: check the node, read the arguments, call the node, and
// hand back what Push returns as the number of results for Lua.
int RowGetMeshName(lua_State* L) { return Push(L, Self(L)->GetMeshName(IntArg(L, 2))); }
int RowGetMeshIndex(lua_State* L) { return Push(L, Self(L)->GetMeshIndexByName(TextArg(L, 2))); }
int RowGetMeshIndicesWithNamePrefix(lua_State* L) {
  return PushIndices(L, Self(L)->GetMeshIndicesWithNamePrefix(TextArg(L, 2)));
}
// The result is a table in every case. Without a model or a matching mesh the connections are not
// asked for and the script gets the table empty, so it can loop over it without a nil test.
int RowGetMeshConnections(lua_State* L) {
  SgModelNode* node = Self(L);
  const cGameModel* model = node->GetModel();
  const Mesh* mesh = model ? model->GetMesh(node->ResolveMeshPart(IntArg(L, 2))) : nullptr;
  Table table;
  if (mesh) mesh->GetConnections(TextArg(L, 3), table);
  table.Push(L);
  return 1;
}
int RowGetMeshBoundingBoxCenter(lua_State* L) { return Push(L, Self(L)->GetMeshBoundingBoxCenter(IntArg(L, 2))); }
int RowGetMeshBoundBox(lua_State* L) { return Push(L, Self(L)->GetMeshBoundBox(IntArg(L, 2))); }
int RowGetMeshMatrixVecRot(lua_State* L) { return Push(L, Self(L)->TransformByMeshMatrix(IntArg(L, 2), VectorArg(L, 3))); }
int RowGetMeshMatrixInvVecRot(lua_State* L) {
  return Push(L, Self(L)->TransformByInverseMeshMatrix(IntArg(L, 2), VectorArg(L, 3)));
}
int RowCheckRayIntersectionWithMesh(lua_State* L) {
  return Push(L, Self(L)->CheckRayIntersectionWithMesh(IntArg(L, 2), VectorArg(L, 3), VectorArg(L, 4)));
}
// The point comes first and the mesh index second, the reverse of the other mesh functions here
// that take a vector.
int RowGetDistToMesh(lua_State* L) { return Push(L, Self(L)->GetDistToMesh(VectorArg(L, 2), IntArg(L, 3))); }
// The index goes to the model as given, without the ResolveMeshPart step used for connections,
// views and material names. No model or no such mesh answers false.
int RowHasMeshContent(lua_State* L) {
  const cGameModel* model = Self(L)->GetModel();
  const Mesh* mesh = model ? model->GetMesh(IntArg(L, 2)) : nullptr;
  return Push(L, mesh && mesh->HasContent());
}
// Reads the material from this node's own list and not from the model, so a skin switched by
// SwitchMeshSkin shows up in the answer.
int RowGetMeshMaterialName(lua_State* L) {
  SgModelNode* node = Self(L);
  const int32_t* material = Element(node->GetModelState().meshMaterials, node->ResolveMeshPart(IntArg(L, 2)));
  const MaterialManager* materials = MaterialManager::Get();
  return Push(L, material && materials ? materials->GetAiMaterialName(*material) : CStr(""));
}
// Replaces the material in this node's state only; the model is used just to look up the skin and
// is held const. The script is told true only when a material was written.
int RowSwitchMeshSkin(lua_State* L) {
  SgModelNode* node = Self(L);
  const int i = IntArg(L, 2);
  const cGameModel* model = node->GetModel();
  const Mesh* mesh = model ? model->GetMesh(i) : nullptr;
  int32_t* slot = Element(node->GetModelState().meshMaterials, i);
  const int material = mesh ? mesh->FindSkinMaterial(TextArg(L, 3)) : -1;
  // Three failures end here with the old material kept: an index outside the node's list, no such
  // mesh in the model, and a skin name for which the search gave -1.
  if (!slot || material == -1) return Push(L, false);
  *slot = material;
  return Push(L, true);
}
int RowSwitchModelSkin(lua_State* L) { return Push(L, Self(L)->SwitchModelSkin(TextArg(L, 2))); }
int RowGetModelSkinNames(lua_State* L) { return Push(L, Self(L)->GetModelSkinNames()); }
int RowSetMeshVisible(lua_State* L) {
  Self(L)->SetMeshVisible(IntArg(L, 2), BoolArg(L, 3));
  return 0;
}
int RowSetMeshCurrentView(lua_State* L) {
  SgModelNode* node = Self(L);
  // Placeholder: the physics object hears of the change once the node's physics users land.
  if (int32_t* view = Element(node->GetModelState().meshViews, node->ResolveMeshPart(IntArg(L, 2)))) *view = IntArg(L, 3);
  return 0;
}
// Answers -1 for an index that leads to no entry, so a script can tell a missing mesh from a view
// numbered 0.
int RowGetMeshCurrentView(lua_State* L) {
  SgModelNode* node = Self(L);
  const int32_t* view = Element(node->GetModelState().meshViews, node->ResolveMeshPart(IntArg(L, 2)));
  return Push(L, view ? *view : -1);
}
// Placeholder: the decoration template's trigger mesh lists arrive with the node's physics users.
int RowHideMeshesInTrigger(lua_State* L) {
  Self(L);
  return 0;
}
int RowShowMeshesInTrigger(lua_State* L) {
  Self(L);
  return 0;
}
int RowCreateMeshesLayout(lua_State* L) {
  Self(L);
  return 0;
}
int RowGetCentre(lua_State* L) { return Push(L, Self(L)->GetCentre()); }

// ---- look ----

int RowSetOutlineRender(lua_State* L) {
  Self(L)->SetOutlineRender(BoolArg(L, 2));
  return 0;
}
int RowSetOutlineColor(lua_State* L) {
  Self(L)->SetOutlineColor(static_cast<uint32_t>(LuaToColor(L, 2)));
  return 0;
}
int RowSetAimColor(lua_State* L) {
  Self(L)->SetAimColor(static_cast<uint32_t>(LuaToColor(L, 2)));
  return 0;
}
int RowSetBelongColor(lua_State* L) {
  Self(L)->SetBelongColor(static_cast<uint32_t>(LuaToColor(L, 2)));
  return 0;
}
// Argument 2 is the target alpha and argument 3 the time. Clamping and the handling of odd values
// are left to SetAlphaFade.
int RowSetAlpha(lua_State* L) {
  Self(L)->SetAlphaFade(FloatArg(L, 2), FloatArg(L, 3));
  return 0;
}
// Writes the flag of each mesh directly, as a byte of 0 or 1. A node without meshes has nothing to
// write and the call does nothing.
int RowSetAimStateForAllMeshes(lua_State* L) {
  SgModelNode* node = Self(L);
  for (uint8_t& aim : node->GetModelState().meshAim) aim = BoolArg(L, 2) ? 1 : 0;
  return 0;
}
int RowSetAimGroupEnable(lua_State* L) {
  SgModelNode* node = Self(L);
  const cGameModel* model = node->GetModel();
  // Without a model the group is -1, which Element refuses, so the call ends quietly with no flag
  // changed.
  const int group = model ? model->FindMeshGroupIndex(TextArg(L, 2)) : -1;
  if (uint8_t* enabled = Element(node->GetModelState().meshGroupEnabled, group)) *enabled = BoolArg(L, 3) ? 1 : 0;
  return 0;
}
int RowSetAimGroupState(lua_State* L) {
  Self(L)->SetAimGroupState(TextArg(L, 2), BoolArg(L, 3));
  return 0;
}
int RowSetResetAims(lua_State* L) {
  Self(L)->SetResetAims(BoolArg(L, 2));
  return 0;
}
// The timer's time as a whole number for the falloff start. It is 0 when there is no kernel or no
// timer yet.
uint32_t TimerNow() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  const double now = timer ? timer->GetCurTime() : 0.0;
  // Converting a double outside the range of uint32_t is undefined in C++, so the range is tested
  // first. 1234.9 becomes 1234; a negative, too large or NaN time fails the test and gives 0.
  return now > 0.0 && now < 4294967295.0 ? static_cast<uint32_t>(now) : 0u;
}
int RowSetFallofEffectOnModel(lua_State* L) {
  ModelInstance& state = Self(L)->GetModelState();
  for (uint8_t& falloff : state.meshFalloff) falloff = BoolArg(L, 2) ? 1 : 0;
  // There is one start time for the whole model, and it is set on switching off as well as on.
  state.falloffStartTime = TimerNow();
  return 0;
}
// Switches one mesh, but the start time it resets is shared, so meshes that already have the
// effect start again with it. An index out of range changes neither the flag nor the time.
int RowSetFallofEffectOnMesh(lua_State* L) {
  ModelInstance& state = Self(L)->GetModelState();
  if (uint8_t* falloff = Element(state.meshFalloff, IntArg(L, 2))) {
    *falloff = BoolArg(L, 3) ? 1 : 0;
    state.falloffStartTime = TimerNow();
  }
  return 0;
}
// One color and one pair of limits serve the whole model; the flags set by the two functions above
// are what differs from mesh to mesh. Both limits are stored as the script gives them.
int RowSetFalloffColor(lua_State* L) {
  ModelInstance& state = Self(L)->GetModelState();
  state.falloffColor = VectorArg(L, 2);
  state.falloffMin = FloatArg(L, 3);
  state.falloffMax = FloatArg(L, 4);
  return 0;
}
int RowSetFalloffFlickerProperties(lua_State* L) {
  ModelInstance& state = Self(L)->GetModelState();
  state.flickerOn = BoolArg(L, 2);
  const float speed = FloatArg(L, 3), delay = FloatArg(L, 4);
  // Negative speed and delay are raised to 0, so a script's -2 is stored as 0.
  state.flickerSpeed = speed < 0.0f ? 0.0f : speed;
  state.flickerDelay = delay < 0.0f ? 0.0f : delay;
  return 0;
}

// ---- animation ----

int RowGetAnimationCurrentTime(lua_State* L) {
  Self(L);
  return Push(L, 0);
}
// Scripts get whole milliseconds while the blend node counts in seconds: 1.25 is answered as 1250.
// Without a default blend node the answer is 0.
int RowGetAnimationRunningTime(lua_State* L) {
  cAnimationBlendNode* n = Self(L)->DefaultBlendNode();
  const double ms = n ? static_cast<double>(n->GetAnimationRunningTime()) * 1000.0 : 0.0;
  // The limits are those of a 32-bit int. A product outside them, or NaN, is answered as 0,
  // because converting it to int would be undefined.
  return Push(L, ms > -2147483648.0 && ms < 2147483647.0 ? static_cast<int>(ms) : 0);
}
// True needs three things: the node's animation flag, a default blend node and that node playing.
// The null test must stay ahead of IsPlaying.
int RowIsAnimPlaying(lua_State* L) {
  SgModelNode* node = Self(L);
  cAnimationBlendNode* n = node->DefaultBlendNode();
  return Push(L, node->GetModelState().animationFlag && n && n->IsPlaying());
}
// The test is looser than DefaultBlendNode: blendRoot need not be the active root. The speed can
// thus be set while another root is active, when the other animation functions find no node.
int RowSetAnimationSpeed(lua_State* L) {
  SgModelNode* node = Self(L);
  if (node->GetModelState().blendRoot && node->GetModelState().blendN1)
    node->GetModelState().blendN1->SetAnimationSpeed(FloatArg(L, 2));
  return 0;
}
// Moves the animation to a time worked out from the frame arguments for the animation now in the
// blend node. The answer is 1 even when there is no blend node or model and nothing was moved.
int RowSetAnimationFrames(lua_State* L) {
  SgModelNode* node = Self(L);
  cAnimationBlendNode* n = node->DefaultBlendNode();
  const cGameModel* model = node->GetModel();
  if (n && model) {
    // Starts at 0 so that the time set below is defined even if the skeleton leaves it unwritten.
    float time = 0.0f;
    model->GetSkeleton().GetFrameTime(n->GetAnimationIndex(), IntArg(L, 2), IntArg(L, 3), FloatArg(L, 4), time);
    n->SetAnimationRunningTime(time);
  }
  return Push(L, 1);
}
// The argument is in the blend node's own unit, unlike the answer of RowGetAnimationRunningTime,
// which is 1000 times larger: 1.25 set here reads back as 1250. The answer is 1 whether or not a
// blend node was found.
int RowSetAnimationRunningTime(lua_State* L) {
  if (cAnimationBlendNode* n = Self(L)->DefaultBlendNode()) n->SetAnimationRunningTime(FloatArg(L, 2));
  return Push(L, 1);
}
int RowGetAnimationNumFrames(lua_State* L) {
  const cGameModel* model = Self(L)->GetModel();
  return Push(L, model ? model->GetAnimationFrameCount(IntArg(L, 2)) : 0);
}
// Asks the blend node, so -1 means that no default blend node is active.
int RowGetCurAnimationIndex(lua_State* L) {
  cAnimationBlendNode* n = Self(L)->DefaultBlendNode();
  return Push(L, n ? n->GetAnimationIndex() : -1);
}
// Searches the model by name, so it works while nothing is playing. A node without a model answers
// -1.
int RowGetAnimationIndex(lua_State* L) {
  const cGameModel* model = Self(L)->GetModel();
  return Push(L, model ? model->FindAnimation(TextArg(L, 2)) : -1);
}
int RowSetAnimationIsPaused(lua_State* L) {
  if (cAnimationBlendNode* n = Self(L)->DefaultBlendNode()) n->SetIsPaused(BoolArg(L, 2));
  return 0;
}
int RowUpdateBones(lua_State* L) {
  Self(L)->UpdateAttachedNodes();
  return 0;
}
int RowNothing(lua_State* L) {
  Self(L);
  return 0;
}

// ---- bones ----

int RowGetNumBones(lua_State* L) {
  const cGameModel* model = Self(L)->GetModel();
  // A model with no bones answers -1, the same as no model at all, and never 0. A script that
  // loops up to this count must expect the negative value.
  return Push(L, model && model->GetBoneCount() > 0 ? model->GetBoneCount() : -1);
}
int RowGetBoneIndex(lua_State* L) { return Push(L, Self(L)->FindBone(TextArg(L, 2))); }
int RowGetBoneName(lua_State* L) { return Push(L, Self(L)->GetBoneNameAt(IntArg(L, 2))); }
int RowGetCurBoneOriginRel(lua_State* L) { return Push(L, Self(L)->CalcCurBoneOriginRel(IntArg(L, 2))); }
int RowGetCurBoneOriginAbs(lua_State* L) { return Push(L, Self(L)->CalcCurBoneOriginAbs(IntArg(L, 2))); }
int RowGetCurBoneRotationRel(lua_State* L) { return Push(L, Self(L)->CalcCurBoneRotationRel(IntArg(L, 2))); }
int RowGetCurBoneRotationAbs(lua_State* L) { return Push(L, Self(L)->CalcCurBoneRotationAbs(IntArg(L, 2))); }
int RowGetIniBoneOriginRel(lua_State* L) { return Push(L, Self(L)->CalcIniBoneOriginRel(IntArg(L, 2))); }
int RowGetIniBoneOriginAbs(lua_State* L) { return Push(L, Self(L)->CalcIniBoneOriginAbs(IntArg(L, 2))); }
int RowGetIniBoneRotationAbs(lua_State* L) { return Push(L, Self(L)->CalcIniBoneRotationAbs(IntArg(L, 2))); }
int RowGetIniBoneRotationRel(lua_State* L) { return Push(L, Self(L)->CalcIniBoneRotationRel(IntArg(L, 2))); }
// Uses only the first pose the node returns and leaves out the "t" key. No pose gives an empty
// table, so a script should test for "o" before using it.
int RowGetBoneOSRGlobalWithTimeOffset(lua_State* L) {
  const auto poses = Self(L)->GetBoneOSRGlobalWithTimeOffset(IntArg(L, 2), FloatArg(L, 3));
  if (poses.empty()) {
    lua_newtable(L);
  } else {
    PushPose(L, poses[0], false);
  }
  return 1;
}
// Returns an array of pose tables, keys from 1, in the order the node gives the samples. Each
// carries its time under "t", and no samples give an empty array.
int RowGetBoneOSRSamplesWhileSampleRateIs(lua_State* L) {
  const auto samples = Self(L)->GetBoneOSRSamplesWhileSampleRateIs(IntArg(L, 2), FloatArg(L, 3));
  lua_newtable(L);
  for (size_t i = 0; i < samples.size(); ++i) {
    PushPose(L, samples[i], true);
    // PushPose left the pose on top with the array below it at -2. Storing the pose pops it, so
    // the stack does not grow with the number of samples.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// ---- physics ----
// Placeholder: until the node's physics users land these answer their defaults or do nothing.

int RowMinusOne(lua_State* L) {
  Self(L);
  return Push(L, -1);
}
// Looks only at whether the node has a decoration or a ragdoll; either one is enough.
int RowCanPlayPhysic(lua_State* L) {
  const ModelInstance& state = Self(L)->GetModelState();
  return Push(L, state.decoration != nullptr || state.ragdoll != nullptr);
}
int RowSetRopeAutoBehavior(lua_State* L) {
  SgModelNode* node = Self(L);
  Table begin, end;
  // Arguments 3 and 4 are optional: anything that is not a table leaves its Table empty, and the
  // call still reaches the node. Their positions are fixed, so a script leaving one out must pass
  // nil in its place.
  if (lua_istable(L, 3)) begin.FromStack(L, 3);
  if (lua_istable(L, 4)) end.FromStack(L, 4);
  node->SetRopeAutoBehavior(TextArg(L, 2), begin, end, FloatArg(L, 5), BoolArg(L, 6));
  return 0;
}
int RowSetRopeUserControlBehavior(lua_State* L) {
  SgModelNode* node = Self(L);
  Table table;
  // As above, a missing or wrong argument 3 is passed on as an empty table.
  if (lua_istable(L, 3)) table.FromStack(L, 3);
  node->SetRopeUserControlBehavior(TextArg(L, 2), table);
  return 0;
}

}  // namespace

// Each row ties a script name to its function, with the result and argument types as text. The
// functions read the stack by position themselves, so changing the text does not change what they
// accept. The row of nulls ends the list, and new rows belong before it.
constinit const ScriptEntry g_sgModelNodeScriptEntries[] = {
    {"GetTriggerIndexByName", 0, &RowMinusOne, nullptr, "int", "const CStr& triggerName", ""},
    {"SetMeshVisible", 0, &RowSetMeshVisible, nullptr, "", "int, bool", ""},
    {"GetMeshIndicesWithNamePrefix", 0, &RowGetMeshIndicesWithNamePrefix, nullptr, "Lua::Table", "CStr&", ""},
    {"GetMeshConnections", 0, &RowGetMeshConnections, nullptr, "Lua::Table", "int, CStr&", ""},
    {"GetNumMeshes", 0, &RowGetNumMeshes, nullptr, "int", "", ""},
    {"GetMeshName", 0, &RowGetMeshName, nullptr, "CStr", "int meshIndex", ""},
    {"GetMeshBoundingBoxCenter", 0, &RowGetMeshBoundingBoxCenter, nullptr, "Vector", "int", ""},
    {"GetMeshBoundBox", 0, &RowGetMeshBoundBox, nullptr, "Vector", "int", ""},
    {"GetMeshMatrixVecRot", 0, &RowGetMeshMatrixVecRot, nullptr, "Vector", "int meshIndex, vector", ""},
    {"GetMeshMatrixInvVecRot", 0, &RowGetMeshMatrixInvVecRot, nullptr, "Vector", "int meshIndex, vector", ""},
    {"GetMeshIndex", 0, &RowGetMeshIndex, nullptr, "int", "CStr", ""},
    {"CheckRayIntersectionWithMesh", 0, &RowCheckRayIntersectionWithMesh, nullptr, "bool",
     "int meshIndex, CVector rayOrigin, CVector rayDirection", ""},
    {"GetDistToMesh", 0, &RowGetDistToMesh, nullptr, "float", "const CVector, int", ""},
    {"SetOutlineRender", 0, &RowSetOutlineRender, nullptr, "void", "bool", ""},
    {"SetOutlineColor", 0, &RowSetOutlineColor, nullptr, "void", "color", ""},
    {"SetAimColor", 0, &RowSetAimColor, nullptr, "void", "color", ""},
    {"SetBelongColor", 0, &RowSetBelongColor, nullptr, "void", "color", ""},
    {"GetTrigger", 0, &RowMinusOne, nullptr, "int", "vector, vector, &vector", ""},
    {"RecookStaticPhysic", 0, &RowNothing, nullptr, "void", "void", ""},
    {"Fall", 0, &RowNothing, nullptr, "void", "int", ""},
    {"Explode", 0, &RowNothing, nullptr, "void", "int, vector, float", ""},
    {"StandUp", 0, &RowNothing, nullptr, "void", "void", ""},
    {"SetRopeAutoBehavior", 0, &RowSetRopeAutoBehavior, nullptr, "void",
     "CStr ropeName, Lua::Table t0, Lua::Table t0, float time", ""},
    {"SetRopeUserControlBehavior", 0, &RowSetRopeUserControlBehavior, nullptr, "void", "CStr ropeName, Lua::Table t", ""},
    {"RemoveRope", 0, &RowNothing, nullptr, "void", "CStr ropeName", ""},
    {"AddForceAtPointToMesh", 0, &RowNothing, nullptr, "void", "int, vector, vector, bool", ""},
    {"AddForceScaledAtPointToMesh", 0, &RowNothing, nullptr, "void", "int, vector, vector, bool", ""},
    {"AddVelocityAtPointToMesh", 0, &RowNothing, nullptr, "void", "int, vector, vector, bool", ""},
    {"AddAngularVelocityToMesh", 0, &RowNothing, nullptr, "void", "int, vector, bool", ""},
    {"AddRopeAtPointToMesh", 0, &RowNothing, nullptr, "void",
     "CStr ropeName, int meshIndex, CVector point, bool isKinematic", ""},
    {"AddRopeFixedAtPointToMesh", 0, &RowNothing, nullptr, "void",
     "CStr ropeName, int meshIndex, CVector point, CVector axis, bool isKinematic", ""},
    {"SetAlpha", 0, &RowSetAlpha, nullptr, "void", "float", "float"},
    {"SetAimStateForAllMeshes", 0, &RowSetAimStateForAllMeshes, nullptr, "void", "bool State", ""},
    {"SetAimGroupEnable", 0, &RowSetAimGroupEnable, nullptr, "void", "CStr GroupName, bool State", ""},
    {"SetAimGroupState", 0, &RowSetAimGroupState, nullptr, "void", "CStr GroupName, bool State", ""},
    {"SetResetAims", 0, &RowSetResetAims, nullptr, "void", "bool isNeedResetAims", ""},
    {"CanPlayPhysic", 0, &RowCanPlayPhysic, nullptr, "bool", "", ""},
    {"UpdateBones", 0, &RowUpdateBones, nullptr, "", "", ""},
    {"SetActiveKinematicState", 0, &RowNothing, nullptr, "", "", ""},
    {"SetWeight", 0, &RowNothing, nullptr, "", "float weight", ""},
    {"GetAnimationCurrentTime", 0, &RowGetAnimationCurrentTime, nullptr, "int", "", ""},
    {"GetAnimationRunningTime", 0, &RowGetAnimationRunningTime, nullptr, "int", "", ""},
    {"IsAnimPlaying", 0, &RowIsAnimPlaying, nullptr, "bool", "", ""},
    {"GetCentre", 0, &RowGetCentre, nullptr, "CVector", "void", ""},
    {"SetAnimationSpeed", 0, &RowSetAnimationSpeed, nullptr, "", "float Speed", ""},
    {"SetAnimationFrames", 0, &RowSetAnimationFrames, nullptr, "int", "int frame1, int frame2, int s", ""},
    {"SetAnimationRunningTime", 0, &RowSetAnimationRunningTime, nullptr, "int", "float runningTime", ""},
    {"GetAnimationNumFrames", 0, &RowGetAnimationNumFrames, nullptr, "int", "int animIdx", ""},
    {"GetCurAnimationIndex", 0, &RowGetCurAnimationIndex, nullptr, "int", "", ""},
    {"GetAnimationIndex", 0, &RowGetAnimationIndex, nullptr, "int", "const CStr& animationName", ""},
    {"CreateMeshesLayout", 0, &RowCreateMeshesLayout, nullptr, "void", "void", ""},
    {"HideMeshesInTrigger", 0, &RowHideMeshesInTrigger, nullptr, "void", "int", ""},
    {"ShowMeshesInTrigger", 0, &RowShowMeshesInTrigger, nullptr, "void", "int", ""},
    {"GetMeshCurrentView", 0, &RowGetMeshCurrentView, nullptr, "int", "int MeshIndex", ""},
    {"SetMeshCurrentView", 0, &RowSetMeshCurrentView, nullptr, "void", "int MeshIndex, int iCurrentView", ""},
    {"GetMeshMaterialName", 0, &RowGetMeshMaterialName, nullptr, "CStr", "int MeshIndex", ""},
    {"HasMeshContent", 0, &RowHasMeshContent, nullptr, "bool", "int MeshIndex", ""},
    {"SwitchModelSkin", 0, &RowSwitchModelSkin, nullptr, "bool", "CStr SkinName", ""},
    {"SwitchMeshSkin", 0, &RowSwitchMeshSkin, nullptr, "bool", "int MeshId, CStr SkinName", ""},
    {"GetModelSkinNames", 0, &RowGetModelSkinNames, nullptr, "Lua::Table", "", ""},
    {"GetNumBones", 0, &RowGetNumBones, nullptr, "int", "void", ""},
    {"GetBoneIndex", 0, &RowGetBoneIndex, nullptr, "int", "boneName", ""},
    {"GetBoneName", 0, &RowGetBoneName, nullptr, "CStr", "boneIndex", ""},
    {"GetCurBoneOriginRel", 0, &RowGetCurBoneOriginRel, nullptr, "CVector", "int boneIndex", ""},
    {"GetCurBoneOriginAbs", 0, &RowGetCurBoneOriginAbs, nullptr, "CVector", "int boneIndex", ""},
    {"GetCurBoneRotationRel", 0, &RowGetCurBoneRotationRel, nullptr, "Quaternion", "int boneIndex", ""},
    {"GetCurBoneRotationAbs", 0, &RowGetCurBoneRotationAbs, nullptr, "Quaternion", "int boneIndex", ""},
    {"GetIniBoneOriginRel", 0, &RowGetIniBoneOriginRel, nullptr, "CVector", "int boneIndex", ""},
    {"GetIniBoneOriginAbs", 0, &RowGetIniBoneOriginAbs, nullptr, "CVector", "int boneIndex", ""},
    {"GetIniBoneRotationAbs", 0, &RowGetIniBoneRotationAbs, nullptr, "Quaternion", "int boneIndex", ""},
    {"GetIniBoneRotationRel", 0, &RowGetIniBoneRotationRel, nullptr, "Quaternion", "int boneIndex", ""},
    {"GetBoneOSRGlobalWithTimeOffset", 0, &RowGetBoneOSRGlobalWithTimeOffset, nullptr, "Lua::Table",
     "int boneIndex, float timeOffset", ""},
    {"GetBoneOSRSamplesWhileSampleRateIs", 0, &RowGetBoneOSRSamplesWhileSampleRateIs, nullptr, "Lua::Table",
     "int boneIndex, float sampleRate", ""},
    {"SetAnimationIsPaused", 0, &RowSetAnimationIsPaused, nullptr, "void", "bool isPaused", ""},
    {"SetFallofEffectOnModel", 0, &RowSetFallofEffectOnModel, nullptr, "void", "bool isEnabled", ""},
    {"SetFallofEffectOnMesh", 0, &RowSetFallofEffectOnMesh, nullptr, "void", "int meshId, bool isEnabled", ""},
    {"SetFalloffColor", 0, &RowSetFalloffColor, nullptr, "void", "CVector color, float minIntensity, float maxIntensity",
     ""},
    {"SetFalloffFlickerProperties", 0, &RowSetFalloffFlickerProperties, nullptr, "void",
     "bool isFlicked, float flickerSpeed, float flickerDelay", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Ties the script rows to the class along with its size, its factory and its parent class.
// constinit makes the compiler refuse anything that needs code at start-up, so the object is ready
// before other files' static constructors run.
constinit Class g_classSgModelNode = MakeClass("SgModelNode", sizeof(SgModelNode), &SgModelNode::Create,
                                               &SgNodeKindParentClass, g_sgModelNodeScriptEntries);

}  // namespace tln
