#pragma once
// The object's rows that reach its model node: animations, bones, linked objects and mesh
// effects, the node's hit test, its nearest points and bones, and the blend tree's root motion.
#include "core/maths.h"

struct lua_State;

namespace ai {

// The turn that points a bone's local z axis along dir: the shortest one, or half a turn about
// axis when dir points straight back.
Quaternion BoneDirRotation(const CVector& dir, const CVector& axis);

int RowGetAnimations(lua_State* L);
int RowGetAnimationIndex(lua_State* L);
int RowGetAnimationName(lua_State* L);
int RowSetAnimationWithoutAutoupdate(lua_State* L);
int RowGetAnimationLength(lua_State* L);
int RowStartVertexAnimation(lua_State* L);
int RowGetVertexAnimationLength(lua_State* L);
int RowSetTheme(lua_State* L);
int RowHasPhysicGeometries(lua_State* L);
int RowSetIgnoreUpdateBonesFrustumCheck(lua_State* L);
int RowHasBone(lua_State* L);
int RowGetBoneAbsDir(lua_State* L);
int RowGetBoneAbsRot(lua_State* L);
int RowGetBoneRelPos(lua_State* L);
int RowGetBoneRelDir(lua_State* L);
int RowSetBoneDir(lua_State* L);
int RowSetBoneTransformation(lua_State* L);
int RowSetBoneAngle(lua_State* L);
int RowSetBoneAngle2(lua_State* L);
int RowAddLinkedObj(lua_State* L);
int RowRemoveLinkedObj(lua_State* L);
int RowAddMeshLinkedEffect(lua_State* L);
int RowRayIntersectNode(lua_State* L);
int RowGetNearestPointToPoint(lua_State* L);
// kGeometry: against the physics geometry, else the model's meshes.
template <bool kGeometry>
int RowNearestPointToSegment(lua_State* L);
template <bool kGeometry>
int RowNearestPointToSegmentWithinRadius(lua_State* L);
int RowGetNearestBoneToArrow(lua_State* L);
int RowGetNearestBoneToArrowInList(lua_State* L);
int RowSetTrajectoryBoneName(lua_State* L);
int RowCalculateRootBaseMove(lua_State* L);
int RowCalculateRootLinearMove(lua_State* L);
int RowCalculateRootOrigin(lua_State* L);
int RowCalculateRootBaseTurning(lua_State* L);
int RowCalculateRootTurning(lua_State* L);
int RowCalculateNodeMove(lua_State* L);
int RowCalculateNodeOrigin(lua_State* L);

}  // namespace ai
