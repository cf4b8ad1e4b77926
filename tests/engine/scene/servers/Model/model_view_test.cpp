// The model's view description: upgrades and themes, mesh groups, and the sounds and effects of
// its actions, read by the view loaders from a description beside a loaded model.
#include <gtest/gtest.h>

#include <string>

#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/null_sound.h"

namespace {

using tln_test::Bytes;
using tln_test::ModelFileSpec;

// Prefix the view loader puts before its messages, trailing space included. The tests append the
// expected text to it, so the same words logged by another function would not be counted.
constexpr const char* kView = "cGameModel::LoadViewFromXmlNode ";

// The sound plug-in's groups: "voices" is group 3, "music" 1; it answers -1 for another name,
// which the model keeps as group 0.
class GroupSound final : public tln_test::NullSound {
 public:
  int GetGroupIndex(const CStr& name) override { return name == "voices" ? 3 : name == "music" ? 1 : -1; }
};

// Counts the log lines that hold the text anywhere in them; a line holding it twice still adds
// one. The tests expect exactly 1, so a missing message and a repeated one both fail.
int Lines(const tln_test::LogTail& log, const std::string& text) {
  int n = 0;
  for (const std::string& line : tln_test::SplitLines(log.Text())) n += line.find(text) != std::string::npos;
  return n;
}

// Fixture with one model of four box meshes, whose indices follow the list in SetUp: hull 0,
// turret 1, gun 2, flag 3. The loaders under test turn mesh names into these numbers, so
// reordering the list changes the expected indices throughout.
class ModelViewTest : public tln_test::GameModelTest {
 protected:
  void SetUp() override {
    GameModelTest::SetUp();
    ModelFileSpec bin;
    for (const char* name : {"hull", "turret", "gun", "flag"}) {
      bin.meshes.push_back(tln_test::WriteMeshBlock(tln_test::BoxMesh(name, {-1, -1, -1}, {1, 1, 1})));
    }
    // The body is empty, so the upgrades, groups, sounds and effects a test finds come from the
    // text it passes in itself.
    PutModel("view", Xml(""), tln_test::WriteModelFile(bin));
    ASSERT_TRUE(Load("view"));
  }

  // The root element of a document holding text; the document stays with the fixture.
  tln::cmn::XmlNode* Element(const std::string& text) {
    // The same path is written on each call, and doc and node are replaced. A pointer from an
    // earlier Element call must not be used after the next one.
    dir.Put("data/models/view/view.xml", "<?xml version=\"1.0\" ?>\n" + text);
    doc = ref_ptr<tln::cmn::XmlFile>(ReadXmlFile(CStr("data/models/view/view.xml"), nullptr, true));
    if (!doc) return nullptr;
    node = ref_ptr<tln::cmn::XmlNode>(doc->CreateNode(0, nullptr));
    // One node object walks the document: FirstChild and NextSibling move it and return false when
    // there is nothing further. The loop steps past the XML declaration to the first node of type
    // 2.
    bool found = doc->FirstChild(node.get());
    while (found && !node->IsType(2)) found = node->NextSibling(node.get());
    // The fixture's node keeps ownership; the caller gets a plain pointer, or null when the walk
    // found no element.
    return found ? node.get() : nullptr;
  }
  void View(const std::string& text) {
    // A failed ASSERT here leaves View but not the calling test, which is why the tests check what
    // they look up before reading it.
    tln::cmn::XmlNode* element = Element(text);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(model.LoadViewFromXmlNode(doc.get(), element));
  }
  // Gives null for an unknown name, otherwise a pointer into the model's own container, so read it
  // before loading anything more.
  const tln::ModelUpgrade* Upgrade(const char* name) const {
    const auto it = model.GetUpgrades().find(CStr(name));
    return it == model.GetUpgrades().end() ? nullptr : &it->second;
  }

  // Both are held here because the loaders take plain pointers to them, and LoadSounds, for one,
  // is called twice on the same element.
  ref_ptr<tln::cmn::XmlFile> doc;
  ref_ptr<tln::cmn::XmlNode> node;
};

// Of five entries two survive: turret and gun. The hull and flag entries are Off and are ignored,
// and "nothing" names no mesh, so it leaves no entry at all.
TEST_F(ModelViewTest, AbsoluteUpgradesIgnoreOffMeshesAndAlpha) {
  // The tail is made before the view is loaded, so that it catches the loader's messages.
  tln_test::LogTail log;
  View("<View base=\"tank\" alphaTime=\"0.75\"><Upgrades><Upgrade name=\"armour\" type=\"absolute\" offType=\"alpha\">"
       "<Off mesh=\"hull\"/><On mesh=\"turret\" type=\"instantly\"/><On mesh=\"gun\" type=\"alpha\"/>"
       "<On mesh=\"nothing\" type=\"instantly\"/><Off mesh=\"flag\"/></Upgrade></Upgrades></View>");
  const tln::ModelUpgrade* u = Upgrade("armour");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->kind, 1);
  // The upgrade's own offType keeps its alpha (1); it is the On entry of the gun that is set back.
  EXPECT_EQ(u->offTransition, 1);
  ASSERT_EQ(u->on.size(), 2u);
  EXPECT_STREQ(u->on[0].mesh.c_str(), "turret");
  EXPECT_EQ(u->on[0].meshIndex, 1);
  EXPECT_EQ(u->on[1].meshIndex, 2);
  // Alpha does not go with an absolute upgrade.
  EXPECT_EQ(u->on[1].transition, 0);
  EXPECT_TRUE(u->off.empty());
  // Two Off entries give one message, not one each.
  EXPECT_EQ(Lines(log, std::string(kView) + "warning, Off meshes are ignored in absolute upgrade"), 1);
  EXPECT_EQ(Lines(log, std::string(kView) + "warning, using alpha on type with absolute upgrade type( will look poor ), "
                                            "setting to instantly"),
            1);
  // The base and the alpha time are attributes of the View element and are kept on the model, not
  // on an upgrade.
  EXPECT_STREQ(model.GetViewBase().c_str(), "tank");
  EXPECT_FLOAT_EQ(model.GetAlphaTime(), 0.75f);
}

// Unknown transition words fall back to 0 with a warning, while an unknown upgrade type costs the
// whole upgrade. Each bad word in the text is different, so each message can be tied to one entry.
TEST_F(ModelViewTest, RelativeUpgradesSkinsThemesAndUnknownWords) {
  tln_test::LogTail log;
  View("<View><Upgrades>"
       "<Upgrade name=\"paint\" type=\"relative\" offType=\"slowly\">"
       "<On mesh=\"flag\"/><Off mesh=\"gun\" type=\"alpha\"/><Off mesh=\"hull\" type=\"fast\"/>"
       "<Skin mesh=\"hull\" skin=\"rust\" type=\"blend\"/><Skin mesh=\"ghost\" skin=\"grey\" type=\"fade\"/></Upgrade>"
       "<Upgrade name=\"paint\" type=\"absolute\"/>"
       "<Upgrade name=\"odd\" type=\"sideways\"><On mesh=\"hull\" type=\"instantly\"/></Upgrade>"
       "</Upgrades><Themes><Theme name=\"winter\" preUpgrade=\"paint\" postUpgrade=\"snow\"/>"
       "<Theme name=\"winter\" preUpgrade=\"other\"/></Themes></View>");
  const tln::ModelUpgrade* u = Upgrade("paint");
  ASSERT_NE(u, nullptr);
  // The first of two upgrades of one name stays.
  EXPECT_EQ(u->kind, 0);
  EXPECT_EQ(u->offTransition, 0);
  ASSERT_EQ(u->on.size(), 1u);
  // The flag's On entry has no type at all; it is read as an empty word and reported as unknown
  // type ''.
  EXPECT_EQ(u->on[0].transition, 0);
  ASSERT_EQ(u->off.size(), 2u);
  EXPECT_EQ(u->off[0].transition, 1);
  // The hull is second in the off list because entries keep the order of the description.
  EXPECT_EQ(u->off[1].meshIndex, 0);
  EXPECT_EQ(u->off[1].transition, 0);
  ASSERT_EQ(u->skins.size(), 2u);
  EXPECT_EQ(u->skins[0].meshIndex, 0);
  EXPECT_EQ(u->skins[0].transition, 1);
  EXPECT_STREQ(u->skins[0].skin.c_str(), "rust");
  // A skin of no mesh is kept with index -1.
  EXPECT_EQ(u->skins[1].meshIndex, -1);
  EXPECT_EQ(u->skins[1].transition, 0);
  // An unknown upgrade type skips the upgrade after its error line.
  EXPECT_EQ(Upgrade("odd"), nullptr);
  // Three upgrades are described: the second "paint" loses to the first and "odd" is skipped,
  // which leaves one.
  EXPECT_EQ(model.GetUpgrades().size(), 1u);
  for (const std::string& line : {std::string("warning, unknown off type 'slowly'"),
                                  std::string("warning, unknown on type ''"), std::string("warning, unknown off type 'fast'"),
                                  std::string("warning, unknown skin type 'fade'"),
                                  std::string("error, unknown upgrade type 'sideways'")}) {
    EXPECT_EQ(Lines(log, kView + line), 1) << line;
  }
  // Themes follow the same rule as upgrades: the first "winter" stays, so preUpgrade is "paint"
  // and not "other". The names are kept as text, and "snow" is accepted although no upgrade has
  // that name.
  ASSERT_EQ(model.GetThemes().size(), 1u);
  const tln::ModelTheme& theme = model.GetThemes().begin()->second;
  EXPECT_STREQ(theme.preUpgrade.c_str(), "paint");
  EXPECT_STREQ(theme.postUpgrade.c_str(), "snow");
}

// The gun is listed in group 0 and again in group 1 and ends with 1; the turret keeps 0; the hull
// is in no group and gives -1.
TEST_F(ModelViewTest, MeshGroupsGiveEachMeshItsLastGroup) {
  tln::cmn::XmlNode* element =
      Element("<Groups><MeshGroup name=\"aim\" aimEnanled=\"2\"><Mesh name=\"turret\"/><Mesh name=\"gun\"/>"
              "<Mesh name=\"none\"/><Mesh/></MeshGroup><MeshGroup name=\"barrel\" aimEnanled=\"0\"><Mesh name=\"gun\"/>"
              "</MeshGroup><MeshGroup name=\"aim\"/><MeshGroup/></Groups>");
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(model.LoadMeshGroups(doc.get(), element));
  // The second "aim" and the unnamed group still take indices 2 and 3, so an index is the group's
  // position in the description.
  ASSERT_EQ(model.GetMeshGroupCount(), 4);
  EXPECT_TRUE(model.GetMeshGroup(0)->aimEnabled);
  EXPECT_FALSE(model.GetMeshGroup(1)->aimEnabled);
  EXPECT_FALSE(model.GetMeshGroup(3)->aimEnabled);
  // The unknown mesh name and the mesh without a name add no index.
  EXPECT_EQ(model.GetMeshGroup(0)->meshes, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(model.GetMeshGroupOfMesh(1), 0);
  EXPECT_EQ(model.GetMeshGroupOfMesh(2), 1);
  EXPECT_EQ(model.GetMeshGroupOfMesh(0), -1);
  // Of two groups with one name the lookup gives the first, and it tells upper from lower case.
  EXPECT_EQ(model.FindMeshGroupIndex(CStr("aim")), 0);
  EXPECT_EQ(model.FindMeshGroup(CStr("barrel")), model.GetMeshGroup(1));
  EXPECT_EQ(model.FindMeshGroupIndex(CStr("Aim")), -1);
  EXPECT_EQ(model.FindMeshGroup(CStr("none")), nullptr);
  // Four groups have indices 0 to 3, so 4 is the first index past the end.
  EXPECT_EQ(model.GetMeshGroup(4), nullptr);
  EXPECT_EQ(model.GetMeshGroup(-1), nullptr);
}

TEST_F(ModelViewTest, MeshGroupsBeyondSixteenBitsAreSkippedWithALine) {
  std::string text = "<Groups>";
  // The loop's <= makes one group more than the limit, g0 to g32767, and "last" follows as a
  // second one too many.
  for (int i = 0; i <= tln::cGameModel::kMaxMeshGroups; ++i) text += "<MeshGroup name=\"g" + std::to_string(i) + "\"/>";
  text += "<MeshGroup name=\"last\"><Mesh name=\"hull\"/></MeshGroup></Groups>";
  tln::cmn::XmlNode* element = Element(text);
  ASSERT_NE(element, nullptr);
  tln_test::LogTail log;
  model.LoadMeshGroups(doc.get(), element);
  EXPECT_EQ(model.GetMeshGroupCount(), tln::cGameModel::kMaxMeshGroups);
  EXPECT_EQ(model.FindMeshGroupIndex(CStr("g32766")), 32766);
  // The hull is named only in the skipped "last" group, so it must stay without a group.
  EXPECT_EQ(model.GetMeshGroupOfMesh(0), -1);
  // Two groups are skipped but the message comes once.
  EXPECT_EQ(Lines(log, "[Model error] " + Path("view") + ": more than 32767 mesh groups, the rest are skipped"), 1);
}

TEST_F(ModelViewTest, SoundsAndEffectsListByAction) {
  GroupSound sound;
  // Static, so that the lambda below can reach it without a capture. It is set separately from its
  // declaration because a static is initialised only once.
  static snd::ISound* current;
  current = &sound;
  tln::SceneHost host;
  host.sound = [] { return current; };
  tln::SetSceneHost(&host);
  tln::cmn::XmlNode* element =
      Element("<Actions><Sound action=\"fire\" id=\"bang\" looped=\"yes\" soundGroup=\"voices\"/>"
              "<Sound action=\"fire\" id=\"echo\" soundGroup=\"unknown\"/><Sound action=\"idle\" id=\"hum\" "
              "soundGroup=\"music\"/>"
              "<Effect action=\"fire\" id=\"smoke\" bone=\"muzzle\" origin=\"1 2 3\" rotation=\"0 0 1 0\"/>"
              "<Effect action=\"fire\" id=\"flash\"/></Actions>");
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(model.LoadSounds(doc.get(), element));
  EXPECT_TRUE(model.LoadEffects(doc.get(), element));
  // The host is a local of this test, so it is unregistered before it goes; the load below then
  // runs without a sound interface.
  tln::SetSceneHost(nullptr);
  // Without a sound interface every group is 0.
  EXPECT_TRUE(model.LoadSounds(doc.get(), element));

  // Loading again appends: two "fire" sounds from the first load and the same two from the second.
  ASSERT_EQ(model.GetSoundCount(CStr("fire")), 4);
  const tln::ModelSound* first = model.GetSound(CStr("fire"), 0);
  EXPECT_STREQ(first->id.c_str(), "bang");
  EXPECT_TRUE(first->looped);
  EXPECT_EQ(first->slot, -1);
  EXPECT_EQ(first->group, 3);
  EXPECT_STREQ(model.GetSound(CStr("fire"), 1)->id.c_str(), "echo");
  EXPECT_FALSE(model.GetSound(CStr("fire"), 1)->looped);
  EXPECT_EQ(model.GetSound(CStr("fire"), 1)->group, 0);
  // This is "bang" again from the second load: its group was 3 while the plug-in answered and is 0
  // without it.
  EXPECT_EQ(model.GetSound(CStr("fire"), 2)->group, 0);
  EXPECT_EQ(model.GetSound(CStr("idle"), 0)->group, 1);
  EXPECT_EQ(model.GetSound(CStr("idle"), 1)->group, 0);
  EXPECT_EQ(model.GetSound(CStr("fire"), 4), nullptr);
  EXPECT_EQ(model.GetSound(CStr("walk"), 0), nullptr);
  EXPECT_EQ(model.GetSoundCount(CStr("walk")), 0);

  ASSERT_EQ(model.GetEffectCount(CStr("fire")), 2);
  const tln::ModelEffect* smoke = model.GetEffect(CStr("fire"), 0);
  EXPECT_STREQ(smoke->id.c_str(), "smoke");
  EXPECT_STREQ(smoke->bone.c_str(), "muzzle");
  EXPECT_FLOAT_EQ(smoke->origin.y, 2.0f);
  EXPECT_FLOAT_EQ(smoke->rotation.z, 1.0f);
  EXPECT_FLOAT_EQ(smoke->rotation.w, 0.0f);
  // The effect names a bone, but loading only keeps the name and leaves the slot at -1.
  EXPECT_EQ(smoke->boneSlot, -1);
  const tln::ModelEffect* flash = model.GetEffect(CStr("fire"), 1);
  EXPECT_STREQ(flash->bone.c_str(), "");
  // An effect without a rotation gets w = 1, the rotation that turns nothing; the one above has w
  // = 0 because its text says so.
  EXPECT_FLOAT_EQ(flash->rotation.w, 1.0f);
  EXPECT_EQ(model.GetEffect(CStr("fire"), -1), nullptr);
  EXPECT_EQ(model.GetEffectCount(CStr("idle")), 0);
}

}  // namespace
