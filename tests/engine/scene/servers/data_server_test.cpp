// The resource-server base: names found normalised, loads on first use and their counts,
// renames, the server files and the server list, the operations over the list, the statistics
// listing and the script class.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/scene/DataServer.h"
#include "engine/script/ScriptServer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/scoped_env.h"
#include "tests/support/script_eval.h"
#include "tests/support/stub_data_server.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::DataServer;
using tln::Model;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DataServerItems, NamesAreFoundNormalisedAndEveryAcquisitionCounts) {
  StubDataServer server;
  server.accepted = {"data/sprites/mark.dds", "gone.dds"};
  server.failing = {"gone.dds", "listed.dds"};
  EXPECT_EQ(server.AcquireItem(CStr("Data\\Sprites\\Mark.DDS")), 0);
  EXPECT_EQ(server.AcquireItem(CStr("data/sprites/mark.dds")), 0);
  ASSERT_EQ(server.GetItemCount(), 1);
  EXPECT_EQ(server.PeekItem(0)->useCount, 2);
  // An item made by acquisition takes the normalised name.
  EXPECT_STREQ(server.CopyItemName(0).c_str(), "data/sprites/mark.dds");
  EXPECT_EQ(server.loads, 1);

  // An accepted name whose load fails leaves nothing behind, each time.
  EXPECT_EQ(server.AcquireItem(CStr("gone.dds")), -1);
  EXPECT_EQ(server.AcquireItem(CStr("GONE.dds")), -1);
  EXPECT_EQ(server.GetItemCount(), 1);
  // A name the server does not accept is no item; nor is an empty one.
  EXPECT_EQ(server.AcquireItem(CStr("other.dds")), -1);
  EXPECT_EQ(server.AcquireItem(CStr("")), -1);
  EXPECT_EQ(server.GetItemCount(), 1);

  // A listed item that fails stays failed, counts its uses and is not tried again.
  ASSERT_TRUE(server.Put("listed.dds", "", Model::kNotLoaded));
  const int loads = server.loads;
  EXPECT_EQ(server.AcquireItem(CStr("listed.dds")), -1);
  EXPECT_EQ(server.AcquireItem(CStr("listed.dds")), -1);
  EXPECT_EQ(server.PeekItem(1)->state, Model::kFailed);
  EXPECT_EQ(server.PeekItem(1)->useCount, 2);
  EXPECT_EQ(server.loads, loads + 1);
}

TEST(DataServerItems, AddingAHeldNameInAnyCaseIsRefused) {
  LogTail log;
  StubDataServer server;
  ASSERT_TRUE(server.Put("Box"));
  EXPECT_FALSE(server.Put("BOX"));
  EXPECT_TRUE(log.Has("Error load servers: model already exists (BOX)")) << log.Text();
  EXPECT_EQ(server.GetItemCount(), 1);
  // The held item keeps its own spelling; the map holds the normalised one.
  EXPECT_STREQ(server.CopyItemName(0).c_str(), "Box");
  std::vector<CStr> names;
  server.GetItemNames(names);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_STREQ(names[0].c_str(), "box");
}

TEST(DataServerItems, RenamesAndHandlesScriptsMayPass) {
  StubDataServer server;
  ASSERT_TRUE(server.Put("alpha"));
  ASSERT_TRUE(server.Put("Beta"));
  const struct {
    int handle;
    const char* name;
    int result;
    const char* nameAfter;  // of item 0
  } cases[] = {
      {0, "alpha", 1, "alpha"},   // its own name
      {0, "BETA", -1, "alpha"},   // another's, any case
      {0, "", 0, "alpha"},        // empty
      {5, "gamma", -1, "alpha"},  // no item
      {-1, "gamma", -1, "alpha"},
      {0, "Gamma", 1, "Gamma"},   // stored as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.handle) + " " + c.name);
    EXPECT_EQ(server.RenameItem(c.handle, CStr(c.name)), c.result);
    EXPECT_STREQ(server.CopyItemName(0).c_str(), c.nameAfter);
  }
  // The old name is free again, the new one found.
  EXPECT_EQ(server.AcquireItem(CStr("gamma")), 0);
  EXPECT_EQ(server.AcquireItem(CStr("alpha")), -1);
  EXPECT_TRUE(server.Put("alpha"));

  // Handles out of range answer nothing and load nothing.
  ASSERT_TRUE(server.Put("later", "", Model::kNotLoaded));
  const int loads = server.loads;
  for (int handle : {-1, 99}) {
    EXPECT_STREQ(server.CopyItemName(handle).c_str(), "");
    EXPECT_EQ(server.GetItemParam(handle, 1, nullptr), 0);
    EXPECT_EQ(server.QueryItemParam(handle, 1, 0), 0);
    EXPECT_EQ(server.GetItem(handle, false), nullptr);
  }
  EXPECT_EQ(server.loads, loads);
  // A valid handle's parameter query loads the item first.
  EXPECT_EQ(server.GetItemParam(3, 1, nullptr), 0);
  EXPECT_EQ(server.PeekItem(3)->state, Model::kLoaded);
}

TEST(DataServerItems, ReleaseUnloadsAndClearEmpties) {
  StubDataServer server;
  ASSERT_TRUE(server.Init());
  ASSERT_TRUE(server.Put("a"));
  ASSERT_TRUE(server.Put("b", "", Model::kFailed));
  server.UnloadAll();
  EXPECT_EQ(server.PeekItem(0)->state, Model::kNotLoaded);
  EXPECT_EQ(server.PeekItem(1)->state, Model::kFailed);
  EXPECT_EQ(server.GetItem(0, true)->state, Model::kNotLoaded);
  EXPECT_NE(server.GetItem(0, false), nullptr);
  EXPECT_TRUE(server.Release());
  EXPECT_FALSE(server.IsInitialised());
  EXPECT_EQ(server.PeekItem(0)->state, Model::kNotLoaded);
  EXPECT_EQ(server.PeekItem(1)->state, Model::kNotLoaded);
  server.Clear();
  EXPECT_EQ(server.GetItemCount(), 0);
  EXPECT_TRUE(server.Put("a"));
}

// Records the order of its loads and list commands into a shared log.
class OrderServer : public StubDataServer {
 public:
  OrderServer(const char* name, std::vector<std::string>* log) : StubDataServer(name), m_log(log) {}
  bool Load(tln::cmn::XmlFile* file) override {
    m_log->push_back(std::string(GetServerName()) + " load");
    return StubDataServer::Load(file);
  }
  void RenderItem(int handle, void* params) override {
    m_log->push_back(std::string(GetServerName()) + " render " + std::to_string(handle));
    StubDataServer::RenderItem(handle, params);
  }

 private:
  std::vector<std::string>* m_log;
};

class ServerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr((":" + DataPath("servers/FileServer.cfg")).c_str()),
                                                     CStr(DataPath("servers").c_str())));
  }
  void TearDown() override { g_Kernel->GetFileServer()->Reset(); }
  std::vector<DataServer*> List() { return {&sprites, &models, &particles}; }

  std::vector<std::string> order;
  OrderServer sprites{"SpritesServer", &order};
  OrderServer models{"ModelsServer", &order};
  OrderServer particles{"ParticlesServer", &order};
};

TEST_F(ServerListTest, EveryServerReadsItsSectionsOfTheFilesTheListNames) {
  LogTail log;
  ASSERT_TRUE(DataServer::LoadServerList(List(), CStr("data/servers.xml")));
  EXPECT_TRUE(log.Has("Loading Servers: data/servers.xml"));
  // Both sprite sections, in document order; the repeated id keeps the first.
  ASSERT_EQ(sprites.GetItemCount(), 3);
  EXPECT_STREQ(sprites.CopyItemName(0).c_str(), "a.dds");
  EXPECT_STREQ(sprites.CopyItemName(2).c_str(), "c.dds");
  EXPECT_STREQ(sprites.PeekItem(0)->file.c_str(), "data/sprites/a.dds");
  EXPECT_EQ(sprites.PeekItem(0)->state, Model::kNotLoaded);
  EXPECT_TRUE(log.Has("Error load servers: model already exists (A.dds)")) << log.Text();
  ASSERT_EQ(models.GetItemCount(), 1);
  EXPECT_STREQ(models.CopyItemName(0).c_str(), "tank");
  // One file named for three servers is read once: its failure is told once.
  EXPECT_EQ(Count(log.Text(), "Load servers: can't read file data/srv/missing.xml (ReadXmlFile: Cannot open file "), 1)
      << log.Text();
  EXPECT_TRUE(log.Has("Load servers: server ParticlesServer failed to load. Servers node not found."));
  // Each server closes its part after its entries.
  EXPECT_EQ(order, (std::vector<std::string>{"SpritesServer load", "SpritesServer render -4", "ModelsServer load",
                                             "ModelsServer render -4", "ParticlesServer load",
                                             "ParticlesServer render -4"}));
}

TEST_F(ServerListTest, AListThatCannotBeUsedLoadsNothing) {
  const struct {
    const char* file;
    const char* line;
  } cases[] = {
      {"data/none.xml", "Load servers: ReadXmlFile: Cannot open file data/none.xml"},
      {"data/nolist.xml", "Load servers: cannot find Servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LogTail log;
    EXPECT_FALSE(DataServer::LoadServerList(List(), CStr(c.file)));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_TRUE(order.empty());
  }
}

TEST(DataServerList, ResetClearAndFinishOverTheList) {
  StubDataServer a("A"), b("B");
  std::vector<DataServer*> list{&a, &b};
  ASSERT_TRUE(a.Put("x"));
  a.AcquireItem(CStr("x"));
  DataServer::ResetAllUseCounts(list);
  EXPECT_EQ(a.PeekItem(0)->useCount, 0);
  a.Init();
  DataServer::ClearAll(list);
  EXPECT_EQ(a.GetItemCount(), 0);
  EXPECT_TRUE(a.IsInitialised());
  EXPECT_TRUE(b.IsInitialised());

  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(EvalOn(L, "SplashViewer = {FinishLoading = function(self) SplashViewer.self = self end} return 1"), "1");
  DataServer::FinishLoading(list);
  EXPECT_EQ(EvalOn(L, "return SplashViewer.self == SplashViewer"), "true");
  EXPECT_EQ(EvalOn(L, "SplashViewer = nil return 1"), "1");
  // Without the table nothing is called and nothing fails.
  DataServer::FinishLoading(list);
}

TEST(DataServerScript, TheFourMethods) {
  StubDataServer server;
  ASSERT_TRUE(server.Put("Alpha"));
  ASSERT_TRUE(server.Put("beta"));
  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  SetGlobalObject(L, "srv", &server);
  EXPECT_EQ(EvalAllOn(L, "return srv:GetNumItems(), srv:GetItemByName('BETA'), srv:GetItemByName('none')"), "2,1,-1");
  EXPECT_EQ(EvalAllOn(L, "return srv:GetNameByItem(0), srv:GetNameByItem(7)"), "Alpha,");
  EXPECT_EQ(EvalAllOn(L, "return srv:SetItemName(0, 'gamma'), srv:SetItemName(0, 'Beta'), srv:SetItemName(1, ''), "
                         "srv:SetItemName(9, 'x')"),
            "1,-1,0,-1");
  EXPECT_EQ(EvalOn(L, "return srv:GetNameByItem(0)"), "gamma");
  SetGlobalObject(L, "srv", nullptr);
}

class DumpTest : public SceneTest {};

TEST_F(DumpTest, OneLinePerItemInNameOrderWithItsNodes) {
  StubDataServer server("SpritesServer");
  StubDataServer other("LightsServer");
  ASSERT_TRUE(server.Put("a", "f.dds"));
  ASSERT_TRUE(server.Put("Zeta", "data/a/very/long/folder/name/file.dds", Model::kNotLoaded));
  ASSERT_TRUE(server.Put("failed", "", Model::kFailed));
  server.PeekItem(0)->useCount = 3;
  // Two nodes of item 0 at depths one and three, one of another server, one too deep.
  Node* top = Placed();
  top->server = &server;
  top->SetModelHandle(0);
  Node* mid = new Node();
  top->AddChild(mid);
  Node* deep = new Node();
  deep->server = &server;
  deep->SetModelHandle(0);
  mid->AddChild(deep);
  Node* tooDeep = new Node();
  tooDeep->server = &server;
  tooDeep->SetModelHandle(2);
  deep->AddChild(tooDeep);
  Node* foreign = Placed();
  foreign->server = &other;
  foreign->SetModelHandle(2);

  const std::string text = tln::ResourceServersListing({&server, &other}, "\r\n").c_str();
  EXPECT_EQ(text,
            "--- SpritesServer: \r\n"
            " Zeta                          ! long/folder/name/file.dds !     0 !     0 ! NOT_LOADED\r\n"
            " a                             ! f.dds                     !     3 !     2 ! LOADED\r\n"
            " failed                        !                           !     0 !     0 ! ERROR\r\n"
            "--- LightsServer: \r\n");
  // Listing loads nothing.
  EXPECT_EQ(server.loads, 0);
  EXPECT_EQ(server.PeekItem(1)->state, Model::kNotLoaded);

  // The file gets the same lines.
  TempFolder temp("tln_dump_");
  tln::DumpResourceServers({&server, &other}, CStr((":" + temp / "stat.txt").c_str()));
  EXPECT_EQ(ReadFile(temp / "stat.txt"), text);
}

// The fixtures are found without CTest's variable from whatever folder the program starts in
// (the build names this source tree relative to the build folder).
TEST(FixturesFolder, IsFoundFromAnyStartingFolder) {
  const TempFolder elsewhere("tln_fixtures_");
  ASSERT_FALSE(elsewhere.path().empty());
  const std::filesystem::path cwd = std::filesystem::current_path();
  const ScopedEnv noData("TLN_TEST_DATA", nullptr);
  for (const std::filesystem::path& start : {cwd, std::filesystem::path(elsewhere.path()), std::filesystem::path("/")}) {
    SCOPED_TRACE(start.string());
    std::filesystem::current_path(start);
    const std::string config = DataPath("servers/FileServer.cfg");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_regular_file(config)) << config;
  }
}

}  // namespace
}  // namespace tln_test
