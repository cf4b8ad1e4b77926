// Any bytes as a saved physics object record: the first byte picks the reader (0 a decoration,
// 1 a ragdoll, 2 a car, 6 and 7 the static geometry's saved block loaded in mode 1 or 2), the
// rest is the record. Each object is read against a fixed template, over the Bullet layer;
// reading must stay within the bytes, and what is made is stepped, saved into exactly its save
// size and released (a loaded block has its region contents gathered again and is cleared).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/engine/EngineNovodex.h"
#include "physics/objects/CarNovodex.h"
#include "physics/objects/DecorationNovodex.h"
#include "physics/objects/RagdollNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/templates/ObjectTemplates.h"

namespace {

struct World {
  tln::cEngineNovodex engine;
  tln::IPhysicDecorationTemplate* decoration = nullptr;
  tln::IPhysicRagdollTemplate* ragdoll = nullptr;
  tln::IPhysicCarTemplate* car = nullptr;
};

// One body of a convex box with a trigger volume; two ragdoll parts joined by a hinge; a car of
// two wheels.
World& Shared() {
  static World* world = [] {
    auto* made = new World();
    if (!made->engine.InitEngine(0, 0) || !made->engine.CreateScene(false)) std::abort();
    made->engine.CreateCollisionGroup("Landscape");
    std::vector<CVector> cube;
    for (int i = 0; i < 8; ++i) cube.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
    made->decoration = made->engine.CreateDecorationTemplate();
    const int32_t body = made->decoration->AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
    made->decoration->AddBodyConvex(body, 0, "shape", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 8, cube.data());
    made->decoration->AddBoxTrigger("lid", 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    made->ragdoll = made->engine.CreateRagdollTemplate(3, 2);
    made->ragdoll->AddPartConvex(0, "upper", nullptr, nullptr, 8, cube.data(), false);
    made->ragdoll->AddPartConvex(1, "lower", nullptr, nullptr, 8, cube.data(), false);
    made->ragdoll->SetRootPart(0, "upper");
    made->ragdoll->AddHingeJoint(1, "lower", "upper", "lower", -45.0f, 30.0f, 0, 0, 0, 1);
    made->car = made->engine.CreateCarTemplate();
    made->car->AddWheel(-1, 0, 1, 0);
    made->car->AddWheel(1, 0, -1, 0);
    return made;
  }();
  return *world;
}

// The record saved into a buffer one byte longer than its size, whose last byte must stay.
template <class Save>
void SaveWithin(int32_t size, Save save) {
  if (size <= 0) std::abort();
  std::vector<uint8_t> out(size_t(size) + 1, 0x5A);
  save(out.data());
  if (out.back() != 0x5A) std::abort();
}

void StaticBlock(tln::cEngineNovodex& engine, int32_t mode, const uint8_t* record, size_t size) {
  auto* geometry = static_cast<tln::cStaticGeometryNovodex*>(engine.GetStaticGeometry());
  if (!geometry) std::abort();
  geometry->Clear();
  geometry->SetMode(mode);
  geometry->Load(record, static_cast<int32_t>(size));
  engine.Simulate(0.02f, false);
  geometry->UpdateRegionContents();
  const int32_t saved = geometry->GetSaveSize();
  if (saved < 12) std::abort();
  SaveWithin(saved, [&](uint8_t* out) { geometry->Save(out); });
  geometry->Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > size_t(INT32_MAX)) return 0;
  World& world = Shared();
  tln::cEngineNovodex& engine = world.engine;
  const uint8_t* record = data + 1;
  const size_t length = size - 1;
  engine.ClearLoadedNames();
  int read = 0;
  switch (data[0]) {
    case 0: {
      tln::IPhysicDecoration* decoration = engine.CreateDecorationFromRecord(world.decoration, record, length, &read);
      if (read < 0 || size_t(read) > length) std::abort();
      decoration->Update(0.02f);
      SaveWithin(decoration->GetSavedSize(), [&](uint8_t* out) { decoration->SaveState(out); });
      engine.ReleaseDecoration(decoration);
      break;
    }
    case 1: {
      tln::IPhysicRagdoll* ragdoll = engine.CreateRagdollFromRecord(world.ragdoll, record, length, &read);
      if (read < 0 || size_t(read) > length) std::abort();
      ragdoll->Update(0.02f);
      SaveWithin(ragdoll->GetSavedStateSize(), [&](uint8_t* out) { ragdoll->SaveState(out); });
      engine.ReleaseRagdoll(ragdoll);
      break;
    }
    case 2: {
      tln::IPhysicCar* car = engine.CreateCarFromRecord(world.car, record, length, &read);
      if (read < 0 || size_t(read) > length) std::abort();
      car->UpdateGround(0, 0);
      SaveWithin(car->GetSavedStateSize(), [&](uint8_t* out) { car->SaveState(out); });
      engine.ReleaseCar(car);
      break;
    }
    case 6:
    case 7:
      StaticBlock(engine, data[0] == 6 ? 1 : 2, record, length);
      break;
    default:
      break;
  }
  engine.Simulate(0.02f, false);
  return 0;
}
