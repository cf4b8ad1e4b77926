// The application's resource servers: made, listed in handle order and initialised at
// start-up, reached by the renderer's two notifications, deleted at shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/scene/DataServer.h"
#include "render/IRenderer.h"
#include "tests/support/stub_data_server.h"
#include "tests/support/null_renderer.h"

namespace tln_test {
namespace {

TEST(ResourceServers, ListedInHandleOrderAndInitialised) {
  tln::Application app;
  app.CreateResourceServers();
  std::vector<std::string> names;
  for (tln::DataServer* s : app.Servers().List()) {
    names.push_back(s->GetServerName());
    EXPECT_TRUE(s->IsInitialised()) << s->GetServerName();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SpritesServer", "ModelsServer", "ParticlesServer", "PointLightsServer",
                                             "CubeMapServer", "PrefabsServer", "SoundsServer", "Particles2dServer"}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(app.GetResourceServer(i), app.Servers().List()[static_cast<size_t>(i)]);
  EXPECT_EQ(app.Servers().lights, app.Servers().List()[3]);
  EXPECT_EQ(app.Servers().sounds3d, app.Servers().List()[6]);
  // The built-ins of the servers' Init.
  EXPECT_EQ(app.Servers().lights->GetItemCount(), 16);
  EXPECT_EQ(app.Servers().cubeMaps->GetItemCount(), 2);
  // The empty particle effect is read from its file, which is not here: no item.
  EXPECT_EQ(app.Servers().particles->GetItemCount(), 0);
  app.DeleteResourceServers();
  EXPECT_TRUE(app.Servers().List().empty());
  EXPECT_EQ(app.Servers().sprites, nullptr);
}

// Records the texture calls of the servers as they are made, initialised and deleted.
class TextureCallRenderer : public tln_test::NullRenderer {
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
  // Rows of 4096 bytes for the tallest texture a server makes (the particles' 256 x 256 blob).
  std::vector<unsigned char> bits = std::vector<unsigned char>(4096 * 256);
};

TEST(ResourceServers, AllAreMadeBeforeAnyIsInitialisedAndTheSpritesGoBeforeTheLights) {
  TextureCallRenderer renderer;
  tln::Application app;
  app.SetRenderer(&renderer);
  app.CreateResourceServers();
  // The lights make their texture when made, the sprites load their box when initialised, the
  // particles make their blob when initialised.
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"create", "load data/sprites/noentity.dds", "create"}));
  app.DeleteResourceServers();
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"create", "load data/sprites/noentity.dds", "create", "release 1",
                                                      "release 2", "release 2"}));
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
  app.Servers().sprites = &sprites;
  app.Servers().particles = &particles;
  app.Servers().sounds3d = &sounds;
  app.Servers().models = &models;
  app.Servers().lights = &lights;
  tln::NotifyServersHookA();
  tln::NotifyServersHookB();
  tln::NotifyServersHookB();
  for (HookServer* s : {&sprites, &particles, &sounds}) {
    EXPECT_EQ(s->a, 1);
    EXPECT_EQ(s->b, 2);
  }
  EXPECT_EQ(models.a + models.b + lights.a + lights.b, 0);
  app.Servers().sprites = app.Servers().particles = app.Servers().sounds3d = app.Servers().models = app.Servers().lights = nullptr;
}

}  // namespace
}  // namespace tln_test
