// The application's resource servers: made, listed in handle order and initialised at
// start-up, reached by the renderer's two notifications, deleted at shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/scene/DataServer.h"
#include "platform/renderer/IRenderer.h"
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

// Records the texture calls of the servers as they are made, initialised and deleted.
class TextureCallRenderer : public tln::IRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int LoadTexture(int* handle, const CStr& file, unsigned) override {
    calls.push_back(std::string("load ") + file.c_str());
    *handle = 1;
    return 1;
  }
  bool CreateTexture(int* handle, const CStr&, int, int, int, unsigned) override {
    calls.push_back("create");
    *handle = 2;
    return true;
  }
  void* LockTexture(const int*, int, int* pitch) override {
    *pitch = 4096;
    return bits.data();
  }
  int ReleaseTexture(const int* handle) override {
    calls.push_back("release " + std::to_string(*handle));
    return 0;
  }
  std::vector<std::string> calls;
  std::vector<unsigned char> bits = std::vector<unsigned char>(4096 * 16);
};

TEST(ResourceServers, AllAreMadeBeforeAnyIsInitialisedAndTheSpritesGoBeforeTheLights) {
  TextureCallRenderer renderer;
  tln::Application app;
  app.SetRenderer(&renderer);
  app.CreateResourceServers();
  // The lights make their texture when made, the sprites load their box when initialised.
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"create", "load data/sprites/noentity.dds"}));
  app.DeleteResourceServers();
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"create", "load data/sprites/noentity.dds", "release 1",
                                                      "release 2"}));
  app.SetRenderer(nullptr);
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
