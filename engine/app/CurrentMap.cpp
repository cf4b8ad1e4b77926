#include "engine/app/CurrentMap.h"

namespace tln {
namespace {

// Placeholder: no client object exists yet, so there is never a world.
class NoWorld final : public ICurrentMap {
 public:
  bool HasWorld() override { return false; }
  CStr GetMapFilePath(const CStr&) override { return CStr(""); }
  CStr GetLevelDialogs() override { return CStr(""); }
};

NoWorld g_noWorld;
ICurrentMap* g_currentMap = nullptr;

}  // namespace

ICurrentMap& GetCurrentMap() { return g_currentMap ? *g_currentMap : g_noWorld; }

ICurrentMap* SetCurrentMap(ICurrentMap* map) {
  ICurrentMap* previous = g_currentMap;
  g_currentMap = map;
  return previous;
}

}  // namespace tln
