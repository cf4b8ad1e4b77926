// The loaded-models list (a Lua file of the loaded names and the package description of their
// folders) and the splash frame drawn through "SplashViewer".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/LoadedModels.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "render/IRenderer.h"
#include "tests/support/app_fakes.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/temp_folder.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

constexpr char kEmptyList[] = "PrecachedModels = {\r\n};\r\n";
constexpr char kListOnDisk[] = "PrecachedModels.lua";

class LoadedModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
    app.Servers().SetList({&sprites, &models, &particles});
    app.Servers().models = &models;
    app.Servers().particles = &particles;
  }
  // The server list and the two pointers refer to members of this fixture, and the file server
  // belongs to the global kernel. Clearing them here keeps a later test from reaching fakes that
  // no longer exist or this test's folder.
  void TearDown() override {
    app.Servers().SetList({});
    app.Servers().models = nullptr;
    app.Servers().particles = nullptr;
    g_Kernel->GetFileServer()->Reset();
  }
  std::string Package() { return ReadFile(data / "gdp_precachedModels.xml"); }
  // Returns the raw text between the quotes of the include attribute; 9 is the length of include="
  // with its quote. "(none)" tells a missing attribute from an empty one.
  std::string Include() {
    const std::string xml = Package();
    const size_t at = xml.find("include=\"");
    if (at == std::string::npos) return "(none)";
    return xml.substr(at + 9, xml.find('"', at + 9) - at - 9);
  }

  TempFolder data;
  FakeDataServer sprites{"sprites"};
  FakeDataServer models{"models"};
  FakeDataServer particles{"particles"};
  tln::Application app;
};

TEST_F(LoadedModelsTest, NothingLoadedGivesTheFrameAndAnEmptyInclude) {
  app.MakeLoadedModelsList(CStr(""));
  EXPECT_EQ(ReadFile(data / kListOnDisk), kEmptyList);
  EXPECT_EQ(Include(), "");
  const std::string xml = Package();
  EXPECT_NE(xml.find("<Packages>"), std::string::npos) << xml;
  // The attributes in their order.
  size_t at = xml.find("<Package\n");
  // Each search starts at the previous hit, so an attribute out of order ends in npos. The
  // assertion sees only the search before it, which is why the last one is checked after the loop.
  for (const char* attribute : {"file=\"data/models.gdp\"", "compress=\"90\"", "exclude=\"*.svn\"", "include=\"\""}) {
    ASSERT_NE(at, std::string::npos) << attribute << "\n" << xml;
    at = xml.find(attribute, at);
  }
  EXPECT_NE(at, std::string::npos) << xml;
}

TEST_F(LoadedModelsTest, NamesAndTheirModelFolders) {
  models.Add("Tank", "data/models/tank/model.xml");
  // Differs from Tank's file only in case and slashes, so both names are listed but their folder
  // gives a single include entry.
  models.Add("tank_wreck", "DATA\\Models\\Tank\\Model.XML");
  models.Add("Sub\\Jeep", "models/jeep/model.xml");
  models.Add("plain", "plain.xml");
  models.Add("short", "data/x");
  // The false marks it as not loaded: neither its name nor its folder may appear in the output.
  models.Add("notLoaded", "data/models/gone/model.xml", false);
  sprites.Add("flare", "data/sprites/flare.dds");
  particles.Add("smoke", "data/particles/smoke.xml");
  app.MakeLoadedModelsList(CStr("lists/models.lua"));
  // Names of different servers are merged and sorted by byte, so capitals come first: "Tank"
  // before "flare". "smoke" is expected in neither file, although its server is in the list too.
  EXPECT_EQ(ReadFile(data / "lists/models.lua"),
            "PrecachedModels = {\r\n"
            "\t\"Sub/Jeep\",\r\n"
            "\t\"Tank\",\r\n"
            "\t\"flare\",\r\n"
            "\t\"plain\",\r\n"
            "\t\"short\",\r\n"
            "\t\"tank_wreck\",\r\n"
            "};\r\n");
  // Lower case; one entry per folder; outside "data/" (and "data/" names of fewer than 7
  // characters) below "data/models/"; a name without a folder nothing.
  EXPECT_EQ(Include(), "data/models/data/x;data/models/models/jeep/*.*;data/models/tank/*.*;data/sprites/flare.dds");
  EXPECT_FALSE(Exists(data / kListOnDisk));
}

// The short names mark the limits. "a/model.xml" has 11 characters and keeps its file name, while
// "ab/model.xml" has 12 and becomes a folder wildcard. A name with no slash is refused.
TEST_F(LoadedModelsTest, ModelPathForms) {
  const struct {
    const char* file;
    const char* entry;  // null: not listed
  } cases[] = {
      {"data/models/tank/model.xml", "data/models/tank/*.*"},
      {"models/tank/model.xml", "data/models/models/tank/*.*"},
      {"Data\\Models\\Big\\MODEL.xml", "data/models/big/*.*"},
      {"data/model.xml", "data/*.*"},
      {"data/x", "data/models/data/x"},
      {"data/a/model.xml", "data/a/*.*"},
      {"a/model.xml", "data/models/a/model.xml"},
      {"ab/model.xml", "data/models/ab/*.*"},
      {"model.xml", nullptr},
      {"data/", "data/models/data/"},
      {"data/abc", "data/abc"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    const bool listed = tln::PackageEntry(c.file, out);
    EXPECT_EQ(listed, c.entry != nullptr) << c.file;
    if (c.entry) {
      EXPECT_EQ(out, c.entry) << c.file;
    }
  }
}

// Unescaped, the fourth name would close its string and the table, and the rest of it would run as
// code once the list is loaded.
TEST_F(LoadedModelsTest, NamesThatWouldBreakTheListAreEscaped) {
  const std::set<CStr> names = {CStr("plain name"), CStr("quote\"d"), CStr("line\nbreak"),
                                CStr("\"}; os.exit(1) --"), CStr("bell\a7"), CStr("back\\slash"),
                                CStr("caf\xC3\xA9")};
  const std::string text = tln::LuaListText(names);
  EXPECT_NE(text.find("\t\"plain name\",\r\n"), std::string::npos);
  EXPECT_NE(text.find("\t\"caf\xC3\xA9\",\r\n"), std::string::npos);
  EXPECT_NE(text.find("\t\"quote\\\"d\",\r\n"), std::string::npos);
  EXPECT_NE(text.find("\t\"line\\010break\",\r\n"), std::string::npos);
  // Lua reads up to three decimal digits after a backslash, so the bell (7) needs all three before
  // a literal 7. Written as \7 it would join that digit into \77, the letter M.
  EXPECT_NE(text.find("\t\"bell\\0077\",\r\n"), std::string::npos);
  // The script machine reads back exactly the names, backslashes as slashes.
  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "=list"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  // The global is set to nil after reading because the script state is shared with other tests.
  const std::string read = EvalOn(L, "local s = '' for i = 1, table.getn(PrecachedModels) do "
                                     "s = s .. PrecachedModels[i] .. '|' end PrecachedModels = nil return s");
  std::string expected;
  // The list keeps the set's order, so walking the set gives the expected sequence.
  for (const CStr& name : names) {
    std::string s = name.c_str();
    for (char& ch : s) {
      if (ch == '\\') ch = '/';
    }
    expected += s + "|";
  }
  EXPECT_EQ(read, expected);
}

TEST_F(LoadedModelsTest, Lua51AndXmllintAcceptTheFiles) {
  models.Add("odd \"name\"\n", "data/models/odd/model.xml");
  models.Add("Tank", "data/models/tank/model.xml");
  app.MakeLoadedModelsList(CStr(""));
  const std::string list = data / kListOnDisk;
  const std::string xml = data / "gdp_precachedModels.xml";
  // The -p option only parses; the next command runs the list. These tools must be installed, or
  // the commands return non-zero and the test fails.
  EXPECT_EQ(std::system(("luac5.1 -p '" + list + "'").c_str()), 0);
  // "Tank" sorts before "odd", which puts the escaped name at index 2.
  EXPECT_EQ(std::system(("lua5.1 -e 'dofile(\"" + list + "\") assert(PrecachedModels[2] == \"odd \\\"name\\\"\\n\")'").c_str()),
            0);
  EXPECT_EQ(std::system(("xmllint --noout '" + xml + "'").c_str()), 0);
}

TEST_F(LoadedModelsTest, AListThatCannotBeWrittenIsToldAndThePackageStillWritten) {
  models.Add("Tank", "data/models/tank/model.xml");
  // Putting a file inside makes "data/folder" a directory, so it can't be opened as a list.
  data.Put("data/folder/x", "");
  // Outside the data folder: beside it, by a relative and by an absolute path.
  const std::string beside = data.path() + "_outside.lua";
  const std::string up = "../" + beside.substr(beside.rfind('/') + 1);
  std::remove(beside.c_str());
  for (const std::string& name : {std::string("data/folder"), up, beside, ":" + beside}) {
    SCOPED_TRACE(name);
    // Removed in every round, so the Include check below can only pass on a package written in
    // that round.
    std::remove((data / "gdp_precachedModels.xml").c_str());
    LogTail log;
    app.MakeLoadedModelsList(CStr(name.c_str()));
    EXPECT_TRUE(log.Has("Can't open " + name + " for write")) << log.Text();
    EXPECT_EQ(Include(), "data/models/tank/*.*");
  }
  EXPECT_FALSE(Exists(beside));
}

TEST_F(LoadedModelsTest, AListThatCannotBeSavedKeepsTheOldOne) {
  models.Add("Tank", "data/models/tank/model.xml");
  data.Put(kListOnDisk, "old list");
  // The temporary file's place is taken by a folder.
  ASSERT_TRUE(std::filesystem::create_directory(data / (std::string(kListOnDisk) + ".tmp")));
  LogTail log;
  app.MakeLoadedModelsList(CStr(""));
  EXPECT_TRUE(log.Has("Can't open PrecachedModels.lua for write")) << log.Text();
  // The list goes to the .tmp name first, so a failure there never touches the existing file.
  EXPECT_EQ(ReadFile(data / kListOnDisk), "old list");
  EXPECT_EQ(Include(), "data/models/tank/*.*");
}

// ---- the splash frame ------------------------------------------------------------------

class SplashRenderer : public tln_test::TextureTableRenderer {
 public:
  // Only the test sets this flag; BeginScene leaves it alone, so repeated PutSplash calls each
  // start outside a scene.
  bool IsInScene() override { return inScene; }
  bool BeginScene() override {
    calls.push_back("BeginScene");
    return true;
  }
  void Clear(unsigned flags, unsigned argb) override {
    calls.push_back("Clear(" + std::to_string(flags) + ", " + std::to_string(argb) + ")");
  }
  void SetStateA(int value) override { calls.push_back("SetStateA(" + std::to_string(value) + ")"); }
  void RestoreStateA() override { calls.push_back("RestoreStateA"); }
  void EndScene() override { calls.push_back("EndScene"); }
  void Present() override { calls.push_back("Present"); }
  std::vector<std::string> calls;
  bool inScene = false;
};

// A plain Lua C function can't capture the fixture, so Mark finds the renderer here. It is null
// outside PutSplashTest, and Mark then records nothing.
SplashRenderer* g_splashRenderer = nullptr;

// mark(text): a line in the renderer's calls, so the script's place among them shows.
int Mark(lua_State* L) {
  // lua_tostring gives null for a value that is neither string nor number, and a std::string can't
  // be built from null.
  if (g_splashRenderer) g_splashRenderer->calls.push_back(lua_tostring(L, 1) ? lua_tostring(L, 1) : "?");
  return 0;
}

class PutSplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = tln::ScriptServer::GetState();
    ASSERT_NE(L, nullptr);
    g_splashRenderer = &renderer;
    lua_register(L, "splashMark", &Mark);
    app.SetRenderer(&renderer);
    SetGlobalObject(L, "app", &app);
  }
  // The script state outlives the fixture, so its globals must not keep pointing at this app or at
  // a viewer left by a test.
  void TearDown() override {
    EvalOn(L, "SplashViewer = nil splashMark = nil");
    SetGlobalObject(L, "app", nullptr);
    app.SetRenderer(nullptr);
    g_splashRenderer = nullptr;
  }
  using Calls = std::vector<std::string>;
  lua_State* L = nullptr;
  SplashRenderer renderer;
  tln::Application app;
};

TEST_F(PutSplashTest, OneFrameAroundTheViewersProgress) {
  // The colon form takes the viewer as self, so "viewer" in the recorded line proves that the
  // method was called on the table.
  ASSERT_EQ(EvalOn(L, "SplashViewer = { name = 'viewer' } function SplashViewer:ShowProgress(p, text) "
                      "splashMark('ShowProgress(' .. self.name .. ', ' .. p .. ', ' .. text .. ')') end"),
            "nil");
  app.PutSplash(42, CStr("Loading"));
  const Calls frame = {"BeginScene", "Clear(1, 0)", "SetStateA(0)", "ShowProgress(viewer, 42, Loading)",
                       "RestoreStateA", "EndScene", "Present"};
  EXPECT_EQ(renderer.calls, frame);
  // The script row truncates the number.
  renderer.calls.clear();
  EvalOn(L, "app:PutSplash(7.9, 'Again')");
  EXPECT_EQ(renderer.calls[3], "ShowProgress(viewer, 7, Again)");
}

TEST_F(PutSplashTest, WithoutAViewerTheFrameIsEmptyAndInsideASceneNothingHappens) {
  const Calls empty = {"BeginScene", "Clear(1, 0)", "SetStateA(0)", "RestoreStateA", "EndScene", "Present"};
  // From no viewer at all to a method that raises an error. In the last case the error must not
  // cut the frame short: RestoreStateA, EndScene and Present still follow.
  for (const char* viewer : {"SplashViewer = nil", "SplashViewer = 5", "SplashViewer = {}",
                             "SplashViewer = { ShowProgress = 3 }",
                             "SplashViewer = { ShowProgress = function() error('broken') end }"}) {
    SCOPED_TRACE(viewer);
    EvalOn(L, viewer);
    renderer.calls.clear();
    app.PutSplash(1, CStr("x"));
    EXPECT_EQ(renderer.calls, empty);
  }
  // With a scene already open, PutSplash must return before its own BeginScene, so the log stays
  // empty.
  renderer.inScene = true;
  renderer.calls.clear();
  app.PutSplash(1, CStr("x"));
  EXPECT_TRUE(renderer.calls.empty());
}

}  // namespace
}  // namespace tln_test
