// Any bytes as a saved trigger or particle effect record: the first byte picks the reader (even a
// trigger, odd an effect), the rest is the record. Reading must stay within the bytes; what is
// made is activated, used and saved into exactly its save size, then released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/IPhysicEffect.h"
#include "physics/IPhysicTrigger.h"
#include "physics/engine/EngineNovodex.h"

namespace {

tln::cEngineNovodex& Engine() {
  static tln::cEngineNovodex* engine = [] {
    auto* made = new tln::cEngineNovodex();
    if (!made->InitEngine(0, 0) || !made->CreateScene(false)) std::abort();
    return made;
  }();
  return *engine;
}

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
  // The record in a block of its own, so that a read past it is caught.
  const std::vector<uint8_t> record(data + 1, data + size);
  engine.ClearLoadedNames();
  if (data[0] % 2 == 0) {
    if (tln::IPhysicTrigger* trigger = engine.CreateTriggerFromRecord(nullptr, record.data(), record.size())) {
      engine.ActivateTrigger(trigger);
      trigger->ContainsPoint(CVector(0, 0, 0));
      trigger->Raycast(CVector(0, 10, 0), CVector(0, -1, 0), nullptr, nullptr);
      engine.Simulate(0.02f, false);
      SaveWithin(trigger);
      engine.ReleaseTrigger(trigger);
    }
  } else if (tln::IPhysicEffect* effect = engine.CreateEffectFromRecord(false, record.data(), record.size())) {
    engine.ActivateEffect(effect);
    // Freeing from the head follows only links the store made.
    for (int i = 0; i <= effect->GetCapacity() && effect->GetFirstParticle(); ++i) {
      effect->FreeParticle(nullptr, effect->GetFirstParticle());
    }
    if (void* r = effect->AllocParticle()) effect->EmitParticle(r);
    effect->SetCapacity(effect->GetCapacity() + 1);
    SaveWithin(effect);
    engine.ReleaseEffect(effect);
  }
  return 0;
}
