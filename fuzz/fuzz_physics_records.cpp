// Any bytes as a saved physics record or a cooked mesh stream: the first byte picks the reader
// (0 a rigid body, 1 a joint, 2 a geometry, 3 a cooked convex, 4 a cooked triangle mesh, 5 a
// cooked cloth mesh), the
// rest is the record. Reading must stay within the bytes; a body or joint that is made is
// activated, stepped, saved into exactly its save size and released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/IPhysicJoint.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/primitives/GeometryNovodex.h"
#include "physics/primitives/NxExMemoryBuffer.h"

namespace {

tln::cEngineNovodex& Engine() {
  static tln::cEngineNovodex* engine = [] {
    auto* made = new tln::cEngineNovodex();
    if (!made->InitEngine(0, 0) || !made->CreateScene(false)) std::abort();
    made->CreateCollisionGroup("things");
    made->SetGroupsCollide("things", "things");
    return made;
  }();
  return *engine;
}

// The record saved into a buffer one byte longer than its size, whose last byte must stay.
template <class T>
void SaveWithin(T* resource) {
  const int32_t size = resource->GetSaveSize();
  if (size <= 0) std::abort();
  std::vector<uint8_t> out(size_t(size) + 1, 0x5A);
  resource->Save(out.data());
  if (out.back() != 0x5A) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  tln::cEngineNovodex& engine = Engine();
  const uint8_t* record = data + 1;
  const auto length = static_cast<int32_t>(size - 1);
  engine.ClearLoadedNames();
  switch (data[0] % 6) {
    case 0:
      if (tln::IPhysicRigidBody* body = engine.CreateRigidBodyFromState(false, record, length)) {
        engine.ActivateRigidBody(body);
        engine.Simulate(0.02f, false);
        SaveWithin(body);
        engine.ReleaseRigidBody(body);
      }
      break;
    case 1:
      if (tln::IPhysicJoint* joint = engine.CreateJointFromState(false, record, length)) {
        engine.ActivateJoint(joint);
        SaveWithin(joint);
        engine.ReleaseJoint(joint);
      }
      break;
    case 2: {
      const char* error = nullptr;
      tln::cGeometryNovodex geometry(engine.GetScene(), record, size_t(length), &error);
      std::vector<uint8_t> out(size_t(geometry.GetSerializedSize()) + 1, 0x5A);
      geometry.Serialize(out.data());
      if (out.back() != 0x5A) std::abort();
      break;
    }
    default: {
      NxPhysicsSDK* sdk = engine.GetScene()->getPhysicsSDK();
      tln::NxExMemoryBuffer stream(length, record);
      if (data[0] % 6 == 3) {
        if (NxConvexMesh* mesh = sdk->createConvexMesh(stream)) sdk->releaseConvexMesh(*mesh);
      } else if (data[0] % 6 == 5) {
        if (NxClothMesh* mesh = sdk->createClothMesh(stream)) sdk->releaseClothMesh(*mesh);
      } else if (NxTriangleMesh* mesh = sdk->createTriangleMesh(stream)) {
        sdk->releaseTriangleMesh(*mesh);
      }
      break;
    }
  }
  return 0;
}
