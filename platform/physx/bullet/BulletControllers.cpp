// The character-controller library over the Bullet layer: capsule controllers moved by sweeps.
// A move runs three passes, as a walking character does: up by the step offset (so that steps
// up to it pass under the capsule), along the ground with slides along what it meets, then
// down by the step taken and by the move's own fall, landing on what lies below. A swept
// capsule stops a gap short of what it meets (the skin width, at most 0.01), and what it
// overlaps at the start of a sweep does not stop it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "platform/physx/bullet/BulletLayer.h"

namespace nxbt {

namespace {

constexpr int kSlideIterations = 8;
constexpr btScalar kMostGap = btScalar(0.01);

// The closest shape along a sweep that the controller may meet.
class ControllerSweep final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  ControllerSweep(const Scene& scene, const Actor& self, NxU32 groups, const btVector3& from, const btVector3& to)
      : ClosestConvexResultCallback(from, to), m_scene(scene), m_self(self), m_groups(groups) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* actor = static_cast<const Actor*>(object->getUserPointer());
    if (!actor || actor == &m_self || actor->Trigger() || !actor->InWorld()) return false;
    if ((actor->GroupBits() & m_groups) == 0) return false;
    return !m_scene.Ignored(actor, &m_self);
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    child = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : -1;
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }
  int child = -1;

 private:
  const Scene& m_scene;
  const Actor& m_self;
  NxU32 m_groups;
};

class CapsuleController;

class Manager final : public NxControllerManager {
 public:
  explicit Manager(NxUserAllocator* allocator) : m_allocator(allocator) {}
  ~Manager() override = default;
  NxU32 getNbControllers() const override { return static_cast<NxU32>(m_controllers.size()); }
  NxController* createController(NxScene* scene, const NxControllerDesc& desc) override;
  void releaseController(NxController& controller) override;
  void purgeControllers() override { m_controllers.clear(); }
  void updateControllers() override;
  NxUserAllocator* Allocator() const { return m_allocator; }

 private:
  NxUserAllocator* m_allocator;
  std::vector<std::unique_ptr<CapsuleController>> m_controllers;
};

class CapsuleController final : public NxController {
 public:
  CapsuleController(Scene& scene, const NxCapsuleControllerDesc& desc)
      : m_scene(scene),
        m_radius(desc.radius),
        m_height(desc.height),
        m_step(std::max(desc.stepOffset, 0.0f)),
        m_slope(desc.slopeLimit),
        m_gap(std::min(btScalar(std::max(desc.skinWidth, 0.0f)), kMostGap)),
        m_callback(desc.callback),
        m_position(desc.position),
        m_shape(desc.radius, desc.height) {
    NxCapsuleShapeDesc capsule;
    capsule.radius = desc.radius;
    capsule.height = desc.height;
    NxBodyDesc body;
    body.flags |= NX_BF_KINEMATIC;
    NxActorDesc actor;
    actor.globalPose.t = NxVec3{float(m_position.x), float(m_position.y), float(m_position.z)};
    actor.body = &body;
    actor.density = 1000.0f;
    actor.shapes = {&capsule};
    m_actor = static_cast<Actor*>(scene.createActor(actor));
  }
  ~CapsuleController() override {
    if (m_actor) m_scene.releaseActor(*m_actor);
  }
  CapsuleController(const CapsuleController&) = delete;
  CapsuleController& operator=(const CapsuleController&) = delete;
  bool Valid() const { return m_actor != nullptr && m_radius > 0 && std::isfinite(m_radius) && std::isfinite(m_height); }

  void move(const NxVec3& disp, NxU32 activeGroups, NxReal minDist, NxU32& collisionFlags, NxReal,
            const NxGroupsMask*) override;
  bool setPosition(const NxExtendedVec3& position) override {
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return false;
    m_position = position;
    Sync();
    return true;
  }
  const NxExtendedVec3& getPosition() const override { return m_position; }
  NxActor* getActor() const override { return m_actor; }
  // The actor stands where the controller does.
  void Sync() {
    if (m_actor) m_actor->setGlobalPosition(NxVec3{float(m_position.x), float(m_position.y), float(m_position.z)});
  }

 private:
  // Sweeps the capsule from `at` along `motion`: the distance it can go (a gap short of what it
  // meets), with the hit reported.
  btScalar Sweep(const btVector3& at, const btVector3& motion, NxU32 groups, bool& hit, btVector3& normal);
  // One try of a move with the given step; false when it ends on ground too steep to stand on
  // after stepping up.
  bool Pass(const btVector3& motion, NxU32 groups, btScalar step, NxU32& flags);
  // Ground met at point by the capsule centred at centre, which started the move centred at
  // startY: no higher than the step above the capsule's base then, and its surface there no
  // steeper than the slope limit.
  bool Walkable(const btVector3& centre, const btVector3& point, btScalar startY, NxU32 groups) const;
  btVector3 m_lastHit;

  Scene& m_scene;
  Actor* m_actor = nullptr;
  NxReal m_radius, m_height, m_step, m_slope;
  btScalar m_gap;
  NxUserControllerHitReport* m_callback;
  NxExtendedVec3 m_position;
  btCapsuleShape m_shape;
};

btScalar CapsuleController::Sweep(const btVector3& at, const btVector3& motion, NxU32 groups, bool& hit,
                                  btVector3& normal) {
  hit = false;
  const btScalar length = motion.length();
  if (length <= SIMD_EPSILON) return 0;
  const btTransform from(btQuaternion::getIdentity(), at);
  const btTransform to(btQuaternion::getIdentity(), at + motion);
  ControllerSweep result(m_scene, *m_actor, groups, at, at + motion);
  m_scene.World().convexSweepTest(&m_shape, from, to, result, 0);
  if (!result.hasHit()) return length;
  const btVector3 direction = motion / length;
  normal = result.m_hitNormalWorld.normalized();
  m_lastHit = result.m_hitPointWorld;
  // Touching at the start, or met from behind: nothing in the way.
  if (normal.dot(direction) >= 0) return length;
  hit = true;
  if (m_callback) {
    const auto* other = static_cast<const Actor*>(result.m_hitCollisionObject->getUserPointer());
    NxControllerShapeHit report;
    report.controller = this;
    report.shape = other ? other->ShapeOfChild(result.child) : nullptr;
    report.worldPos = NxExtendedVec3{result.m_hitPointWorld.x(), result.m_hitPointWorld.y(), result.m_hitPointWorld.z()};
    report.worldNormal = ToNx(normal);
    report.dir = ToNx(direction);
    report.length = result.m_closestHitFraction * length;
    if (report.shape) m_callback->onShapeHit(report);
  }
  return std::max(btScalar(0), result.m_closestHitFraction * length - m_gap / std::max(-normal.dot(direction), btScalar(0.1)));
}

void CapsuleController::move(const NxVec3& disp, NxU32 groups, NxReal minDist, NxU32& flags, NxReal,
                             const NxGroupsMask*) {
  flags = 0;
  const btVector3 motion = ToBt(disp);
  if (!m_actor || !IsFinite(disp) || motion.length() < btScalar(std::max(minDist, 0.0f))) return;
  const NxExtendedVec3 start = m_position;
  // A step that lands on ground steeper than the slope limit (the edge of a step too high) is
  // not taken: the move is made again without it.
  if (!Pass(motion, groups, btScalar(m_step), flags) && m_step > 0) {
    m_position = start;
    flags = 0;
    Pass(motion, groups, 0, flags);
  }
  Sync();
}

bool CapsuleController::Pass(const btVector3& motion, NxU32 groups, btScalar step, NxU32& flags) {
  const btVector3 up(0, 1, 0);
  btVector3 at(btScalar(m_position.x), btScalar(m_position.y), btScalar(m_position.z));
  const btScalar vertical = motion.dot(up);
  btVector3 side = motion - up * vertical;
  bool hit = false;
  btVector3 normal;
  bool walkable = true;

  // Up: the step (only when walking) and the move's own rise.
  const btScalar rise = (side.length2() > SIMD_EPSILON ? step : 0) + std::max(vertical, btScalar(0));
  btScalar risen = 0;
  if (rise > 0) {
    risen = Sweep(at, up * rise, groups, hit, normal);
    if (hit && vertical > 0) flags |= NXCC_COLLISION_UP;
    at += up * risen;
  }
  // Along: slide along what is met, on the horizontal plane.
  for (int i = 0; i < kSlideIterations && side.length2() > SIMD_EPSILON * SIMD_EPSILON; ++i) {
    const btScalar length = side.length();
    const btScalar went = Sweep(at, side, groups, hit, normal);
    const btVector3 direction = side / length;
    at += direction * went;
    if (!hit) break;
    flags |= NXCC_COLLISION_SIDES;
    btVector3 left = direction * (length - went);
    btVector3 flat(normal.x(), 0, normal.z());
    if (flat.length2() <= SIMD_EPSILON) break;
    flat.normalize();
    left -= flat * left.dot(flat);
    left -= up * left.dot(up);
    side = left;
  }
  // Down: the step taken back and the move's own fall.
  const btScalar fall = risen + std::max(-vertical, btScalar(0));
  if (fall > 0) {
    const btScalar fell = Sweep(at, -up * fall, groups, hit, normal);
    at -= up * fell;
    if (hit) {
      flags |= NXCC_COLLISION_DOWN;
      if (step > 0 && risen > 0) walkable = Walkable(at, m_lastHit, btScalar(m_position.y), groups);
    }
  }
  m_position = NxExtendedVec3{at.x(), at.y(), at.z()};
  return walkable;
}

// The surface just past the point, away from the capsule's axis, seen from above.
bool CapsuleController::Walkable(const btVector3& centre, const btVector3& point, btScalar startY, NxU32 groups) const {
  const btScalar base = startY - btScalar(m_height) * btScalar(0.5) - btScalar(m_radius);
  if (point.y() - base > btScalar(m_step) + m_gap) return false;
  btVector3 out(point.x() - centre.x(), 0, point.z() - centre.z());
  out = out.length2() > SIMD_EPSILON ? out.normalized() * btScalar(0.01) : btVector3(0, 0, 0);
  const btVector3 from = point + out + btVector3(0, btScalar(0.1), 0);
  const btVector3 to = point + out - btVector3(0, btScalar(0.1), 0);
  struct Ground final : btCollisionWorld::ClosestRayResultCallback {
    Ground(const btVector3& a, const btVector3& b, const Scene& scene, const Actor& self, NxU32 groups)
        : ClosestRayResultCallback(a, b), scene(scene), self(self), groups(groups) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      const auto* actor = static_cast<const Actor*>(static_cast<const btCollisionObject*>(proxy->m_clientObject)->getUserPointer());
      return actor && actor != &self && !actor->Trigger() && (actor->GroupBits() & groups) != 0 &&
             !scene.Ignored(actor, &self);
    }
    const Scene& scene;
    const Actor& self;
    NxU32 groups;
  } ground(from, to, m_scene, *m_actor, groups);
  m_scene.World().rayTest(from, to, ground);
  return !ground.hasHit() || ground.m_hitNormalWorld.normalized().y() >= btScalar(m_slope);
}

NxController* Manager::createController(NxScene* scene, const NxControllerDesc& desc) {
  auto* own = dynamic_cast<Scene*>(scene);
  const auto* capsule = dynamic_cast<const NxCapsuleControllerDesc*>(&desc);
  if (!own || !capsule) return nullptr;
  auto controller = std::make_unique<CapsuleController>(*own, *capsule);
  if (!controller->Valid()) return nullptr;
  m_controllers.push_back(std::move(controller));
  return m_controllers.back().get();
}

void Manager::releaseController(NxController& controller) {
  for (auto it = m_controllers.begin(); it != m_controllers.end(); ++it) {
    if (it->get() == &controller) {
      m_controllers.erase(it);
      return;
    }
  }
}

void Manager::updateControllers() {
  for (const auto& controller : m_controllers) controller->Sync();
}

}  // namespace

}  // namespace nxbt

NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator) {
  if (!allocator) return nullptr;
  void* block = allocator->malloc(sizeof(nxbt::Manager));
  if (!block) return nullptr;
  return new (block) nxbt::Manager(allocator);
}

void NxReleaseControllerManager(NxControllerManager* manager) {
  auto* own = static_cast<nxbt::Manager*>(manager);
  if (!own) return;
  NxUserAllocator* allocator = own->Allocator();
  own->~Manager();
  allocator->free(own);
}
