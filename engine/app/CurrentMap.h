#pragma once
// What the application's map loaders ask of the running level: whether a world exists, the
// path of a file in the current map's folder, and the current level description's `Dialogs`
// file name. One small interface, so that the loaders stay the same when the client, the
// world and the level arrive; tests install a map of their own.
#include "core/stringtln.h"

namespace tln {

class ICurrentMap {
 public:
  ICurrentMap() = default;
  ICurrentMap(const ICurrentMap&) = delete;
  ICurrentMap& operator=(const ICurrentMap&) = delete;

  // False while there is no world (no client object).
  virtual bool HasWorld() = 0;
  // The current map's folder, "/" and the name.
  virtual CStr GetMapFilePath(const CStr& name) = 0;
  // The `Dialogs` attribute of the current level description ("" when it has none).
  virtual CStr GetLevelDialogs() = 0;

 protected:
  ~ICurrentMap() = default;
};

// The installed map, or the default one, which answers from the client's world and its level
// description (no world: no world, empty paths).
ICurrentMap& GetCurrentMap();
// Installs map (null: the default again) and gives back the one it replaces (null for the
// default). The caller keeps map alive while it is installed.
ICurrentMap* SetCurrentMap(ICurrentMap* map);

}  // namespace tln
