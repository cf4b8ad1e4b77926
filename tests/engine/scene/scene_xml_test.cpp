// The XML scene format: what each node kind reads from its element and writes back, the
// "extern" inclusions of prefab files, and the elements the reader refuses.
#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/script/Profiler.h"
#include "file/Xml.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/memory_stream.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::SgNode;

// Feeds scene XML to the node reader and compares the live node, the attributes it writes back and
// the lines it logs. FirstElement parses a text into the fixture's document, Read turns that
// element into a child of the scene root, and Saved has a node write itself into a new document.
// Two recording servers in slots 2 and 3 answer for particles and lights, so ids resolve to item
// numbers and registrations can be checked. The extern cases add a folder of prefab files and
// follow the log lines from a failed child out to its parent.
constexpr const char kNoName[] = "Warning: node have no name, added default";

// Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The element's attributes as `a="1" b="2"`, in their order.
std::string Attributes(tln::cmn::XmlNode* element) {
  std::string out;
  // One attribute object serves the whole walk: Next moves it on in place, so name and value must
  // be copied out before the step.
  ref_ptr<tln::cmn::XmlAttrib> a(element->CreateAttrib());
  for (bool more = element->FirstAttribute(a.get()); more; more = a->Next(a.get())) {
    if (!out.empty()) out += ' ';
    out += std::string(a->GetName()) + "=\"" + a->GetValue() + "\"";
  }
  return out;
}

class SceneXmlTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    host.stepLoadingProgress = [] { ++Steps(); };
    // The counter is static and outlives a test, so it has to start again from zero here.
    Steps() = 0;
    // A name's place in the list is its model handle: light_1 is 0 and light_2 is 1, and likewise
    // fire is 1 among the particles.
    lights.SetItems({"light_1", "light_2"});
    particles.SetItems({"smoke", "fire"});
    Servers()[2] = &particles;
    Servers()[3] = &lights;
  }
  // Static so that the loading hook, a lambda without captures, can reach it.
  static int& Steps() {
    static int steps = 0;
    return steps;
  }

  // The first element of the text, read-only as scene files are read.
  ref_ptr<tln::cmn::XmlNode> FirstElement(const std::string& text) {
    // Kept in the fixture, since Read and some cases hand the document on together with the
    // element.
    doc = ref_ptr<tln::cmn::XmlFile>(g_Kernel->CreateXmlFile());
    MemoryStream in(text);
    EXPECT_TRUE(doc->Load(&in, true)) << text;
    // An empty node, which FirstChild then sets to the first Node element found.
    ref_ptr<tln::cmn::XmlNode> element(doc->CreateNode(0, nullptr));
    EXPECT_TRUE(doc->FirstChild(element.get(), "Node")) << text;
    return element;
  }
  // The element read as a child of the scene's root.
  tln::Object* Read(const std::string& text) {
    // Gives null when the element, or one nested in it, cannot be read; otherwise the node already
    // hangs under the root.
    ref_ptr<tln::cmn::XmlNode> element = FirstElement(text);
    return tln::ChildNodeFromXmlNode(&sg->GetRoot(), doc.get(), element.get());
  }
  // The attributes the node writes into an element of its own.
  std::string Saved(tln::Object* node) {
    // A new document each time, so nothing of the element read before can show up in the result.
    // Just the node's own attributes are returned; children written below it are not.
    ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
    ref_ptr<tln::cmn::XmlNode> element(out->CreateNode(2, "Node"));
    EXPECT_TRUE(node->SaveToXml(out.get(), element.get()));
    return Attributes(element.get());
  }

  ref_ptr<tln::cmn::XmlFile> doc;
  RecordingDataServer lights;
  RecordingDataServer particles;
};

template <class T>
T& As(tln::Object* o) {
  // The cast is not checked: the caller must know the class from the element it read.
  return *static_cast<T*>(o);
}

void ExpectVector(const CVector& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// Each row is read, written back and compared, then its check looks at the live node. What the
// saved text leaves out matters as much as what it holds: a relative node at the origin is written
// without org and orgRel, so reading that text again would give an absolute node, as the first row
// shows.
TEST_F(SceneXmlTest, EachNodeKindReadsItsElementAndWritesOnlyWhatDiffers) {
  struct Case {
    const char* what;
    const char* element;
    // The node's own attributes when it is written again.
    const char* saved;
    // A std::function, because some of the checks capture the fixture to look at its servers.
    std::function<void(tln::Object*, const std::string& log)> check;
  };
  const Case cases[] = {
      {"identity placement", R"(<Node name="a" class="SgNode"/>)", R"(name="a" class="SgNode")",
       [](tln::Object* o, const std::string&) {
         SgNode& n = As<SgNode>(o);
         ExpectVector(n.GetOrigin(), 0, 0, 0);
         ExpectVector(n.GetScale(), 1, 1, 1);
         EXPECT_EQ(n.GetRotation().w, 1.0f);
         EXPECT_FALSE(n.IsOriginRelative());
       }},
      {"full placement", R"(<Node name="b" class="SgNode" org="1,2.5;-3" orgRel="1" rot="0 0 0.6 0.8" scale="2 3 4"/>)",
       R"(name="b" class="SgNode" org="1.000 2.500 -3.000" orgRel="1" rot="0.0000 0.0000 0.6000 0.8000" scale="2.000 3.000 4.000")",
       [](tln::Object* o, const std::string&) {
         SgNode& n = As<SgNode>(o);
         // Commas and semicolons part the numbers as spaces do. Written back, they are parted by
         // spaces, with three decimals for origin and scale and four for the rotation.
         ExpectVector(n.GetOrigin(), 1, 2.5f, -3);
         EXPECT_TRUE(n.IsOriginRelative());
         EXPECT_EQ(n.GetRotation().z, 0.6f);
         EXPECT_EQ(n.GetRotation().w, 0.8f);
         ExpectVector(n.GetScale(), 2, 3, 4);
         EXPECT_EQ(n.GetDirtyBits(), SgNode::kDirtyAll) << "the next update rebuilds the matrices";
         for (int c = 0; c < 3; ++c) EXPECT_TRUE(n.GetChangeFlag(c)) << c;
       }},
      {"relative at the origin loses the flag", R"(<Node name="c" class="SgNode" org="0 0 0" orgRel="1"/>)",
       R"(name="c" class="SgNode")",
       [](tln::Object* o, const std::string&) { EXPECT_TRUE(As<SgNode>(o).IsOriginRelative()); }},
      {"orgRel 0 is absolute", R"(<Node name="d" class="SgNode" org="1" orgRel="0"/>)",
       R"(name="d" class="SgNode" org="1.000 0.000 0.000" orgRel="0")",
       [](tln::Object* o, const std::string&) { EXPECT_FALSE(As<SgNode>(o).IsOriginRelative()); }},
      {"empty orgRel is absolute", R"(<Node name="e" class="SgNode" org="1 1 1" orgRel=""/>)",
       R"(name="e" class="SgNode" org="1.000 1.000 1.000" orgRel="0")",
       [](tln::Object* o, const std::string&) { EXPECT_FALSE(As<SgNode>(o).IsOriginRelative()); }},
      {"a first scale of 0 is unit scale", R"(<Node name="f" class="SgNode" scale="0 5 5" rot="0 0 0"/>)",
       R"(name="f" class="SgNode")",
       [](tln::Object* o, const std::string&) {
         // The leading 0 discards the whole scale, the two fives with it, and 1 1 1 is used. With
         // a first number other than 0 the missing ones become 0: the next row's lone 2 gives 2 0
         // 0.
         ExpectVector(As<SgNode>(o).GetScale(), 1, 1, 1);
         // Three zeros without a w end as the identity rotation, which is why the saved text has
         // no rot.
         const Quaternion& r = As<SgNode>(o).GetRotation();
         EXPECT_EQ(r.x, 0.0f);
         EXPECT_EQ(r.w, 1.0f);
       }},
      {"one scale number", R"(<Node name="g" class="SgNode" scale="2"/>)",
       R"(name="g" class="SgNode" scale="2.000 0.000 0.000")",
       [](tln::Object* o, const std::string&) { ExpectVector(As<SgNode>(o).GetScale(), 2, 0, 0); }},
      {"a model id without a server", R"(<Node name="h" class="SgNode" id="7"/>)", R"(name="h" class="SgNode" id="7")",
       [](tln::Object* o, const std::string&) { EXPECT_EQ(As<SgNode>(o).GetModelHandle(), 7); }},
      {"unnamed children get names of their own", R"(<Node name="i" class="SgNode"><Node class="SgNode"/><Node class="SgNode"/></Node>)",
       R"(name="i" class="SgNode")",
       [](tln::Object* o, const std::string& log) {
         ASSERT_EQ(o->GetNumChildren(), 2);
         const std::string first = o->GetFirstChild()->GetName().c_str();
         const std::string second = o->GetLastChild()->GetName().c_str();
         // Just the start of a made-up name is fixed; the rest has to differ between the siblings.
         EXPECT_EQ(first.rfind("Node", 0), 0u) << first;
         EXPECT_EQ(second.rfind("Node", 0), 0u) << second;
         EXPECT_NE(first, second);
         // One warning for each unnamed child; the named parent adds none.
         EXPECT_EQ(Occurrences(log, kNoName), 2u) << log;
         EXPECT_EQ(Steps(), 3) << "one loading step per node";
       }},
      {"sprite words above INT_MAX",
       R"(<Node name="s" class="SgSpriteNode" sprColor="2147483649" sprIfps="25" sprTimeStarted="4294967295" sprMode="-1" sprLooped="1"/>)",
       R"(name="s" class="SgSpriteNode" sprColor="2147483649" sprIfps="25" sprTimeStarted="4294967295" sprMode="4294967295" sprLooped="1")",
       [](tln::Object* o, const std::string&) {
         auto& s = As<tln::SgSpriteNode>(o);
         // 2147483649 is 0x80000001, more than a signed int holds, so the word must be read as
         // unsigned. The mode is given as -1, which becomes 0xFFFFFFFF and is written back as
         // 4294967295.
         EXPECT_EQ(s.colour, 0x80000001u);
         EXPECT_EQ(s.framesPerSecond, 25u);
         EXPECT_EQ(s.timeStarted, 0xFFFFFFFFu);
         EXPECT_EQ(s.mode, 0xFFFFFFFFu);
         EXPECT_EQ(s.looped, 1u);
       }},
      {"a particle node is named by its id",
       R"(<Node name="p" class="SgParticlesNode" id="fire" psRemoveInStopEmitting="yes"/>)",
       R"(name="fire" class="SgParticlesNode" id="fire")",
       [this](tln::Object* o, const std::string&) {
         auto& p = As<tln::SgParticlesNode>(o);
         EXPECT_TRUE(p.removeInStopEmitting);
         // The id fire is the second item of the particle server, hence 1. It also replaces the
         // element's name p in the saved text.
         EXPECT_EQ(p.GetModelHandle(), 1);
         // Read from a scene it registers (its instance) and thinks.
         EXPECT_EQ(p.GetRegistration(), SgNode::kRegThink | SgNode::kRegDataServer);
         // Looks at the last call alone, since this list is not cleared between rows.
         EXPECT_EQ(particles.calls.back(), "register fire");
         EXPECT_TRUE(p.IsInThinkSet());
       }},
      {"a lower-case spot is no spot light",
       R"(<Node name="l" class="SgLightNode" lightType="spot" color="1 0.5 0" brightness="2" innerRadius="1" outerRadius="4" flicker="candle" shadowTexSize="512" spotAngle="30" disappearTime="5" ttl="6" shadowFactor="0.25" isStatic="no" isCastShadow="0" isFree="0"/>)",
       R"(name="l" class="SgLightNode" id="light_1")",
       [this](tln::Object* o, const std::string&) {
         auto& l = As<tln::SgLightNode>(o);
         // The match depends on case: spot leaves type 0, while SPOT in the next row gives 1.
         EXPECT_EQ(l.lightType, 0);
         ExpectVector(l.colour, 1, 0.5f, 0);
         EXPECT_EQ(l.brightness, 2.0f);
         EXPECT_EQ(l.innerRadius, 1.0f);
         EXPECT_EQ(l.outerRadius, 4.0f);
         EXPECT_STREQ(l.flicker.c_str(), "candle");
         EXPECT_EQ(l.shadowTexSize, 512);
         // 30 degrees are about 0.5236 radians, whose cosine is about 0.866. The angle is used
         // whole, not halved.
         EXPECT_NEAR(l.cone, std::cos(30.0f * 0.017453292f), 1e-6f) << "the angle is kept as the cone's cosine";
         EXPECT_EQ(l.disappearTime, 5.0f);
         EXPECT_EQ(l.ownTtl, 6.0f);
         EXPECT_EQ(l.shadowFactor, 0.25f);
         // Both flags are set by default: the element clears them.
         EXPECT_FALSE(l.IsStaticLight());
         EXPECT_FALSE(l.castShadow);
         EXPECT_FALSE(l.freeFlag);
         EXPECT_EQ(l.GetModelHandle(), 0) << "a light without a model takes item 0";
         EXPECT_EQ(l.GetRegistration(), SgNode::kRegDataServer);
         // Made by its class name it registered; the reader takes it out and registers it again.
         ASSERT_EQ(lights.calls.size(), 3u);
         // This registration comes from the making of the light, before the element is applied, so
         // the name after the word is left open.
         EXPECT_EQ(lights.calls[0].rfind("register ", 0), 0u);
         EXPECT_EQ(lights.calls[1], "unregister l");
         EXPECT_EQ(lights.calls[2], "register l");
       }},
      {"SPOT is a spot light", R"(<Node name="m" class="SgLightNode" lightType="SPOT" id="light_2"/>)",
       R"(name="m" class="SgLightNode" id="light_2")",
       [](tln::Object* o, const std::string&) {
         auto& l = As<tln::SgLightNode>(o);
         EXPECT_EQ(l.lightType, 1);
         EXPECT_EQ(l.GetModelHandle(), 1);
         EXPECT_TRUE(l.freeFlag);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The step count and the light server's calls add up across rows, so both start afresh before
    // the read.
    Steps() = 0;
    lights.calls.clear();
    LogTail log;
    tln::Object* o = Read(c.element);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetParent(), &sg->GetRoot());
    EXPECT_EQ(Saved(o), c.saved);
    c.check(o, log.Text());
  }
}

TEST_F(SceneXmlTest, ALightReadFromXmlLeavesTheThinkSet) {
  auto* light = new tln::SgLightNode();
  light->SetName(CStr("lamp"));
  sg->GetRoot().AddChild(light);
  // A new light thinks and is registered.
  ASSERT_TRUE(light->IsInThinkSet());
  // Drops the calls from making and adding the light, so that the list compared at the end holds
  // those of the reload alone.
  lights.calls.clear();
  ref_ptr<tln::cmn::XmlNode> element = FirstElement(R"(<Node name="lamp" class="SgLightNode"/>)");
  // Loads into the live node directly, without a new one being made. The old registration has to
  // go before the new one is entered, hence the pair of calls in that order.
  ASSERT_TRUE(light->LoadFromXml(doc.get(), element.get()));
  EXPECT_FALSE(light->IsInThinkSet());
  EXPECT_EQ(light->GetRegistration(), SgNode::kRegDataServer);
  EXPECT_EQ(lights.calls, (std::vector<std::string>{"unregister lamp", "register lamp"}));
}

// A light made by its class name and one read from an element without light attributes are
// the same white, static, shadow-casting light of radius 2.
TEST_F(SceneXmlTest, ALightWithoutAttributesTakesTheLightDefaults) {
  const tln::Class* lightClass = g_Kernel->m_classManager->FindClass(CStr("SgLightNode"));
  ASSERT_NE(lightClass, nullptr);
  // This light is not added to the scene, so the pointer owns it; the one read from XML belongs to
  // the tree.
  std::unique_ptr<tln::SgLightNode> made(static_cast<tln::SgLightNode*>(lightClass->CreateObject()));
  ASSERT_NE(made, nullptr);
  // A light read from XML takes item 0 by itself; the made one is given it here so that the two
  // can be compared.
  made->SetModelHandle(0);
  tln::Object* read = Read(R"(<Node name="bare" class="SgLightNode"/>)");
  ASSERT_NE(read, nullptr);
  for (tln::SgLightNode* l : {made.get(), &As<tln::SgLightNode>(read)}) {
    SCOPED_TRACE(l == made.get() ? "made by name" : "read from XML");
    l->SetOriginAbs(CVector(4, 0, 4));
    // The intensities and shader constants below depend on the new position, so the transforms are
    // brought up to date first.
    l->UpdateXForms(false, true);
    // Full white at the centre, half of it halfway out, nothing at 2; weighing by the shadow
    // factor, the brightness and the colour leaves it so.
    for (bool weighted : {false, true}) {
      EXPECT_EQ(1.0f, l->GetIntensityAt(CVector(4, 0, 4), weighted));
      EXPECT_NEAR(0.5f, l->GetIntensityAt(CVector(5, 0, 4), weighted), 1e-6f);
      EXPECT_EQ(0.0f, l->GetIntensityAt(CVector(6, 0, 4), weighted));
    }
    std::vector<float> position(4), colour(4), spot(4);
    l->GetShaderConstants(nullptr, position.data(), colour.data(), spot.data());
    // The fourth number, 0.5, agrees with one over the radius of 2.
    EXPECT_EQ(position, (std::vector<float>{4, 0, 4, 0.5f}));
    EXPECT_EQ(colour, (std::vector<float>{1, 1, 1, 0}));
    // Turned into a spot before the cone is read from the constants. A cosine of 0.7 is an angle
    // of about 45.6 degrees.
    l->SetSpot(true);
    l->GetShaderConstants(nullptr, position.data(), colour.data(), spot.data());
    EXPECT_EQ(0.7f, spot[3]) << "the cone's cosine";
    EXPECT_TRUE(l->IsStaticLight());
    EXPECT_TRUE(l->castShadow);
    EXPECT_EQ(128, l->shadowTexSize);
    EXPECT_EQ(1000.0f, l->disappearTime) << "the fade before the time to live ends";
    EXPECT_TRUE(l->freeFlag);
  }
}

TEST_F(SceneXmlTest, ChildrenWithoutAModelAreNotWritten) {
  tln::Object* o = Read(
      R"(<Node name="r" class="SgNode"><Node name="plain" class="SgNode"/><Node name="lit" class="SgLightNode"/>)"
      R"(<Node name="sprite" class="SgSpriteNode"/><Node name="object" class="Object"/></Node>)");
  ASSERT_NE(o, nullptr);
  // All four children are read, so the one lacking in the list at the end was dropped by the
  // writer.
  ASSERT_EQ(o->GetNumChildren(), 4);
  ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> element(out->CreateNode(2, "Node"));
  ASSERT_TRUE(o->SaveToXml(out.get(), element.get()));
  // The sprite has no model (-1); a plain node and an object do not answer, so they count
  // as having one; the light took item 0.
  std::vector<std::string> names;
  ref_ptr<tln::cmn::XmlNode> child(out->CreateNode(0, nullptr));
  // The same node is both cursor and target, moved on in place until no Node element is left.
  for (bool more = element->FirstChild(child.get(), "Node"); more; more = child->NextSibling(child.get(), "Node"))
    names.push_back(child->GetAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "lit", "object"}));
}

TEST_F(SceneXmlTest, WhileAPrefabIsReadTheModelNameWaits) {
  // This flag is global. It is cleared straight after the read, before an assertion can leave the
  // test, or later tests would read with it still set.
  tln::g_PrefabReading = true;
  tln::Object* o = Read(R"(<Node name="p" class="SgParticlesNode" id="fire"/>)");
  tln::g_PrefabReading = false;
  ASSERT_NE(o, nullptr);
  auto& p = As<tln::SgParticlesNode>(o);
  // The name is kept but not looked up yet, so the handle still says no model, -1.
  EXPECT_EQ(p.GetModelHandle(), -1);
  EXPECT_STREQ(p.GetPendingModelName().c_str(), "fire");
  // With the flag cleared, this call resolves the kept name, and fire gives item 1.
  EXPECT_TRUE(tln::ReadFromXmlNode(&p));
  EXPECT_EQ(p.GetModelHandle(), 1);
}

class SceneExternTest : public SceneXmlTest {
 protected:
  void SetUp() override {
    SceneXmlTest::SetUp();
    // Without the folder the files below could not be written, so a failure ends the test here.
    ASSERT_TRUE(dir.made());
    WriteFile(dir / "prefabs.xml",
              R"(<Prefabs><Node name="lamp" class="SgNode" org="1 2 3" scale="2 2 2"><Node name="bulb" class="SgNode"/></Node></Prefabs>)");
    // The same lamp under a root element other than Prefabs, for the refusal of a wrong root.
    WriteFile(dir / "wrong.xml", R"(<Things><Node name="lamp" class="SgNode"/></Things>)");
  }
  WorkFolder dir{"scene_xml_" + CaseName()};
};

TEST_F(SceneExternTest, AnExternNodeIsThePrefabWithTheReferringAttributesOver) {
  // The extern text is the file, a colon and the name of the prefab in it.
  const std::string element = R"(<Node name="here" extern=")" + dir.path() + R"(/prefabs.xml:lamp" org="5 0 0"/>)";
  tln::Object* o = Read(element);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->GetParent(), &sg->GetRoot());
  EXPECT_EQ(o->GetClass(), &SgNode::StaticClass());
  EXPECT_STREQ(o->GetName().c_str(), "here");
  // The element's own org wins over the prefab's 1 2 3. Nor does the prefab's scale of 2 2 2 fill
  // the gap where the element gives none: the result is unit scale.
  ExpectVector(As<SgNode>(o).GetOrigin(), 5, 0, 0);
  // The referring element has no scale.
  ExpectVector(As<SgNode>(o).GetScale(), 1, 1, 1);
  // The child comes from the prefab, as the referring element has none.
  ASSERT_EQ(o->GetNumChildren(), 1);
  EXPECT_STREQ(o->GetFirstChild()->GetName().c_str(), "bulb");
}

TEST_F(SceneExternTest, ElementsThatCannotBeReadFailWithTheirLines) {
  tln::Class* notAnObject = &tln::Profiler::StaticClass();
  // An index of -1 means not registered yet; the test for it avoids registering the class twice.
  // Once registered it can be found by name and must still be refused, unlike NoSuchNode, which is
  // not found at all.
  if (notAnObject->m_index == -1) g_Kernel->m_classManager->RegisterClass(notAnObject);
  const std::string d = dir.path();
  struct Case {
    std::string child;
    // A part of the line is enough, since the log text is searched for it.
    std::string line;
  };
  std::string chain = R"(<Node name="deep0" class="SgNode">)";
  for (int i = 1; i <= 31; ++i) chain += "<Node name=\"deep" + std::to_string(i) + "\" class=\"SgNode\">";
  // Counts from 0 where the loop before counts from 1, because deep0 has to be closed as well: 32
  // closing tags.
  for (int i = 0; i <= 31; ++i) chain += "</Node>";
  const Case cases[] = {
      {R"(<Node name="ref" extern=")" + d + R"(/prefabs.xml"/>)",
       "ChildNodeFromXmlFile: invalid 'extern' format :" + d + "/prefabs.xml"},
      {R"(<Node name="ref" extern=")" + d + R"(/wrong.xml:lamp"/>)",
       "ChildNodeFromXmlFile: Prefabs node should be root node in " + d + "/wrong.xml:lamp"},
      {R"(<Node name="ref" extern=")" + d + R"(/prefabs.xml:nowhere"/>)",
       "ChildNodeFromXmlFile: cannot find nowhere in " + d + "/prefabs.xml"},
      {R"(<Node name="ref" extern=")" + d + R"(/absent.xml:lamp"/>)", "ChildNodeFromXmlFile: "},
      {R"(<Node name="ref" class="Profiler"/>)", "ChildNodeFromXmlNode: Cannot load node: name = ref"},
      {R"(<Node name="ref" class="NoSuchNode"/>)", "ChildNodeFromXmlNode: Cannot load node: name = ref"},
      // The outer element and 32 levels below it: the last is one too deep.
      {chain, "ChildNodeFromXmlNode: nodes nested deeper than 32 at deep31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogTail log;
    // Wrapped in a sound outer node, to show that one bad child fails the whole read.
    EXPECT_EQ(Read(R"(<Node name="outer" class="SgNode">)" + c.child + "</Node>"), nullptr);
    EXPECT_EQ(sg->GetRoot().GetFirstChild(), nullptr) << "a failed child is not kept";
    const std::string text = log.Text();
    const size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos) << text;
    // Searched from the child's line onwards: the outer node has to report its failure after the
    // child does.
    EXPECT_NE(text.find("ChildNodeFromXmlNode: Cannot load node: name = outer", at), std::string::npos) << text;
  }
}

// The limit counts the outer node: with the 31 inside it there are 32 levels, which pass, where
// the 33 of the chain in the case before fail.
TEST_F(SceneExternTest, ThirtyTwoLevelsOfNodesAreRead) {
  std::string chain;
  for (int i = 0; i < 31; ++i) chain += "<Node name=\"n" + std::to_string(i) + "\" class=\"SgNode\">";
  for (int i = 0; i < 31; ++i) chain += "</Node>";
  tln::Object* o = Read(R"(<Node name="outer" class="SgNode">)" + chain + "</Node>");
  ASSERT_NE(o, nullptr);
  // Follows first children down from the outer node, which is itself not counted; 31 shows that
  // the deepest node was kept.
  int depth = 0;
  for (tln::Object* n = o->GetFirstChild(); n; n = n->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, 31);
}

}  // namespace
}  // namespace tln_test
