// The quest and dialog tables of the maps: the current map's default files, later entries
// and later maps layering over earlier ones, the dialog portraits, and the failure lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/app/CurrentMap.h"
#include "engine/app/Quests.h"
#include "tests/engine/app/text_services_fixture.h"

namespace tln_test {
namespace {

using Quests = std::map<std::string, std::pair<std::string, std::string>>;  // id: text, title

Quests AsQuests(const tln::Application& app) {
  Quests out;
  for (const auto& [id, q] : app.GetTextTables().quests) out[id.c_str()] = {q.text.c_str(), q.title.c_str()};
  return out;
}

std::string Describe(const tln::DialogEntry& d) {
  return std::string(d.text.c_str()) + "|" + d.header.c_str() + "|" + std::to_string(d.leftImage) + "|" +
         std::to_string(d.rightImage) + "|" + d.sound.c_str();
}

TEST_F(TextServicesTest, WithoutAWorldTheMapFilesAreNotLookedFor) {
  EXPECT_EQ(app.LoadQuests(""), 0);
  EXPECT_EQ(app.LoadDialogs(""), 0);
  EXPECT_TRUE(Lines().empty());
  // A world whose map gives no path has nothing to read either.
  tln::SetCurrentMap(&map);
  EXPECT_EQ(app.LoadQuests(""), 0);
  EXPECT_EQ(app.LoadDialogs(""), 0);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(renderer.requests.empty());
}

TEST_F(TextServicesTest, EachMapLayersItsQuestsOverTheLast) {
  tln::SetCurrentMap(&map);
  map.Show("first", "first_dialogs.xml");
  EXPECT_EQ(app.LoadQuests(""), 1);
  // A later id wins; missing attributes are empty.
  const Quests first = {{"well", {"Find the well", "Water"}}, {"hill", {"Reach the hill", "Hill"}}, {"bare", {"", ""}}};
  EXPECT_EQ(AsQuests(app), first);

  // The next map's file is "quests.xml": the same name under the case-insensitive look-up.
  map.Show("second", "second_dialogs.xml");
  EXPECT_EQ(app.LoadQuests(""), 1);
  Quests both = first;
  both["well"] = {"Guard the well", "Water again"};
  both["cave"] = {"Enter the cave", "Cave"};
  EXPECT_EQ(AsQuests(app), both);
  // The game layer's own name reaches the same file.
  EXPECT_EQ(app.LoadQuests("data/maps/first/quests.xml"), 1);
  EXPECT_EQ(AsQuests(app).at("well").first, "Find the well");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(TextServicesTest, DialogsLoadTheirPortraitsAndLayerOverTheLastMap) {
  tln::SetCurrentMap(&map);
  map.Show("first", "first_dialogs.xml");
  EXPECT_EQ(app.LoadDialogs(""), 1);
  EXPECT_EQ(Describe(app.GetDialog("hello")), "Halt!|Guard|100|101|vo_halt");
  // Without imageLeft the renderer is asked for the empty name, and its handle kept.
  EXPECT_EQ(Describe(app.GetDialog("bye")), "Go on||102|103|");
  EXPECT_EQ(renderer.requests, (std::vector<std::string>{"portraits/guard.tga|2", "portraits/hero.tga|2", "|2",
                                                         "portraits/hero.tga|2"}));

  map.Show("second", "second_dialogs.xml");
  EXPECT_EQ(app.LoadDialogs(""), 1);
  EXPECT_EQ(Describe(app.GetDialog("hello")), "Welcome back|Guard|104|105|");
  EXPECT_EQ(Describe(app.GetDialog("bye")), "Go on||102|103|");  // the earlier map's entry stays
  EXPECT_EQ(Describe(app.GetDialog("cave")), "Dark in here|Hero|106|107|");
  // An unknown id: the empty entry.
  EXPECT_EQ(Describe(app.GetDialog("nobody")), "||-1|-1|");
  EXPECT_TRUE(Lines().empty());

  // Without a renderer no handle is had.
  app.SetRenderer(nullptr);
  EXPECT_EQ(app.LoadDialogs("data/maps/first/first_dialogs.xml"), 1);
  EXPECT_EQ(Describe(app.GetDialog("hello")), "Halt!|Guard|-1|-1|vo_halt");
}

TEST_F(TextServicesTest, MapFilesThatCannotBeReadLogTheirLineAndKeepTheTables) {
  tln::SetCurrentMap(&map);
  map.Show("first", "first_dialogs.xml");
  ASSERT_EQ(app.LoadQuests(""), 1);
  ASSERT_EQ(app.LoadDialogs(""), 1);
  const Quests quests = AsQuests(app);
  const size_t dialogs = app.GetTextTables().dialogs.size();

  // A level without a Dialogs name still names a path: the map's folder itself.
  map.Show("none", "");
  EXPECT_EQ(app.LoadQuests(""), 0);
  EXPECT_EQ(app.LoadDialogs(""), 0);
  map.Show("broken", "broken_dialogs.xml");
  EXPECT_EQ(app.LoadQuests(""), 0);
  EXPECT_EQ(app.LoadDialogs(""), 0);
  const std::vector<std::string> want = {
      "I Error can't load quests from file ReadXmlFile: Cannot open file data/maps/none/Quests.xml",
      "I Error can't load dialogs from file ReadXmlFile: Cannot open file data/maps/none/",
      "I Error cannot find root Quests in data/maps/broken/Quests.xml",
      "I Error cannot find string Dialogs in data/maps/broken/broken_dialogs.xml",
  };
  EXPECT_EQ(Lines(), want);
  EXPECT_EQ(AsQuests(app), quests);
  EXPECT_EQ(app.GetTextTables().dialogs.size(), dialogs);
}

}  // namespace
}  // namespace tln_test
