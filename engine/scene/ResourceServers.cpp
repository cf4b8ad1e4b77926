/*
 * Makes, lists and destroys the scene's resource servers as one set. Create fills the named
 * pointers, passes the same servers to SetList and then calls Init on each; At reads only that
 * list. Create overwrites the pointers without deleting what they held, so a repeated Create needs
 * a Delete in between.
 */
#include "engine/scene/ResourceServers.h"

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/scene/servers/serverParticles.h"
#include "engine/scene/servers/serverParticles2d.h"
#include "engine/scene/servers/serverPrefabs.h"
#include "engine/scene/servers/serverSound.h"
#include "engine/scene/servers/serverSprites.h"

namespace tln {

void ResourceServers::Create() {
  if (g_Kernel && g_Kernel->m_classManager && DataServer::StaticClass().m_index == -1)
    g_Kernel->m_classManager->RegisterClass(&DataServer::StaticClass());
  models = new ModelsServer();
  sprites = new SpritesServer();
  particles = new ParticlesServer();
  sounds3d = new Sound3DServer();
  cubeMaps = new CubeMapServer();
  lights = new LightsServer();
  prefabs = new PrefabsServer();
  particles2d = new Particles2dServer();
  // This order decides what At returns: position 0 is sprites, 1 is models. The loop below has its
  // own order for Init, so changing one does not change the other.
  SetList({sprites, models, particles, lights, cubeMaps, prefabs, sounds3d, particles2d});
  for (DataServer* server : {sprites, particles, sounds3d, lights, cubeMaps, models, prefabs, particles2d})
    server->Init();
}

void ResourceServers::Delete() {
  // Deleting a null pointer does nothing, so a call before Create or a second call is harmless.
  for (DataServer** server : {&prefabs, &models, &sprites, &particles, &sounds3d, &lights, &cubeMaps, &particles2d}) {
    delete *server;
    *server = nullptr;
  }
  SetList({});
}

void ResourceServers::SetList(std::initializer_list<DataServer*> servers) {
  m_count = 0;
  for (DataServer* server : servers) {
    if (m_count == kResourceServerCount) break;
    m_list[m_count++] = server;
  }
}

DataServer* ResourceServers::At(int position) const {
  return position >= 0 && static_cast<size_t>(position) < m_count ? m_list[static_cast<size_t>(position)] : nullptr;
}

ResourceServers& SceneResourceServers() {
  static ResourceServers servers;
  return servers;
}

}  // namespace tln
