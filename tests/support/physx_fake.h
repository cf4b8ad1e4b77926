/*
 * Nothing is simulated here: each fake stores what it is told in public fields, and a test reads
 * those fields or sets them beforehand to choose an answer. Control enters through
 * FakeNxSdk::createScene, which owns the FakeNxScene it returns; that scene in turn owns the
 * materials and compartments it hands out. Refusal switches have to be set before the call they
 * should affect. Actors, debug geometry and ray hits come from the test, since the scene makes
 * none of its own. InjectedContact wires fake or other actors into a contact pair whose pointers
 * stay valid only while it lives.
 */
#pragma once
// A recording stand-in for the rigid-body SDK, for the engine's paths that need one: its scene
// and cloth compartment can be refused, it keeps the group collision flags and the actor-group
// pair flags, makes materials with 16-bit indices, answers statistics, a ray cast and a debug
// renderable, and records the calls of the step. Contacts are injected by the test through the
// engine's report interface (InjectContact below builds the pair and its stream).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/physx/NxPhysics.h"

namespace tln_test {

// Copies the numbers of the description once, at construction, so later changes to that
// description have no effect. The setters write the same public fields that a test can read
// directly, while no setter touches the index.
class FakeNxMaterial final : public NxMaterial {
 public:
  explicit FakeNxMaterial(NxMaterialIndex index, const NxMaterialDesc& desc)
      : index(index),
        staticFriction(desc.staticFriction),
        staticFrictionV(desc.staticFrictionV),
        dynamicFriction(desc.dynamicFriction),
        dynamicFrictionV(desc.dynamicFrictionV),
        restitution(desc.restitution) {}
  NxMaterialIndex getMaterialIndex() override { return index; }
  void setStaticFriction(NxReal v) override { staticFriction = v; }
  NxReal getStaticFriction() const override { return staticFriction; }
  void setStaticFrictionV(NxReal v) override { staticFrictionV = v; }
  NxReal getStaticFrictionV() const override { return staticFrictionV; }
  void setDynamicFriction(NxReal v) override { dynamicFriction = v; }
  NxReal getDynamicFriction() const override { return dynamicFriction; }
  void setDynamicFrictionV(NxReal v) override { dynamicFrictionV = v; }
  NxReal getDynamicFrictionV() const override { return dynamicFrictionV; }
  void setRestitution(NxReal v) override { restitution = v; }
  NxReal getRestitution() const override { return restitution; }

  NxMaterialIndex index;
  NxReal staticFriction, staticFrictionV, dynamicFriction, dynamicFrictionV, restitution;
};

// Carries no state; a test can only tell one from another by its address.
class FakeNxCompartment final : public NxCompartment {};

class FakeNxActor;

// Knows its actor through a plain pointer it doesn't own, so the actor has to outlive it. Its
// collision group is fixed at 0.
class FakeNxShape final : public NxShape {
 public:
  explicit FakeNxShape(NxActor* owner) : owner(owner) {}
  NxActor& getActor() const override { return *owner; }
  NxCollisionGroup getGroup() const override { return 0; }
  NxActor* owner;
};

class FakeNxActor final : public NxActor {
 public:
  // Handing out this before construction has finished is fine because the shape only stores the
  // pointer. Afterwards the actor refers to itself twice, through shape.owner and through
  // shapes[0], so it has to stay at the address where it was built.
  explicit FakeNxActor(NxScene* scene) : scene(scene), shape(this) { shapes[0] = &shape; }
  NxScene& getScene() const override { return *scene; }
  NxReal getMass() const override { return mass; }
  NxVec3 getLinearVelocity() const override { return velocity; }
  NxVec3 getGlobalPosition() const override { return position; }
  bool isSleeping() const override { return sleeping; }
  NxU32 getNbShapes() const override { return 1; }
  NxShape* const* getShapes() const override { return shapes; }

  NxScene* scene;
  NxReal mass = 1.0f;
  NxVec3 velocity;
  NxVec3 position;
  bool sleeping = false;
  FakeNxShape shape;
  NxShape* shapes[1];
};

// Counts and pointers are read from the vectors at the moment of the call. Adding elements may
// move a vector's storage, so a pointer fetched earlier must not be used after that.
class FakeNxDebugRenderable final : public NxDebugRenderable {
 public:
  NxU32 getNbPoints() const override { return static_cast<NxU32>(points.size()); }
  const NxDebugPoint* getPoints() const override { return points.data(); }
  NxU32 getNbLines() const override { return static_cast<NxU32>(lines.size()); }
  const NxDebugLine* getLines() const override { return lines.data(); }
  NxU32 getNbTriangles() const override { return static_cast<NxU32>(triangles.size()); }
  const NxDebugTriangle* getTriangles() const override { return triangles.data(); }
  std::vector<NxDebugPoint> points;
  std::vector<NxDebugLine> lines;
  std::vector<NxDebugTriangle> triangles;
};

class FakeNxScene final : public NxScene {
 public:
  struct GroupFlagCall {
    int a, b;
    bool enable;
  };
  struct PairFlagCall {
    int a, b;
    NxU32 flags;
  };

  explicit FakeNxScene(const NxSceneDesc& desc) : desc(desc) {}

  // A refused request uses up no index, and an index is not given out again after a release: two
  // creations yield 1 and 2, and if 1 is then released the next material gets 3.
  NxMaterial* createMaterial(const NxMaterialDesc& d) override {
    if (refuseMaterials) return nullptr;
    auto material = std::make_unique<FakeNxMaterial>(nextMaterialIndex++, d);
    NxMaterial* raw = material.get();
    materials.push_back(std::move(material));
    return raw;
  }
  // Counts each call, even for a material this scene doesn't hold. Erasing destroys the material
  // and invalidates the iterator, hence the immediate return; the caller's reference is dead from
  // then on.
  void releaseMaterial(NxMaterial& material) override {
    ++materialReleases;
    for (auto it = materials.begin(); it != materials.end(); ++it) {
      if (it->get() == &material) {
        materials.erase(it);
        return;
      }
    }
  }
  NxCompartment* createCompartment(const NxCompartmentDesc& d) override {
    // Recorded ahead of the refusal, so a test can inspect the description even when the caller
    // gets null.
    compartmentDescs.push_back(d);
    if (refuseCompartment) return nullptr;
    compartments.push_back(std::make_unique<FakeNxCompartment>());
    return compartments.back().get();
  }
  void setGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b, bool enable) override {
    groupCalls.push_back(GroupFlagCall{a, b, enable});
    groupFlags[{a, b}] = enable;
  }
  // A pair that was never set answers true. The key keeps the order of its groups: after setting
  // (1, 2) to false, (1, 2) answers false while (2, 1) still answers true.
  bool getGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b) const override {
    auto it = groupFlags.find({a, b});
    return it == groupFlags.end() ? true : it->second;
  }
  void setActorGroupPairFlags(NxActorGroup a, NxActorGroup b, NxU32 flags) override {
    pairFlagCalls.push_back(PairFlagCall{a, b, flags});
  }
  void setGravity(const NxVec3& g) override { gravity = g; }
  // Moves no actor; it only notes the elapsed time. The names go into the same list as those of
  // flushStream and fetchResults, which is what lets a test check the order of a step.
  void simulate(NxReal elapsed) override {
    calls.push_back("simulate");
    simulated.push_back(elapsed);
  }
  void flushStream() override { calls.push_back("flush"); }
  // Reports finished results at once, whether or not the caller blocks. An error is passed on only
  // through errorState, which may be null, and the return value stays true even when fetchError is
  // set.
  bool fetchResults(NxSimulationStatus, bool block, NxU32* errorState) override {
    calls.push_back(block ? "fetch blocking" : "fetch");
    if (errorState) *errorState = fetchError;
    return true;
  }
  void getStats(NxSceneStats& out) const override { out = stats; }
  NxU32 getNbActors() const override { return static_cast<NxU32>(actorList.size()); }
  NxActor** getActors() override { return actorList.data(); }
  const NxDebugRenderable* getDebugRenderable() override { return &debug; }
  // The query is stored before the hit is decided, so the last* fields are also filled on a miss;
  // they are mutable because this method is const. On a miss out is left as it was. On a hit,
  // rayHit replaces whatever shape the prepared hit holds, so a test sets the shape in one place.
  NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType, NxRaycastHit& out, NxU32, NxReal maxDist,
                               NxU32 hintFlags, const NxGroupsMask*, NxShape** cache) const override {
    lastRay = worldRay;
    lastMaxDist = maxDist;
    lastHintFlags = hintFlags;
    lastCache = cache;
    if (!rayHit) return nullptr;
    out = hit;
    out.shape = rayHit;
    return rayHit;
  }

  // The actors asked for, as the descriptions gave them; the fake makes none.
  struct ActorRecord {
    NxU32 bodyFlags = 0;
    bool hasBody = false;
    NxReal density = 0.0f;
    struct ShapeRecord {
      NxShapeType type;
      NxU32 flags;
      NxVec3 size;  // a sphere's radius in x, a box's half extents, a capsule's radius and height
      void* userData;
    };
    std::vector<ShapeRecord> shapes;
  };
  // Copies the description into a record and returns null, so callers must cope with getting no
  // actor, and actorList stays unchanged. The shape's type decides which cast is valid: a capsule
  // of radius 0.5 and height 2 is recorded with x 0.5 and y 2, and a type not handled here keeps
  // the default size. Without a body the flags are recorded as 0, which hasBody tells apart from a
  // body whose flags are 0.
  NxActor* createActor(const NxActorDesc& d) override {
    ActorRecord record;
    record.hasBody = d.body != nullptr;
    record.bodyFlags = d.body ? d.body->flags : 0;
    record.density = d.density;
    for (const NxShapeDesc* shape : d.shapes) {
      NxVec3 size;
      if (shape->type == NX_SHAPE_SPHERE) size.x = static_cast<const NxSphereShapeDesc*>(shape)->radius;
      if (shape->type == NX_SHAPE_BOX) size = static_cast<const NxBoxShapeDesc*>(shape)->dimensions;
      if (shape->type == NX_SHAPE_CAPSULE) {
        size.x = static_cast<const NxCapsuleShapeDesc*>(shape)->radius;
        size.y = static_cast<const NxCapsuleShapeDesc*>(shape)->height;
      }
      record.shapes.push_back({shape->type, shape->shapeFlags, size, shape->userData});
    }
    actorRecords.push_back(record);
    return nullptr;
  }
  std::vector<ActorRecord> actorRecords;

  NxSceneDesc desc;
  bool refuseMaterials = false;
  bool refuseCompartment = false;
  NxMaterialIndex nextMaterialIndex = 1;
  std::vector<std::unique_ptr<FakeNxMaterial>> materials;
  int materialReleases = 0;
  std::vector<NxCompartmentDesc> compartmentDescs;
  std::vector<std::unique_ptr<FakeNxCompartment>> compartments;
  std::vector<GroupFlagCall> groupCalls;
  std::map<std::pair<int, int>, bool> groupFlags;
  std::vector<PairFlagCall> pairFlagCalls;
  NxVec3 gravity;
  std::vector<std::string> calls;
  std::vector<float> simulated;
  NxU32 fetchError = 0;
  NxSceneStats stats;
  // Filled by the test, which keeps ownership of the actors.
  std::vector<NxActor*> actorList;
  FakeNxDebugRenderable debug;
  NxShape* rayHit = nullptr;
  NxRaycastHit hit;
  mutable NxRay lastRay;
  mutable NxReal lastMaxDist = 0.0f;
  mutable NxU32 lastHintFlags = 0;
  mutable NxShape** lastCache = nullptr;
};

class FakeNxSdk final : public NxPhysicsSDK {
 public:
  FakeNxSdk() = default;
  ~FakeNxSdk() override = default;

  // Only counts; the object remains usable, so a test can still read its records after the engine
  // has let go of it.
  void release() override { ++releases; }
  // The map keeps the latest value for getParameter, while the list keeps each call in order:
  // setting one parameter twice leaves one map entry and two list entries.
  bool setParameter(NxParameter p, NxReal v) override {
    parameters[p] = v;
    parameterCalls.emplace_back(p, v);
    return true;
  }
  NxReal getParameter(NxParameter p) const override {
    auto it = parameters.find(p);
    return it == parameters.end() ? 0.0f : it->second;
  }
  // Refused requests are counted too. The compartment switch is copied at creation, so changing it
  // on the SDK later doesn't reach scenes that already exist.
  NxScene* createScene(const NxSceneDesc& desc) override {
    ++sceneRequests;
    if (refuseScene) return nullptr;
    scenes.push_back(std::make_unique<FakeNxScene>(desc));
    FakeNxScene* scene = scenes.back().get();
    if (refuseCompartment) scene->refuseCompartment = true;
    live = scene;
    return scene;
  }
  void releaseScene(NxScene& scene) override {
    ++sceneReleases;
    // Only the current scene clears live: if A and then B were created, releasing A leaves live at
    // B.
    if (live == &scene) live = nullptr;
  }
  NxHWVersion getHWVersion() const override { return hardware ? static_cast<NxHWVersion>(1) : NX_HW_VERSION_NONE; }

  // The scene the engine holds (null once released); the released ones are kept for reading.
  FakeNxScene* live = nullptr;
  // Held by pointer so that a scene keeps its address when the vector grows; live and the engine's
  // pointer depend on that.
  std::vector<std::unique_ptr<FakeNxScene>> scenes;
  bool refuseScene = false;
  bool refuseCompartment = false;
  bool hardware = false;
  int releases = 0;
  int sceneRequests = 0;
  int sceneReleases = 0;
  std::map<NxParameter, NxReal> parameters;
  std::vector<std::pair<NxParameter, NxReal>> parameterCalls;
};

// A contact pair with one shape pair of the given patches, and the storage its stream points at.
struct InjectedContact {
  std::vector<std::vector<NxContactPoint>> points;
  std::vector<NxContactPatch> patches;
  NxContactShapePair shapePair;
  NxContactStream stream;
  NxContactPair pair;

  // Takes the list by value so the points can be moved out of it. Addresses are taken in a second
  // pass, once both vectors have stopped growing, since growth could move the patches. Patches
  // with 2 and 1 points give a patchCount of 2 and pointCounts of 2 and 1.
  InjectedContact(NxActor* a, NxActor* b, std::vector<std::pair<NxVec3, std::vector<NxContactPoint>>> patchList) {
    for (auto& [normal, pts] : patchList) {
      points.push_back(std::move(pts));
      patches.push_back(NxContactPatch{normal, nullptr, 0});
    }
    for (size_t i = 0; i < patches.size(); ++i) {
      patches[i].points = points[i].data();
      patches[i].pointCount = static_cast<NxU32>(points[i].size());
    }
    // Either actor may be null, which leaves its shape null as well; one that is given must have
    // at least one shape.
    shapePair.shapes[0] = a ? a->getShapes()[0] : nullptr;
    shapePair.shapes[1] = b ? b->getShapes()[0] : nullptr;
    shapePair.patches = patches.data();
    shapePair.patchCount = static_cast<NxU32>(patches.size());
    stream.pairs = &shapePair;
    stream.pairCount = 1;
    pair.actors[0] = a;
    pair.actors[1] = b;
    pair.stream = &stream;
  }
  // A copy's stream and pair would still point into the source object, so copying is forbidden;
  // declaring this also keeps the compiler from supplying a move.
  InjectedContact(const InjectedContact&) = delete;
  InjectedContact& operator=(const InjectedContact&) = delete;
};

// The controller manager a test puts in the process's place to count the step's updates.
class CountingControllerManager final : public NxControllerManager {
 public:
  NxU32 getNbControllers() const override { return 0; }
  NxController* createController(NxScene*, const NxControllerDesc&) override { return nullptr; }
  void releaseController(NxController&) override {}
  void purgeControllers() override {}
  void updateControllers() override { ++updates; }
  int updates = 0;
};

}  // namespace tln_test
