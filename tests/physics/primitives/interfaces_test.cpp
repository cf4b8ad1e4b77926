// The physics interfaces keep the slot order their implementations and callers are built
// against: each operation stands where its place in the list says, and nothing follows the
// last one (a probe class's first own slot comes right behind it).
#include <gtest/gtest.h>

#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicCloth.h"
#include "physics/IPhysicCollider.h"
#include "physics/IPhysicCooker.h"
#include "physics/IPhysicEffect.h"
#include "physics/IPhysicGeometry.h"
#include "physics/IPhysicHeightField.h"
#include "physics/IPhysicJoint.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/IPhysicPrimitive.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/IPhysicRope.h"
#include "physics/IPhysicStaticGeometry.h"
#include "physics/IPhysicTrigger.h"
#include "physics/IPhysicTriggerMap.h"
#include "physics/IPhysicWater.h"
#include "tests/support/vtable_slot.h"

namespace {

using namespace tln;
using tln_test::VtableOffset;

// One vtable slot holds one pointer; multiplying by this turns a slot number into the byte offset
// that VtableOffset is compared with.
constexpr std::ptrdiff_t kSlot = sizeof(void*);

template <class I>
struct SlotProbe : I {
  virtual void ProbeSlot() {}
};

// ops stand in consecutive slots from first on, and the interface has no slot after them.
template <class I, class... Ops>
void ExpectSlots(const char* name, std::ptrdiff_t first, Ops... ops) {
  // Names the interface in each failure below, since the loop itself reports only the operation's
  // number within the list.
  SCOPED_TRACE(name);
  // Each operation is deduced from a plain member pointer, so its name must not be overloaded in
  // the interface, or the call will not compile.
  const std::ptrdiff_t offsets[] = {VtableOffset(ops)...};
  for (size_t i = 0; i < sizeof...(ops); ++i) {
    // With first = 10 and 8-byte pointers, operation 2 has to stand at (10 + 2) * 8 = 96. Swapping
    // two operations in an interface fails for both of them.
    EXPECT_EQ(offsets[i], (first + static_cast<std::ptrdiff_t>(i)) * kSlot) << "operation " << i;
  }
  // This catches what the loop cannot see: an operation or virtual destructor added behind the
  // listed ones leaves their offsets alone but pushes the probe back.
  EXPECT_EQ(VtableOffset(&SlotProbe<I>::ProbeSlot), (first + static_cast<std::ptrdiff_t>(sizeof...(ops))) * kSlot)
      << "slots behind the last operation";
}

TEST(PhysicInterfaces, PrimitiveHasOnlyItsKindQuery) {
  // Only the interface is named as a template argument; the operation types are deduced. With one
  // operation in slot 0, the probe must be in slot 1.
  ExpectSlots<IPhysicPrimitive>("IPhysicPrimitive", 0, &IPhysicPrimitive::GetType);
  // No data and no destructor slot: the dispatch pointer is all it holds.
  EXPECT_EQ(sizeof(IPhysicPrimitive), sizeof(void*));
  // The geometry interface adds no slot to the kind query, so its probe is in slot 1 as well.
  ExpectSlots<IPhysicGeometry>("IPhysicGeometry", 0, &IPhysicGeometry::GetType);
}

TEST(PhysicInterfaces, BodiesAndTheirLinks) {
  using B = IPhysicRigidBody;
  // 75 operations, slots 0 to 74. Slots 35 to 54 are four groups of five, for linear velocity,
  // angular velocity, linear momentum and angular momentum. Each group runs set by vector, set,
  // add by vector, add, get. Slots 55 to 62 then pair a world with a local position for force,
  // impulse, velocity change and smooth impulse. A new operation within a group would shift
  // everything behind it.
  ExpectSlots<B>("IPhysicRigidBody", 0, &B::GetType, &B::AddBox, &B::AddSphere, &B::AddCapsule, &B::AddConvex,
                 &B::AddCookedConvex, &B::AddTriangleMesh, &B::AddCookedTriangleMesh, &B::AddPlaceholderBox,
                 &B::SetCollisionGroup, &B::RemoveGeometry, &B::SetStatic, &B::SetKinematic, &B::SetDynamic,
                 &B::SetState, &B::GetState, &B::IsSleeping, &B::SetSleeping, &B::IsActive, &B::SetPositionVector,
                 &B::SetPosition, &B::GetPosition, &B::SetRotation, &B::GetRotation, &B::SetTransform,
                 &B::GetTransform, &B::SetUserScalar, &B::GetUserScalar, &B::GetMass, &B::SetMassScale,
                 &B::GetMassScale, &B::SetUserValue, &B::GetUserValue, &B::SetOwner, &B::GetOwner,
                 &B::SetLinearVelocityVector, &B::SetLinearVelocity, &B::AddLinearVelocityVector,
                 &B::AddLinearVelocity, &B::GetLinearVelocity, &B::SetAngularVelocityVector,
                 &B::SetAngularVelocity, &B::AddAngularVelocityVector, &B::AddAngularVelocity,
                 &B::GetAngularVelocity, &B::SetLinearMomentumVector, &B::SetLinearMomentum,
                 &B::AddLinearMomentumVector, &B::AddLinearMomentum, &B::GetLinearMomentum,
                 &B::SetAngularMomentumVector, &B::SetAngularMomentum, &B::AddAngularMomentumVector,
                 &B::AddAngularMomentum, &B::GetAngularMomentum, &B::AddForceAtPos, &B::AddForceAtLocalPos,
                 &B::AddImpulseAtPos, &B::AddImpulseAtLocalPos, &B::AddVelocityChangeAtPos,
                 &B::AddVelocityChangeAtLocalPos, &B::AddSmoothImpulseAtPos, &B::AddSmoothImpulseAtLocalPos,
                 &B::SetLinearDamping, &B::SetAngularDamping, &B::GetShapeCount, &B::GetShapeBox,
                 &B::GetShapeCenter, &B::GetShapeFootprint, &B::GetBounds, &B::SetSkinWidth, &B::SetPartIndex,
                 &B::GetPartIndex, &B::GetSaveSize, &B::Save);

  using H = IPhysicHeightField;
  // Ten operations, so the probe is expected in slot 10.
  ExpectSlots<H>("IPhysicHeightField", 0, &H::GetType, &H::SetCollisionGroupName, &H::SetPosition,
                 &H::GetPosition, &H::GetColumnCount, &H::GetRowCount, &H::GetSizeX, &H::GetSizeZ, &H::GetHeight,
                 &H::GetNormal);

  using J = IPhysicJoint;
  // 32 operations. The free, lock and limit triples start at slot 10 for x, 13 for y and 16 for z.
  // SetLinearLimit in slot 19 separates them from swing 1 at 20, swing 2 at 23 and twist at 26, so
  // the six axes are not evenly spaced.
  ExpectSlots<J>("IPhysicJoint", 0, &J::GetType, &J::SetAnchor, &J::SetRotation, &J::UpdateAxesFromRotation,
                 &J::UseAxesAsLocal, &J::AlignNormalToBody, &J::AlignAxisToBody, &J::SetBreakable,
                 &J::SetMaxForce, &J::SetMaxTorque, &J::FreeX, &J::LockX, &J::LimitX, &J::FreeY, &J::LockY,
                 &J::LimitY, &J::FreeZ, &J::LockZ, &J::LimitZ, &J::SetLinearLimit, &J::FreeSwing1,
                 &J::LockSwing1, &J::LimitSwing1, &J::FreeSwing2, &J::LockSwing2, &J::LimitSwing2,
                 &J::FreeTwist, &J::LockTwist, &J::LimitTwist, &J::SetMotion, &J::GetSaveSize, &J::Save);

  using R = IPhysicRope;
  // Eight operations; SetDistances comes last, behind the position pair and not beside the force
  // and torque limits.
  ExpectSlots<R>("IPhysicRope", 0, &R::GetType, &R::SetUserValue, &R::SetDirection, &R::SetMaxForce,
                 &R::SetMaxTorque, &R::SetPosition, &R::GetPosition, &R::SetDistances);

  using W = IPhysicWater;
  ExpectSlots<W>("IPhysicWater", 0, &W::GetType, &W::SetPosition, &W::GetPosition, &W::SetUserData);

  using C = IPhysicCloth;
  // 20 operations, with UpdateWind in slot 19. GetClothFlags, GetWinds and GetNxCloth, which the
  // cloth tests also call, are not among them; those tests hold the cloth as cClothNovodex.
  ExpectSlots<C>("IPhysicCloth", 0, &C::GetType, &C::IsCreated, &C::SetSource, &C::GetSource, &C::SetPosition,
                 &C::GetPosition, &C::SetOrientation, &C::GetOrientation, &C::SetScale, &C::GetScale,
                 &C::AttachVertexToBody, &C::AttachVertexToWorld, &C::GetVertexCount, &C::GetVertexPosition,
                 &C::GetVertexNormal, &C::GetParentIndex, &C::GetTriangleCount, &C::GetIndices, &C::HasWind,
                 &C::UpdateWind);
}

TEST(PhysicInterfaces, CollidersTriggersAndEffects) {
  using C = IPhysicCollider;
  // 20 operations. The material names have their getters first, in slots 1 and 2, and their
  // setters in 3 and 4. The material indices are the other way round, with setters in 5 and 6 and
  // getters in 7 and 8. Putting both in the same order would break the layout.
  ExpectSlots<C>("IPhysicCollider", 0, &C::GetType, &C::GetFirstMaterialName, &C::GetSecondMaterialName,
                 &C::SetFirstMaterialName, &C::SetSecondMaterialName, &C::SetFirstMaterialIndex,
                 &C::SetSecondMaterialIndex, &C::GetFirstMaterialIndex, &C::GetSecondMaterialIndex,
                 &C::SetFirstRangeMin, &C::SetFirstRangeMax, &C::SetSecondRangeMin, &C::SetSecondRangeMax,
                 &C::SetThirdRangeMin, &C::SetThirdRangeMax, &C::SetUserValue, &C::GetUserValue,
                 &C::SetUserScalar, &C::GetUserScalar, &C::SetCallback);
  using M = IPhysicColliderMap;
  // Five slots, laid out like those of IPhysicTriggerMap below, except that slot 1 sets a centre
  // here and an origin there.
  ExpectSlots<M>("IPhysicColliderMap", 0, &M::GetType, &M::SetCentre, &M::SetSize, &M::GetColumns, &M::GetRows);

  using T = IPhysicTrigger;
  // 19 operations, ending with the GetSaveSize and Save pair in slots 17 and 18, as the body,
  // joint and effect lists also end.
  ExpectSlots<T>("IPhysicTrigger", 0, &T::GetType, &T::SetCallback, &T::SetPosition, &T::SetOrientation,
                 &T::SetPose, &T::SetSphere, &T::SetCapsule, &T::SetBox, &T::SetOwnerKind, &T::GetOwnerKind,
                 &T::SetOwner, &T::GetOwner, &T::SetUserValue, &T::GetUserValue, &T::ContainsPoint, &T::Raycast,
                 &T::IsActive, &T::GetSaveSize, &T::Save);
  using TM = IPhysicTriggerMap;
  ExpectSlots<TM>("IPhysicTriggerMap", 0, &TM::GetType, &TM::SetOrigin, &TM::SetSize, &TM::GetColumns,
                  &TM::GetRows);
  // The listener has no kind query: its callback is in slot 0. A virtual destructor would take a
  // slot too and fail this check.
  ExpectSlots<cTriggerMapListener>("cTriggerMapListener", 0, &cTriggerMapListener::OnOverlap);

  using E = IPhysicEffect;
  // 46 operations. Matching setters and getters can be far apart: the frame is set in slots 1 to 3
  // but read in 39 to 41, and GetCapacity is in slot 20 while SetCapacity is in 27. A getter moved
  // next to its setter would shift all the slots between them.
  ExpectSlots<E>("IPhysicEffect", 0, &E::GetType, &E::SetFrameOrigin, &E::SetFrameScale, &E::SetFrameRotation,
                 &E::SetKernelRadiusMultiplier, &E::SetRestParticlesPerMeter, &E::SetRestParticlesDensity,
                 &E::SetStiffness, &E::SetViscosity, &E::SetDamping, &E::SetStaticCollisionRestitution,
                 &E::SetStaticCollisionAdhesion, &E::SetDynamicCollisionRestitution,
                 &E::SetDynamicCollisionAdhesion, &E::SetSimulationMethod, &E::SetHasImplicitMesh,
                 &E::SetParticleRadius, &E::SetThreshold, &E::SetDepthSmoothing, &E::SetSilhouetteSmoothing,
                 &E::GetCapacity, &E::GetCount, &E::AllocParticle, &E::EmitParticle, &E::FreeParticle,
                 &E::UpdateParticles, &E::GetFirstParticle, &E::SetCapacity, &E::HasSurfaceMesh,
                 &E::GetSurfaceVertexCount, &E::GetSurfaceIndexCount, &E::CopySurfaceMesh, &E::GetSurfaceWindow,
                 &E::GetSurfaceValue1, &E::GetSurfaceValue2, &E::GetSurfaceValue3, &E::SetPosition,
                 &E::GetPosition, &E::Recreate, &E::GetFrameOrigin, &E::GetFrameScale, &E::GetFrameRotation,
                 &E::GetBounds, &E::IsSimulated, &E::GetSaveSize, &E::Save);
}

TEST(PhysicInterfaces, TemplatesContinueBehindTheCommonPart) {
  using T = IPhysicObjectTemplate;
  // Ten operations, slots 0 to 9. That count is the first slot passed for the three derived
  // templates below, so an operation added here means changing all three.
  ExpectSlots<T>("IPhysicObjectTemplate", 0, &T::SetUserValue, &T::GetUserValue, &T::AddSphereTrigger,
                 &T::AddBoxTrigger, &T::AddCapsuleTrigger, &T::AddTriggerConvex, &T::AddTriggerCookedConvex,
                 &T::GetPartBounds, &T::GetBounds, &T::GetPartCount);
  using D = IPhysicDecorationTemplate;
  // Starts at 10 because the inherited operations take slots 0 to 9. Its 19 operations fill slots
  // 10 to 28, and the probe comes in 29.
  ExpectSlots<D>("IPhysicDecorationTemplate", 10, &D::AddBody, &D::SetBodyPosition, &D::SetBodyRotation,
                 &D::SetBodyMass, &D::SetBodyKind, &D::LinkBodyTrigger, &D::AddBodyBox, &D::AddBodySphere,
                 &D::AddBodyCapsule, &D::AddBodyConvex, &D::AddBodyMesh, &D::AddBodyCookedConvex,
                 &D::AddBodyCookedMesh, &D::AddJoint, &D::FindTrigger, &D::FindBody, &D::AssignPointsToTriggers,
                 &D::GetTriggerPointCount, &D::GetTriggerPoint);
  using R = IPhysicRagdollTemplate;
  // Slots 10 to 17, the same numbers that hold other operations in the decoration template, so a
  // pointer to the wrong template would call something unrelated. The mesh variants precede the
  // convex ones here, while the decoration template has convex first.
  ExpectSlots<R>("IPhysicRagdollTemplate", 10, &R::AddPartMesh, &R::AddPartConvex, &R::AddPartCookedMesh,
                 &R::AddPartCookedConvex, &R::AddHingeJoint, &R::AddUniversalJoint, &R::SetRootPart,
                 &R::AddClothAttachments);
  // A single operation of its own, in slot 10 behind the common part.
  ExpectSlots<IPhysicCarTemplate>("IPhysicCarTemplate", 10, &IPhysicCarTemplate::AddWheel);
}

TEST(PhysicInterfaces, ActivatorsAndCharacterControllers) {
  using U = IPhysicActivatorUser;
  // Three slots; the first is GetUserType and not the GetType that opens most of the other
  // interfaces.
  ExpectSlots<U>("IPhysicActivatorUser", 0, &U::GetUserType, &U::OnActivate, &U::OnDeactivate);

  using A = IPhysicActivator;
  // 79 operations. Each query family is followed by its results: sweeps in slots 22 to 26 with
  // results up to 33, intersections in 34 to 38 with results up to 43, rays in 44 and 45 with
  // results up to 52. The trigger intersection results stand apart in the last four slots, 75 to
  // 78.
  ExpectSlots<A>(
      "IPhysicActivator", 0, &A::GetType, &A::SetKinematicCollisionGroup, &A::SetSweepCollisionGroup,
      &A::SetIntersectCollisionGroup, &A::SetRayTraceCollisionGroup, &A::GetKinematicCollisionGroupName,
      &A::GetSweepCollisionGroupName, &A::GetIntersectCollisionGroupName, &A::GetRayTraceCollisionGroupName,
      &A::SetId, &A::GetId, &A::SetPosition, &A::GetPosition, &A::SetSize, &A::GetSize, &A::SetPositionAndSize,
      &A::SetBounds, &A::GetBounds, &A::SetMode, &A::GetMode, &A::Enable, &A::Disable, &A::SweepCapsule,
      &A::SweepBox, &A::SweepCustom, &A::SweepTriggerGeometries, &A::SweepCustomSweepGeometries,
      &A::GetSweepHitCount, &A::GetSweepHitFraction, &A::GetSweepHitPoint, &A::GetSweepHitNormal,
      &A::GetSweepHitObject, &A::GetSweepHitBody, &A::GetSweepHitId, &A::IntersectSphere, &A::IntersectCapsule,
      &A::IntersectBox, &A::IntersectTriggerGeometries, &A::IntersectCustomSweepGeometries,
      &A::GetIntersectionCount, &A::GetIntersectionObject, &A::GetIntersectionBody, &A::GetIntersectionId,
      &A::GetIntersectionGeometryId, &A::RayTrace, &A::RayTraceClosest, &A::GetRayHitCount,
      &A::GetRayHitDistance, &A::GetRayHitPoint, &A::GetRayHitNormal, &A::GetRayHitObject, &A::GetRayHitBody,
      &A::GetRayHitId, &A::QueryTouchingActivators, &A::GetTouchingActivatorCount, &A::GetTouchingActivator,
      &A::SetUser, &A::GetUser, &A::CreateKinematicCapsule, &A::DestroyKinematicCapsule, &A::AddGeometryFromMesh,
      &A::AddGeometryAsBox, &A::AddGeometryAsCapsule, &A::RescaleGeometry, &A::ClearGeometries,
      &A::LinkTriggerGeometry, &A::ClearTriggerGeometryLinkage, &A::CreateTrigger, &A::SetTriggerOrigin,
      &A::SetTriggerRotation, &A::DeleteTrigger, &A::LinkCustomSweepGeometry, &A::ClearCustomSweepGeometryLinkage,
      &A::CreateCustomSweep, &A::DeleteCustomSweep, &A::GetTriggerIntersectionCount,
      &A::GetTriggerIntersectionObject, &A::GetTriggerIntersectionBody, &A::GetTriggerIntersectionId);

  using C = IPhysicCharacterController;
  // 32 operations. Step offset and slope limit, in slots 15 and 16, have setters only, while
  // radius, height and push force have both. A getter added beside them would push Move out of
  // slot 19 and shift all that follows.
  ExpectSlots<C>("IPhysicCharacterController", 0, &C::GetType, &C::SetCollisionGroup, &C::GetCollisionGroupName,
                 &C::SetKinematicCollisionGroup, &C::GetKinematicCollisionGroupName, &C::SetId, &C::GetId,
                 &C::SetPosition, &C::GetPosition, &C::SetUserValue, &C::GetUserValue, &C::SetRadius,
                 &C::GetRadius, &C::SetHeight, &C::GetHeight, &C::SetStepOffset, &C::SetSlopeLimit,
                 &C::SetPushForce, &C::GetPushForce, &C::Move, &C::GetContactCount, &C::GetContactPoint,
                 &C::GetContactNormal, &C::GetContactObject, &C::GetContactBody, &C::GetContactId,
                 &C::GetContactReserved, &C::SetAdditionalBoundingSpace, &C::GetBounds,
                 &C::CreateKinematicCapsule, &C::RemoveKinematicCapsule, &C::HasController);
}

TEST(PhysicInterfaces, ObjectFacesRepeatTheObjectAndAddTheirOwn) {
  using O = IPhysicObject;
  // 68 operations, slots 0 to 67, which is where the 68 in the three checks below comes from. The
  // reserved entries in slots 1, 14, 36 and 37 count like any other: removing one would move every
  // operation behind it and the start of each derived face.
  ExpectSlots<O>("IPhysicObject", 0, &O::GetObjectKind, &O::Reserved, &O::GetStatusA, &O::GetStatusB,
                 &O::GetPhysicsType, &O::HasDynamicParts, &O::HasAnimatedKinematicParts, &O::HasBrokenJoint,
                 &O::SetName, &O::GetName, &O::SetOwner, &O::LockMesh, &O::UpdateMeshLock, &O::IsPartLocked,
                 &O::ReservedQuery, &O::SetPosition, &O::SetScale, &O::SetOrientation, &O::SetPose, &O::SetBounds,
                 &O::SetPartMassScale, &O::SetUserFlag, &O::GetUserFlag, &O::SetSleepDelay, &O::GetSleepDelay,
                 &O::SetSecondDelay, &O::GetSecondDelay, &O::SetThirdDelay, &O::GetThirdDelay, &O::SetUserId,
                 &O::GetUserId, &O::SetUserId2, &O::SetUser, &O::Update, &O::SetUseCollisionGroup,
                 &O::SetCollisionGroupName, &O::ReservedPose, &O::ReservedPose2, &O::FindNearestSurfacePoint,
                 &O::AddForceAtPosition, &O::AddScaledForceAtPosition, &O::AddVelocityChangeAtPosition,
                 &O::SetPartAngularVelocity, &O::ApplyPush, &O::ReturnAllPartsToAnimation, &O::AttachRope,
                 &O::AttachRopeByBone, &O::SetRopeEnabled, &O::SetRopeMotion, &O::SetRopeDistancesAndPosition,
                 &O::DetachRope, &O::QueryInterface, &O::SetUserWord1, &O::SetUserWord2, &O::SetUserFlag1,
                 &O::SetUserFlag2, &O::SetUserFlag3, &O::GetUserWord1, &O::GetUserWord2, &O::GetPartCount,
                 &O::GetPartBody, &O::FindPart, &O::GetPartName, &O::SetUserFloat1, &O::SetUserFloat2,
                 &O::SetUserInt3, &O::SetUserFloat4, &O::SetPartValues);

  using D = IPhysicDecoration;
  // 17 operations in slots 68 to 84. ReservedSignal in slot 73 holds its place between the break
  // operations.
  ExpectSlots<D>("IPhysicDecoration", 68, &D::HasSingleDynamicPart, &D::GetSingleDynamicPartPosition,
                 &D::GetSingleDynamicPartOrientation, &D::SetModelBinding, &D::BreakTrigger, &D::ReservedSignal,
                 &D::BreakTriggerAt, &D::BreakTriggerAtObject, &D::SetPendingImpulse,
                 &D::SetPendingImpulseAtObject, &D::Step, &D::UpdateStaticObject, &D::RaycastTriggers,
                 &D::GetTriggerPosition, &D::FindTrigger, &D::GetSavedSize, &D::SaveState);
  using R = IPhysicRagdoll;
  // 11 operations in slots 68 to 78. The two reserved ones, 75 and 76, keep the saved state pair
  // in 77 and 78.
  ExpectSlots<R>("IPhysicRagdoll", 68, &R::IsRootDynamic, &R::GetRootPosition, &R::GetRootOrientation,
                 &R::GetRootMatrix, &R::AttachSkeleton, &R::SetDynamic, &R::SetRootPush, &R::ReservedA,
                 &R::ReservedB, &R::GetSavedStateSize, &R::SaveState);
  using C = IPhysicCar;
  // Six operations in slots 68 to 73. SaveState ends all three faces but in different slots, 84,
  // 78 and 73, so it has to be called through the right face and not through a common slot number.
  ExpectSlots<C>("IPhysicCar", 68, &C::GetGroundPosition, &C::GetGroundOrientation, &C::GetGroundMatrix,
                 &C::UpdateGround, &C::GetSavedStateSize, &C::SaveState);
}

TEST(PhysicInterfaces, StaticGeometryAndCooker) {
  using S = IPhysicStaticGeometry;
  // 22 operations. Here the save pair is not at the end: GetSaveSize, Save and Load take slots 14
  // to 16, with the region operations, a reserved slot and Clear behind them.
  ExpectSlots<S>("IPhysicStaticGeometry", 0, &S::GetType, &S::CreateObject, &S::AddBox, &S::AddSphere,
                 &S::AddTriangleMesh, &S::AddConvex, &S::SetObjectPosition, &S::SetObjectScale,
                 &S::SetObjectRotation, &S::SetObjectId, &S::SetShapeSubId, &S::CookObject, &S::RemoveObject,
                 &S::UpdateRegionContents, &S::GetSaveSize, &S::Save, &S::Load, &S::AddRegion, &S::RemoveRegion,
                 &S::AddRegularRegions, &S::Reserved, &S::Clear);
  using K = IPhysicCooker;
  // Ten operations. Convex and cloth cooking each have a packed variant directly behind them,
  // triangle mesh cooking has none. The size and data queries for the cooked result close the list
  // in slots 8 and 9.
  ExpectSlots<K>("IPhysicCooker", 0, &K::GetType, &K::ReleaseCookedData, &K::CookConvexMesh,
                 &K::CookConvexMeshPacked, &K::CookTriangleMesh, &K::CookAuxiliaryMesh, &K::CookClothMesh,
                 &K::CookClothMeshPacked, &K::GetCookedSize, &K::GetCookedData);
}

}  // namespace
