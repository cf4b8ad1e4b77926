// The scene's own resource servers: found by position before any host's stand-ins, with or
// without a host, and a list never longer than the positions a handle can name.
#include <gtest/gtest.h>

#include "engine/scene/ResourceServers.h"
#include "engine/scene/SceneHost.h"
#include "tests/support/stub_data_server.h"

namespace {

using tln::GetSceneDataServer;

tln::DataServer* g_standIn = nullptr;

TEST(SceneResourceServers, TheScenesOwnComeBeforeAHostsStandInsAndAnswerWithoutAHost) {
  tln_test::StubDataServer own("own");
  tln_test::StubDataServer standIn("standIn");
  g_standIn = &standIn;
  tln::SceneHost host;
  host.dataServer = [](int position) { return position <= 1 ? g_standIn : nullptr; };
  const tln::SceneHost* previous = tln::GetSceneHost();
  tln::SetSceneHost(&host);
  tln::ResourceServers& servers = tln::SceneResourceServers();
  ASSERT_TRUE(servers.List().empty());

  EXPECT_EQ(GetSceneDataServer(1), &standIn);
  servers.SetList({&own});
  EXPECT_EQ(GetSceneDataServer(0), &own);
  // Past the scene's own list there is nothing, whatever the host would give.
  EXPECT_EQ(GetSceneDataServer(1), nullptr);
  EXPECT_EQ(GetSceneDataServer(-1), nullptr);
  tln::SetSceneHost(nullptr);
  EXPECT_EQ(GetSceneDataServer(0), &own);

  servers.SetList({});
  EXPECT_EQ(GetSceneDataServer(0), nullptr);
  tln::SetSceneHost(previous);
}

TEST(SceneResourceServers, AListKeepsAtMostOneServerPerPosition) {
  tln_test::StubDataServer s;
  tln::ResourceServers servers;
  servers.SetList({&s, &s, &s, &s, &s, &s, &s, &s, &s});
  EXPECT_EQ(servers.List().size(), static_cast<size_t>(tln::kResourceServerCount));
  EXPECT_EQ(servers.At(tln::kResourceServerCount - 1), &s);
  EXPECT_EQ(servers.At(tln::kResourceServerCount), nullptr);
}

}  // namespace
