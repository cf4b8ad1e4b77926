// A scene over a soft-rigid dynamics world: materials, group flags, the fixed steps inside the
// fetch with their contact, sleep and joint-break reports, the ray query and the joints.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/physx/bullet/BulletLayer.h"

namespace nxbt {

namespace {

class Compartment final : public NxCompartment {};

// Relies on user pointers in this world being null or set from an Actor pointer, since the cast
// from void cannot check. A null object or an unset pointer gives null, and callers treat that as
// not an actor.
const Actor* ActorOf(const btCollisionObject* object) {
  return object ? static_cast<const Actor*>(object->getUserPointer()) : nullptr;
}

}  // namespace

// Bullet asks this for two objects whose bounding boxes overlap; false keeps the pair from
// reaching narrow collision. Soft bodies are handled first, because their owner is found through
// m_tag and not through the user pointer.
bool GroupFilter::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
  // A cloth meets the actors of the groups its own group collides with; cloths never meet.
  const btSoftBody* clothA = btSoftBody::upcast(static_cast<const btCollisionObject*>(a->m_clientObject));
  const btSoftBody* clothB = btSoftBody::upcast(static_cast<const btCollisionObject*>(b->m_clientObject));
  if (clothA || clothB) {
    if (clothA && clothB) return false;
    // m_tag carries the owning Cloth. A soft body without one fails the test two lines down and
    // meets nothing.
    const auto* cloth = static_cast<const Cloth*>((clothA ? clothA : clothB)->m_tag);
    const Actor* other = ActorOf(static_cast<const btCollisionObject*>((clothA ? b : a)->m_clientObject));
    if (!cloth || !other || other->Trigger() || !cloth->Collides()) return false;
    return m_scene.GroupsCollide(1u << cloth->getGroup(), other->GroupBits());
  }
  const Actor* first = ActorOf(static_cast<const btCollisionObject*>(a->m_clientObject));
  const Actor* second = ActorOf(static_cast<const btCollisionObject*>(b->m_clientObject));
  if (!first || !second || first->Trigger() || second->Trigger()) return false;
  // Two actors that cannot be pushed, static or kinematic in whatever mix, gain nothing from
  // contacts, so the pair is dropped before the group table is searched.
  if (!first->Moving() && !second->Moving()) return false;
  if (m_scene.Ignored(first, second)) return false;
  return m_scene.GroupsCollide(first->GroupBits(), second->GroupBits());
}

Scene::Scene(Sdk& sdk, const NxSceneDesc& desc)
    : m_sdk(sdk),
      m_desc(desc),
      m_configuration(std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>()),
      m_dispatcher(std::make_unique<btCollisionDispatcher>(m_configuration.get())),
      m_broadphase(std::make_unique<btDbvtBroadphase>()),
      m_solver(std::make_unique<btSequentialImpulseConstraintSolver>()),
      m_world(std::make_unique<btSoftRigidDynamicsWorld>(m_dispatcher.get(), m_broadphase.get(), m_solver.get(),
                                                         m_configuration.get())),
      m_filter(std::make_unique<GroupFilter>(*this)) {
  for (auto& row : m_groupFlags) {
    for (bool& flag : row) flag = true;
  }
  m_world->setGravity(ToBt(desc.gravity));
  // Twice the requested iterations, and at least two: a maxIter of 4 gives 8, and 0 is first
  // raised to 1 and gives 2.
  m_world->getSolverInfo().m_numIterations = static_cast<int>(std::max<NxU32>(desc.maxIter, 1) * 2);
  m_world->getPairCache()->setOverlapFilterCallback(m_filter.get());
  // Index 0 is the default material.
  NxMaterialDesc fallback;
  fallback.staticFriction = 0.5f;
  fallback.dynamicFriction = 0.5f;
  // Must be the first material pushed, since MaterialOf falls back to slot 0 without testing it
  // for null.
  m_materials.push_back(std::make_unique<Material>(0, fallback));
}

// The order is needed: a joint's destructor removes its constraint from the world and, through
// Bullet, from the bodies, so joints go before actors and the world goes last. Resetting the world
// here also ends it while the filter still exists, which member order alone would not do.
Scene::~Scene() {
  m_cloths.clear();
  m_joints.clear();
  m_actors.clear();
  m_world.reset();
}

NxPhysicsSDK* Scene::getPhysicsSDK() { return &m_sdk; }

// Fills the first empty slot from 1 upward before growing the list, so indices stay small. With
// slots 0 to 3 in use and 2 released, the next material gets index 2, and shapes that still carry
// index 2 then use the new one.
NxMaterial* Scene::createMaterial(const NxMaterialDesc& desc) {
  for (size_t i = 1; i < m_materials.size(); ++i) {
    if (!m_materials[i]) {
      m_materials[i] = std::make_unique<Material>(static_cast<NxMaterialIndex>(i), desc);
      return m_materials[i].get();
    }
  }
  // At 65536 entries the highest index is 65535; one more would no longer fit a 16-bit index, so
  // creation fails with null.
  if (m_materials.size() > 0xFFFF) return nullptr;
  m_materials.push_back(std::make_unique<Material>(static_cast<NxMaterialIndex>(m_materials.size()), desc));
  return m_materials.back().get();
}

void Scene::releaseMaterial(NxMaterial& material) {
  const NxMaterialIndex index = material.getMaterialIndex();
  // The address is compared as well as the index, so a material of another scene that has the same
  // index is left alone. The default material is refused.
  if (index != 0 && index < m_materials.size() && m_materials[index].get() == &material) m_materials[index].reset();
}

// An index past the end or a released slot yields the default material, so callers get a usable
// pointer whatever index a shape carries.
const Material* Scene::MaterialOf(NxMaterialIndex index) const {
  const Material* found = index < m_materials.size() ? m_materials[index].get() : nullptr;
  return found ? found : m_materials[0].get();
}

// Cloths are made in the scene itself; a compartment only stands for one.
NxCompartment* Scene::createCompartment(const NxCompartmentDesc&) {
  m_compartments.push_back(std::make_unique<Compartment>());
  return m_compartments.back().get();
}

void Scene::setGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b, bool enable) {
  if (a < 32 && b < 32) m_groupFlags[a][b] = enable;
}

bool Scene::getGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b) const {
  // A group of 32 or more gives false and the table is not read, because the range tests come
  // first.
  return a < 32 && b < 32 && m_groupFlags[a][b];
}

// True as soon as one group of the first word may meet one of the second. With bits 5 (groups 0
// and 2) against 2 (group 1) the entries [0][1] and [2][1] are tried. An empty word on either side
// gives false.
bool Scene::GroupsCollide(NxU32 bitsA, NxU32 bitsB) const {
  for (int a = 0; a < 32; ++a) {
    if ((bitsA & (1u << a)) == 0) continue;
    for (int b = 0; b < 32; ++b) {
      if ((bitsB & (1u << b)) != 0 && m_groupFlags[a][b]) return true;
    }
  }
  return false;
}

void Scene::setActorGroupPairFlags(NxActorGroup a, NxActorGroup b, NxU32 flags) {
  for (auto& entry : m_pairFlags) {
    if (entry.first == std::make_pair(a, b) || entry.first == std::make_pair(b, a)) {
      entry.second = flags;
      return;
    }
  }
  m_pairFlags.push_back({{a, b}, flags});
}

void Scene::setGravity(const NxVec3& gravity) {
  if (!IsFinite(gravity)) return;
  m_world->setGravity(ToBt(gravity));
  // Soft bodies take their gravity from the world info and not from the dynamics world, so a
  // change has to be written here too.
  m_world->getWorldInfo().m_gravity = ToBt(gravity);
  // Bullet's world passes a new gravity to bodies that are awake. This loop reaches the sleeping
  // ones too, which would otherwise wake with the old value.
  for (const auto& actor : m_actors) {
    if (actor->Moving() && !actor->readBodyFlag(NX_BF_DISABLE_GRAVITY)) actor->Body()->setGravity(ToBt(gravity));
  }
}

void Scene::simulate(NxReal elapsedTime) {
  // Zero, negative and non-finite times are ignored; a NaN added here would stay in the sum for
  // good. Several calls before one fetch add up.
  if (std::isfinite(elapsedTime) && elapsedTime > 0.0f) m_pending += elapsedTime;
}

// The world advances here, in whole fixed steps, at most four a call; a part of a step is
// carried to the next call, what lies beyond four steps is dropped.
bool Scene::fetchResults(NxSimulationStatus, bool, NxU32* errorState) {
  // Take 0.05 seconds as an example: two steps run and about 0.01 stays. If the next frame brings
  // 0.01, the sum makes one more step.
  m_accumulated += m_pending;
  m_pending = 0.0;
  // A hair below a whole step counts as one, so that frames summing to a step make it.
  constexpr double kSlack = 1e-9;
  int steps = static_cast<int>((m_accumulated + kSlack) / double(kStep));
  steps = std::min(steps, kMaxStepsPerFetch);
  // The slack can count a step that is short by a hair, so the remainder may come out slightly
  // negative; it is held at zero.
  m_accumulated = std::max(0.0, m_accumulated - double(steps) * double(kStep));
  // Reached with a backlog: 0.13 seconds hold six whole steps, four are run, 0.05 remains and the
  // modulo leaves about 0.01. Without it the backlog would grow with each slow frame and hold
  // every later fetch at four steps.
  if (steps == kMaxStepsPerFetch) m_accumulated = std::fmod(m_accumulated, double(kStep));
  for (int i = 0; i < steps; ++i) Step();
  // Runs once a fetch and also when no step was due, so the cloth is told the step count and can
  // see a zero.
  for (const auto& cloth : m_cloths) cloth->AfterFetch(steps);
  m_lastSteps = steps;
  if (errorState) *errorState = 0;
  return true;
}

void Scene::Step() {
  // Moves asked for since the last step have to reach the bodies before Bullet integrates, and
  // cloth forces likewise. In a fetch of several steps both are done again for each one.
  for (const auto& actor : m_actors) actor->ApplyMove();
  for (const auto& cloth : m_cloths) cloth->BeforeStep(m_world->getGravity());
  // With zero substeps Bullet keeps no time account of its own and advances exactly once by the
  // given length. The cutting into steps has already been done in fetchResults.
  m_world->stepSimulation(kStep, 0, kStep);
  // The reports follow the step at once, because they read its impulses, poses and constraint
  // states, which the next step overwrites.
  ReportContacts();
  ReportTriggers();
  ReportBrokenJoints();
  ReportSleep();
}

// Groups Bullet's contact manifolds by actor pair, so that two compounds touching at several
// places give one report. A pair is told when it was not yet in contact after the step before.
void Scene::ReportContacts() {
  auto* receiver = m_desc.userContactReport;
  std::set<std::pair<const Actor*, const Actor*>> touching;
  // Each actor pair's manifolds, in the dispatcher's order.
  std::map<std::pair<const Actor*, const Actor*>, std::vector<const btPersistentManifold*>> pairs;
  std::vector<std::pair<const Actor*, const Actor*>> order;
  const int count = m_dispatcher->getNumManifolds();
  for (int i = 0; i < count; ++i) {
    const btPersistentManifold* manifold = m_dispatcher->getManifoldByIndexInternal(i);
    // Bullet keeps a manifold while two bounding boxes overlap, even when nothing touches, so
    // empty ones are passed over. This also guarantees the first contact point read further down.
    if (manifold->getNumContacts() == 0) continue;
    const Actor* a = ActorOf(manifold->getBody0());
    const Actor* b = ActorOf(manifold->getBody1());
    if (!a || !b) continue;
    const auto key = std::make_pair(a, b);
    touching.insert(key);
    auto& list = pairs[key];
    // The map sorts by address, which differs from run to run; this list keeps the pairs in the
    // order they were met, and so the order of the reports.
    if (list.empty()) order.push_back(key);
    list.push_back(manifold);
  }
  if (receiver) {
    for (const auto& key : order) {
      // Looks for the pair in both orders, because Bullet may name the same two bodies the other
      // way round when it makes a new manifold.
      if (m_touching.count(key) || m_touching.count({key.second, key.first})) continue;
      NxU32 flags = 0;
      for (const auto& entry : m_pairFlags) {
        if (entry.first == std::make_pair(NxActorGroup(0), NxActorGroup(0))) flags |= entry.second;
      }
      if ((flags & NX_NOTIFY_ON_START_TOUCH) == 0) continue;
      // One shape pair per manifold, one patch each; forces are the step's impulses over it.
      const auto& manifolds = pairs[key];
      // These lists get their full size before pointers into them are taken, since growing them
      // later would leave the patches and shape pairs pointing at freed memory. They are locals,
      // so the receiver must copy what it wants to keep after the call.
      std::vector<std::vector<NxContactPoint>> points(manifolds.size());
      std::vector<NxContactPatch> patches(manifolds.size());
      std::vector<NxContactShapePair> shapePairs(manifolds.size());
      btVector3 normalForce(0, 0, 0), frictionForce(0, 0, 0);
      for (size_t m = 0; m < manifolds.size(); ++m) {
        const btPersistentManifold* manifold = manifolds[m];
        for (int p = 0; p < manifold->getNumContacts(); ++p) {
          const btManifoldPoint& point = manifold->getContactPoint(p);
          points[m].push_back(NxContactPoint{ToNx(point.getPositionWorldOnB()), point.getDistance()});
          // Bullet gives impulses, and dividing by the step length turns them into forces: an
          // impulse of 0.4 over 0.02 seconds is a force of 20.
          normalForce += point.m_normalWorldOnB * (point.getAppliedImpulse() / kStep);
          frictionForce += (point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                            point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2) /
                           kStep;
        }
        // The first point stands for the whole manifold: its normal becomes the patch normal and
        // its indices choose the two shapes.
        const btManifoldPoint& first = manifold->getContactPoint(0);
        patches[m] = NxContactPatch{ToNx(first.m_normalWorldOnB), points[m].data(),
                                    static_cast<NxU32>(points[m].size())};
        shapePairs[m].shapes[0] = key.first->ShapeOfChild(first.m_index0);
        shapePairs[m].shapes[1] = key.second->ShapeOfChild(first.m_index1);
        shapePairs[m].patches = &patches[m];
        shapePairs[m].patchCount = 1;
      }
      NxContactStream stream{shapePairs.data(), static_cast<NxU32>(shapePairs.size())};
      NxContactPair pair;
      pair.actors[0] = const_cast<Actor*>(key.first);
      pair.actors[1] = const_cast<Actor*>(key.second);
      pair.stream = &stream;
      pair.sumNormalForce = ToNx(normalForce);
      pair.sumFrictionForce = ToNx(frictionForce);
      receiver->onContactNotify(pair, NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES);
    }
  }
  // Replaced after the loop, because the loop compares with the previous step, and also without a
  // receiver. A pair that has parted drops out here and counts as a new touch when it meets again.
  m_touching = std::move(touching);
}

namespace {

// The shapes of other actors that a trigger shape overlaps, with the child index of each.
class TriggerOverlaps final : public btCollisionWorld::ContactResultCallback {
 public:
  TriggerOverlaps(const Scene& scene, const Actor& owner, const Shape& trigger)
      : m_scene(scene), m_owner(owner), m_trigger(trigger) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const Actor* other = ActorOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    // Leaves out the trigger's own actor, which would otherwise overlap its sibling shapes, and
    // other trigger actors.
    if (!other || other == &m_owner || other->Trigger()) return false;
    // Kinematic and static actors meet no trigger of the like: one side must be pushed.
    if (!other->Moving() && !m_owner.Moving()) return false;
    return m_scene.GroupsCollide(1u << (m_trigger.Group() & 31u), other->GroupBits());
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int indexA,
                           const btCollisionObjectWrapper* b, int, int indexB) override {
    // Bullet may pass the probe as either of the two objects. Finding which one it is decides
    // whose actor and whose child index to read; taking the wrong one would look the index up in
    // the wrong actor.
    const bool firstIsProbe = a->getCollisionObject() == &probe;
    const Actor* other = ActorOf((firstIsProbe ? b : a)->getCollisionObject());
    // A positive distance means the surfaces are near each other but still apart, so zero or less
    // is needed for an overlap. The set takes care of several contact points on one shape.
    if (other && point.getDistance() <= 0) {
      Shape* shape = other->ShapeOfChild(firstIsProbe ? indexB : indexA);
      if (shape && shape->Collides()) found.insert(shape);
    }
    return 0;
  }
  btCollisionObject probe;
  std::set<Shape*> found;

 private:
  const Scene& m_scene;
  const Actor& m_owner;
  const Shape& m_trigger;
};

}  // namespace

// Builds the full set of overlapping pairs anew after each step and compares it with the last one.
// A pair found in two steps running and gone in the third is told as enter, stay and leave.
void Scene::ReportTriggers() {
  std::set<std::pair<Shape*, Shape*>> now;
  for (const auto& actor : m_actors) {
    if (!actor->InWorld()) continue;
    for (NxU32 i = 0; i < actor->getNbShapes(); ++i) {
      auto* trigger = static_cast<Shape*>(actor->getShapes()[i]);
      if (!trigger->IsTrigger() || !trigger->Collision()) continue;
      TriggerOverlaps overlaps(*this, *actor, *trigger);
      // The probe is a temporary object that borrows the trigger's Bullet shape and stands at its
      // world pose. One trigger shape can so be tested by itself, apart from the rest of its
      // actor's shapes.
      overlaps.probe.setCollisionShape(trigger->Collision());
      overlaps.probe.setWorldTransform(trigger->WorldTransform());
      m_world->contactTest(&overlaps.probe, overlaps);
      for (Shape* other : overlaps.found) now.insert({trigger, other});
    }
  }
  NxUserTriggerReport* report = m_desc.userTriggerReport;
  const auto tell = [report](const std::pair<Shape*, Shape*>& pair, NxTriggerFlag flag) {
    // An event is passed on if the trigger shape asked for that kind. The pair is remembered
    // either way, so a trigger that wants leave events alone still gets them.
    if (report && (pair.first->Flags() & flag) != 0) report->onTrigger(*pair.first, *pair.second, flag);
  };
  // The old set is moved out and the new one stored before the user is told anything, so the
  // scene's record is already up to date during the callbacks.
  const std::set<std::pair<Shape*, Shape*>> before = std::move(m_triggerPairs);
  m_triggerPairs = now;
  for (const auto& pair : now) tell(pair, before.count(pair) ? NX_TRIGGER_ON_STAY : NX_TRIGGER_ON_ENTER);
  for (const auto& pair : before) {
    if (!now.count(pair)) tell(pair, NX_TRIGGER_ON_LEAVE);
  }
}

// Compares each movable actor with its state after the last step and reports the changes in two
// batches. Static and kinematic actors are passed over and keep their old wasSleeping value.
void Scene::ReportSleep() {
  std::vector<NxActor*> woke, slept;
  for (const auto& actor : m_actors) {
    if (!actor->Moving()) continue;
    const bool sleeping = actor->isSleeping();
    if (sleeping != actor->wasSleeping) (sleeping ? slept : woke).push_back(actor.get());
    actor->wasSleeping = sleeping;
  }
  // Told after the loop has ended, so the user's code does not run while m_actors is being walked.
  // An empty batch makes no call.
  if (NxUserNotify* notify = m_desc.userNotify) {
    if (!woke.empty()) notify->onWake(woke.data(), static_cast<NxU32>(woke.size()));
    if (!slept.empty()) notify->onSleep(slept.data(), static_cast<NxU32>(slept.size()));
  }
}

void Scene::ReportBrokenJoints() {
  for (const auto& joint : m_joints) {
    auto* d6 = dynamic_cast<D6Joint*>(joint.get());
    // Bullet's solver disables a constraint whose impulse passes its threshold, so a breakable
    // joint that is no longer enabled has broken. Distance joints fail the cast and are skipped.
    if (!d6 || d6->Detached() || !d6->breakable || d6->reportedBroken || d6->Constraint()->isEnabled()) continue;
    d6->reportedBroken = true;
    if (m_desc.userNotify) m_desc.userNotify->onJointBreak(d6->Constraint()->getBreakingImpulseThreshold(), *d6);
  }
}

void Scene::getStats(NxSceneStats& stats) const {
  stats.numActors = static_cast<NxU32>(m_actors.size());
  stats.numDynamicActors = static_cast<NxU32>(
      std::count_if(m_actors.begin(), m_actors.end(), [](const auto& actor) { return actor->isDynamic(); }));
  stats.numJoints = static_cast<NxU32>(m_joints.size());
}

// ---- actors -----------------------------------------------------------------------------------

void Scene::setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) {
  const auto* first = static_cast<const Actor*>(&a);
  const auto* second = static_cast<const Actor*>(&b);
  // Sorting the two addresses gives the pair a single key, so setting it for (a, b) and clearing
  // it for (b, a) hit the same entry.
  const auto key = first < second ? std::make_pair(first, second) : std::make_pair(second, first);
  if (flags & 1u) {
    m_ignoredPairs.insert(key);
  } else {
    m_ignoredPairs.erase(key);
  }
}

bool Scene::Ignored(const Actor* a, const Actor* b) const {
  // The pair filter asks this often and the set is mostly small, so an empty one answers without
  // building a key.
  if (m_ignoredPairs.empty()) return false;
  return m_ignoredPairs.count(a < b ? std::make_pair(a, b) : std::make_pair(b, a)) != 0;
}

NxActor* Scene::createActor(const NxActorDesc& desc) {
  auto actor = std::make_unique<Actor>(*this, desc);
  // A rejected actor is destroyed here with its unique_ptr, before it enters either list.
  if (!actor->Valid()) return nullptr;
  m_actors.push_back(std::move(actor));
  m_actorList.push_back(m_actors.back().get());
  return m_actors.back().get();
}

// Clears whatever still points at the actor or its body, in cloths, joints and the pair sets, and
// destroys the actor at the very end, because the steps before still read its body.
void Scene::releaseActor(NxActor& actor) {
  auto* own = static_cast<Actor*>(&actor);
  for (const auto& cloth : m_cloths) cloth->Forget(own->Body());
  // Joints on the actor leave the world with it; their objects stay until released.
  for (const auto& joint : m_joints) {
    if (auto* d6 = dynamic_cast<D6Joint*>(joint.get())) {
      btTypedConstraint* c = d6->Constraint();
      // The body may sit on either side: Bullet's six-axis constraint for one body sets that body
      // as the second one, against a fixed body. A joint that is already detached must be skipped,
      // as its constraint has left the world.
      if (!d6->Detached() && (&c->getRigidBodyA() == own->Body() || &c->getRigidBodyB() == own->Body())) d6->Detach();
    } else if (auto* distance = dynamic_cast<DistanceJoint*>(joint.get())) {
      btTypedConstraint* c = distance->Constraint();
      // The anchor is not one of the constraint's two bodies, so it has to be recognised by the
      // actor kept in the description.
      const bool anchor = static_cast<DistanceConstraint*>(c)->desc.actor[1] == own;
      if (!distance->Detached() && (&c->getRigidBodyA() == own->Body() || anchor)) distance->Detach();
    }
  }
  // A stale entry would do more than dangle: a later actor allocated at the same address would
  // pass as already touching, and its first contact would go unreported.
  for (auto it = m_touching.begin(); it != m_touching.end();) {
    it = (it->first == own || it->second == own) ? m_touching.erase(it) : std::next(it);
  }
  for (auto it = m_ignoredPairs.begin(); it != m_ignoredPairs.end();) {
    it = (it->first == own || it->second == own) ? m_ignoredPairs.erase(it) : std::next(it);
  }
  // A released actor's trigger pairs end without a report.
  for (auto it = m_triggerPairs.begin(); it != m_triggerPairs.end();) {
    const bool mine = &it->first->getActor() == own || &it->second->getActor() == own;
    it = mine ? m_triggerPairs.erase(it) : std::next(it);
  }
  // The raw list must lose the pointer as well, or getActors would hand out a destroyed actor.
  m_actorList.erase(std::remove(m_actorList.begin(), m_actorList.end(), own), m_actorList.end());
  for (auto it = m_actors.begin(); it != m_actors.end(); ++it) {
    if (it->get() == own) {
      m_actors.erase(it);
      return;
    }
  }
}

// ---- ray query --------------------------------------------------------------------------------

namespace {

// Keeps the nearest hit among the actors that pass the filter. Objects without an Actor and
// trigger actors are refused, so a hit recorded here has an actor behind it, and
// raycastClosestShape relies on that.
class ClosestStatic final : public btCollisionWorld::RayResultCallback {
 public:
  ClosestStatic(NxShapesType kinds, NxU32 groups) : m_kinds(kinds), m_groups(groups) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const Actor* actor = ActorOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    if (!actor || actor->Trigger()) return false;
    const bool moving = actor->isDynamic();
    if (moving && (m_kinds & NX_DYNAMIC_SHAPES) == 0) return false;
    if (!moving && (m_kinds & NX_STATIC_SHAPES) == 0) return false;
    return (actor->GroupBits() & m_groups) != 0;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    m_closestHitFraction = result.m_hitFraction;
    m_collisionObject = result.m_collisionObject;
    // Bullet delivers the normal in the hit object's own space or in the world's and says which;
    // the local one is turned by the object's rotation.
    normal = normalInWorldSpace ? result.m_hitNormalLocal
                                : m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    child = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
    // Returning the hit's fraction shortens the ray to this point, so Bullet goes on to look for
    // nearer hits.
    return result.m_hitFraction;
  }
  btVector3 normal;
  int child = -1;

 private:
  NxShapesType m_kinds;
  NxU32 m_groups;
};

// Also serves an infinite maxDist: the ray needs a finite end point, so its length is cut here.
constexpr NxReal kLongestRay = 100000.0f;

}  // namespace

NxShape* Scene::raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxRaycastHit& hit, NxU32 groups,
                                    NxReal maxDist, NxU32, const NxGroupsMask*, NxShape** cache) const {
  const btVector3 direction = ToBt(worldRay.dir);
  // Written as a negated comparison so that a NaN distance is refused along with zero and negative
  // ones. A zero direction has to go too, because it cannot be normalised below.
  if (!IsFinite(worldRay.orig) || !IsFinite(worldRay.dir) || direction.length2() <= btScalar(0) ||
      !(maxDist > 0.0f)) {
    return nullptr;
  }
  const btScalar length = std::min(maxDist, kLongestRay);
  const btVector3 from = ToBt(worldRay.orig);
  const btVector3 to = from + direction.normalized() * length;
  ClosestStatic result(shapeType, groups);
  m_world->rayTest(from, to, result);
  if (!result.hasHit()) return nullptr;
  const Actor* actor = ActorOf(result.m_collisionObject);
  NxShape* shape = actor->ShapeOfChild(result.child);
  hit.shape = shape;
  // Bullet gives the hit as a fraction of the ray: 0.25 of a ray 50 long is a distance of 12.5.
  // The direction was normalised before, so its own length plays no part.
  hit.distance = result.m_closestHitFraction * length;
  hit.worldImpact = ToNx(from.lerp(to, result.m_closestHitFraction));
  hit.worldNormal = ToNx(result.normal.normalized());
  hit.flags = NX_RAYCAST_IMPACT | NX_RAYCAST_NORMAL | NX_RAYCAST_DISTANCE;
  if (cache) *cache = shape;
  return shape;
}

// ---- shape queries ----------------------------------------------------------------------------

namespace {

// The filter shared by sweeps, overlaps and the ray that collects everything. It goes by
// isDynamic, so a kinematic actor is found among the dynamic ones, and it passes an actor if at
// least one of its groups was asked for.
bool Wanted(const Actor* actor, bool statics, bool dynamics, NxU32 groups) {
  if (!actor || actor->Trigger() || !actor->InWorld()) return false;
  if (actor->isDynamic() ? !dynamics : !statics) return false;
  return (actor->GroupBits() & groups) != 0;
}

class AllSweepHits final : public btCollisionWorld::ConvexResultCallback {
 public:
  AllSweepHits(bool statics, bool dynamics, NxU32 groups) : m_statics(statics), m_dynamics(dynamics), m_groups(groups) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return Wanted(ActorOf(static_cast<const btCollisionObject*>(proxy->m_clientObject)), m_statics, m_dynamics, m_groups);
  }
  // Every object's first contact along the motion; the sweep goes on to the others.
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    const Actor* actor = ActorOf(result.m_hitCollisionObject);
    NxSweepQueryHit hit;
    hit.t = result.m_hitFraction;
    const int child = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : -1;
    hit.hitShape = actor ? actor->ShapeOfChild(child) : nullptr;
    hit.point = ToNx(result.m_hitPointLocal);
    const btVector3 normal = normalInWorldSpace
                                 ? result.m_hitNormalLocal
                                 : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    hit.normal = ToNx(normal.normalized());
    hits.push_back(hit);
    return m_closestHitFraction;
  }
  std::vector<NxSweepQueryHit> hits;

 private:
  bool m_statics, m_dynamics;
  NxU32 m_groups;
};

class OverlapShapes final : public btCollisionWorld::ContactResultCallback {
 public:
  OverlapShapes(const btCollisionObject& probe, bool statics, bool dynamics, NxU32 groups)
      : m_probe(probe), m_statics(statics), m_dynamics(dynamics), m_groups(groups) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return Wanted(ActorOf(static_cast<const btCollisionObject*>(proxy->m_clientObject)), m_statics, m_dynamics, m_groups);
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int partA, int indexA,
                           const btCollisionObjectWrapper* b, int partB, int indexB) override {
    const bool probeFirst = a->getCollisionObject() == &m_probe;
    const Actor* actor = ActorOf((probeFirst ? b : a)->getCollisionObject());
    if (!actor || point.getDistance() > 0) return 0;
    const int child = probeFirst ? (indexB >= 0 ? indexB : partB) : (indexA >= 0 ? indexA : partA);
    NxShape* shape = actor->ShapeOfChild(child);
    // One shape can give many contact points, so it is added once; the search keeps the order in
    // which shapes were found.
    if (shape && std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) shapes.push_back(shape);
    return 0;
  }
  std::vector<NxShape*> shapes;

 private:
  const btCollisionObject& m_probe;
  bool m_statics, m_dynamics;
  NxU32 m_groups;
};

class AllRayHits final : public btCollisionWorld::RayResultCallback {
 public:
  AllRayHits(bool statics, bool dynamics, NxU32 groups) : m_statics(statics), m_dynamics(dynamics), m_groups(groups) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return Wanted(ActorOf(static_cast<const btCollisionObject*>(proxy->m_clientObject)), m_statics, m_dynamics, m_groups);
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    Hit hit;
    hit.object = result.m_collisionObject;
    hit.fraction = result.m_hitFraction;
    hit.normal = normalInWorldSpace ? result.m_hitNormalLocal
                                    : hit.object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    hit.child = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
    hits.push_back(hit);
    // This member keeps its starting value of 1, so returning it leaves the ray at full length and
    // farther objects are still reported. Returning the hit's fraction would cut them off.
    return m_closestHitFraction;
  }
  struct Hit {
    const btCollisionObject* object;
    btScalar fraction;
    btVector3 normal;
    int child;
  };
  std::vector<Hit> hits;

 private:
  bool m_statics, m_dynamics;
  NxU32 m_groups;
};

// A capsule along its segment: Bullet's capsules lie along y.
btTransform CapsulePose(const NxCapsule& capsule, btScalar& height) {
  const btVector3 p0 = ToBt(capsule.p0), p1 = ToBt(capsule.p1);
  const btVector3 axis = p1 - p0;
  height = axis.length();
  btQuaternion turn = btQuaternion::getIdentity();
  // A segment with no real length has no direction, so the turn stays the identity and the capsule
  // is in effect a sphere.
  if (height > SIMD_EPSILON) {
    const btVector3 up(0, 1, 0);
    const btVector3 dir = axis / height;
    const btVector3 cross = up.cross(dir);
    const btScalar dot = up.dot(dir);
    if (cross.length2() > SIMD_EPSILON) {
      // Turns y onto the segment about the axis square to both. From (0, 0, 0) to (2, 0, 0) the
      // cross product is (0, 0, -1) and the angle 90 degrees, which takes y to x; the centre is
      // (1, 0, 0). The clamp keeps a dot product rounded just past 1 from giving acos a bad
      // argument.
      turn = btQuaternion(cross.normalized(), btAcos(btClamped(dot, btScalar(-1), btScalar(1))));
    } else if (dot < 0) {
      // The segment points straight down, so the cross product is zero and gives no axis. A half
      // turn about x, which is square to y, does the job.
      turn = btQuaternion(btVector3(1, 0, 0), SIMD_PI);
    }
  }
  return btTransform(turn, (p0 + p1) * btScalar(0.5));
}

// Hands the hits on with the query's user data in each.
class UserTagged final : public NxUserEntityReport<NxSweepQueryHit> {
 public:
  UserTagged(NxUserEntityReport<NxSweepQueryHit>* next, void* user) : m_next(next), m_user(user) {}
  bool onEvent(NxU32 count, NxSweepQueryHit* hits) override {
    for (NxU32 i = 0; i < count; ++i) hits[i].userData = m_user;
    // The user may have passed no callback; the hits are then tagged and dropped, and the sweep
    // still returns their number.
    return m_next ? m_next->onEvent(count, hits) : true;
  }

 private:
  NxUserEntityReport<NxSweepQueryHit>* m_next;
  void* m_user;
};

// Zero radii and extents pass, negative and non-finite ones do not. NaN fails too, since no
// comparison with it is true.
bool Finite(const NxCapsule& c) { return IsFinite(c.p0) && IsFinite(c.p1) && std::isfinite(c.radius) && c.radius >= 0; }
bool Finite(const NxBox& b) {
  return IsFinite(b.center) && IsFinite(b.extents) && b.extents.x >= 0 && b.extents.y >= 0 && b.extents.z >= 0;
}

}  // namespace

// Shared by the capsule and the box sweep. The start pose is shifted by the motion without
// turning, and each hit's t is the fraction of the motion covered: 0.25 of a motion 4 long is 1
// unit along.
NxU32 Scene::Sweep(const btConvexShape& shape, const btTransform& start, const NxVec3& motion, NxU32 flags,
                   NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 groups) const {
  if (!IsFinite(motion)) return 0;
  btTransform end = start;
  end.setOrigin(start.getOrigin() + ToBt(motion));
  // A motion shorter than about 0.00035 counts as none and finds nothing, since its squared length
  // falls below Bullet's epsilon.
  if (ToBt(motion).length2() <= SIMD_EPSILON) return 0;
  AllSweepHits result((flags & NX_SF_STATICS) != 0, (flags & NX_SF_DYNAMICS) != 0, groups);
  m_world->convexSweepTest(&shape, start, end, result, 0);
  // Hits arrive in the order the broadphase visits objects, so they are sorted by distance. The
  // sort being stable, equal ones keep that order, and cutting the list to one entry then leaves
  // the nearest.
  std::stable_sort(result.hits.begin(), result.hits.end(),
                   [](const NxSweepQueryHit& a, const NxSweepQueryHit& b) { return a.t < b.t; });
  if ((flags & NX_SF_ALL_HITS) == 0 && result.hits.size() > 1) result.hits.resize(1);
  if (callback && !result.hits.empty()) callback->onEvent(static_cast<NxU32>(result.hits.size()), result.hits.data());
  return static_cast<NxU32>(result.hits.size());
}

NxU32 Scene::linearCapsuleSweep(const NxCapsule& capsule, const NxVec3& motion, NxU32 flags, void* userData, NxU32,
                                NxSweepQueryHit*, NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 activeGroups,
                                const NxGroupsMask*) {
  if (!Finite(capsule)) return 0;
  btScalar height = 0;
  const btTransform pose = CapsulePose(capsule, height);
  // Bullet's height is the distance between the centres of the two end spheres, which is what
  // CapsulePose measures. A height of 2 and a radius of 0.5 make a capsule 3 long overall.
  btCapsuleShape shape(capsule.radius, height);
  UserTagged tagged(callback, userData);
  return Sweep(shape, pose, motion, flags, &tagged, activeGroups);
}

NxU32 Scene::linearOBBSweep(const NxBox& box, const NxVec3& motion, NxU32 flags, void* userData, NxU32,
                            NxSweepQueryHit*, NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 activeGroups,
                            const NxGroupsMask*) {
  if (!Finite(box)) return 0;
  // btBoxShape takes half sizes, so extents of 1 make a box 2 wide on that axis.
  btBoxShape shape(ToBt(box.extents));
  UserTagged tagged(callback, userData);
  return Sweep(shape, btTransform(ToBt(box.rot), ToBt(box.center)), motion, flags, &tagged, activeGroups);
}

// Puts the shape on a temporary object outside the world, tests it against the world's objects and
// hands the shapes found to the callback in one call. With no callback the count is still
// returned.
NxU32 Scene::Overlap(btCollisionShape& shape, const btTransform& pose, NxShapesType type,
                     NxUserEntityReport<NxShape*>* callback, NxU32 groups) const {
  btCollisionObject probe;
  probe.setCollisionShape(&shape);
  probe.setWorldTransform(pose);
  OverlapShapes result(probe, (type & NX_STATIC_SHAPES) != 0, (type & NX_DYNAMIC_SHAPES) != 0, groups);
  m_world->contactTest(&probe, result);
  if (callback && !result.shapes.empty()) callback->onEvent(static_cast<NxU32>(result.shapes.size()), result.shapes.data());
  return static_cast<NxU32>(result.shapes.size());
}

NxU32 Scene::overlapSphereShapes(const NxSphere& sphere, NxShapesType type, NxU32, NxShape**,
                                 NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask*,
                                 bool) {
  if (!IsFinite(sphere.center) || !std::isfinite(sphere.radius) || sphere.radius < 0) return 0;
  btSphereShape shape(sphere.radius);
  return Overlap(shape, btTransform(btQuaternion::getIdentity(), ToBt(sphere.center)), type, callback, activeGroups);
}

NxU32 Scene::overlapCapsuleShapes(const NxCapsule& capsule, NxShapesType type, NxU32, NxShape**,
                                  NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask*,
                                  bool) {
  if (!Finite(capsule)) return 0;
  btScalar height = 0;
  const btTransform pose = CapsulePose(capsule, height);
  btCapsuleShape shape(capsule.radius, height);
  return Overlap(shape, pose, type, callback, activeGroups);
}

NxU32 Scene::overlapOBBShapes(const NxBox& box, NxShapesType type, NxU32, NxShape**,
                              NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask*, bool) {
  if (!Finite(box)) return 0;
  btBoxShape shape(ToBt(box.extents));
  return Overlap(shape, btTransform(ToBt(box.rot), ToBt(box.center)), type, callback, activeGroups);
}

NxU32 Scene::raycastAllShapes(const NxRay& worldRay, NxUserRaycastReport& report, NxShapesType type, NxU32 groups,
                              NxReal maxDist, NxU32, const NxGroupsMask*) const {
  const btVector3 direction = ToBt(worldRay.dir);
  if (!IsFinite(worldRay.orig) || !IsFinite(worldRay.dir) || direction.length2() <= btScalar(0) || !(maxDist > 0.0f)) {
    return 0;
  }
  const btScalar length = std::min(maxDist, kLongestRay);
  const btVector3 from = ToBt(worldRay.orig);
  const btVector3 to = from + direction.normalized() * length;
  AllRayHits result((type & NX_STATIC_SHAPES) != 0, (type & NX_DYNAMIC_SHAPES) != 0, groups);
  m_world->rayTest(from, to, result);
  // Sorted so that the report gets the hits from near to far, which lets it stop at the first one
  // that blocks the way.
  std::stable_sort(result.hits.begin(), result.hits.end(),
                   [](const AllRayHits::Hit& a, const AllRayHits::Hit& b) { return a.fraction < b.fraction; });
  for (const AllRayHits::Hit& h : result.hits) {
    NxRaycastHit hit;
    hit.shape = ActorOf(h.object)->ShapeOfChild(h.child);
    hit.distance = h.fraction * length;
    hit.worldImpact = ToNx(from.lerp(to, h.fraction));
    hit.worldNormal = ToNx(h.normal.normalized());
    hit.flags = NX_RAYCAST_IMPACT | NX_RAYCAST_NORMAL | NX_RAYCAST_DISTANCE;
    // The report ends the run by returning false. The count returned below still covers the hits
    // that were not handed on.
    if (!report.onHit(hit)) break;
  }
  return static_cast<NxU32>(result.hits.size());
}

// ---- joints -----------------------------------------------------------------------------------

namespace {

// Bullet takes an axis whose lower limit lies above its upper one as free. With LinearHigh this
// gives 0 and 0 for a locked axis, -0.5 and 0.5 for one limited to 0.5, and 1 and -1 for a free
// one.
btScalar LinearLow(NxD6JointMotion motion, btScalar limit) {
  return motion == NX_D6JOINT_MOTION_LOCKED ? 0 : motion == NX_D6JOINT_MOTION_LIMITED ? -limit : 1;
}
btScalar LinearHigh(NxD6JointMotion motion, btScalar limit) {
  return motion == NX_D6JOINT_MOTION_LOCKED ? 0 : motion == NX_D6JOINT_MOTION_LIMITED ? limit : -1;
}

btRigidBody* BodyOf(NxActor* actor) { return actor ? static_cast<Actor*>(actor)->Body() : nullptr; }

}  // namespace

// Builds one frame in the world from the anchor, axis and normal, expresses it in the space of
// each body, and sets the limits per axis. The bodies must already stand where the joint is to
// hold them, because their present poses define its rest position.
NxJoint* Scene::createD6Joint(const NxD6JointDesc& desc) {
  btRigidBody* a = BodyOf(desc.actor[0]);
  btRigidBody* b = BodyOf(desc.actor[1]);
  const btVector3 axis = ToBt(desc.globalAxis);
  if (!a || !IsFinite(desc.globalAnchor) || !IsFinite(desc.globalAxis) || !IsFinite(desc.globalNormal) ||
      axis.length2() < btScalar(1e-12)) {
    ReportError(NXE_INVALID_PARAMETER, "six-axis joint: no first actor or a bad frame");
    return nullptr;
  }
  // The joint's frame in the world: x the axis, y the normal made square to it.
  const btVector3 x = axis.normalized();
  // Takes away the part of the normal that runs along the axis. With x at (0, 0, 1) and a normal
  // of (0, 1, 1), y becomes (0, 1, 0) and z, their cross product, (-1, 0, 0).
  btVector3 y = ToBt(desc.globalNormal) - x * x.dot(ToBt(desc.globalNormal));
  // Little is left when the normal is zero or parallel to the axis, and normalising that would
  // divide by about zero; Bullet then picks some direction square to x.
  if (y.length2() < btScalar(1e-12)) {
    btVector3 unused;
    btPlaneSpace1(x, y, unused);
  }
  y.normalize();
  const btVector3 z = x.cross(y);
  // btMatrix3x3 is filled row by row, so the axes are spread over the rows here to end up as
  // columns.
  btMatrix3x3 basis(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
  const btTransform frame(basis, ToBt(desc.globalAnchor));
  std::unique_ptr<btGeneric6DofConstraint> constraint;
  const btTransform inA = a->getWorldTransform().inverse() * frame;
  // With two actors both local frames come from the same world frame, so the joint starts with no
  // offset. Without the second one the body is tied to the world itself.
  if (b) {
    constraint = std::make_unique<btGeneric6DofConstraint>(*a, *b, inA, b->getWorldTransform().inverse() * frame, true);
  } else {
    constraint = std::make_unique<btGeneric6DofConstraint>(*a, inA, true);
  }
  const btScalar linear = desc.linearLimit.value;
  constraint->setLinearLowerLimit(btVector3(LinearLow(desc.xMotion, linear), LinearLow(desc.yMotion, linear),
                                            LinearLow(desc.zMotion, linear)));
  constraint->setLinearUpperLimit(btVector3(LinearHigh(desc.xMotion, linear), LinearHigh(desc.yMotion, linear),
                                            LinearHigh(desc.zMotion, linear)));
  auto angular = [](NxD6JointMotion motion, btScalar low, btScalar high, btScalar& outLow, btScalar& outHigh) {
    // The same coding as for the linear axes: equal zeros lock, and a lower limit above the upper
    // one frees. Twist has separate low and high ends, whereas a swing limit is mirrored about
    // zero.
    outLow = motion == NX_D6JOINT_MOTION_LOCKED ? 0 : motion == NX_D6JOINT_MOTION_LIMITED ? low : 1;
    outHigh = motion == NX_D6JOINT_MOTION_LOCKED ? 0 : motion == NX_D6JOINT_MOTION_LIMITED ? high : -1;
  };
  btVector3 low, high;
  angular(desc.twistMotion, desc.twistLimit.low.value, desc.twistLimit.high.value, low[0], high[0]);
  angular(desc.swing1Motion, -desc.swing1Limit.value, desc.swing1Limit.value, low[1], high[1]);
  angular(desc.swing2Motion, -desc.swing2Limit.value, desc.swing2Limit.value, low[2], high[2]);
  constraint->setAngularLowerLimit(low);
  constraint->setAngularUpperLimit(high);
  // The second argument switches off collision between the two linked bodies, which often overlap
  // at the joint.
  m_world->addConstraint(constraint.get(), true);
  auto joint = std::make_unique<D6Joint>(*this, std::move(constraint), a);
  joint->userData = desc.userData;
  // Values at the top of the float range mean unbreakable. One lower value is enough to make the
  // joint breakable, and both are then passed on.
  if (desc.maxForce < 3.4e38f || desc.maxTorque < 3.4e38f) joint->setBreakable(desc.maxForce, desc.maxTorque);
  m_joints.push_back(std::move(joint));
  return m_joints.back().get();
}

NxJoint* Scene::createDistanceJoint(const NxDistanceJointDesc& desc) {
  btRigidBody* body = BodyOf(desc.actor[0]);
  if (!body || !desc.actor[1] || !std::isfinite(desc.minDistance) || !std::isfinite(desc.maxDistance)) {
    ReportError(NXE_INVALID_PARAMETER, "distance joint: needs a body, an anchor actor and finite distances");
    return nullptr;
  }
  // The rope needs a real actor as its anchor, as the constraint reads that actor's position
  // whenever it works out its row.
  auto constraint = std::make_unique<DistanceConstraint>(*body, *static_cast<Actor*>(desc.actor[1]));
  constraint->desc = desc;
  m_world->addConstraint(constraint.get(), true);
  m_joints.push_back(std::make_unique<DistanceJoint>(*this, std::move(constraint)));
  m_joints.back()->userData = desc.userData;
  return m_joints.back().get();
}

void Scene::releaseJoint(NxJoint& joint) {
  for (auto it = m_joints.begin(); it != m_joints.end(); ++it) {
    if (it->get() == &joint) {
      m_joints.erase(it);
      return;
    }
  }
}

D6Joint::~D6Joint() {
  // A detached joint has already taken its constraint out, and the bodies it referred to may be
  // gone, so the world must not be asked a second time.
  if (!m_detached) m_scene.World().removeConstraint(m_constraint.get());
}

void D6Joint::Detach() {
  // Read first, while the actor still exists and m_detached is false; afterwards getGlobalAnchor
  // returns this stored point.
  m_lastAnchor = getGlobalAnchor();
  m_scene.World().removeConstraint(m_constraint.get());
  m_detached = true;
}

void D6Joint::setBreakable(NxReal force, NxReal torque) {
  // Refused whole if either value is not finite, which leaves an earlier setting in force.
  if (!std::isfinite(force) || !std::isfinite(torque)) return;
  breakable = true;
  maxForce = force;
  maxTorque = torque;
  // One threshold: the force over one step (the torque is kept, not simulated).
  m_constraint->setBreakingImpulseThreshold(force * kStep);
}

NxVec3 D6Joint::getGlobalAnchor() const {
  if (m_detached) return m_lastAnchor;
  return ToNx((m_a->getWorldTransform() * m_constraint->getFrameOffsetA()).getOrigin());
}

DistanceJoint::~DistanceJoint() {
  if (!m_detached) m_scene.World().removeConstraint(m_constraint.get());
}

void DistanceJoint::Detach() {
  // The anchor's position comes from the anchor actor, which may be the one about to be destroyed,
  // so it has to be saved before the flag is set.
  m_lastAnchor = getGlobalAnchor();
  m_scene.World().removeConstraint(m_constraint.get());
  m_detached = true;
}

void DistanceJoint::loadFromDesc(const NxDistanceJointDesc& desc) {
  if (!std::isfinite(desc.minDistance) || !std::isfinite(desc.maxDistance)) return;
  // The actors of the joint are kept whatever the new description says. The constraint's body and
  // anchor reference were fixed when it was made, and getGlobalAnchor and Scene::releaseActor rely
  // on the description naming the same ones.
  NxActor* actors[2] = {m_constraint->desc.actor[0], m_constraint->desc.actor[1]};
  m_constraint->desc = desc;
  m_constraint->desc.actor[0] = actors[0];
  m_constraint->desc.actor[1] = actors[1];
  // A sleeping body is not solved, so without waking it a shorter rope would have no effect until
  // something else touched it. A detached joint's body may be gone and is left alone.
  if (!m_detached) m_constraint->getRigidBodyA().activate(true);
}

NxVec3 DistanceJoint::getGlobalAnchor() const {
  return m_detached ? m_lastAnchor : m_constraint->desc.actor[1]->getGlobalPosition();
}

// Bullet has no type of its own for this constraint, hence the value past its list. The one-body
// base constructor sets a fixed body on the other side.
DistanceConstraint::DistanceConstraint(btRigidBody& body, const Actor& anchor)
    : btTypedConstraint(MAX_CONSTRAINT_TYPE, body), m_anchor(anchor) {}

// Works out the distance and the unit direction from the anchor to the body, and returns true if
// an enabled limit is broken. With limits of 2 and 5, a distance of 6 or 1 gives true and 3 gives
// false.
bool DistanceConstraint::Row(btScalar& distance, btVector3& direction) const {
  const btVector3 offset = getRigidBodyA().getWorldTransform().getOrigin() - m_anchor.Body()->getWorldTransform().getOrigin();
  distance = offset.length();
  // With the two points on top of each other there is no direction to push along, so no row is
  // made, not even for a broken minimum.
  if (distance < btScalar(1e-6)) return false;
  direction = offset / distance;
  const bool tooFar = (desc.flags & NX_DJF_MAX_DISTANCE_ENABLED) && distance > desc.maxDistance;
  const bool tooNear = (desc.flags & NX_DJF_MIN_DISTANCE_ENABLED) && distance < desc.minDistance;
  return tooFar || tooNear;
}

void DistanceConstraint::getInfo1(btConstraintInfo1* info) {
  btScalar distance;
  btVector3 direction;
  // Inside the limits the constraint takes no row and costs the solver nothing; the rope is slack.
  info->m_numConstraintRows = Row(distance, direction) ? 1 : 0;
  info->nub = 6 - info->m_numConstraintRows;
}

void DistanceConstraint::getInfo2(btConstraintInfo2* info) {
  btScalar distance;
  btVector3 direction;
  // Must agree with the row count given by getInfo1, as there is no room to write a row that was
  // not announced. Both work from the same poses and description, which must not change in
  // between.
  if (!Row(distance, direction)) return;
  for (int i = 0; i < 3; ++i) {
    // The row measures the body's speed along the direction away from the anchor. Its angular
    // parts are zero because the rope holds the body's origin and so exerts no torque.
    info->m_J1linearAxis[i] = direction[i];
    info->m_J1angularAxis[i] = 0;
    if (info->m_J2linearAxis) info->m_J2linearAxis[i] = -direction[i];
    info->m_J2angularAxis[i] = 0;
  }
  // Turns a distance error into a correcting speed: at 50 steps per second and an erp of 0.2 the
  // factor is 10, so a body at 6 with a maximum of 5 gets a target of -10, towards the anchor.
  const btScalar k = info->fps * info->erp;
  if (distance > desc.maxDistance && (desc.flags & NX_DJF_MAX_DISTANCE_ENABLED)) {
    // Pulled back only: the impulse points to the anchor.
    info->m_constraintError[0] = k * (desc.maxDistance - distance);
    info->m_lowerLimit[0] = -SIMD_INFINITY;
    info->m_upperLimit[0] = 0;
  } else {
    // Here the body is too near, the error is positive and the impulse may only push outward.
    // Letting it act both ways would turn the minimum distance into a rigid rod.
    info->m_constraintError[0] = k * (desc.minDistance - distance);
    info->m_lowerLimit[0] = 0;
    info->m_upperLimit[0] = SIMD_INFINITY;
  }
}

}  // namespace nxbt
