/*
 * Answers the map loaders' questions through a replaceable interface. GetCurrentMap falls back to
 * the client's map while the installed pointer is null, so passing SetCurrentMap's result back to
 * it restores the earlier state, default included. The client's map caches nothing: world and
 * level are looked up on each call.
 */
#include "engine/app/CurrentMap.h"

#include "engine/level/Level.h"
#include "engine/world/World.h"

namespace tln {
namespace {

// The client's world and its level description.
class ClientMap final : public ICurrentMap {
 public:
  bool HasWorld() override { return GetClientWorld() != nullptr; }
  CStr GetMapFilePath(const CStr& name) override {
    const Level* level = CurrentLevel();
    return level ? level->GetFullPathName(name) : CStr("");
  }
  CStr GetLevelDialogs() override {
    const Level* level = CurrentLevel();
    return level ? level->GetText("Dialogs") : CStr("");
  }

 private:
  static const Level* CurrentLevel() {
    const World* world = GetClientWorld();
    return world ? world->GetCurrentLevel() : nullptr;
  }
};

ClientMap g_clientMap;
ICurrentMap* g_currentMap = nullptr;

}  // namespace

ICurrentMap& GetCurrentMap() { return g_currentMap ? *g_currentMap : g_clientMap; }

ICurrentMap* SetCurrentMap(ICurrentMap* map) {
  ICurrentMap* previous = g_currentMap;
  g_currentMap = map;
  return previous;
}

}  // namespace tln
