#pragma once
// What the multiplayer map search needs of an object of the class "Level": loading a map
// description with a camera, and its multiplayer flag.
#include "core/stringtln.h"

namespace tln {

class CCamera;

class MapLevel {
 public:
  MapLevel() = default;
  MapLevel(const MapLevel&) = delete;
  MapLevel& operator=(const MapLevel&) = delete;
  virtual ~MapLevel() = default;

  // False when the file does not load as a level.
  virtual bool Load(const CStr& file, CCamera& camera) = 0;
  virtual bool IsMultiplayer() const = 0;
};

}  // namespace tln
