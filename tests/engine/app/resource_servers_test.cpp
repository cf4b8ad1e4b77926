// The application's resource servers: made, listed in handle order and initialised at
// start-up, reached by the renderer's two notifications, deleted at shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/scene/DataServer.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {
namespace {

TEST(ResourceServers, ListedInHandleOrderAndInitialised) {
  tln::Application app;
  app.CreateResourceServers();
  std::vector<std::string> names;
  for (tln::DataServer* s : app.m_servers) {
    names.push_back(s->GetServerName());
    EXPECT_TRUE(s->IsInitialised()) << s->GetServerName();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SpritesServer", "ModelsServer", "ParticlesServer", "PointLightsServer",
                                             "CubeMapServer", "PrefabsServer", "SoundsServer", "Particles2dServer"}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(app.GetResourceServer(i), app.m_servers[static_cast<size_t>(i)]);
  EXPECT_EQ(app.m_lightsServer, app.m_servers[3]);
  EXPECT_EQ(app.m_sounds3dServer, app.m_servers[6]);
  // The built-ins of the servers' Init.
  EXPECT_EQ(app.m_lightsServer->GetItemCount(), 16);
  EXPECT_EQ(app.m_cubeMapsServer->GetItemCount(), 2);
  EXPECT_EQ(app.m_particlesServer->GetItemCount(), 1);
  app.DeleteResourceServers();
  EXPECT_TRUE(app.m_servers.empty());
  EXPECT_EQ(app.m_spritesServer, nullptr);
}

class HookServer : public StubDataServer {
 public:
  void ReservedHookA() override { ++a; }
  void ReservedHookB() override { ++b; }
  int a = 0;
  int b = 0;
};

TEST(ResourceServers, TheNotificationsReachSpritesParticlesAndSounds) {
  tln::Application app;
  HookServer sprites, particles, sounds, models, lights;
  app.m_spritesServer = &sprites;
  app.m_particlesServer = &particles;
  app.m_sounds3dServer = &sounds;
  app.m_modelsServer = &models;
  app.m_lightsServer = &lights;
  tln::NotifyServersHookA();
  tln::NotifyServersHookB();
  tln::NotifyServersHookB();
  for (HookServer* s : {&sprites, &particles, &sounds}) {
    EXPECT_EQ(s->a, 1);
    EXPECT_EQ(s->b, 2);
  }
  EXPECT_EQ(models.a + models.b + lights.a + lights.b, 0);
  app.m_spritesServer = app.m_particlesServer = app.m_sounds3dServer = app.m_modelsServer = app.m_lightsServer = nullptr;
}

}  // namespace
}  // namespace tln_test
