// The 3D-sound, prefab and particle servers: sounds registered with the sound interface and
// the channels of visible sound nodes, prefab trees read once and cloned, and the particle
// server's names and state bracket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/servers/serverParticles.h"
#include "engine/scene/servers/serverPrefabs.h"
#include "engine/scene/servers/serverSound.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::DataServer;
using tln::Model;
using Call = RecordingSound::Call;

// Puts a recording sound interface behind the real 3D-sound server, so a test compares the exact
// list of calls the server makes. Members are destroyed in reverse order, so the server goes
// before the recorder.
class SoundServerTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    Sound() = &sound;
    // The cue the recorder hands out for added sounds. It comes back as the 5 in the Play and
    // ReleaseCue calls below.
    sound.cueAnswer = 5;
  }
  void TearDown() override {
    // The setting lives in the kernel's configuration and outlasts the fixture. Restoring it here
    // also covers a test that leaves early on a failed ASSERT while sound is off.
    g_Kernel->GetEngineCfg().snd_Enable.SetFromText("yes", true);
    ServerSceneTest::TearDown();
  }
  RecordingSound sound;
  tln::Sound3DServer server;
};

TEST_F(SoundServerTest, SoundsAreAddedWithTheirTwoDimensionalFlag) {
  LogTail log;
  ASSERT_EQ(server.AcquireItem(CStr("Data\\Sounds\\Wind.wav")), 0);
  // Name and file differ on purpose: acquisition finds the item by "click", while AddSound is
  // given "ui/click.wav".
  auto* two = new tln::SoundModel();
  two->name = CStr("click");
  two->file = CStr("ui/click.wav");
  two->is2D = true;
  ASSERT_TRUE(server.AddItem(two));
  EXPECT_EQ(server.AcquireItem(CStr("click")), 1);
  // With -1 as the answer, the interface refuses the sound. The call is still recorded, but the
  // acquisition fails with -1.
  sound.cueAnswer = -1;
  EXPECT_EQ(server.AcquireItem(CStr("gone.wav")), -1);
  // The first number after the file is the two-dimensional flag: 0 for the items made by
  // acquisition, 1 for the one added with is2D set.
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"AddSound", "data/sounds/wind.wav", 0, 8, 128, 0},
                                            {"AddSound", "ui/click.wav", 1, 8, 128, 0},
                                            {"AddSound", "gone.wav", 0, 8, 128, 0}}));
  EXPECT_TRUE(log.Has("SoundServer: cannot add sound gone.wav")) << log.Text();
  sound.calls.clear();
  server.UnloadAll();
  // Two releases for three AddSound calls: wind.wav and click each hold cue 5, while the refused
  // gone.wav has no cue to give back.
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"ReleaseCue", "", 5}, {"ReleaseCue", "", 5}}));

  // Without a sound interface the load fails with the same line.
  Sound() = nullptr;
  LogTail noSound;
  EXPECT_EQ(server.AcquireItem(CStr("other.wav")), -1);
  EXPECT_TRUE(noSound.Has("SoundServer: cannot add sound other.wav"));
}

// Three list commands produce a single SetListener call. Its text is the camera position, then
// axis 2 (0 0 1), then axis 1 (0 1 0); axis 0 is not passed on.
TEST_F(SoundServerTest, TheListenerFollowsTheCamera) {
  renderer.camera = CVector(1, 2, 3);
  renderer.axes[0] = CVector(1, 0, 0);
  renderer.axes[1] = CVector(0, 1, 0);
  renderer.axes[2] = CVector(0, 0, 1);
  server.RenderItem(DataServer::kBeginList, nullptr);
  server.RenderItem(DataServer::kEndList, nullptr);
  server.RenderItem(DataServer::kEndLoading, nullptr);
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"SetListener", "1 2 3 0 0 1 0 1 0"}}));
}

// Takes one node through its states in sequence: started, still playing, switched off, failed to
// start, finished and inactive. Each step relies on the channel the step before left in the node,
// so the order matters.
TEST_F(SoundServerTest, APlayingNodeGetsItsChannelAndAStoppedOneLosesIt) {
  ASSERT_EQ(server.AcquireItem(CStr("loop.wav")), 0);
  tln::SgSoundSourceNode node;
  node.SetOriginAbs(CVector(4, 5, 6));
  node.UpdateXForms(false, true);
  const float minimum = 2.0f, maximum = 30.0f;
  // SetParam takes an untyped address, so the variable must have the type the parameter expects:
  // float for these two distances, bool for 9738, int for 9734 and 9729.
  node.SetParam(9736, &minimum);
  node.SetParam(9737, &maximum);
  sound.calls.clear();
  // Play will answer channel 9. It must also be listed as playing, because a channel the interface
  // reports as finished gets stopped, as the step with channel 3 shows.
  sound.channelAnswer = 9;
  sound.playingChannels = {9};
  server.RenderItem(0, &node);
  // The position is set once with channel -1, before Play has given a channel. Only after Play
  // returns 9 do the distances, the position and the last call go to that channel.
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"Set3D", "4 5 6", -1},
                                            {"Play", "", 5, -1, 0, 0},
                                            {"SetDefaultDistances", "2 30 0", 9},
                                            {"Set3D", "4 5 6", 9},
                                            {"Stub38", "", 9, 0}}));
  int channel = 0;
  // The server writes the channel back into the node, and parameter 9729 reads it. The next frame
  // uses this value to decide between starting and moving.
  node.GetParam(9729, &channel);
  EXPECT_EQ(channel, 9);

  // A channel that still plays is only moved.
  sound.calls.clear();
  server.RenderItem(0, &node);
  // The five calls of the first frame less Play. With Play gone from index 1, SetDefaultDistances
  // moves up into its place.
  EXPECT_EQ(sound.calls.size(), 4u);
  EXPECT_EQ(sound.calls[1].op, "SetDefaultDistances");

  // Playing off: the next visible frame stops the channel and the node reads -1.
  const bool no = false;
  node.SetParam(9738, &no);
  // Cleared after the parameter is set, so the Stop checked below must come from RenderItem.
  sound.calls.clear();
  server.RenderItem(0, &node);
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"Stop", "", 9}}));
  node.GetParam(9729, &channel);
  EXPECT_EQ(channel, -1);

  // A failed start leaves the channel at -1, tried again next frame.
  const bool yes = true;
  node.SetParam(9738, &yes);
  sound.channelAnswer = -1;
  sound.calls.clear();
  server.RenderItem(0, &node);
  // Play answered -1, so none of the calls that need a real channel follow it.
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"Set3D", "4 5 6", -1}, {"Play", "", 5, -1, 0, 0}}));

  // A channel that finished is stopped; an inactive node is stopped even without one.
  sound.channelAnswer = 3;
  // Play now answers 3, but no channel is reported as playing, so the frame that starts the sound
  // also ends by stopping it.
  sound.playingChannels.clear();
  sound.calls.clear();
  server.RenderItem(0, &node);
  EXPECT_EQ(sound.calls.back(), (Call{"Stop", "", 3}));
  const int inactive = 0;
  node.SetParam(9734, &inactive);
  sound.calls.clear();
  server.RenderItem(0, &node);
  // The step before stopped channel 3 and left the node at -1. The inactive branch does not check
  // for that and passes -1 to Stop.
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"Stop", "", -1}}));
}

TEST_F(SoundServerTest, WithSoundOffNothingReachesTheInterface) {
  ASSERT_EQ(server.AcquireItem(CStr("loop.wav")), 0);
  tln::SgSoundSourceNode node;
  const int channel = 4;
  // Gives the node a channel directly, without a rendered frame, so there is something to stop
  // once sound is back on.
  node.SetParam(9729, &channel);
  g_Kernel->GetEngineCfg().snd_Enable.SetFromText("no", true);
  sound.calls.clear();
  server.RenderItem(DataServer::kBeginList, nullptr);
  server.RenderItem(0, &node);
  server.UnregisterNode(&node);
  EXPECT_TRUE(sound.calls.empty());
  g_Kernel->GetEngineCfg().snd_Enable.SetFromText("yes", true);
  // The first UnregisterNode, with sound off, made no call and left channel 4 in the node. That is
  // why this second one can still stop it.
  server.UnregisterNode(&node);
  EXPECT_EQ(sound.calls, (std::vector<Call>{{"Stop", "", 4}}));
}

// A scene node class prefabs can be made of, registered while the test runs.
// Its data server is the one the test names.
class PrefabTestNode : public TestNode<> {
 public:
  // The server is read when the node is constructed, so a test has to set Models() before it loads
  // a document.
  PrefabTestNode() { server = Models(); }
  // Only the base part is copied. loadedCalls takes its initialiser again, so a clone starts
  // counting at 0.
  PrefabTestNode(const PrefabTestNode& other) : TestNode<>(other) {}
  static tln::DataServer*& Models() {
    static tln::DataServer* models = nullptr;
    return models;
  }
  TLN_DECLARE_CLASS()
  tln::Object* Clone() const override { return new PrefabTestNode(*this); }
  bool OnLoaded() override {
    ++loadedCalls;
    return true;
  }
  int loadedCalls = 0;
};
const tln::Class* PrefabTestParent() { return &tln::SgNode::StaticClass(); }
tln::Class g_classPrefabTestNode =
    tln::MakeClass("PrefabTestNode", sizeof(PrefabTestNode), &tln::CreateInstance<PrefabTestNode>, &PrefabTestParent);
tln::Class& PrefabTestNode::StaticClass() { return g_classPrefabTestNode; }
const tln::Class* ObjectParent() { return &tln::Object::StaticClass(); }
// A registered class that can be created but derives from Object and not from SgNode. It tests the
// refusal of a non-node, as distinct from an unknown class name.
tln::Class g_classNotANode =
    tln::MakeClass("PrefabNotANode", sizeof(tln::Object), &tln::CreateInstance<tln::Object>, &ObjectParent);

class PrefabServerTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    for (tln::Class* cls : {&g_classPrefabTestNode, &g_classNotANode}) {
      // The class objects are globals that outlive each test. An index of -1 marks one not yet
      // registered, so later tests in the same run do not register it twice.
      if (cls->m_index == -1) g_Kernel->m_classManager->RegisterClass(cls);
    }
  }
  // The document of the text, read as the server list reads server files.
  ref_ptr<tln::cmn::XmlFile> Document(const std::string& text) {
    temp.Put("prefabs.xml", text);
    // Null when the file cannot be read or parsed, hence the ASSERT_TRUE on the document in the
    // tests.
    return ref_ptr<tln::cmn::XmlFile>(ReadXmlFile(CStr((":" + temp / "prefabs.xml").c_str()), nullptr, true));
  }
  TempFolder temp{"tln_prefab_"};
  tln::PrefabsServer server;
};

TEST_F(PrefabServerTest, PrefabsAreReadOnceAndClonedIndependently) {
  LogTail log;
  auto xml = Document(
      "<Prefabs>"
      "<Node name=\"grove\" class=\"PrefabTestNode\">"
      "<Node name=\"a\" class=\"PrefabTestNode\"><Node name=\"b\" class=\"PrefabTestNode\"/></Node>"
      "</Node>"
      "<Node name=\"bad\" class=\"NoSuchClass\"/>"
      "<Node name=\"object\" class=\"PrefabNotANode\"/>"
      "</Prefabs>");
  ASSERT_TRUE(xml);
  // Load succeeds although two of the three prefabs are refused; a bad entry is logged and
  // skipped.
  EXPECT_TRUE(server.Load(xml.get()));
  ASSERT_EQ(server.GetItemCount(), 1);
  EXPECT_TRUE(log.Has("Error: Couldn't load prefab 'bad'")) << log.Text();
  EXPECT_TRUE(log.Has("Error: Couldn't load prefab 'object'"));
  // The tree has already been built by Load, yet the item counts as not loaded until its first
  // use, here CreateNode.
  EXPECT_EQ(server.PeekItem(0)->state, Model::kNotLoaded);
  EXPECT_FALSE(tln::g_PrefabReading);

  tln::SgNode* first = server.CreateNode(0);
  tln::SgNode* second = server.CreateNode(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(server.PeekItem(0)->state, Model::kLoaded);
  EXPECT_EQ(first->GetNumChildren(), 1);
  // Moving one copy must leave both the other copy and the stored tree at the origin.
  first->SetOriginAbs(CVector(7, 0, 0));
  EXPECT_EQ(second->GetOrigin().x, 0.0f);
  EXPECT_EQ(static_cast<tln::PrefabModel*>(server.PeekItem(0))->root->GetOrigin().x, 0.0f);
  // Nodes from CreateNode belong to the caller.
  delete first;
  delete second;
  EXPECT_EQ(server.CreateNode(5), nullptr);
}

TEST_F(PrefabServerTest, ModelNamesResolveOnFirstUseNearestLevelsFirstThenTheRoot) {
  StubDataServer models("ModelsServer");
  models.accepted = {"a.xml", "b.xml", "c.xml", "d.xml", "r.xml", "s.xml"};
  // Has to come before Load, whose new nodes take their server from here.
  PrefabTestNode::Models() = &models;
  auto xml = Document(
      "<Prefabs><Node name=\"p\" class=\"PrefabTestNode\" id=\"r.xml\">"
      "<Node name=\"n1\" class=\"PrefabTestNode\" id=\"a.xml\"><Node name=\"n2\" class=\"PrefabTestNode\" id=\"b.xml\">"
      "<Node name=\"n3\" class=\"PrefabTestNode\" id=\"c.xml\"><Node name=\"n4\" class=\"PrefabTestNode\" id=\"d.xml\"/>"
      "</Node></Node></Node><Node name=\"m1\" class=\"PrefabTestNode\" id=\"s.xml\"/>"
      "</Node></Prefabs>");
  ASSERT_TRUE(xml);
  ASSERT_TRUE(server.Load(xml.get()));
  // Read with the names kept: nothing is acquired yet.
  EXPECT_EQ(models.GetItemCount(), 0);
  auto* root = static_cast<tln::PrefabModel*>(server.PeekItem(0))->root;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetPendingModelName().c_str(), "r.xml");
  EXPECT_EQ(server.AcquireItem(CStr("p")), 0);
  // Tree order for the three levels below the root, then the root; the fourth level waits.
  std::vector<std::string> order;
  for (int i = 0; i < models.GetItemCount(); ++i) order.push_back(models.CopyItemName(i).c_str());
  // The root p has children n1 and m1; n1 leads down through n2 and n3 to n4. The walk takes a, b
  // and c at depths one to three, passes over d at depth four, goes on to s, and acquires r last.
  EXPECT_EQ(order, (std::vector<std::string>{"a.xml", "b.xml", "c.xml", "s.xml", "r.xml"}));
  // r.xml was the fifth name acquired, so its handle is 4.
  EXPECT_EQ(root->GetModelHandle(), 4);
  auto* n4 = static_cast<tln::SgNode*>(root->GetFirstChild()->GetFirstChild()->GetFirstChild()->GetFirstChild());
  EXPECT_EQ(n4->GetModelHandle(), -1);
  EXPECT_STREQ(n4->GetPendingModelName().c_str(), "d.xml");
  EXPECT_EQ(static_cast<PrefabTestNode*>(root)->loadedCalls, 2) << "once when read, once when resolved";
  // A tree resolved before is not resolved again.
  server.PeekItem(0)->state = Model::kNotLoaded;
  // Setting the state back forces a second load. The item count stays at 5, so even the waiting
  // d.xml is not picked up by it.
  server.LoadItem(server.PeekItem(0));
  EXPECT_EQ(models.GetItemCount(), 5);
  EXPECT_EQ(static_cast<PrefabTestNode*>(root)->loadedCalls, 2);
  // The pointer is static and would otherwise outlive the local stub server.
  PrefabTestNode::Models() = nullptr;
}

TEST_F(PrefabServerTest, AParticleNodeOfAPrefabRegistersOnlyInItsPlacedCopies) {
  RecordingDataServer particles;
  particles.SetItems({"smoke", "fire"});
  // Slot 2 is where the particle node finds its server. The name "fire" then resolves to handle 1,
  // the second item.
  Servers()[2] = &particles;
  auto xml = Document(
      "<Prefabs><Node name=\"torch\" class=\"SgNode\">"
      "<Node name=\"flame\" class=\"SgParticlesNode\" id=\"fire\"/></Node></Prefabs>");
  ASSERT_TRUE(xml);
  ASSERT_TRUE(server.Load(xml.get()));
  tln::SgNode* placed = server.CreateNode(0);
  ASSERT_NE(placed, nullptr);
  auto* root = static_cast<tln::PrefabModel*>(server.PeekItem(0))->root;
  auto* flame = static_cast<tln::SgNode*>(root->GetFirstChild());
  EXPECT_EQ(flame->GetRegistration(), 0) << "the prefab's own node is no effect in the scene";
  EXPECT_FALSE(flame->IsInThinkSet());
  auto* copy = static_cast<tln::SgNode*>(placed->GetFirstChild());
  EXPECT_EQ(copy->GetModelHandle(), 1);
  EXPECT_EQ(copy->GetRegistration(), tln::SgNode::kRegThink | tln::SgNode::kRegDataServer);
  // One registration in all, made by the placed copy; reading the prefab and resolving its names
  // added none.
  EXPECT_EQ(particles.calls, (std::vector<std::string>{"register fire"}));
  delete placed;
}

TEST_F(PrefabServerTest, AFileWithoutPrefabsAddsNothing) {
  LogTail log;
  auto xml = Document("<Servers><Node name=\"x\" class=\"PrefabTestNode\"/></Servers>");
  ASSERT_TRUE(xml);
  // A missing Prefabs element makes the whole load fail, unlike a single bad prefab, after which
  // Load still returns true.
  EXPECT_FALSE(server.Load(xml.get()));
  EXPECT_EQ(server.GetItemCount(), 0);
  EXPECT_TRUE(log.Has("Load servers: server PrefabsServer failed to load. Prefabs node not found.")) << log.Text();
}

TEST_F(PrefabServerTest, ATreeNestedTooDeepIsRefused) {
  std::string text = "<Prefabs><Node name=\"deep\" class=\"PrefabTestNode\">";
  // The outer node plus kMaxPrefabDepth nested ones makes one level more than the limit.
  for (int i = 0; i < tln::PrefabsServer::kMaxPrefabDepth; ++i) text += "<Node class=\"PrefabTestNode\">";
  for (int i = 0; i < tln::PrefabsServer::kMaxPrefabDepth; ++i) text += "</Node>";
  text += "</Node></Prefabs>";
  LogTail log;
  auto xml = Document(text);
  ASSERT_TRUE(xml);
  // Only the tree is refused: the file itself loads, with no item added.
  EXPECT_TRUE(server.Load(xml.get()));
  EXPECT_EQ(server.GetItemCount(), 0);
  EXPECT_TRUE(log.Has("nests deeper than 64 levels")) << log.Text();
}

TEST_F(PrefabServerTest, AnUnknownModelNameTakesItemZeroExceptOnASoundNode) {
  StubDataServer models("ModelsServer");
  StubDataServer sounds("SoundsServer");
  Servers()[6] = &sounds;
  TestNode<> plain;
  plain.SetName(CStr("plain"));
  plain.server = &models;
  tln::SgSoundSourceNode sound;
  sound.SetName(CStr("voice"));
  const struct {
    tln::SgNode* node;
    bool result;
    // The sound node keeps -1 and reports success, although the logged line is the same and speaks
    // of a 0 model.
    int model;
  } cases[] = {{&plain, false, 0}, {&sound, true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node->GetName().c_str());
    LogTail log;
    c.node->SetPendingModelName(CStr("nothing.xml"));
    EXPECT_EQ(tln::ReadFromXmlNode(c.node), c.result);
    EXPECT_EQ(c.node->GetModelHandle(), c.model);
    EXPECT_TRUE(log.Has(std::string("ReadFromXmlNode: GetItemByName for name = nothing.xml failed for node ") +
                        c.node->GetName().c_str() + ". Taking a 0 model."))
        << log.Text();
    EXPECT_TRUE(c.node->GetPendingModelName().IsEmpty());
    // Once resolved, later calls do nothing.
    c.node->SetPendingModelName(CStr("again.xml"));
    // True for both nodes, even the plain one whose first call returned false. The new name is not
    // looked up, so the handle stays as it was.
    EXPECT_TRUE(tln::ReadFromXmlNode(c.node));
    EXPECT_EQ(c.node->GetModelHandle(), c.model);
  }
}

TEST(PrefabNames, PrfOrNoExtension) {
  tln::PrefabsServer server;
  EXPECT_TRUE(server.AcceptsItemName(CStr("house")));
  EXPECT_TRUE(server.AcceptsItemName(CStr("house.prf")));
  EXPECT_FALSE(server.AcceptsItemName(CStr("house.xml")));
}

class ParticleServerTest : public ServerSceneTest {};

TEST_F(ParticleServerTest, NamesEndInPsmMissingFilesFailAndTheListBracketBalances) {
  tln::ParticlesServer server;
  server.Init();
  EXPECT_TRUE(server.AcceptsItemName(CStr("data/fx/smoke.psm")));
  // The extension must match in full and needs its dot: "psm2" is too long, and a bare "psm" is a
  // name without an extension.
  EXPECT_FALSE(server.AcceptsItemName(CStr("smoke.psm2")));
  EXPECT_FALSE(server.AcceptsItemName(CStr("psm")));
  // Neither the empty effect nor this one is on disk here: no system, no item.
  EXPECT_EQ(server.AcquireItem(CStr("Data\\FX\\Smoke.PSM")), -1);
  EXPECT_EQ(server.GetItemCount(), 0);
  server.RenderItem(DataServer::kBeginList, nullptr);
  // The begin command leaves renderer state open until the end command closes it, so the two must
  // be sent in pairs.
  EXPECT_FALSE(renderer.Balanced());
  server.RenderItem(DataServer::kEndList, nullptr);
  EXPECT_TRUE(renderer.Balanced());
  // The server holds no items here, yet a node is made and keeps handle 1. Unlike the prefab
  // server, which returns null for handle 5, this one does not require the item to exist.
  tln::SgNode* node = server.CreateNode(1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetClass(), &tln::SgParticlesNode::StaticClass());
  EXPECT_EQ(node->GetModelHandle(), 1);
  delete node;
}

}  // namespace
}  // namespace tln_test
