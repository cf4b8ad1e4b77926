// The rows of the script class "Application" as scripts call them: the list rows, display
// modes, the trace-line result, multiplayer maps, projections, resource ids, packages and the
// file rows with the folders that script paths may reach.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/app/Application.h"
#include "engine/app/CurrentMap.h"
#include "engine/level/Level.h"
#include "engine/world/World.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "render/IRenderer.h"
#include "tests/support/app_fakes.h"
#include "tests/support/case_table.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/temp_folder.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

namespace stdfs = std::filesystem;

// Projection in pixels is the point doubled, interface units are pixels halved; the camera
// sits at (1, 0, 0). Unprojecting gives (x, y, 7). Display modes as set; every call counted.
class ViewRenderer : public tln_test::TextureTableRenderer {
 public:
  CVector GetCameraPosition() override { return CVector(1.0f, 0.0f, 0.0f); }
  CVector ProjectPoint(const CVector& p) override { return CVector(p.x * 2.0f, p.y * 2.0f, p.z); }
  void ScreenToUI(float* x, float* y) override {
    *x /= 2.0f;
    *y /= 2.0f;
  }
  void UIToScreen(float* x, float* y) override {
    *x *= 2.0f;
    *y *= 2.0f;
  }
  CVector* UnprojectToDirection(CVector* out, float x, float y) override {
    *out = CVector(x, y, 7.0f);
    return out;
  }
  int GetDisplayModes(uint32_t* modes, int maxModes) override {
    ++calls;
    int n = 0;
    for (; n < maxModes && n < static_cast<int>(displayModes.size()); ++n) modes[n] = displayModes[static_cast<size_t>(n)];
    return claimed != kFilled ? claimed : n;
  }
  int LoadTexture(int* handle, const CStr&, unsigned) override {
    ++calls;
    *handle = 5;
    return 5;
  }
  std::vector<uint32_t> displayModes;
  static constexpr int kFilled = -1000000;
  int claimed = kFilled;  // what GetDisplayModes answers, kFilled the count filled
  int calls = 0;
};

class AppScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
    const char* old = std::getenv("XDG_DATA_HOME");
    m_oldXdg = old ? old : "";
    m_hadXdg = old != nullptr;
    ::setenv("XDG_DATA_HOME", profileHome.path().c_str(), 1);
    app.SetRenderer(&renderer);
    L = tln::ScriptServer::GetState();
    ASSERT_NE(L, nullptr);
    SetGlobalObject(L, "app", &app);
  }
  void TearDown() override {
    SetGlobalObject(L, "app", nullptr);
    app.SetRenderer(nullptr);
    if (m_hadXdg) {
      ::setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    g_Kernel->GetFileServer()->Reset();
  }
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }
  std::string ProfileFolder() {
    CStr folder;
    app.GetProfileFolder(folder);
    return folder.c_str();
  }

  TempFolder data;
  TempFolder profileHome;
  ViewRenderer renderer;
  tln::Application app;
  lua_State* L = nullptr;

 private:
  std::string m_oldXdg;
  bool m_hadXdg = false;
};

// "a,b,c" of the list table the code returns.
constexpr char kJoin[] = "local function join(t) local s = '' for i = 1, table.getn(t) do "
                         "if i > 1 then s = s .. ',' end s = s .. tostring(t[i]) end return s end ";

// Called on anything but the application, every row of the class does nothing and gives no
// value.
TEST_F(AppScriptTest, AFirstArgumentThatIsNoApplicationActsOnNothing) {
  Eval("Count = function(...) return table.getn(arg) end");
  const int calls = renderer.calls;
  for (const char* self : {"nil", "42", "'app'", "{}", "CVector(1, 2, 3)", "app.GetFiles"}) {
    for (const tln::ScriptEntry* e = tln::Application::StaticClass().m_entries; e->name; ++e) {
      const std::string call = std::string("return Count(app.") + e->name + "(" + self + ", 'data', 1, 2))";
      EXPECT_EQ(Eval(call), "0") << call;
    }
  }
  EXPECT_EQ(renderer.calls, calls);
  Eval("Count = nil");
}

// Scripts hold one object for the application and its window station: the rows of the object,
// window and station classes, and window arguments, act on the station; the station comes back
// to scripts as that same object.
TEST_F(AppScriptTest, TheApplicationsObjectStandsForItsWindowStation) {
  tln::AppStation& station = app.GetStation();
  const int children = station.GetNumChildren();
  EXPECT_EQ(Eval("return app:GetName()"), station.GetName().c_str());
  EXPECT_EQ(Eval("w = app:CreateControl('Wnd', 0, 1, 2, 3, 4) w:SetName('Made') return rawequal(w:GetParent(), app)"),
            "true");
  ASSERT_EQ(station.GetNumChildren(), children + 1);
  EXPECT_EQ(Eval("return rawequal(app:FindWindow(app, 'Made', false), w)"), "true");
  EXPECT_EQ(Eval("w:SetParent(nil) w:SetParent(app) return rawequal(w:GetParent(), app)"), "true");
  EXPECT_EQ(Eval("app:SetExclusivePaintWnd(w) return rawequal(app:GetExclusivePaintWnd(), w)"), "true");
  EXPECT_NE(station.GetExclusivePaintWnd(), nullptr);
  station.SetExclusivePaintWnd(nullptr);
  Eval("w:Remove() w = nil");
  station.PushToScript(L);
  lua_getglobal(L, "app");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
}

TEST_F(AppScriptTest, ListRowsGiveTablesInTheirSourceOrderAndEmptyTablesForNothing) {
  data.Put("data/lists/b.txt", "");
  data.Put("data/lists/a.txt", "");
  data.Put("data/lists/sub/c.txt", "");
  FakeSound sound;
  sound.cues = {"zeta", "alpha"};
  sound.dsps = {"hall", "cave"};
  app.m_sound = &sound;
  FakeDataServer prefabs("prefabs");
  prefabs.Add("tree", "t.xml");
  prefabs.Add("bush", "b.xml", false);
  app.Servers().prefabs = &prefabs;
  ExpectEach(
      {
          {"return type(app:GetFiles('data/none/*.txt')), table.getn(app:GetFiles('data/none/*.txt'))", "table,0"},
          {"return join(app:GetFiles('data/lists/*.txt'))", "data/lists/a.txt,data/lists/b.txt"},
          {"return table.getn(app:GetFiles('data/lists/*.txt', true))", "3"},
          {"return join(app:GetDirectories('data'))", "data/lists"},
          {"return join(app:GetCuesFromSoundBank('bank.xsb'))", "zeta,alpha"},
          {"return join(app:GetDsps())", "hall,cave"},
          {"return join(app:GetEffects())", "bush,tree"},
          {"return join(app:GetScreenResolution())", "800,600"},
      },
      [&](const char* code) { return Eval(kJoin + std::string(code)); });
  EXPECT_EQ(sound.askedBank, "bank.xsb");
  EXPECT_EQ(Eval("app:SetDsp('cave')"), "");
  EXPECT_EQ(sound.dsp, "cave");
  app.m_sound = nullptr;
  app.Servers().prefabs = nullptr;
  // Without a sound interface or prefabs the lists are empty tables.
  EXPECT_EQ(Eval("return table.getn(app:GetDsps()), table.getn(app:GetEffects())"), "0,0");
}

TEST_F(AppScriptTest, DisplayModesLargestFirstAndHeldToTheModeList) {
  renderer.displayModes = {800u << 16 | 600u, 1024u << 16 | 768u, 1024u << 16 | 600u};
  const std::string code = std::string(kJoin) + "local r = app:GetAvailableResolutions() return join(r.x), join(r.y)";
  EXPECT_EQ(Eval(code), "1024,1024,800,768,600,600");
  // A renderer that claims more modes than the 1024 records it was given.
  renderer.displayModes.assign(2000, 640u << 16 | 480u);
  renderer.claimed = 5000;
  EXPECT_EQ(Eval("local r = app:GetAvailableResolutions() return table.getn(r.x), table.getn(r.y), r.x[1024]"),
            "1024,1024,640");
  renderer.claimed = -7;
  EXPECT_EQ(Eval("local r = app:GetAvailableResolutions() return table.getn(r.x)"), "0");
}

TEST_F(AppScriptTest, TraceLineInfoWithNothingHit) {
  EXPECT_EQ(Eval("local t = app:GetTraceLineInfo() return t.objId, t.node, t.MeshGroupName, "
                 "t.hitPoint.x, t.hitPoint.y, t.hitPoint.z, t.hitNormal.x, t.hitNormal.y, t.hitNormal.z"),
            "-1,nil,,0,0,0,0,1,0");
}

TEST_F(AppScriptTest, MultiplayerMapsKeepOnlyMultiplayerLevelsInNameOrder) {
  auto map = [](const char* attributes) { return std::string("<Level><Level ") + attributes + "/></Level>"; };
  data.Put("data/maps/b.ssl", map("LevelName=\"b\" isMultiplayer=\"true\""));
  data.Put("data/maps/a.ssl", map("LevelName=\"a\" isMultiplayer=\"yes\""));
  data.Put("data/maps/c.ssl", map("LevelName=\"c\""));
  data.Put("data/maps/d.ssl", "not a level");
  // A root without its inner level element does not load.
  data.Put("data/maps/e.ssl", "<Level isMultiplayer=\"true\"/>");
  data.Put("data/other/f.ssl", map("LevelName=\"f\" isMultiplayer=\"1\""));
  // The application's "Level" is the level description's own record.
  ASSERT_EQ(g_Kernel->m_classManager->FindClass(CStr("Level")), &tln::Level::StaticClass());
  {
    // A record that makes no object: every file is skipped.
    tln::Class& record = tln::Level::StaticClass();
    auto* const factory = std::exchange(record.m_fnCreateObject, nullptr);
    EXPECT_EQ(Eval("return table.getn(app:GetMultiplayerMaps(''))"), "0");
    record.m_fnCreateObject = factory;
  }
  // Levels read from their files, in file-name order.
  EXPECT_EQ(Eval("maps = app:GetMultiplayerMaps('') return table.getn(maps), maps[1]:GetClassName(), "
                 "maps[1]:GetLevelName(), maps[2]:GetLevelName(), maps[2]:IsMultiplayer()"),
            "2,Level,a,b,true");
  EXPECT_EQ(Eval("other = app:GetMultiplayerMaps('data/other/*.ssl') return table.getn(other), other[1]:GetLevelName()"),
            "1,f");
  EXPECT_EQ(Eval("all = app:GetMultiplayerMaps('data/*.ssl', true) "
                 "return table.getn(all), all[1]:GetLevelName(), all[2]:GetLevelName(), all[3]:GetLevelName()"),
            "3,a,b,f");
  // The kept levels stay alive as script objects after later searches. The others were
  // destroyed: once the script removes the kept ones, the sanitizer build's leak check finds
  // no level left.
  EXPECT_EQ(Eval("return maps[1]:GetLevelName(), other[1]:GetLevelName()"), "a,f");
  EXPECT_EQ(Eval("for _, list in ipairs({maps, other, all}) do "
                 "for i = 1, table.getn(list) do list[i]:Remove() end end maps, other, all = nil, nil, nil"),
            "");
}

TEST_F(AppScriptTest, TextureOfNoNameAsksNoRenderer) {
  EXPECT_EQ(Eval("return app:GetTexture('').IsValid, app:GetTexture().IsValid"), "false,false");
  EXPECT_EQ(renderer.calls, 0);
  EXPECT_EQ(Eval("return app:GetTexture('t.tga').IsValid"), "true");
  EXPECT_EQ(renderer.calls, 1);
}

TEST_F(AppScriptTest, ProjectionsDifferOnlyInTheirUnits) {
  const std::string v = "local v = CVector(3, 5, 9) ";
  ExpectEach(
      {
          // Pixels: (p - camera) doubled; units: halved again; z the same.
          {"local p = app:Project(v) return p.x, p.y, p.z", "4,10,9"},
          {"local p = app:GetProjectPos(v) return p.x, p.y, p.z", "2,5,9"},
          // A vector gives its x and y; two numbers are pixels.
          {"local d = app:Unproject(v) return d.x, d.y, d.z", "3,5,7"},
          {"local d = app:Unproject(11, 12) return d.x, d.y, d.z", "11,12,7"},
          {"app:SetMouseXyRel(10, 20) local m = app:GetMouseXyRel() return m.x, m.y, m.z", "10,20,0"},
          {"local d = app:GetUnprojectMouseDir() return d.x, d.y", "20,40"},
      },
      [&](const char* code) { return Eval(v + code); });
}

TEST_F(AppScriptTest, ResourceIdsFromTheServersThenTheBoxModel) {
  FakeDataServer sprites("sprites");
  FakeDataServer models("models");
  models.Add("tank", "data/models/tank/model.xml");
  models.Add("jeep", "data/models/jeep/model.xml");
  app.Servers().SetList({&sprites, &models});
  LogTail log;
  ExpectEach(
      {
          {"return app:GetModelIdByName('')", "-1"},
          {"return app:GetModelIdByName('jeep')", "16777217"},
          {"return app:GetModelIdByName('nothing')", "16777216"},
      },
      [&](const char* code) { return Eval(code); });
  EXPECT_TRUE(log.Has("Warning: Unknown model 'nothing' use BOX_MODEL")) << log.Text();
  EXPECT_FALSE(log.Has("'jeep'"));
  EXPECT_EQ(Eval("local s = app:GetServerByName('models') return s == nil, app:GetServerByName('none')"), "false,nil");
  app.Servers().SetList({});
}

TEST_F(AppScriptTest, FileRowsReachTheDataAndProfileFoldersOnly) {
  data.Put("data/gone.txt", "x");
  const std::string profile = ProfileFolder();
  ASSERT_FALSE(profile.empty());
  WriteFile(profile + "/saved.txt", "x");
  ExpectEach(
      {
          {"return app:EraseFile('data/missing.txt')", "2"},
          {"return app:EraseFile('data/gone.txt')", "0"},
          {"return app:CreateFolder('data/made')", "true"},
          {"return app:DeleteFolder('data/made')", "0"},
          {("return app:EraseFile('" + profile + "/saved.txt')").c_str(), "0"},
          {("return app:CreateFolder('" + profile + "/slots')").c_str(), "true"},
          {"return app:AttachPackage('data/new.gdp', true), app:AttachPackage('data/new.gdp')", "0,0"},
          {"return app:DetachPackage('data/new.gdp'), app:DetachPackageById(0)", "true,false"},
      },
      [&](const char* code) { return Eval(code); });
  EXPECT_FALSE(Exists(data / "data/gone.txt"));
  EXPECT_FALSE(Exists(profile + "/saved.txt"));
  EXPECT_TRUE(stdfs::is_directory(profile + "/slots"));

  // Paths that leave both folders are refused and named in the log.
  WriteFile(data / "outside.txt", "x");
  const std::string outside = data / "outside.txt";
  const std::string refused[] = {outside, ":" + outside, "../outside.txt", "data/../../outside.txt",
                                 "data\\..\\..\\outside.txt", profile + "/../x", "c:/outside.txt"};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    LogTail log;
    EXPECT_EQ(Eval("return app:EraseFile([[" + path + "]]), app:DeleteFolder([[" + path + "]]), "
                   "app:CreateFolder([[" + path + "]]), app:AttachPackage([[" + path + "]], true)"),
              std::to_string(EACCES) + "," + std::to_string(EACCES) + ",false,-1");
    EXPECT_TRUE(log.Has("refused \"" + path + "\"")) << log.Text();
  }
  EXPECT_TRUE(Exists(outside));
  EXPECT_FALSE(Exists(data / "x"));
}

// The fence judges where a name lands: an alias inside the data folder is a name of it, an
// alias that stands for a folder elsewhere reaches nothing there.
TEST_F(AppScriptTest, FileRowsJudgeTheFolderAnAliasStandsFor) {
  TempFolder elsewhere;
  elsewhere.Put("victim.txt", "x");
  stdfs::create_directories(elsewhere / "room");
  data.Put("data/FileServer.cfg", "<FileServer><Folder name=\"data_engine\" path=\"\" />"
                                  "<Folder name=\"away\" path=\"" + elsewhere.path() + "\" />"
                                  "<Folder name=\"up\" path=\"data\\..\\..\" /></FileServer>");
  ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
  data.Put("x.txt", "x");
  stdfs::create_directories(data / "room");
  ExpectEach(
      {
          {"return app:EraseFile('%data_engine%/x.txt')", "0"},
          {"return app:DeleteFolder('%data_engine%/room')", "0"},
      },
      [&](const char* code) { return Eval(code); });
  EXPECT_FALSE(Exists(data / "x.txt"));
  EXPECT_FALSE(stdfs::exists(data / "room"));

  // "up" is the folder above the data folder, which holds the other scratch folder too.
  const std::string other = stdfs::path(elsewhere.path()).filename().string();
  for (const std::string& path : {std::string("%away%/victim.txt"), std::string("%away%/room"),
                                  "%up%/" + other + "/victim.txt"}) {
    SCOPED_TRACE(path);
    LogTail log;
    EXPECT_EQ(Eval("return app:EraseFile([[" + path + "]]), app:DeleteFolder([[" + path + "]])"),
              std::to_string(EACCES) + "," + std::to_string(EACCES));
    EXPECT_TRUE(log.Has("refused \"" + path + "\"")) << log.Text();
  }
  EXPECT_TRUE(Exists(elsewhere / "victim.txt"));
  EXPECT_TRUE(stdfs::is_directory(elsewhere / "room"));
}

TEST_F(AppScriptTest, FlagsTitleAndFolderRows) {
  ExpectEach(
      {
          {"return app:GetProfilersEnabled(), app:GetSoundInited()", "false,true"},
          {"app:ForbidRendering() return app:GetWindowTitle()", ""},
          {"return app:GetRoadManager(), app:GetLevelInfo(), app:GetPostEffects()", "nil,nil,nil"},
          {"return app:LoadFontInfo('data/fonts/none.fnt'), app:LoadFontInfo()", "0,0"},
      },
      [&](const char* code) { return Eval(code); });
  EXPECT_FALSE(app.IsRenderingAllowed());
  Eval("app:AllowRendering()");
  EXPECT_TRUE(app.IsRenderingAllowed());
  // With a client world, its level description as the script object "Level".
  {
    tln::CClient client;
    client.CreateWorld();
    tln::g_Client = &client;
    EXPECT_EQ(Eval("local l = app:GetLevelInfo() return l ~= nil, type(l.GetLandSize), l:IsMultiplayer()"), "true,function,false");
    // The world's road manager, answering its own functions.
    EXPECT_EQ(Eval("local r = app:GetRoadManager() return r ~= nil, r:GetRoadSetsCount(), r:GetRootNode() ~= nil"),
              "true,0,true");
    tln::g_Client = nullptr;
  }
  EXPECT_EQ(Eval("return app:GetProfileFolder()"), ProfileFolder());
  data.Put("data/p/x.txt", "");
  // The disk path behind the name (the server answers it in its own letter case).
  const std::string real = Eval("return app:ProcessFileName('data/p/x.txt')");
  EXPECT_TRUE(real.size() > 13 && real.compare(real.size() - 13, 13, "/data/p/x.txt") == 0) << real;
  EXPECT_EQ(Eval("return app:UnprocessFileName('data/p/x.txt')"), "data/p/x.txt");
}

// The application's level, road manager and current map are the client world's, and nothing
// without one.
TEST_F(AppScriptTest, TheClientsWorldGivesTheLevelRoadsAndMapFiles) {
  tln::ICurrentMap& map = tln::GetCurrentMap();
  EXPECT_EQ(app.GetLevel(), nullptr);
  EXPECT_EQ(app.GetRoadManager(), nullptr);
  EXPECT_FALSE(map.HasWorld());
  EXPECT_EQ(std::string(map.GetMapFilePath(CStr("Quests.xml")).c_str()), "");
  tln::CClient client;
  client.CreateWorld();
  tln::g_Client = &client;
  tln::World* world = client.GetWorld();
  ASSERT_NE(world, nullptr);
  world->GetCurrentLevel()->SetPath(CStr("data/maps/m"));
  EXPECT_EQ(app.GetLevel(), world->GetCurrentLevel());
  EXPECT_EQ(app.GetRoadManager(), &world->GetRoadManager());
  EXPECT_TRUE(map.HasWorld());
  EXPECT_EQ(std::string(map.GetMapFilePath(CStr("Quests.xml")).c_str()), "data/maps/m/Quests.xml");
  EXPECT_EQ(std::string(map.GetLevelDialogs().c_str()), "");
  tln::g_Client = nullptr;
}

}  // namespace
}  // namespace tln_test

