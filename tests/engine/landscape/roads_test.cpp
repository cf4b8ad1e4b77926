// The roads: road sets and the analysis of their models, road nodes with their spline and the
// level road file, the pieces built over a flat terrain of level size 8, their drawing per
// visible tile, their static geometry and the two script classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/landscape/Landscape.h"
#include "engine/landscape/Roads.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/World.h"
#include "tests/engine/landscape/terrain_world.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/recording_physics.h"
#include "tests/support/script_eval.h"
#include "tests/support/road_pieces.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {
namespace {

using tln::RoadManager;
using tln::RoadModel;
using tln::RoadNode;

// Builds a mesh block with one vertex per point and a single triangle over the first three, so the
// list needs at least three points. Tests that use it depend only on where the vertices lie.
MeshBlockSpec Points(const std::vector<CVector>& points) {
  MeshBlockSpec s;
  s.name = "road";
  s.type = 3;
  for (const CVector& p : points) {
    MeshVertexSpec v;
    v.position = p;
    s.vertices.push_back(v);
    // The weight list runs parallel to the vertex list, so each vertex gets an entry even though
    // it is empty.
    s.weights.push_back({});
  }
  s.triangles = {{0, 1, 2}};
  return s;
}

// Describes the skins of mesh 0, "road". Skin i uses the material skin<i>.mat, so SkinsXml(2)
// refers to skin0.mat and skin1.mat, the two materials that SetUp writes.
std::string SkinsXml(int skins) {
  std::string body = "<Meshes><Mesh index=\"0\" name=\"road\"><Skins>";
  for (int i = 0; i < skins; ++i) {
    body += "<Skin name=\"s" + std::to_string(i) + "\" materialName=\"data/materials/skin" + std::to_string(i) +
            ".mat\"/>";
  }
  return body + "</Skins></Mesh></Meshes>";
}

// The host's callback reads this global at the moment it is called, so a test can change the
// application class after SetUp and the next road-set load sees it. SetUp puts "CEditor" back for
// each test.
const char* g_applicationClass = "CEditor";

// Each test gets a flat terrain world, a scene host and a small stock of road models. The usual
// order is road sets first, then nodes, because a node whose set isn't loaded is dropped. After
// that a test inspects the nodes, renders, or builds the static geometry.
class RoadsTest : public GameModelTest {
 protected:
  void SetUp() override {
    GameModelTest::SetUp();
    // The host's callbacks capture nothing, so they reach this fixture's members through these
    // static slots. The slots are filled before the host is installed.
    Models() = &server;
    Lines() = &lines;
    Physics() = &physics;
    // Only the model server's position is answered; a request for another data server gets null.
    host.dataServer = [](int position) -> tln::DataServer* {
      return position == tln::ModelsServer::kServerNumber ? Models() : nullptr;
    };
    host.nameRegistry = [] { return Lines(); };
    host.physics = []() -> tln::IPhysicEngine* { return Physics(); };
    host.applicationClassName = [] { return g_applicationClass; };
    g_applicationClass = "CEditor";
    tln::SetSceneHost(&host);
    MakeTerrainWorld(client, land);
    // The world gets a pointer to the fixture's own level, so that level has to stay alive until
    // TearDown drops the world.
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    ASSERT_TRUE(land->CreateFlat(kGround));
    // Two skins of their own colour textures.
    for (const char* skin : {"skin0.mat|1 0 0", "skin1.mat|0 1 0"}) {
      // Each entry is split at the bar: "skin0.mat|1 0 0" gives the file name skin0.mat and the
      // colour "1 0 0". The colours differ so that the two skins end up with different textures,
      // which the skin test relies on.
      const std::string text = skin;
      PutMaterial(text.substr(0, text.find('|')), "<Material shader=\"bump\"><General><MaterialColor><Stage time=\"0\" fromColor=\"" +
                                                      text.substr(text.find('|') + 1) + "\"/></MaterialColor></General></Material>");
    }
    // Through pieces 4 wide, end pieces 6 wide (three border vertices a side), crossings.
    AddModel("through", RoadRibbon({-2.0f, 2.0f}, {0.0f, 5.0f, 10.0f}, 0.25f));
    // The three through models differ in width (4, 2 and 3), so a test can tell from a node's
    // extent which one was chosen.
    AddModel("through2", RoadRibbon({-1.0f, 1.0f}, {0.0f, 4.0f}));
    AddModel("through3", RoadRibbon({-1.5f, 1.5f}, {0.0f, 4.0f}));
    // The middle column at x = 0 gives each end of this piece three border vertices against the
    // two of a through piece. Welding therefore has to join borders of unequal size.
    AddModel("end", RoadRibbon({-3.0f, 0.0f, 3.0f}, {0.0f, 6.0f}));
    AddModel("cross", RoadRibbon({-4.0f, 0.0f, 4.0f}, {-4.0f, 0.0f, 4.0f}));
    AddModel("twoskins", RoadRibbon({-2.0f, 2.0f}, {0.0f, 10.0f}), SkinsXml(2));
    // All three vertices lie at z = 3, so the model's length is 0 and a road set has to refuse it.
    AddModel("flat", Points({{-1, 0, 3}, {1, 0, 3}, {0, 0, 3}}));
  }
  // Takes things down in roughly the reverse order of SetUp: the world goes while the host, the
  // slots and the models are still there, then the host, then the slots, and the models last.
  void TearDown() override {
    // The engine configuration belongs to the kernel and not to this fixture, so a debug setting
    // left on could carry over into the next test.
    Cfg()->dbg_drawRoadInfo.SetFromText("0", true);
    DropTerrainWorld(client, land);
    tln::SetSceneHost(nullptr);
    Models() = nullptr;
    Lines() = nullptr;
    Physics() = nullptr;
    loaded.clear();
    GameModelTest::TearDown();
  }
  // Returns a reference to a function-local static, so SetUp and TearDown can assign through the
  // call. Lines() and Physics() work the same way.
  static tln::DataServer*& Models() {
    static tln::DataServer* m = nullptr;
    return m;
  }
  static tln::NameRegistry*& Lines() {
    static tln::NameRegistry* r = nullptr;
    return r;
  }
  static RecordingPhysics*& Physics() {
    static RecordingPhysics* p = nullptr;
    return p;
  }
  // Writes the model's files, loads them into a new model and registers it under its name. A
  // failed load returns from this helper only: the model is then not registered, the failure is
  // recorded, and the caller carries on.
  void AddModel(const std::string& name, const MeshBlockSpec& mesh, const std::string& xml = "") {
    ModelFileSpec bin;
    bin.meshes.push_back(WriteMeshBlock(mesh));
    PutModel(name, Xml(xml), WriteModelFile(bin));
    auto model = std::make_unique<tln::cGameModel>();
    ASSERT_TRUE(model->LoadFromXml(CStr(Path(name).c_str()), false)) << name;
    server.Add(name, model.get());
    byName[name] = model.get();
    // The vector owns the model, while the server and byName hold plain pointers. Moving the
    // unique_ptr leaves the model at the same address, so those pointers stay good until TearDown
    // clears the vector.
    loaded.push_back(std::move(model));
  }
  RoadManager& Roads() { return client->GetWorld()->GetRoadManager(); }
  // Writes the road-set file and loads it.
  bool LoadSets(const std::string& sets) {
    // Each call writes to the same path, so a test can load one group of sets after another.
    dir.Put("maps/t/Roads.xml", "<Roads>" + sets + "</Roads>");
    return Roads().LoadRoadSets("maps/t/Roads.xml");
  }
  // The standard set "asphalt": through (3 models), side, crossing and end pieces.
  void StandardSets(const std::string& flags = "") {
    // The flags are pasted in as attributes of the Set element. An item without a type counts as
    // type 0, so type 0 holds "through", "through2" and "through3" at model numbers 0, 1 and 2,
    // while types 2 and 3 hold one model each.
    ASSERT_TRUE(LoadSets("<Set name=\"asphalt\" " + flags +
                         "><Item model=\"through\"/><Item model=\"through2\" type=\"0\"/>"
                         "<Item model=\"through3\" type=\"0\"/><Item model=\"cross\" type=\"2\"/>"
                         "<Item model=\"end\" type=\"3\"/></Set>"));
  }
  // Describes one node for the road file. The links are indexed by RoadNode's link constants, and
  // an empty string means no link on that side.
  struct Spec {
    Spec(std::string n, float px, float pz, std::vector<std::string> l = {}) : name(std::move(n)), x(px), z(pz) {
      // Names beyond the fourth are ignored, and a shorter list leaves the remaining sides
      // unlinked.
      for (size_t i = 0; i < l.size() && i < 4; ++i) links[i] = l[i];
    }
    std::string name;
    float x, z;
    std::string links[4];
    float yShift = 0.0f;
    std::string set = "asphalt";
    std::string extra;
  };
  static std::string NodeXml(const Spec& s) {
    std::string out = "<RoadNode class=\"RoadNode\" name=\"" + s.name + "\" roadset=\"" + s.set + "\"";
    for (int i = 0; i < 4; ++i) {
      // An unlinked side gets no attribute at all, rather than one with an empty value.
      if (!s.links[i].empty()) out += std::string(" ") + RoadNode::kLinkAttributes[i] + "=\"" + s.links[i] + "\"";
    }
    char org[96];
    // The y of the position is written as 0; a node's height comes from yShift. The %g format
    // keeps six significant digits, so a finer coordinate is already rounded in the file.
    std::snprintf(org, sizeof org, " org=\"%g 0 %g\" yShift=\"%g\"", double(s.x), double(s.z), double(s.yShift));
    return out + org + " " + s.extra + "/>";
  }
  // Writes all nodes to one file and loads it. A load adds to the nodes already there, and Node()
  // finds the first of a name, so a test that loads twice has to use new names or get rid of the
  // old nodes first.
  bool LoadNodes(const std::vector<Spec>& nodes, const std::string& file = "maps/t/roadMap.xml") {
    std::string xml = "<Roads>";
    for (const Spec& s : nodes) xml += NodeXml(s);
    dir.Put(file, xml + "</Roads>");
    return Roads().LoadRoads(file.c_str());
  }
  // A straight road along +z through the nodes' x, z, each linked to the next and back.
  std::vector<Spec> Chain(const std::vector<std::pair<float, float>>& at) {
    std::vector<Spec> out;
    for (size_t i = 0; i < at.size(); ++i) {
      Spec s("N" + std::to_string(i), at[i].first, at[i].second);
      // The first node gets no backward link and the last no forward one. For three positions N0
      // links to N1, N1 to N2 and back to N0, and N2 back to N1. Comparing i + 1 with the size
      // avoids subtracting from an unsigned value.
      if (i + 1 < at.size()) s.links[RoadNode::kFwdZ] = "N" + std::to_string(i + 1);
      if (i > 0) s.links[RoadNode::kBackZ] = "N" + std::to_string(i - 1);
      out.push_back(s);
    }
    return out;
  }
  RoadNode* Node(const std::string& name) { return Roads().GetNode(CStr(name.c_str())); }
  // The terrain tiles the current queue sees.
  void See(const std::vector<std::pair<int, int>>& tiles) {
    tln::SceneGraph& scene = *client->GetWorld()->GetSceneGraph();
    tln::VisibleSet& set = scene.GetQueue(scene.GetCurrentQueue()).set;
    // Emptying the set first means that exactly the listed tiles are visible. They stay visible
    // for later Render calls until See runs again.
    set.Clear();
    for (const auto& [x, z] : tiles) {
      tln::VisCell& cell = scene.GetVisCell(x, z);
      cell.SetGridPos(x, z);
      set.AddCell(&cell);
    }
    // Text lines from earlier frames are dropped here, so TextLines() returns just what the next
    // frame writes.
    lines.ResetTextLines();
  }
  // Returns the renderer calls made while run executes. The log is cleared after it is switched
  // on, so calls from set-up or from an earlier recording don't count.
  std::vector<std::string> Record(const std::function<void()>& run) {
    control->EnableCallLog(true);
    control->ClearCalls();
    run();
    control->EnableCallLog(false);
    return plugin.Calls();
  }
  // Keeps the calls that start with head. The match is a plain prefix, so "DrawIndexed(" with its
  // bracket leaves out "DrawIndexedShaded(", while "DrawIndexed" alone would take both.
  static std::vector<std::string> With(const std::vector<std::string>& calls, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.rfind(head, 0) == 0) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> TextLines() const {
    std::vector<std::string> out;
    for (int i = 0; i < lines.GetTextLineCount(); ++i) out.emplace_back(lines.GetTextLine(i));
    return out;
  }
  static tln::EngineConfig* Cfg() { return g_Kernel->m_engineCfg; }
  static float Tile() { return tln::Landscape::CellSize() * 16.0f; }

  // Height of the flat terrain. Expected heights of built pieces include it, while those of
  // GetLinkPoint do not.
  static constexpr float kGround = 1.5f;
  NamedModelsServer server;
  RecordingPhysics physics;
  tln::NameRegistry lines;
  tln::SceneHost host;
  // Owner of the models; byName and the server only point into it.
  std::vector<std::unique_ptr<tln::cGameModel>> loaded;
  std::map<std::string, tln::cGameModel*> byName;
  std::unique_ptr<tln::CClient> client;
  std::unique_ptr<tln::Landscape> land;
  tln::Level level;
};

bool InList(const std::vector<int>& list, int i) { return std::find(list.begin(), list.end(), i) != list.end(); }

// ---- road sets ----

TEST_F(RoadsTest, ModelAnalysisTakesTheExtentAndSortsTheBorderVertices) {
  // 0, 1: backward end; 2, 3: forward end; 4: at minZ + 0.5, so backward before the side test;
  // 5: side at maxX; 6: exactly 1.0 from minZ; 7, 8: side at minX, z 5 then 3.
  AddModel("probe", Points({{2, 0, 0}, {-2, 0, 0}, {2, 0, 10}, {-2, 0, 10}, {2, 0, 0.5f}, {1.5f, 0, 5},
                            {0, 0, 1.0f}, {-2, 0, 5}, {-2, 0, 3}}));
  // A vertex belongs to a border when it lies less than 1.0 from that edge. Vertex 4, at 0.5 from
  // minZ, counts, and vertex 6, at exactly 1.0, doesn't. The ends are tested before the sides:
  // vertices 0 to 4 also lie at an x limit, yet appear only in the end lists.
  RoadModel through;
  ASSERT_TRUE(tln::AnalyseRoadModel(byName["probe"], tln::kRoadThrough, &through));
  EXPECT_EQ(through.width, 4.0f);
  EXPECT_EQ(through.length, 10.0f);
  EXPECT_EQ(through.minX, -2.0f);
  EXPECT_EQ(through.maxZ, 10.0f);
  // Sorted by x; of the two at x = 2 the earlier stays first.
  EXPECT_EQ(through.borders[tln::kBorderBackward], (std::vector<int>{1, 0, 4}));
  EXPECT_EQ(through.borders[tln::kBorderForward], (std::vector<int>{3, 2}));
  // Vertex 5 at x = 1.5 is 0.5 short of maxX = 2, which is close enough for the side list.
  EXPECT_EQ(through.borders[tln::kBorderMaxX], (std::vector<int>{5}));
  EXPECT_FALSE(InList(through.borders[tln::kBorderBackward], 6));
  for (const auto& list : through.borders) EXPECT_FALSE(InList(list, 6));
  // Through pieces keep the side lists in vertex order; crossings sort them by z.
  EXPECT_EQ(through.borders[tln::kBorderMinX], (std::vector<int>{7, 8}));
  RoadModel crossing;
  // The same model is analysed again as a crossing, so the piece type alone explains the changed
  // order: vertex 8 at z = 3 now comes before vertex 7 at z = 5.
  ASSERT_TRUE(tln::AnalyseRoadModel(byName["probe"], tln::kRoadCrossing, &crossing));
  EXPECT_EQ(crossing.borders[tln::kBorderMinX], (std::vector<int>{8, 7}));
}

TEST_F(RoadsTest, SetsKeepTheirOrderFlagsAndModelsAndDropWhatCannotBeUsed) {
  LogTail log;
  // Of the six items in the first "dirt" set, two survive: "through" as type 0 and "end" as type
  // 3. The others have a model that isn't loaded, a type outside 0..3, a model without length and
  // a name that leaves the data folder.
  ASSERT_TRUE(LoadSets("<Set name=\"dirt\" isCookable=\"yes\" isZBufferable=\"1\">"
                       "<Item model=\"through\"/><Item model=\"missing\" type=\"0\"/><Item model=\"end\" type=\"3\"/>"
                       "<Item model=\"end\" type=\"7\"/><Item model=\"flat\" type=\"3\"/>"
                       "<Item model=\"../through\"/></Set>"
                       "<Set name=\"empty\"><Item model=\"missing\"/></Set>"
                       "<Set name=\"dirt\"><Item model=\"cross\" type=\"2\"/></Set>"
                       "<Set name=\"cliff\" isRenderable=\"no\"><Item model=\"end\" type=\"3\"/></Set>"));
  // Three of the four sets remain, because "empty" has no usable model. The second "dirt" is kept
  // as a set of its own, and a handle is simply the position in this list.
  ASSERT_EQ(Roads().GetRoadSetCount(), 3);
  EXPECT_EQ(Roads().GetRoadSetHandleByName(CStr("dirt")), 0);
  // Names are compared with case. When a name occurs twice, the lookup returns the first, so the
  // second "dirt" can be reached by its handle only.
  EXPECT_EQ(Roads().GetRoadSetHandleByName(CStr("Dirt")), -1);
  EXPECT_EQ(Roads().GetRoadSetHandleByName(CStr("cliff")), 2);
  EXPECT_EQ(Roads().GetRoadSetName(1), CStr("dirt"));
  EXPECT_EQ(Roads().GetRoadSetName(3), CStr(""));
  // Both "yes" and "1" read as true. A set without the attributes is renderable but not cookable.
  const tln::RoadSet* dirt = Roads().GetRoadSet(0);
  EXPECT_TRUE(dirt->isCookable);
  EXPECT_TRUE(dirt->isZBufferable);
  EXPECT_TRUE(dirt->isRenderable);
  EXPECT_FALSE(Roads().GetRoadSet(1)->isCookable);
  EXPECT_EQ(Roads().GetModelCount(0, 0), 1);
  EXPECT_EQ(Roads().GetModelCount(0, 3), 1);
  EXPECT_EQ(Roads().GetModelCount(0, 4), 0);
  EXPECT_EQ(Roads().GetModelCount(5, 0), 0);
  // Starting from 99 shows that the calls do write the results: an unknown set or type gives an
  // extent of 0 instead of leaving the variables as they were.
  float lo = 99.0f, hi = 99.0f;
  Roads().GetModelExtentZ(0, 3, 0, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 6.0f);
  Roads().GetModelExtentX(7, 0, 0, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_TRUE(log.Has("RoadManager error( model not loaded ): missing"));
  EXPECT_TRUE(log.Has("RoadManager error( model has no length ): "));
  EXPECT_TRUE(log.Has("RoadManager error( piece type outside 0..3 ): end"));
  EXPECT_TRUE(log.Has("RoadManager error( model name leaves the data folder ): ../through"));

  // The game drops what it does not draw; an editing tool keeps it.
  g_applicationClass = "CTalon3d";
  ASSERT_TRUE(LoadSets("<Set name=\"cliff\" isRenderable=\"no\"><Item model=\"end\" type=\"3\"/></Set>"
                       "<Set name=\"road\"><Item model=\"end\" type=\"3\"/></Set>"));
  // With "cliff" dropped, "road" moves up to handle 0. A handle is therefore valid only for the
  // load that produced it, and the file stores set names instead.
  EXPECT_EQ(Roads().GetRoadSetCount(), 1);
  EXPECT_EQ(Roads().GetRoadSetHandleByName(CStr("road")), 0);
}

// The first load finds neither the level's file nor data/Roads.xml, reports both and fails. Once
// the default exists, the same call succeeds with the default's sets.
TEST_F(RoadsTest, AMissingSetFileFallsBackOnceToTheDefault) {
  {
    LogTail log;
    EXPECT_FALSE(Roads().LoadRoadSets("maps/none/Roads.xml"));
    EXPECT_TRUE(log.Has("Can't read roadset file: maps/none/Roads.xml"));
    EXPECT_TRUE(log.Has("Can't read roadset file: data/Roads.xml"));
  }
  dir.Put("data/Roads.xml", "<Roads><Set name=\"default\"><Item model=\"end\" type=\"3\"/></Set></Roads>");
  // A new tail is used for the second load, because the first one has already seen the line about
  // data/Roads.xml that must be absent now.
  LogTail log;
  EXPECT_TRUE(Roads().LoadRoadSets("maps/none/Roads.xml"));
  EXPECT_TRUE(log.Has("Can't read roadset file: maps/none/Roads.xml"));
  EXPECT_FALSE(log.Has("Can't read roadset file: data/Roads.xml"));
  EXPECT_TRUE(log.Has("Used default roadset file: data/Roads.xml"));
  EXPECT_EQ(Roads().GetRoadSetName(0), CStr("default"));
}

// ---- road nodes and the road file ----

TEST_F(RoadsTest, TheLinkPointFollowsTheSplineBetweenTheNodes) {
  StandardSets();
  std::vector<Spec> road = Chain({{20, 20}, {20, 40}});
  // N0 stays at 0, so the height rises from 0 to 2 along the link and is 1.0 halfway. The
  // terrain's height plays no part in the link point.
  road[1].yShift = 2.0f;
  ASSERT_TRUE(LoadNodes(road));
  const RoadNode* a = Node("N0");
  const CVector half = a->GetLinkPoint(0.5f, 0.0f);
  EXPECT_FLOAT_EQ(half.y, 1.0f);
  EXPECT_FLOAT_EQ(half.x, 20.0f);
  EXPECT_NEAR(half.z, 30.0f, 1e-4);
  // Either side of the centre line, 3.15 away; +x lies to the right of +z.
  const CVector right = a->GetLinkPoint(0.25f, 3.0f);
  // The side offset is widened by a twentieth: 3.0 becomes 3.0 * 1.05 = 3.15. The road is straight
  // along z, so the offset changes x and leaves z alone.
  const CVector left = a->GetLinkPoint(0.25f, -3.0f);
  const CVector centre = a->GetLinkPoint(0.25f, 0.0f);
  EXPECT_NEAR(right.x - centre.x, 3.15f, 1e-4);
  EXPECT_NEAR(left.x - centre.x, -3.15f, 1e-4);
  EXPECT_NEAR(right.z, centre.z, 1e-4);
  EXPECT_FLOAT_EQ(a->GetLinkPoint(1.0f, 0.0f).z, 40.0f);
  EXPECT_FLOAT_EQ(a->GetLinkPoint(0.0f, 0.0f).z, 20.0f);
}

TEST_F(RoadsTest, APieceWhoseForwardNodeDoesNotLinkBackCollapsesOntoItsNode) {
  StandardSets();
  std::vector<Spec> road = Chain({{20, 20}, {20, 40}});
  // N0 still names N1 as its forward node, but N1 no longer names N0. With a one-sided link there
  // is no curve to follow, and each t gives N0's own position.
  road[1].links[RoadNode::kBackZ] = "";
  ASSERT_TRUE(LoadNodes(road));
  const RoadNode* a = Node("N0");
  for (float t : {0.0f, 0.5f, 1.0f}) {
    const CVector p = a->GetLinkPoint(t, 0.0f);
    EXPECT_FLOAT_EQ(p.x, 20.0f) << t;
    EXPECT_FLOAT_EQ(p.z, 20.0f) << t;
  }
}

TEST_F(RoadsTest, ARingOfCrossingsEndsAndLinkIndicesOutsideTheFourAreRefused) {
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 20}, {30, 20}, {30, 30}, {20, 30}})));
  // Each node's backward neighbour enters it at its backward side, round the ring, so every
  // control point asks the next crossing.
  RoadNode* ring[4] = {Node("N0"), Node("N1"), Node("N2"), Node("N3")};
  // The pointers are set directly, bypassing the names. N0 gets N1 at its backward z side, while
  // N1 has N0 at its backward x side, and so on round the ring. No node has a forward link left.
  for (int i = 0; i < 4; ++i) {
    for (RoadNode*& l : ring[i]->m_links) l = nullptr;
    ring[i]->m_links[RoadNode::kBackZ] = ring[(i + 1) % 4];
    ring[i]->m_links[RoadNode::kBackX] = ring[(i + 3) % 4];
  }
  RoadNode* r = ring[0];
  // Returning at all is the main point here: a walk from crossing to crossing without a limit
  // would go round this ring for ever.
  const CVector p = r->GetLinkPoint(0.5f, 1.0f);
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
  EXPECT_EQ(r->GetLinkedName(4), CStr(""));
  EXPECT_EQ(r->GetLinkedName(-1), CStr(""));
  // Index 7 is refused without touching the node, whereas index 0 is stored.
  r->SetLinkedName(7, CStr("R2"));
  r->SetLinkedName(0, CStr("R2"));
  EXPECT_EQ(r->GetLinkedName(0), CStr("R2"));
}

// Numbering starts at the number of children. With two nodes the first candidate is RoadNode2,
// which is taken, so the new node becomes RoadNode3. With three nodes RoadNode3 is taken in turn,
// which gives RoadNode4.
TEST_F(RoadsTest, NewNodesTakeTheFirstFreeNumberFromTheChildCount) {
  StandardSets();
  ASSERT_TRUE(LoadNodes({Spec("Start", 20, 20), Spec("RoadNode2", 20, 40)}));
  EXPECT_EQ(Roads().AddNewNode()->GetName(), CStr("RoadNode3"));
  EXPECT_EQ(Roads().AddNewNode()->GetName(), CStr("RoadNode4"));
  EXPECT_EQ(Roads().GetRootNode()->GetNumChildren(), 4);
}

TEST_F(RoadsTest, TheRoadFileRoundTripsAndALoadAddsToTheNodes) {
  StandardSets();
  std::vector<Spec> road = Chain({{20.12345f, 20}, {20, 40}, {20, 60}, {20, 80}});
  // Negative skin and model numbers are raised to 0 on loading, and the corrected value is the one
  // that gets saved.
  road[0].extra = "skinNumber=\"-4\" AsCliff=\"yes\"";
  road[1].extra = "skinNumber=\"3\" ModelNum=\"1\"";
  road[2].extra = "ModelNum=\"-2\"";
  road[1].yShift = 0.5f;
  ASSERT_TRUE(LoadNodes(road));
  EXPECT_EQ(Node("N0")->skinNumber, 0);
  EXPECT_TRUE(Node("N0")->asCliff);
  EXPECT_EQ(Node("N1")->skinNumber, 3);
  EXPECT_EQ(Node("N1")->modelNum, 1);
  EXPECT_EQ(Node("N2")->modelNum, 0);
  ASSERT_TRUE(Roads().SaveRoads("maps/t/saved.xml"));
  const std::string saved = ReadFile(dir / "maps/t/saved.xml");
  // One element a node, its attributes in this order.
  const auto element = [&saved](const std::string& name) {
    // Finds the name attribute, goes back to the start of its element and copies up to the closing
    // "/>" without tabs and newlines. That is why the expected texts run the attributes together.
    // A name that isn't found gives an empty string.
    const size_t at = saved.find("name=\"" + name + "\"");
    const size_t end = saved.find("/>", at);
    std::string out;
    for (size_t i = saved.rfind("<RoadNode", at); at != std::string::npos && i < end; ++i) {
      if (saved[i] != '\t' && saved[i] != '\n') out += saved[i];
    }
    return out;
  };
  // Positions are saved with three decimals, so 20.12345 becomes 20.123. Sides without a link are
  // left out, and AsCliff is written only when it is set, as N1 shows.
  EXPECT_EQ(element("N0"), "<RoadNodeclass=\"RoadNode\"name=\"N0\"roadset=\"asphalt\"skinNumber=\"0\"FwdZLink=\"N1\""
                           "org=\"20.123 0.000 20.000\"yShift=\"0.000\"ModelNum=\"0\"AsCliff=\"1\" ");
  EXPECT_EQ(element("N1"), "<RoadNodeclass=\"RoadNode\"name=\"N1\"roadset=\"asphalt\"skinNumber=\"3\"FwdZLink=\"N2\""
                           "BackZLink=\"N0\"org=\"20.000 0.000 40.000\"yShift=\"0.500\"ModelNum=\"1\" ");
  // The save goes through a file named with ".tmp" added, which has to be gone once the save has
  // succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "maps/t/saved.xml.tmp"));

  // Read again on top: the nodes double, the names repeat and links find the first of a name.
  ASSERT_TRUE(Roads().LoadRoads("maps/t/saved.xml"));
  ASSERT_EQ(Roads().GetRootNode()->GetNumChildren(), 8);
  tln::Object* o = Roads().GetRootNode()->GetFirstChild();
  // Four steps from the first child lead to the fifth, which is the first node of the second load.
  for (int i = 0; i < 4; ++i) o = o->GetNextSibling();
  const auto* third = static_cast<const RoadNode*>(o);
  EXPECT_EQ(third->GetName(), CStr("N0"));
  EXPECT_EQ(third->org.x, 20.123f);
  // The second N0 is linked to the N1 of the first load, since names are looked up among all nodes
  // and the earliest wins.
  EXPECT_EQ(third->GetLink(RoadNode::kFwdZ), Node("N1"));
  EXPECT_EQ(Node("N1"), Roads().GetRootNode()->GetFirstChild()->GetNextSibling());
}

TEST_F(RoadsTest, SavingReportsAFailedWriteAndKeepsTheOldFile) {
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 20}, {20, 40}})));
  dir.Put("maps/t/kept.xml", "old");
  // The temporary file cannot be made where a folder of its name stands.
  dir.Put("maps/t/kept.xml.tmp/blocker", "");
  LogTail log;
  // Because the failure happens at the temporary file, the existing file hasn't been opened for
  // writing and keeps its content.
  EXPECT_FALSE(Roads().SaveRoads("maps/t/kept.xml"));
  EXPECT_TRUE(log.Has("Write roads level: could not save servers into file maps/t/kept.xml"));
  EXPECT_EQ(ReadFile(dir / "maps/t/kept.xml"), "old");
}

// One element out of four survives. The others are refused for a class that exists but isn't a
// road node, a class that isn't registered, and a road set, "gravel", that isn't loaded.
TEST_F(RoadsTest, TheRoadFileKeepsOnlyRoadNodesOfLoadedSets) {
  StandardSets();
  dir.Put("maps/t/roadMap.xml",
          "<Roads><RoadNode class=\"Level\" name=\"L\" roadset=\"asphalt\"/>"
          "<RoadNode class=\"NoSuchClass\" name=\"X\" roadset=\"asphalt\"/>"
          "<RoadNode class=\"RoadNode\" name=\"Lost\" roadset=\"gravel\"/>"
          "<RoadNode class=\"RoadNode\" name=\"Kept\" roadset=\"asphalt\"/></Roads>");
  LogTail log;
  ASSERT_TRUE(Roads().LoadRoads("maps/t/roadMap.xml"));
  ASSERT_EQ(Roads().GetRootNode()->GetNumChildren(), 1);
  EXPECT_EQ(Roads().GetRootNode()->GetFirstChild()->GetName(), CStr("Kept"));
  EXPECT_TRUE(log.Has("RoadManager: class Level is no road node, element skipped"));
  EXPECT_TRUE(log.Has("Class not registered: NoSuchClass"));

  // A null text means that the file isn't written, which covers the case of a missing file.
  const struct {
    const char* file;
    const char* text;
    std::string line;
  } bad[] = {
      {"maps/t/none.xml", nullptr, "Error: RoadManager can't read the file: maps/t/none.xml"},
      {"maps/t/broken.xml", "<Roads><RoadNode", "Error: RoadManager: error in parsing: maps/t/broken.xml ("},
      {"maps/t/other.xml", "<Weather/>", "Error: RoadManager can't find Root node in maps/t/other.xml"},
  };
  for (const auto& c : bad) {
    if (c.text) dir.Put(c.file, c.text);
    LogTail failed;
    EXPECT_FALSE(Roads().LoadRoads(c.file)) << c.file;
    EXPECT_TRUE(failed.Has(c.line)) << c.file;
  }
  // The failed loads have neither added a node nor removed the one that was there.
  EXPECT_EQ(Roads().GetRootNode()->GetNumChildren(), 1);
}

// ---- geometry ----

TEST_F(RoadsTest, KindsFollowTheLinksOfEachNode) {
  StandardSets();
  // Two nodes: the first an end piece of its own, the last without a piece.
  ASSERT_TRUE(LoadNodes(Chain({{60, 10}, {60, 25}}), "maps/t/two.xml"));
  // A piece covers the stretch from its node to the forward neighbour, so the last node of a road
  // has none. A negative vertex block handle marks a node without a piece.
  EXPECT_EQ(Node("N0")->pieceKind, tln::kRoadEnd);
  EXPECT_FALSE(Node("N0")->reversed);
  EXPECT_FALSE(Node("N0")->deformed.empty());
  EXPECT_TRUE(Node("N1")->deformed.empty());
  EXPECT_LT(Node("N1")->vertexBlock.handle, 0);
  // The next road uses the names N0 and N1 again, and a lookup returns the first node of a name.
  // The old nodes must therefore be gone before it is loaded.
  Roads().ReleaseMedia();
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {20, 25}, {20, 40}, {20, 55}})));
  const std::vector<std::string> names = {"N0", "N1", "N2", "N3"};
  std::vector<int> kinds;
  std::vector<bool> reversed, pieces;
  for (const std::string& n : names) {
    kinds.push_back(Node(n)->pieceKind);
    reversed.push_back(Node(n)->reversed);
    pieces.push_back(Node(n)->vertexBlock.handle >= 0 && !Node(n)->deformed.empty());
  }
  // Four nodes give three pieces. N0 opens the road with an end piece, N1 is a through piece, and
  // N2, whose forward node is the last, closes it with an end piece turned round. N3 counts as an
  // end but has no geometry.
  EXPECT_EQ(kinds, (std::vector<int>{3, 0, 3, 3}));
  EXPECT_EQ(reversed, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(pieces, (std::vector<bool>{true, true, true, false}));

  // A crossing: four links give kind 2; without one side, kind 0 and the sides are dropped.
  std::vector<Spec> cross = {Spec("X", 40, 40, {"F", "B", "L", "R"}), Spec("F", 40, 60, {"", "X"}),
                             Spec("B", 40, 20, {"X"}), Spec("L", 60, 40, {"", "X"}), Spec("R", 20, 40, {"X"})};
  ASSERT_TRUE(LoadNodes(cross, "maps/t/cross.xml"));
  EXPECT_EQ(Node("X")->pieceKind, tln::kRoadCrossing);
  // The crossing from the previous file is still loaded, so its copy needs another name for the
  // lookup to find it.
  cross[0].name = "Y";
  // Only one side link is taken away here. The node is then no crossing, and the remaining side
  // link is removed too, both the name and the pointer.
  cross[0].links[RoadNode::kBackX] = "";
  ASSERT_TRUE(LoadNodes({cross[0]}, "maps/t/three.xml"));
  EXPECT_EQ(Node("Y")->pieceKind, tln::kRoadThrough);
  EXPECT_EQ(Node("Y")->GetLinkedName(RoadNode::kFwdX), CStr(""));
  EXPECT_EQ(Node("Y")->GetLink(RoadNode::kFwdX), nullptr);
  EXPECT_EQ(Node("Y")->GetLinkedName(RoadNode::kFwdZ), CStr("F"));
}

TEST_F(RoadsTest, AModelNumberBeyondTheSetIsLoweredAndABadSetLeavesNoPiece) {
  StandardSets();
  std::vector<Spec> road = Chain({{20, 10}, {20, 25}, {20, 40}, {20, 55}});
  // The set has three through models, so 7 is lowered to 2, the last one. Its maxX of 1.5
  // identifies it as "through3".
  road[1].extra = "ModelNum=\"7\"";
  ASSERT_TRUE(LoadNodes(road));
  EXPECT_EQ(Node("N1")->modelNum, 2);
  EXPECT_EQ(Node("N1")->modelMaxX, 1.5f);
  LogTail log;
  // Handle 9 names no loaded set. The rebuild has to drop the piece the node already had, not
  // leave the old one in place.
  Node("N1")->roadset = 9;
  Roads().RebuildStructures();
  EXPECT_TRUE(Node("N1")->deformed.empty());
  EXPECT_LT(Node("N1")->vertexBlock.handle, 0);
  // The gap before the comma is the set's name: an unknown handle gives an empty one.
  EXPECT_TRUE(log.Has("RoadManager: node N1 has no model of its piece in road set , left without a piece"));
}

TEST_F(RoadsTest, PiecesLieOnTheSplineAboveTheTerrain) {
  StandardSets();
  std::vector<Spec> road = Chain({{20, 20}, {20, 40}, {20, 60}, {20, 80}});
  // N1 and N2 are raised by the same amount, so the piece between them is level and one expected y
  // serves all its vertices.
  road[1].yShift = 0.5f;
  road[2].yShift = 0.5f;
  ASSERT_TRUE(LoadNodes(road));
  const RoadNode* b = Node("N1");  // a through piece "through": x -2, 2; z 0, 5, 10; y 0.25
  ASSERT_EQ(b->deformed.size(), 6u);
  // Vertices 0 .. 3; 4 and 5, at the forward end, are welded onto the next piece.
  const float y = 0.25f + 0.5f + kGround + 0.02f;
  // The model's x of 2 becomes 2 * 1.05 = 2.1 either side of 20. Its length of 10 is stretched
  // over the 20 between the nodes, so the row at z = 5 lands at 50. The height is 0.25 (model) +
  // 0.5 (yShift) + 1.5 (terrain) + 0.02 (lift above the ground) = 2.27.
  const CVector expected[] = {{17.9f, y, 40.0f}, {22.1f, y, 40.0f}, {17.9f, y, 50.0f},
                              {22.1f, y, 50.0f}, {17.9f, y, 60.0f}, {22.1f, y, 60.0f}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(b->deformed[i].x, expected[i].x, 1e-4) << i;
    EXPECT_NEAR(b->deformed[i].y, expected[i].y, 1e-5) << i;
    EXPECT_NEAR(b->deformed[i].z, expected[i].z, 1e-4) << i;
  }
  // The vertex block holds the positions, the upright normal, the ground's light and u, v.
  tln::IRenderer* r = renderer;
  // Locking takes a pointer to a descriptor that can be changed, and the node is const here, so
  // the test works on a copy.
  tln::RendererVertexBufferDesc block = b->vertexBlock;
  const auto* v = static_cast<const RoadManager::Vertex*>(r->LockVertexBuffer(&block));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[5].x, b->deformed[5].x);
  EXPECT_NEAR(v[5].ny, 1.0f, 1e-6);
  // The texture coordinates equal the model's own x and z of vertex 5, 2 and 10, and not its place
  // in the world near 22.1 and 60.
  EXPECT_EQ(v[5].u, 2.0f);
  EXPECT_EQ(v[5].v, 10.0f);
  const uint32_t light = land->GetLightValue(b->deformed[5]);
  // The multiplication repeats the light byte in all four colour channels: 0x80 becomes
  // 0x80808080.
  EXPECT_EQ(v[5].colour, light * 0x01010101u);
  r->UnlockVertexBuffer(&block);
}

TEST_F(RoadsTest, WeldingSnapsEveryForwardBorderVertexOntoTheNextPiece) {
  StandardSets();
  // The road bends at N1, so the end piece and the through piece meet at different angles.
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {22, 30}, {34, 45}, {40, 60}})));
  const RoadNode* a = Node("N0");
  const RoadNode* b = Node("N1");
  const RoadModel* ma = a->GetModel();
  const RoadModel* mb = b->GetModel();
  ASSERT_TRUE(ma && mb);
  // Three forward vertices meet two backward ones, so two of the three have to share a target.
  ASSERT_EQ(ma->borders[tln::kBorderForward].size(), 3u);
  ASSERT_EQ(mb->borders[tln::kBorderBackward].size(), 2u);
  for (int i : ma->borders[tln::kBorderForward]) {
    bool found = false;
    for (int j : mb->borders[tln::kBorderBackward]) {
      const CVector& p = a->deformed[size_t(i)];
      const CVector& q = b->deformed[size_t(j)];
      // The comparison is exact on purpose: welding copies the position of the other vertex, so
      // nothing but identical coordinates closes the joint.
      found = found || (p.x == q.x && p.y == q.y && p.z == q.z);
    }
    EXPECT_TRUE(found) << i;
  }
  // The piece behind a joint is welded once, from behind: B's backward end is left as built.
  const CVector bStart = b->GetLinkPoint(0.0f, -2.0f);
  // The backward list is sorted by x, so its first entry is the vertex at x = -2, which matches
  // the side offset passed to GetLinkPoint.
  EXPECT_NEAR(b->deformed[size_t(mb->borders[tln::kBorderBackward][0])].x, bStart.x, 1e-4);
}

// ---- drawing ----

TEST_F(RoadsTest, EachNodeIsDrawnOnceAFrameWhateverTilesItLiesOn) {
  StandardSets();
  // N1's piece spans tiles along z from 2 to 4 (tile side 10.24).
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {20, 25}, {20, 45}})));
  const tln::Mesh* mesh = Node("N1")->GetModel()->GetMesh();
  ASSERT_GE(Roads().GetTileList(1, 3)->size(), 1u);
  // N1's piece lies on all three tiles at x = 1, N0's reaches the first of them at its far end,
  // and no road lies on tile (5, 5).
  See({{1, 2}, {1, 3}, {1, 4}, {5, 5}});
  const std::vector<std::string> calls = Record([&] { EXPECT_TRUE(Roads().Render()); });
  const int endTris = Node("N0")->GetModel()->GetMesh()->GetTriangleCount();
  EXPECT_EQ(With(calls, "DrawIndexedShaded").size(), 2u);
  EXPECT_EQ(With(calls, "DrawIndexedShaded").back(),
            "DrawIndexedShaded(3, 0, " + std::to_string(mesh->GetVertexCount()) + ", " +
                std::to_string(Node("N1")->indexBlock.baseIndex) + ", " + std::to_string(mesh->GetTriangleCount()) + ")");
  // The triangle count adds each piece once, so a piece counted per tile would show up here as
  // well.
  EXPECT_EQ(TextLines(), (std::vector<std::string>{"# road tris = " + std::to_string(endTris + mesh->GetTriangleCount())}));
  // Not a z-bufferable set: no depth mode changes; the flags are cleared again.
  EXPECT_TRUE(With(calls, "PushDepthMode").empty());
  // The flag that prevents a second draw within the frame has to be cleared at its end, or the
  // node would be missing from the next frame.
  EXPECT_FALSE(Node("N1")->drawn);
  EXPECT_EQ(With(calls, "PushBlendMode"), (std::vector<std::string>{"PushBlendMode(2)"}));

  StandardSets("isZBufferable=\"yes\"");
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {20, 25}})));
  See({{1, 1}});
  EXPECT_EQ(With(Record([&] { Roads().Render(); }), "PushDepthMode"), (std::vector<std::string>{"PushDepthMode(1)"}));
}

// Render reports false before anything is loaded and again after ReleaseMedia, which shows that
// the release also takes away the tile lists.
TEST_F(RoadsTest, WithoutTileListsOrSetsNothingIsDrawn) {
  EXPECT_FALSE(Roads().Render());
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {20, 25}})));
  See({{1, 1}});
  EXPECT_TRUE(Roads().Render());
  Roads().ReleaseMedia();
  EXPECT_FALSE(Roads().Render());
}

TEST_F(RoadsTest, ASkinNumberBeyondTheMeshsSkinsTexturesWithSkinZero) {
  ASSERT_TRUE(LoadSets("<Set name=\"asphalt\"><Item model=\"twoskins\" type=\"3\"/></Set>"));
  std::vector<Spec> road = Chain({{20, 10}, {20, 25}});
  // The mesh has skins 0 and 1 only. The node may hold a larger number, and drawing then falls
  // back to skin 0.
  road[0].extra = "skinNumber=\"5\"";
  ASSERT_TRUE(LoadNodes(road));
  const tln::Mesh* mesh = Node("N0")->GetModel()->GetMesh();
  ASSERT_EQ(mesh->GetSkinCount(), 2);
  See({{1, 1}});
  // Draws a frame and returns what was bound to texture stage 0. It can be called repeatedly
  // because the visible tiles remain set.
  const auto bound = [&] { return With(Record([&] { Roads().Render(); }), "SetTexture(0"); };
  const auto texture = [&](int skin) {
    return "SetTexture(0, " + std::to_string(manager.GetTextureHandle(mesh->GetSkinMaterial(skin), 0, 0)) + ", -1)";
  };
  // If both skins had the same texture, the checks below couldn't tell them apart.
  ASSERT_NE(texture(0), texture(1));
  EXPECT_EQ(bound(), (std::vector<std::string>{texture(0)}));
  // The skin is looked up while drawing, so the change shows in the next frame without a rebuild.
  Node("N0")->skinNumber = 1;
  EXPECT_EQ(bound(), (std::vector<std::string>{texture(1)}));
  // Without diffuse colour the stock texture 0 (none) is bound.
  Set(Cfg()->r_enableDiffuseColor, false);
  EXPECT_EQ(bound(), (std::vector<std::string>{"SetTexture(0, null, -1)"}));
}

TEST_F(RoadsTest, TheDebugViewMarksTheBorderListOfTheFirstNodeOfEachTile) {
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 10}, {20, 25}})));
  See({{1, 1}});
  // Draws one frame with the given setting and returns two counts: the switches to depth mode 3,
  // and the unshaded draws, among which the marker lines fall. The road pieces themselves are
  // drawn with DrawIndexedShaded and aren't counted.
  const auto marks = [&](const char* setting) {
    Cfg()->dbg_drawRoadInfo.SetFromText(setting, true);
    const std::vector<std::string> calls = Record([&] { Roads().Render(); });
    return std::make_pair(With(calls, "PushDepthMode(3)").size(), With(calls, "DrawPrimitive").size() +
                                                                     With(calls, "DrawIndexed(").size());
  };
  const size_t forward = Node("N0")->GetModel()->borders[tln::kBorderForward].size();
  // Setting 0 gives the baseline that is subtracted below, so other unshaded draws in the frame
  // don't matter. Setting n shows border list n - 1.
  const auto none = marks("0");
  const auto one = marks("1");
  const auto five = marks("5");
  EXPECT_EQ(none.first, 0u);
  EXPECT_EQ(one.first, 1u);
  EXPECT_EQ(five.first, 1u);
  // Three lines a vertex of the border list; list 5 - 1 = 4 does not exist.
  EXPECT_GE(one.second - none.second, forward);
  EXPECT_EQ(five.second, none.second);
}

// ---- physics ----

TEST_F(RoadsTest, CookableSetsGiveTheirPiecesToTheStaticGeometry) {
  StandardSets("isCookable=\"true\"");
  // Replaces the standard set by two with the same models, of which only "asphalt" is cookable.
  // The flag is then the only difference between the two roads.
  EXPECT_TRUE(LoadSets("<Set name=\"asphalt\" isCookable=\"true\"><Item model=\"through\"/><Item model=\"end\" type=\"3\"/></Set>"
                       "<Set name=\"paint\"><Item model=\"through\"/><Item model=\"end\" type=\"3\"/></Set>"));
  // Before any geometry has been built there is nothing to cook again, so the physics engine must
  // not be called.
  Roads().RecookStatic();
  EXPECT_TRUE(physics.calls.empty());
  std::vector<Spec> road = Chain({{20, 10}, {20, 25}, {20, 40}, {20, 55}});
  std::vector<Spec> paint = Chain({{60, 10}, {60, 25}});
  // The prefix goes onto the names and the links alike, so the second road links to itself and not
  // to the first. Empty links stay empty, or the ends of the road would point at a node called
  // "P".
  for (Spec& s : paint) {
    s.set = "paint";
    s.name = "P" + s.name;
    for (std::string& l : s.links) l = l.empty() ? l : "P" + l;
  }
  road.insert(road.end(), paint.begin(), paint.end());
  ASSERT_TRUE(LoadNodes(road));
  Roads().BuildPhysicGeometry();
  EXPECT_EQ(physics.calls, (std::vector<std::string>{"Static.CreateObject() = 0"}));
  // The meshes come from N0, N1 and N2. N3 has no piece, and the pieces of the "paint" road aren't
  // cookable.
  ASSERT_EQ(physics.triangleMeshes.size(), 3u);
  // N2 is reversed: its triangles come as (i2, i1, i0) in a copy of stride 12.
  const tln::Mesh* endMesh = Node("N2")->GetModel()->GetMesh();
  const int32_t* tri = endMesh->GetTriangles();
  const auto& reversed = physics.triangleMeshes[2];
  // Twelve bytes are three 32-bit indices for a triangle and three floats for a position. Swapping
  // the first and last index flips the winding of the turned-round piece.
  EXPECT_EQ(reversed.triangleStride, 12);
  EXPECT_EQ(reversed.vertexStride, 12);
  ASSERT_EQ(reversed.triangles.size(), size_t(3 * endMesh->GetTriangleCount()));
  EXPECT_EQ((std::vector<int32_t>{reversed.triangles[0], reversed.triangles[1], reversed.triangles[2]}),
            (std::vector<int32_t>{tri[2], tri[1], tri[0]}));
  const auto& plain = physics.triangleMeshes[0];
  EXPECT_EQ((std::vector<int32_t>{plain.triangles[0], plain.triangles[1], plain.triangles[2]}),
            (std::vector<int32_t>{tri[0], tri[1], tri[2]}));
  // The physics engine gets the deformed vertices, so the collision shape follows the bent road
  // and not the straight model.
  EXPECT_EQ(plain.vertices.size(), Node("N0")->deformed.size());
  EXPECT_EQ(plain.vertices[1].x, Node("N0")->deformed[1].x);

  physics.calls.clear();
  Roads().RecookStatic();
  Roads().BuildPhysicGeometry();
  Roads().ReleasePhysic();
  Roads().ReleasePhysic();
  // Recooking keeps object 0, whereas building again removes it before creating object 1. The
  // second release makes no call because the first one has already given the object up.
  EXPECT_EQ(physics.calls, (std::vector<std::string>{"Static.CookObject(0)", "Static.RemoveObject(0)",
                                                     "Static.CreateObject() = 1", "Static.RemoveObject(1)"}));
}

// ---- the script classes ----

TEST_F(RoadsTest, ScriptsReachTheManagerAndItsNodes) {
  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  StandardSets();
  ASSERT_TRUE(LoadNodes(Chain({{20, 20}, {20, 40}})));
  SetGlobalObject(L, "roads", &Roads());
  // The cases run in order on the same nodes, so later ones build on earlier ones: N0 is moved to
  // (1, 2, 3), then to a position with z = 0 by an argument that is no vector, and is put back at
  // (20, 0, 20) before its link point is asked for. RoadNode2 is likewise created in one case and
  // removed in the next.
  const struct {
    const char* code;
    std::string expected;
  } cases[] = {
      {"return roads:GetRoadSetsCount()", "1"},
      {"return roads:GetRoadSetHandleByName('asphalt')", "0"},
      {"return roads:GetRoadSetHandleByName('none')", "-1"},
      {"return roads:GetRoadSetNameByHandle(0)", "asphalt"},
      {"return roads:GetRoadSetNameByHandle(4)", ""},
      {"return roads:GetRoadSetModelsCount(0, 0)", "3"},
      {"return roads:GetRoadSetModelsCount(0, 9)", "0"},
      {"return roads:GetNode('N1'):GetLinkedName(1)", "N0"},
      {"return roads:GetNode('N1'):GetLinkedName(5)", ""},
      {"return roads:GetNode('nobody')", "nil"},
      {"return roads:GetRootNode() ~= nil and roads:GetRootNode() ~= roads:GetNode('N0')", "true"},
      {"return roads:GetNode('N0'):GetModelLength()", "6"},
      {"local n = roads:GetNode('N0') n:SetPos(CVector(1, 2, 3)) local p = n:GetPos() return p.x + p.y + p.z", "6"},
      {"local n = roads:GetNode('N0') n:SetPos(5) local p = n:GetPos() return p.z", "0"},
      {"local n = roads:GetNode('N0') n:SetPos(CVector(20, 0, 20)) roads:RebuildStructures() "
       "return n:GetLinkPoint(0.5, 0).z",
       "30"},
      {"local n = roads:GetNode('N0') n:SetYShift(2.5) n:SetSkinNumber(3) n:SetModelNumber(1) n:SetAsCliff(true) "
       "n:SetObjId(17) n:SetRoadsetHandle(0) "
       "return n:GetYShift() + n:GetSkinNumber() + n:GetModelNumber() + n:GetObjId() + n:GetRoadsetHandle(), n:GetAsCliff()",
       "23.5,true"},
      {"return roads:GetNode('N0'):GetForwardNode():GetName(), roads:GetNode('N0'):GetBackwardNode()", "N1,nil"},
      {"return roads:GetNode('N1'):GetBackwardNode():GetName()", "N0"},
      {"local n = roads:AddNewNode() n:SetLinkedName(0, 'N0') return n:GetName(), n:GetLinkedName(0)", "RoadNode2,N0"},
      {"roads:RemoveNode(roads:GetNode('RoadNode2')) return roads:GetNode('RoadNode2')", "nil"},
  };
  // Several return values are joined with commas. The code is added to the message because one
  // line checks all cases.
  for (const auto& c : cases) EXPECT_EQ(EvalAllOn(L, c.code), c.expected) << c.code;
  // The script state isn't owned by this fixture, so the global must not go on naming a manager
  // that TearDown is about to drop.
  SetGlobalObject(L, "roads", nullptr);
}

}  // namespace
}  // namespace tln_test
