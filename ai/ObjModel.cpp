// Each row works on the object's model node and gives its neutral result (nothing, false, -1,
// the empty text, (0, 0, 0), the identity or an empty table) without one or without the bone
// or blend node it names.
#include "ai/ObjModel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "ai/AIServer.h"
#include "ai/Obj.h"
#include "engine/client/Client.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"
#include "platform/d3dx/d3dxmath.h"

namespace ai {

namespace {

namespace bind = tln::bind;
using tln::SgModelNode;

SgModelNode* ModelOf(Obj* obj) { return obj ? dynamic_cast<SgModelNode*>(obj->GetNode()) : nullptr; }
SgModelNode* SelfModel(lua_State* L) { return ModelOf(tln::GetScriptSelf<Obj>(L)); }
const tln::cGameModel* GameModelOf(SgModelNode* node) { return node ? node->GetModel() : nullptr; }

const CVector kZero(0.0f, 0.0f, 0.0f);
const CVector kAhead(0.0f, 0.0f, 100.0f);

// The model node and its bone of the name at index 2; -1 for none.
int BoneArg(lua_State* L, SgModelNode*& model) {
  model = SelfModel(L);
  return model ? model->FindBone(bind::Arg<CStr>::Get(L, 2)) : -1;
}

CVector Turned(const Quaternion& q, const CVector& v) {
  CVector out;
  q.RotateVector(out, v);
  return out;
}

// A vector of the model's space in world axes: as a point through the world matrix, less the
// node's world position, so that it is turned and scaled only.
CVector IntoWorldAxes(SgModelNode* model, const CVector& v) {
  CVector point;
  D3DXVec3TransformCoord(&point, &v, &model->GetWorldMatrix());
  return point - model->GetWorldOrigin();
}

Matrix44 MatrixOf(const Quaternion& q) {
  Matrix44 m;
  q.GetRotationMatrix(m);
  return m;
}

// The turn by angle about axis, the axis given in the bone's initial frame.
Quaternion BoneFrameTurn(SgModelNode* model, int bone, float angle, const CVector& axis) {
  Quaternion inverse;
  model->CalcIniBoneRotationRel(bone).GetInverse(inverse);
  Quaternion turn;
  turn.SetAxisAngle(Turned(inverse, axis), angle);
  return turn.Normalize();
}

void StartServerLatency(SgModelNode* model) { model->StartLatency(g_AIServer ? g_AIServer->GetFrameDt() : 0.0f); }

}  // namespace

// ---- animations ----

int RowGetAnimations(lua_State* L) {
  std::vector<CStr> names;
  if (const tln::cGameModel* model = GameModelOf(SelfModel(L))) {
    for (int i = 0; i < model->GetAnimationCount(); ++i) {
      CStr name;
      model->GetAnimationName(name, i);
      names.push_back(name);
    }
  }
  return bind::Push(L, names);
}

int RowGetAnimationIndex(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  return bind::Push(L, model ? model->AnimationByName(bind::Arg<CStr>::Get(L, 2)) : -1);
}

int RowGetAnimationName(lua_State* L) {
  CStr name;
  const tln::cGameModel* model = GameModelOf(SelfModel(L));
  const int index = bind::Arg<int>::Get(L, 2);
  if (model && index >= 0 && index < model->GetAnimationCount()) model->GetAnimationName(name, index);
  return bind::Push(L, name);
}

int RowSetAnimationWithoutAutoupdate(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  if (!model) return 0;
  const CStr name = bind::Arg<CStr>::Get(L, 2);
  const bool flag = bind::Arg<bool>::Get(L, 4);
  if (bind::Arg<bool>::Get(L, 3)) {
    model->SetAnimation(name, flag, false);
  } else {
    model->BlendToAnimation(name, flag, false);
  }
  return 0;
}

int RowGetAnimationLength(lua_State* L) {
  const tln::cGameModel* model = GameModelOf(SelfModel(L));
  const int index = model ? model->FindAnimation(bind::Arg<CStr>::Get(L, 2)) : -1;
  return bind::Push(L, index < 0 ? 0.0f : model->GetAnimationLength(index));
}

// Placeholder: models hold no vertex animations yet; the start does nothing and the length is 0.
int RowStartVertexAnimation(lua_State*) { return 0; }
int RowGetVertexAnimationLength(lua_State* L) { return bind::Push(L, 0.0f); }

// Placeholder: the model node tells no current animation index yet, so the theme's restart of
// it does nothing.
int RowSetTheme(lua_State*) { return 0; }

int RowHasPhysicGeometries(lua_State* L) {
  const tln::cGameModel* model = GameModelOf(SelfModel(L));
  return bind::Push(L, model && model->GetGeometryCount() > 0);
}

int RowSetIgnoreUpdateBonesFrustumCheck(lua_State* L) {
  if (SgModelNode* model = SelfModel(L)) model->SetAnimateWhenInvisible(bind::Arg<int>::Get(L, 2) != 0);
  return 0;
}

// ---- bones ----

int RowHasBone(lua_State* L) {
  SgModelNode* model = nullptr;
  return bind::Push(L, BoneArg(L, model) >= 0);
}

int RowGetBoneAbsDir(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  return bind::Push(L, bone < 0 ? kZero : Turned(model->CalcCurBoneRotationAbs(bone), kAhead));
}

// Without a bone: the identity.
int RowGetBoneAbsRot(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  return bind::Push(L, bone < 0 ? Quaternion() : model->CalcCurBoneRotationAbs(bone));
}

int RowGetBoneRelPos(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  return bind::Push(L, bone < 0 ? kZero : model->CalcCurBoneOriginRel(bone));
}

int RowGetBoneRelDir(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  return bind::Push(L, bone < 0 ? kZero : Turned(model->CalcCurBoneRotationRel(bone), kAhead));
}

Quaternion BoneDirRotation(const CVector& dir, const CVector& axis) {
  CVector n = dir;
  n.Normalize();
  CVector c = CrossProduct(CVector(0.0f, 0.0f, 1.0f), n);
  c.Normalize();
  Quaternion q;
  if (c.x != 0.0f || c.y != 0.0f || c.z != 0.0f) {
    const float m = n.z;
    const float s = std::sqrt((1.0f - m) / 2.0f);
    q = Quaternion(c.x * s, c.y * s, c.z * s, std::sqrt((1.0f + m) / 2.0f));
  } else if (n.z <= 0.0f) {
    q.SetAxisAngle(axis, 3.14159274f);
  }
  return q.Normalize();
}

int RowSetBoneDir(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  if (bone < 0) return 0;
  model->BlendBoneTransform(bone, MatrixOf(BoneDirRotation(bind::Arg<CVector>::Get(L, 3), bind::Arg<CVector>::Get(L, 4))));
  StartServerLatency(model);
  return 0;
}

int RowSetBoneTransformation(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  if (bone < 0) return 0;
  model->BlendBoneTransform(bone, MatrixOf(bind::Arg<Quaternion>::Get(L, 3)));
  StartServerLatency(model);
  return 0;
}

int RowSetBoneAngle(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  if (bone < 0) return 0;
  const Quaternion turn = BoneFrameTurn(model, bone, bind::Arg<float>::Get(L, 3), bind::Arg<CVector>::Get(L, 4));
  model->SetBoneTransform(bone, MatrixOf(turn));
  return 0;
}

// The second pair's turn, then the first's.
int RowSetBoneAngle2(lua_State* L) {
  SgModelNode* model = nullptr;
  const int bone = BoneArg(L, model);
  if (bone < 0) return 0;
  const Quaternion first = BoneFrameTurn(model, bone, bind::Arg<float>::Get(L, 3), bind::Arg<CVector>::Get(L, 4));
  const Quaternion second = BoneFrameTurn(model, bone, bind::Arg<float>::Get(L, 5), bind::Arg<CVector>::Get(L, 6));
  Quaternion both;
  D3DXQuaternionMultiply(&both, &second, &first);
  model->SetBoneTransform(bone, MatrixOf(both));
  return 0;
}

// ---- linked objects and mesh effects ----

// The other object's node rides the bone: it leaves its parent and the cell grid, and the model
// places it with the bone from then on. False when it rides the model already.
int RowAddLinkedObj(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  Obj* other = bind::Arg<Obj*>::Get(L, 2);
  const CStr boneName = bind::Arg<CStr>::Get(L, 3);
  SgModelNode* model = ModelOf(self);
  tln::SgNode* node = other ? other->GetNode() : nullptr;
  if (!model || boneName.IsEmpty() || !node || node == model) return bind::Push(L, false);
  for (const tln::AttachLink& link : model->GetBoneLinks()) {
    if (link.node == node) return bind::Push(L, false);
  }
  if (tln::SceneGraph* sg = tln::GetSceneGraph()) sg->RemoveNodeFromGrid(node);
  if (tln::Object* parent = node->GetParent()) parent->RemoveChild(node);
  model->AddChild(node);
  tln::AttachLink link;
  link.node = node;
  link.bone = model->FindBone(boneName);
  link.offset = bind::Arg<CVector>::Get(L, 4);
  link.rotation = bind::Arg<Quaternion>::Get(L, 5);
  model->GetBoneLinks().push_back(link);
  model->UpdateAttachedNodes();
  return bind::Push(L, true);
}

int RowRemoveLinkedObj(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  Obj* other = bind::Arg<Obj*>::Get(L, 2);
  SgModelNode* model = ModelOf(self);
  return bind::Push(L, model && other && model->DetachLinkedNode(other->GetNode()));
}

// An effect node placed with the mesh, keeping its own size under the scaled model; its name,
// or nil.
int RowAddMeshLinkedEffect(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  const int modelId = model && tln::g_Client ? tln::ClientModelId(bind::Arg<CStr>::Get(L, 2)) : tln::kNoModelId;
  tln::SgNode* effect = nullptr;
  if (modelId != tln::kNoModelId) effect = tln::g_Client->SpawnNode(modelId, &kZero, nullptr, false);
  if (!effect) {
    lua_pushnil(L);
    return 1;
  }
  const CVector& s = model->GetScale();
  effect->SetScale(CVector(s.x != 0.0f ? 1.0f / s.x : 1.0f, s.y != 0.0f ? 1.0f / s.y : 1.0f,
                           s.z != 0.0f ? 1.0f / s.z : 1.0f));
  model->AddChild(effect);
  tln::AttachLink link;
  link.node = effect;
  link.mesh = bind::Arg<int>::Get(L, 3);
  link.offset = bind::Arg<CVector>::Get(L, 4);
  link.rotation = bind::Arg<Quaternion>::Get(L, 5);
  model->GetMeshLinks().push_back(link);
  model->UpdateAttachedNodes();
  return bind::Push(L, effect->GetName());
}

// Whether the node's meshes meet the ray; the default point and normal come back as given.
int RowRayIntersectNode(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  tln::SgNode* node = self ? self->GetNode() : nullptr;
  const bool hit = node && node->IntersectSegment(bind::Arg<CVector>::Get(L, 2), bind::Arg<CVector>::Get(L, 3),
                                                  0.0f, 0.3f, 0, nullptr);
  bind::Push(L, hit);
  bind::Push(L, bind::Arg<CVector>::Get(L, 4));
  bind::Push(L, bind::Arg<CVector>::Get(L, 5));
  return 3;
}

// ---- nearest points and bones ----

namespace {

template <class T>
void Field(lua_State* L, const char* key, const T& value) {
  lua_pushstring(L, key);
  bind::Push(L, value);
  lua_rawset(L, -3);
}

// The fields of a nearest point, on the table at the top.
void NearestFields(lua_State* L, int part, const CVector& point, const CVector& normal, const CVector& local,
                   const CVector& localNormal, float distance) {
  Field(L, "meshIndex", part);
  Field(L, "nearestPoint", point);
  Field(L, "normalAtNearestPoint", normal);
  Field(L, "nearestPointLocal", local);
  Field(L, "normalAtNearestPointLocal", localNormal);
  Field(L, "distance", distance);
}

// One entry per point of the hits, each with the one distance; an empty table when the query
// failed.
int PushSegmentHits(lua_State* L, bool found, const SgModelNode::SegmentHits& hits, float distance) {
  lua_newtable(L);
  if (!found) return 1;
  // The lists are parallel; a shorter one would end them all.
  const size_t count = std::min({hits.parts.size(), hits.worldPoints.size(), hits.worldNormals.size(),
                                 hits.partPoints.size(), hits.partNormals.size(), hits.segmentPoints.size()});
  for (size_t i = 0; i < count; ++i) {
    lua_newtable(L);
    NearestFields(L, hits.parts[i], hits.worldPoints[i], hits.worldNormals[i], hits.partPoints[i],
                  hits.partNormals[i], distance);
    Field(L, "pointOnSegment", hits.segmentPoints[i]);
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
  return 1;
}

// The values of the table at index in table order: numbers truncated, anything else 0.
std::vector<int> IdList(lua_State* L, int index) {
  std::vector<int> ids;
  if (!lua_istable(L, index)) return ids;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ids.push_back(lua_type(L, -1) == LUA_TNUMBER ? bind::detail::SaturateInt(lua_tonumber(L, -1)) : 0);
    lua_pop(L, 1);
  }
  return ids;
}

// The bone hit of the greatest bone index (the first of equal ones); an empty table for none.
int PushBoneHit(lua_State* L, SgModelNode* model, bool found, const SgModelNode::BoneArrowHits& hits) {
  lua_newtable(L);
  const size_t count = std::min({hits.bones.size(), hits.offsets.size(), hits.rotations.size()});
  if (!found || count == 0) return 1;
  size_t best = 0;
  for (size_t i = 1; i < count; ++i) {
    if (hits.bones[i] > hits.bones[best]) best = i;
  }
  Field(L, "boneIndex", hits.bones[best]);
  Field(L, "boneName", model->GetBoneNameAt(hits.bones[best]));
  Field(L, "originLocal", hits.offsets[best]);
  Field(L, "rotationLocal", hits.rotations[best]);
  return 1;
}

}  // namespace

// The flag is read and not used.
int RowGetNearestPointToPoint(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  int part = -1;
  float distance = -1.0f;
  CVector point, normal, local, localNormal;
  lua_newtable(L);
  if (model && model->GetNearestPointToPoint(bind::Arg<CVector>::Get(L, 2), &part, &point, &normal, &local,
                                             &localNormal, &distance, false)) {
    NearestFields(L, part, point, normal, local, localNormal, distance);
  }
  return 1;
}

template <bool kGeometry>
int RowNearestPointToSegment(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  SgModelNode::SegmentHits hits;
  float distance = 0.0f;
  bool found = false;
  if (model) {
    const CVector a = bind::Arg<CVector>::Get(L, 2);
    const CVector b = bind::Arg<CVector>::Get(L, 3);
    const float epsilon = bind::Arg<float>::Get(L, 4);
    found = kGeometry ? model->GetNearestPointOnGeometryToSegment(a, b, hits, &distance, epsilon)
                      : model->GetNearestPointOnModelToSegment(a, b, hits, &distance, epsilon);
  }
  return PushSegmentHits(L, found, hits, distance);
}
template int RowNearestPointToSegment<false>(lua_State* L);
template int RowNearestPointToSegment<true>(lua_State* L);

// The model form has no list of geometries to narrow: it examines them all.
template <bool kGeometry>
int RowNearestPointToSegmentWithinRadius(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  SgModelNode::SegmentHits hits;
  float distance = 0.0f;
  bool found = false;
  if (model) {
    const CVector a = bind::Arg<CVector>::Get(L, 2);
    const CVector b = bind::Arg<CVector>::Get(L, 3);
    const float epsilon = bind::Arg<float>::Get(L, 4);
    const float radius = bind::Arg<float>::Get(L, 5);
    found = kGeometry ? model->GetNearestPointOnGeometryToSegmentWithinRadius(a, b, hits, &distance, epsilon, radius,
                                                                              IdList(L, 6))
                      : model->GetNearestPointOnModelToSegmentWithinRadius(a, b, hits, &distance, epsilon, radius);
  }
  return PushSegmentHits(L, found, hits, distance);
}
template int RowNearestPointToSegmentWithinRadius<false>(lua_State* L);
template int RowNearestPointToSegmentWithinRadius<true>(lua_State* L);

int RowGetNearestBoneToArrow(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  SgModelNode::BoneArrowHits hits;
  const bool found = model && model->GetNearestBoneToArrow(bind::Arg<CVector>::Get(L, 2), bind::Arg<Quaternion>::Get(L, 3),
                                                           bind::Arg<float>::Get(L, 4), bind::Arg<float>::Get(L, 5), hits);
  return PushBoneHit(L, model, found, hits);
}

// Only the names of the stopping list count: its numbers come from a script table, so they are
// reals, not bone indices.
int RowGetNearestBoneToArrowInList(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  SgModelNode::BoneArrowHits hits;
  bool found = false;
  if (model) {
    std::set<int> stop;
    if (lua_istable(L, 2)) {
      lua_pushnil(L);
      while (lua_next(L, 2) != 0) {
        if (lua_type(L, -1) == LUA_TSTRING) {
          const int bone = model->FindBone(CStr(lua_tostring(L, -1)));
          if (bone != -1) stop.insert(bone);
        }
        lua_pop(L, 1);
      }
    }
    found = model->GetNearestBoneToArrowInList(stop, bind::Arg<CVector>::Get(L, 3), bind::Arg<Quaternion>::Get(L, 4),
                                               bind::Arg<float>::Get(L, 5), bind::Arg<float>::Get(L, 6), hits);
  }
  return PushBoneHit(L, model, found, hits);
}

// ---- the blend tree's root motion ----

int RowSetTrajectoryBoneName(lua_State* L) {
  if (SgModelNode* model = SelfModel(L)) model->SetTrajectoryBoneByName(bind::Arg<CStr>::Get(L, 2));
  return 0;
}

int RowCalculateRootBaseMove(lua_State* L) { return bind::Push(L, kZero); }

int RowCalculateRootLinearMove(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  const tln::cGameModel* game = GameModelOf(model);
  CVector move;
  if (!game) return bind::Push(L, kZero);
  const tln::ModelInstance& state = model->GetModelState();
  if (state.rootBlendNode && state.evalList) game->GetSkeleton().CalculateRootLinearMove(&move, state.evalList);
  return bind::Push(L, IntoWorldAxes(model, move));
}

int RowCalculateRootOrigin(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  const tln::cGameModel* game = GameModelOf(model);
  CVector origin;
  if (!game) return bind::Push(L, kZero);
  const tln::ModelInstance& state = model->GetModelState();
  if (state.rootBlendNode && state.evalList) {
    CVector scale(1.0f, 1.0f, 1.0f);
    Quaternion rotation;
    game->GetSkeleton().CalculateRootOrigin(&origin, &scale, &rotation, state.evalList);
  }
  const CVector& s = model->GetScale();
  return bind::Push(L, CVector(origin.x * s.x, origin.y * s.y, origin.z * s.z));
}

int RowCalculateRootBaseTurning(lua_State* L) { return bind::Push(L, Quaternion()); }

int RowCalculateRootTurning(lua_State* L) {
  SgModelNode* model = SelfModel(L);
  const tln::cGameModel* game = GameModelOf(model);
  Quaternion turn;
  if (game) {
    const tln::ModelInstance& state = model->GetModelState();
    if (state.rootBlendNode && state.evalList) game->GetSkeleton().CalculateRootTurning(&turn, state.evalList);
  }
  return bind::Push(L, turn);
}

namespace {

tln::cAnimationBlendNode* NamedBlendNode(lua_State* L, SgModelNode*& model) {
  model = SelfModel(L);
  tln::cAnimationBlendNode* root = model ? model->GetRootBlendNode() : nullptr;
  return root ? root->SearchByName(bind::Arg<CStr>::Get(L, 2)) : nullptr;
}

}  // namespace

int RowCalculateNodeMove(lua_State* L) {
  SgModelNode* model = nullptr;
  tln::cAnimationBlendNode* node = NamedBlendNode(L, model);
  CVector move;
  if (!node) return bind::Push(L, kZero);
  node->GetTrajectoryMove(move);
  return bind::Push(L, IntoWorldAxes(model, move));
}

int RowCalculateNodeOrigin(lua_State* L) {
  SgModelNode* model = nullptr;
  tln::cAnimationBlendNode* node = NamedBlendNode(L, model);
  CVector origin;
  if (node) node->GetRootBoneOrigin(origin);
  return bind::Push(L, node ? origin : kZero);
}

}  // namespace ai
