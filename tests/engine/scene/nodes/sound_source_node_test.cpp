// The sound-source node over the 3D-sound server and the recording sound interface: its
// registration and defaults, its parameters, what Play, Pause, Stop and Restart hand the server,
// when the scene may remove it, its XML element and its script class.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/servers/serverSound.h"
#include "engine/script/ScriptServer.h"
#include "file/Xml.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::SgSoundSourceNode;
using Call = RecordingSound::Call;
using Node = SgSoundSourceNode;

// The 3D-sound server that also notes each node it hears of and, for every item it renders,
// the node's active, playing and paused flags as "render a<active> p<playing> z<paused>".
class NotingSoundServer : public tln::Sound3DServer {
 public:
  void RegisterNode(tln::SgNode* node) override {
    notes.push_back("register " + Named(node));
  }
  void UnregisterNode(tln::SgNode* node) override {
    notes.push_back("unregister " + Named(node));
    Sound3DServer::UnregisterNode(node);
  }
  void RenderItem(int handle, void* params) override {
    if (handle >= 0 && params) {
      auto* node = static_cast<tln::SgNode*>(params);
      int active = 0;
      bool playing = false, paused = false;
      node->GetParam(Node::kParamActive, &active);
      node->GetParam(Node::kParamPlaying, &playing);
      node->GetParam(Node::kParamPaused, &paused);
      notes.push_back("render a" + std::to_string(active) + " p" + std::to_string(playing) + " z" +
                      std::to_string(paused));
    }
    Sound3DServer::RenderItem(handle, params);
  }
  std::vector<std::string> notes;

 private:
  // The node's name, or "?" for the default one it is given.
  static std::string Named(tln::SgNode* node) {
    const std::string name = node->GetName().c_str();
    return name.rfind("Object", 0) == 0 ? "?" : name;
  }
};

class SoundNodeTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    Servers()[6] = &server;
    Sound() = &sound;
    sound.cueAnswer = 5;
    ASSERT_EQ(server.AcquireItem(CStr("loop.wav")), 0);
  }
  void TearDown() override {
    SoundOn(true);
    ServerSceneTest::TearDown();
  }
  static void SoundOn(bool on) { g_Kernel->GetEngineCfg().snd_Enable.SetFromText(on ? "yes" : "no", true); }
  template <class T>
  static T Param(Node& node, unsigned id) {
    T value{};
    node.GetParam(id, &value);
    return value;
  }
  // A node on the server's item 0.
  static void OnItem(Node& node) {
    const int item = 0;
    node.SetParam(Node::kParamSound, &item);
  }

  RecordingSound sound;
  NotingSoundServer server;
};

// ---- registration, defaults, copies --------------------------------------------------------

TEST_F(SoundNodeTest, ANewNodeIsRegisteredAndTakesTheInterfacesDefaultDistances) {
  sound.defaultDistances[0] = 5.0f;
  sound.defaultDistances[1] = 50.0f;
  {
    Node node;
    EXPECT_EQ(node.GetRegistration(), tln::SgNode::kRegDataServer);
    EXPECT_EQ(server.notes, (std::vector<std::string>{"register ?"}));
    EXPECT_EQ(Param<float>(node, Node::kParamRadiusMin), 5.0f);
    EXPECT_EQ(Param<float>(node, Node::kParamRadiusMax), 50.0f);
    EXPECT_EQ(Param<int>(node, Node::kParamLooped), 1);
    EXPECT_EQ(Param<int>(node, Node::kParamChannel), -1);
    EXPECT_EQ(Param<int>(node, Node::kParamActive), 1);
    EXPECT_EQ(Param<bool>(node, Node::kParamPlaying), true);
    EXPECT_EQ(Param<bool>(node, Node::kParamPaused), false);
    EXPECT_EQ(Param<int>(node, Node::kParamSound), -1);
    node.SetName(CStr("wind"));
  }
  // The destructor leaves the server.
  EXPECT_EQ(server.notes.back(), "unregister wind");

  // Without a sound interface the distances are the interface's own defaults.
  Sound() = nullptr;
  Node bare;
  EXPECT_EQ(Param<float>(bare, Node::kParamRadiusMin), 300.0f);
  EXPECT_EQ(Param<float>(bare, Node::kParamRadiusMax), 1000.0f);
  EXPECT_EQ(sound.defaultDistances[0], 5.0f);
}

TEST_F(SoundNodeTest, TheClassIsMadeByNameAndACloneCopiesTheSettingsAndStartsItsFirstFrame) {
  tln::IScriptable* made = g_Kernel->New("SgSoundSourceNode");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetClass(), &Node::StaticClass());
  auto* node = static_cast<Node*>(made);
  OnItem(*node);
  const int looped = 0, channel = 7, word = 42;
  const float radius = 12.5f;
  const bool paused = true;
  node->SetParam(Node::kParamLooped, &looped);
  node->SetParam(Node::kParamChannel, &channel);
  node->SetParam(9731, &word);
  node->SetParam(Node::kParamRadiusMax, &radius);
  node->SetParam(Node::kParamPaused, &paused);
  EXPECT_FALSE(node->CanRemove());  // the first frame of the original is over
  server.notes.clear();

  std::unique_ptr<Node> copy(static_cast<Node*>(node->Clone()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(server.notes, (std::vector<std::string>{"register ?"}));
  EXPECT_EQ(copy->GetRegistration(), tln::SgNode::kRegDataServer);
  EXPECT_EQ(Param<int>(*copy, Node::kParamLooped), 0);
  EXPECT_EQ(Param<int>(*copy, Node::kParamChannel), 7);
  EXPECT_EQ(Param<int>(*copy, 9731), 42);
  EXPECT_EQ(Param<float>(*copy, Node::kParamRadiusMax), 12.5f);
  EXPECT_EQ(Param<bool>(*copy, Node::kParamPaused), true);
  EXPECT_EQ(Param<int>(*copy, Node::kParamSound), 0);
  EXPECT_FALSE(copy->CanRemove());  // its own first frame
  delete node;

  // The server makes its linked sound nodes by name, on their item.
  std::unique_ptr<tln::SgNode> linked(server.CreateNode(0));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->GetClass(), &Node::StaticClass());
  EXPECT_EQ(linked->GetModelHandle(), 0);
}

// ---- parameters ------------------------------------------------------------------------------

TEST_F(SoundNodeTest, ParametersStoreTheirValuesAndAnswerAsTheirKindSays) {
  Node node;
  node.SetName(CStr("n"));
  const struct {
    unsigned id;
    int word;       // the value written (a float for the radii, a byte for the flags)
    int result;     // what SetParam answers
  } cases[] = {
      {Node::kParamLooped, 0, 1},  {Node::kParamChannel, 3, 1}, {9730, 11, 1},
      {9733, -4, 1},               {Node::kParamActive, 0, 1},  {Node::kParamPlaying, 0, 0},
      {Node::kParamPaused, 1, 0},
  };
  for (const auto& c : cases) {
    if (c.id == Node::kParamPlaying || c.id == Node::kParamPaused) {
      const bool b = c.word != 0;
      EXPECT_EQ(node.SetParam(c.id, &b), c.result) << c.id;
      EXPECT_EQ(Param<bool>(node, c.id), b) << c.id;
    } else {
      EXPECT_EQ(node.SetParam(c.id, &c.word), c.result) << c.id;
      EXPECT_EQ(Param<int>(node, c.id), c.word) << c.id;
    }
  }

  // A radius is stored; the maximum also sizes the shape box and marks the bounds.
  node.SetBoundsDirty(false);
  const float minimum = 4.0f, maximum = 25.0f;
  EXPECT_EQ(node.SetParam(Node::kParamRadiusMin, &minimum), 1);
  EXPECT_EQ(node.SetParam(Node::kParamRadiusMax, &maximum), 1);
  EXPECT_TRUE(node.GetBoundsDirty());
  EXPECT_EQ(Param<float>(node, Node::kParamRadiusMin), 4.0f);
  const Aabb& box = node.GetShapeBox();
  EXPECT_EQ((std::vector<float>{box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}),
            (std::vector<float>{-25, -25, -25, 25, 25, 25}));

  // The sound item moves the node between the server's lists.
  server.notes.clear();
  OnItem(node);
  EXPECT_EQ(server.notes, (std::vector<std::string>{"unregister n", "register n"}));
  EXPECT_EQ(node.GetModelHandle(), 0);

  // 4358 is listed beside the base node's ids; an unknown id is no parameter of the node's.
  std::set<unsigned> ids;
  EXPECT_TRUE(node.EnumParams(ids));
  EXPECT_EQ(ids.count(Node::kParamSound), 1u);
  EXPECT_EQ(ids.count(Node::kParamLooped), 0u);
  int out = 0;
  EXPECT_EQ(node.GetParam(9735, &out), 0);
  EXPECT_FLOAT_EQ(node.ReservedQuery(1, 2, 3, 4), -1.0f);
}

// ---- playing ---------------------------------------------------------------------------------

TEST_F(SoundNodeTest, PlayPauseStopAndRestartRenderTheirFlagsAtOnce) {
  Node node;
  OnItem(node);
  sound.channelAnswer = 9;
  sound.playingChannels = {9};
  const struct {
    const char* step;
    void (*run)(Node&);
    std::vector<std::string> renders;
  } cases[] = {
      // Playing and not paused: stopped first, then started again.
      {"play", [](Node& n) { n.Play(); }, {"render a1 p0 z0", "render a1 p1 z0"}},
      {"pause", [](Node& n) { n.Pause(); }, {"render a1 p1 z1"}},
      // Paused: no stop first.
      {"play paused", [](Node& n) { n.Play(); }, {"render a1 p1 z0"}},
      // Inactive, then active again (the server's stop of the inactive sound clears playing).
      {"restart", [](Node& n) { n.Restart(); }, {"render a0 p1 z0", "render a1 p0 z0"}},
      {"stop", [](Node& n) { n.Stop(); }, {"render a1 p0 z0"}},
      {"kill", [](Node& n) { EXPECT_EQ(n.Kill(), 1); }, {"render a1 p0 z0"}},
      // Not playing: no stop first.
      {"play stopped", [](Node& n) { n.Play(); }, {"render a1 p1 z0"}},
  };
  for (const auto& c : cases) {
    server.notes.clear();
    c.run(node);
    EXPECT_EQ(server.notes, c.renders) << c.step;
  }
  // The server heard it all: the last start got channel 9.
  EXPECT_EQ(Param<int>(node, Node::kParamChannel), 9);

  // Without a sound item only the flags change.
  Node loose;
  server.notes.clear();
  loose.Pause();
  loose.Restart();
  loose.Stop();
  EXPECT_TRUE(server.notes.empty());
  EXPECT_EQ(Param<bool>(loose, Node::kParamPlaying), false);
  EXPECT_EQ(Param<bool>(loose, Node::kParamPaused), true);
  EXPECT_EQ(Param<int>(loose, Node::kParamActive), 1);
  EXPECT_EQ(loose.Render(nullptr), 0);
  EXPECT_EQ(node.Render(nullptr), 1);
}

TEST_F(SoundNodeTest, TheSceneMayRemoveTheNodeOnlyAfterItsFirstFrameAndItsSound) {
  Node node;
  node.SetName(CStr("n"));
  const int channel = 9;
  node.SetParam(Node::kParamChannel, &channel);
  sound.playingChannels = {9};
  EXPECT_FALSE(node.CanRemove());  // the first frame
  EXPECT_FALSE(node.CanRemove());  // the channel plays
  sound.playingChannels.clear();
  EXPECT_TRUE(node.CanRemove());
  node.SetCanBeFree(false);
  EXPECT_FALSE(node.CanRemove());
  SoundOn(false);
  EXPECT_TRUE(node.CanRemove());
  SoundOn(true);
  node.SetCanBeFree(true);
  const int none = -1;
  node.SetParam(Node::kParamChannel, &none);
  sound.playingChannels = {-1};
  EXPECT_TRUE(node.CanRemove());  // no channel: nothing asked

  // Render also ends the first frame; without a sound interface nothing plays.
  Node rendered;
  rendered.Render(nullptr);
  rendered.SetParam(Node::kParamChannel, &channel);
  sound.playingChannels = {9};
  EXPECT_FALSE(rendered.CanRemove());
  Sound() = nullptr;
  EXPECT_TRUE(rendered.CanRemove());

  // With sound off even a new node may go.
  SoundOn(false);
  Node fresh;
  EXPECT_TRUE(fresh.CanRemove());
}

TEST_F(SoundNodeTest, TheRemoveSetKeepsANewNodeForAFrameAndAPinnedOneWhileSoundIsOn) {
  // A sound node that notes its end.
  struct Watched : Node {
    explicit Watched(std::set<tln::SgNode*>* gone) : gone(gone) {}
    ~Watched() override { gone->insert(this); }
    std::set<tln::SgNode*>* gone;
  };
  std::set<tln::SgNode*> gone;
  auto* fresh = new Watched(&gone);
  auto* pinned = new Watched(&gone);
  sg->GetRoot().AddChild(fresh);
  sg->GetRoot().AddChild(pinned);
  pinned->CanRemove();  // its first frame is over
  pinned->SetCanBeFree(false);
  sg->AddToRemoveList(fresh);
  sg->AddToRemoveList(pinned);
  Frame();
  EXPECT_TRUE(gone.empty());
  Frame();
  EXPECT_EQ(gone, (std::set<tln::SgNode*>{fresh}));
  Frame();
  EXPECT_EQ(gone.count(pinned), 0u);
  SoundOn(false);
  Frame();
  EXPECT_EQ(gone.count(pinned), 1u);
}

// ---- XML -------------------------------------------------------------------------------------

TEST_F(SoundNodeTest, TheElementWritesLoopedOnlyAsZeroAndReadsItsDefaults) {
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ASSERT_NE(xml.get(), nullptr);
  {
    Node node;
    node.SetName(CStr("loop"));
    const float minimum = 2.0f, maximum = 30.5f;
    node.SetParam(Node::kParamRadiusMin, &minimum);
    node.SetParam(Node::kParamRadiusMax, &maximum);
    node.Pause();
    ref_ptr<tln::cmn::XmlNode> out(xml->CreateNode(2, "Node"));
    ASSERT_TRUE(node.SaveToXml(xml.get(), out.get()));
    EXPECT_EQ(out->GetAttribute("looped"), nullptr);
    EXPECT_STREQ(out->GetAttribute("volumeRadiusMin"), "2.000");
    EXPECT_STREQ(out->GetAttribute("volumeRadiusMax"), "30.500");
    EXPECT_STREQ(out->GetAttribute("isPlaying"), "1");
    EXPECT_STREQ(out->GetAttribute("isPaused"), "1");

    const int once = 0;
    node.SetParam(Node::kParamLooped, &once);
    node.Stop();
    ref_ptr<tln::cmn::XmlNode> single(xml->CreateNode(2, "Node"));
    ASSERT_TRUE(node.SaveToXml(xml.get(), single.get()));
    EXPECT_STREQ(single->GetAttribute("looped"), "0");
    EXPECT_STREQ(single->GetAttribute("isPlaying"), "0");
  }

  sound.defaultDistances[0] = 7.0f;
  sound.defaultDistances[1] = 70.0f;
  const struct {
    std::vector<std::pair<const char*, const char*>> attributes;
    int looped;
    float minimum, maximum;
    bool playing, paused;
  } cases[] = {
      {{}, 1, 7.0f, 70.0f, true, false},
      {{{"looped", "0"}, {"volumeRadiusMax", "12.25"}, {"isPlaying", "no"}, {"isPaused", "yes"}}, 0, 7.0f, 12.25f,
       false, true},
      {{{"looped", "1"}, {"volumeRadiusMin", "3"}}, 1, 3.0f, 70.0f, true, false},
  };
  for (const auto& c : cases) {
    ref_ptr<tln::cmn::XmlNode> in(xml->CreateNode(2, "Node"));
    in->SetAttribute("name", "read");
    for (const auto& [name, value] : c.attributes) in->SetAttribute(name, value);
    Node node;
    // The stored flags differ from what the element says.
    const int looped = 5;
    node.SetParam(Node::kParamLooped, &looped);
    ASSERT_TRUE(node.LoadFromXml(xml.get(), in.get()));
    const std::string at = std::to_string(c.attributes.size());
    EXPECT_EQ(Param<int>(node, Node::kParamLooped), c.looped) << at;
    EXPECT_EQ(Param<float>(node, Node::kParamRadiusMin), c.minimum) << at;
    EXPECT_EQ(Param<float>(node, Node::kParamRadiusMax), c.maximum) << at;
    EXPECT_EQ(Param<bool>(node, Node::kParamPlaying), c.playing) << at;
    EXPECT_EQ(Param<bool>(node, Node::kParamPaused), c.paused) << at;
    EXPECT_EQ(node.GetShapeBox().max.x, c.maximum) << at;
  }

  // After the tree: looped again, and the sound's id names the node (an unknown sound keeps -1).
  sound.cueAnswer = -1;
  ref_ptr<tln::cmn::XmlNode> in(xml->CreateNode(2, "Node"));
  in->SetAttribute("name", "before");
  in->SetAttribute("id", "missing.wav");
  Node node;
  const int looped = 0;
  node.SetParam(Node::kParamLooped, &looped);
  ASSERT_TRUE(node.PostLoadFromXml(xml.get(), in.get()));
  EXPECT_EQ(Param<int>(node, Node::kParamLooped), 1);
  EXPECT_STREQ(node.GetName().c_str(), "missing.wav");
  EXPECT_EQ(node.GetModelHandle(), -1);
}

// ---- the script class ------------------------------------------------------------------------

class SoundNodeScriptTest : public SoundNodeTest {
 protected:
  void SetUp() override {
    SoundNodeTest::SetUp();
    ASSERT_NE(L, nullptr);
    m_top = lua_gettop(L);
    OnItem(node);
    SetGlobalObject(L, "s", &node);
  }
  void TearDown() override {
    SetGlobalObject(L, "s", nullptr);
    EXPECT_EQ(lua_gettop(L), m_top);
    SoundNodeTest::TearDown();
  }
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }

  lua_State* L = tln::ScriptServer::GetState();
  int m_top = 0;
  Node node;
};

TEST_F(SoundNodeScriptTest, TheFunctionsDriveTheNodeAndKeepTheirTexts) {
  const struct {
    const char* code;
    std::string expected;
  } cases[] = {
      {"return s:IsPlaying(), s:IsPaused()", "true,false"},
      {"s:SetIsPaused(1) return s:IsPaused()", "true"},
      {"s:SetIsPlaying(nil) return s:IsPlaying()", "false"},
      {"s:Play() return s:IsPlaying(), s:IsPaused()", "true,false"},
      {"s:Pause() return s:IsPaused()", "true"},
      {"s:Stop() return s:IsPlaying()", "false"},
      {"s:SetVolumeRadiusMin(4.5) s:SetVolumeRadiusMax('40')", ""},
      {"s:SetCanBeFree(false)", ""},
      {"return s:Play()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
  EXPECT_EQ(Param<float>(node, Node::kParamRadiusMin), 4.5f);
  EXPECT_EQ(Param<float>(node, Node::kParamRadiusMax), 40.0f);
  EXPECT_FALSE(node.GetCanBeFree());
  // Only Play, Pause and Stop render; the setters do not.
  server.notes.clear();
  Eval("s:SetIsPlaying(true) s:SetIsPaused(false)");
  EXPECT_TRUE(server.notes.empty());

  struct Texts {
    std::string returns, arguments;
    bool operator==(const Texts&) const = default;
  };
  const std::map<std::string, Texts> want = {
      {"SetCanBeFree", {"void", "bool canBeFree"}}, {"SetVolumeRadiusMin", {"void", "float radius"}},
      {"SetVolumeRadiusMax", {"void", "float radius"}}, {"Play", {"void", "void"}},
      {"Pause", {"void", "void"}},                      {"Stop", {"void", "void"}},
      {"SetIsPlaying", {"void", "bool isPlaying"}},     {"SetIsPaused", {"void", "bool isPaused"}},
      {"IsPlaying", {"bool", "void"}},                  {"IsPaused", {"bool", "void"}},
  };
  std::map<std::string, Texts> got;
  for (const tln::ScriptEntry* e = Node::StaticClass().m_entries; e->name; ++e) {
    EXPECT_STREQ(e->helpText, "") << e->name;
    got[e->name] = {e->returnText, e->argumentText};
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(Node::StaticClass().m_fnGetParent(), &tln::SgNode::StaticClass());
}

TEST_F(SoundNodeScriptTest, AWrongReceiverRaisesTheArgumentErrorAndLeavesTheNode) {
  const char* calls[] = {"Play({})", "Stop(5)", "Pause(nil)", "IsPlaying('s')", "SetIsPaused({}, true)",
                         "SetVolumeRadiusMax(true, 3)", "SetCanBeFree(1, false)"};
  server.notes.clear();
  for (const char* call : calls) {
    const std::string out = Eval(std::string("return s.") + call);
    EXPECT_NE(out.find("SgSoundSourceNode expected"), std::string::npos) << call << ": " << out;
  }
  // A plain node is no sound node either.
  tln::SgNode plain;
  SetGlobalObject(L, "p", &plain);
  EXPECT_NE(Eval("return s.Play(p)").find("SgSoundSourceNode expected"), std::string::npos);
  SetGlobalObject(L, "p", nullptr);
  EXPECT_TRUE(server.notes.empty());
  EXPECT_EQ(Param<bool>(node, Node::kParamPaused), false);
  EXPECT_EQ(Param<float>(node, Node::kParamRadiusMax), 1000.0f);
  EXPECT_TRUE(node.GetCanBeFree());
}

}  // namespace
}  // namespace tln_test
