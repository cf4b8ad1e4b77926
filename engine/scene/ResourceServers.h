#pragma once
// The scene's resource servers, one of each kind, listed in handle order (ResourceServerPosition
// in DataServer.h): made and initialised together, deleted together. The scene holds the one set
// of the process; GetSceneDataServer finds them by position. Main thread only.
#include <initializer_list>
#include <span>

#include "engine/scene/DataServer.h"

namespace tln {

class ResourceServers {
 public:
  DataServer* sprites = nullptr;
  DataServer* models = nullptr;
  DataServer* particles = nullptr;
  DataServer* lights = nullptr;
  DataServer* cubeMaps = nullptr;
  DataServer* prefabs = nullptr;
  DataServer* sounds3d = nullptr;
  DataServer* particles2d = nullptr;
  // The list in handle order; empty before Create and after Delete.
  std::span<DataServer* const> List() const { return {m_list, m_count}; }
  // Lists the given servers (a program's stand-ins); the named ones stay as they are. At most
  // kResourceServerCount are kept.
  void SetList(std::initializer_list<DataServer*> servers);

  // Registers the data server class when it is not yet, makes every server, lists them, then
  // initialises them: all are made before any is initialised, the sprites before the lights.
  void Create();
  // Deletes every server and empties the list.
  void Delete();
  // Null for a position not in the list.
  DataServer* At(int position) const;

 private:
  // Fixed, so that the set holds no heap block of its own past the kernel.
  DataServer* m_list[kResourceServerCount] = {};
  size_t m_count = 0;
};

// The scene's set; its servers go only with Delete.
ResourceServers& SceneResourceServers();

}  // namespace tln
