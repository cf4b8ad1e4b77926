// The script rows of the text services, as scripts call them, and what every row of the
// application class does when its first argument is not the application.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/Application.h"
#include "engine/app/CurrentMap.h"
#include "engine/script/ScriptServer.h"
#include "tests/engine/app/text_services_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

class TextScriptTest : public TextServicesTest {
 protected:
  void SetUp() override {
    TextServicesTest::SetUp();
    L = tln::ScriptServer::GetState();
    ASSERT_NE(L, nullptr);
    SetGlobalObject(L, "app", &app);
    // The count of a call's results.
    ASSERT_EQ(Eval("function count(...) return table.getn(arg) end"), "");
  }
  void TearDown() override {
    SetGlobalObject(L, "app", nullptr);
    Eval("count = nil");
    TextServicesTest::TearDown();
  }
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }

  lua_State* L = nullptr;
};

TEST_F(TextScriptTest, StringRows) {
  ExpectEach(
      {
          {"return app:LoadLocalizedResources('data/gamedata/Interface/localized/resources.xml')", "1"},
          {"return app:LoadLocalizedResources('data/none.xml')", "0"},
          {"return app:GetStringByStringId('greeting'), app:GetStringByStringId('who')", "Hello again,who MISSING!"},
          // nil is the empty identifier, which the simple table defines.
          {"return app:GetStringByStringId()", "without id"},
      },
      [&](const char* code) { return Eval(code); });

  // The identifiers in table order (bytes), keyed 1..n.
  app.GetLocalisation().clear();
  for (const char* id : {"b", "a", "B"}) app.GetLocalisation()[CStr(id)] = CStr("x");
  EXPECT_EQ(Eval("local t = app:GetLocalizedStrings() local s = '' "
                 "for i = 1, table.getn(t) do s = s .. t[i] .. ';' end return s, t[0], t[4]"),
            "B;a;b;,nil,nil");
  app.GetLocalisation().clear();
  EXPECT_EQ(Eval("return type(app:GetLocalizedStrings()), table.getn(app:GetLocalizedStrings())"), "table,0");
}

TEST_F(TextScriptTest, QuestAndDialogRows) {
  tln::SetCurrentMap(&map);
  map.Show("first", "first_dialogs.xml");
  ASSERT_EQ(app.LoadQuests(""), 1);
  ExpectEach(
      {
          {"local q = app:GetQuest('well') return q.id, q.title, q.text", "well,Water,Find the well"},
          {"local q = app:GetQuest('bare') return q.id, q.title, q.text", "bare,,"},
          // An unknown id gives a table without fields, not nil.
          {"local q = app:GetQuest('none') return type(q), next(q)", "table,nil"},
          {"local t = app:GetMapQuests() return table.getn(t), t[1], t[2], t[3]", "3,bare,hill,well"},
          // No result; the level's own file when the name is empty.
          {"return count(app:LoadMapDialogs(''))", "0"},
      },
      [&](const char* code) { return Eval(code); });
  EXPECT_STREQ(app.GetDialog("hello").text.c_str(), "Halt!");
  EXPECT_EQ(Eval("app:LoadMapDialogs('data/maps/second/second_dialogs.xml')"), "");
  EXPECT_STREQ(app.GetDialog("hello").text.c_str(), "Welcome back");
}

TEST_F(TextScriptTest, KeyAndActionRowsTruncateAndSaturateTheirNumbers) {
  ASSERT_EQ(app.LoadKeyNames(Localized("keys.xml")), 1);
  ASSERT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  ExpectEach(
      {
          {"return app:GetKeyNameByCode(1), app:GetKeyTextByCode(30.9)", "KEY_ESCAPE,Letter A"},
          {"return app:GetActionNameByCode(2), app:GetActionImpulseByCode(-3.7)", "Fire,back"},
          {"return app:GetActionKey(1), app:GetActionDefKey(2), app:GetActionKey(99)", "17,57,0"},
          // Beyond the int range the code saturates; NaN is 0.
          {"return app:GetKeyNameByCode(1e300), app:GetKeyNameByCode(-1e300)", "KEY_HUGE,KEY_TINY"},
          {"return app:GetKeyNameByCode(0/0), app:GetKeyNameByCode()", "KEY_NOCODE,KEY_NOCODE"},
          {"return count(app:SetActionKey(2, 44.5)), app:GetActionKey(2)", "0,44"},
          {"app:SetActionKey(1e300, 5) return app:GetActionKey(1e300)", "0"},
          {"app:SetActionKey(-3, 0/0) return app:GetActionKey(-3)", "0"},
      },
      [&](const char* code) { return Eval(code); });

  TempFolder temp;
  g_Kernel->GetEngineCfg().ui_pathToActions.SetFromText((":" + temp / "saved.xml").c_str(), true);
  EXPECT_EQ(Eval("return count(app:SaveActionKeysInfo())"), "0");
  // What was saved loads back.
  app.SetActionKey(2, 0);
  EXPECT_EQ(app.LoadActions(CStr((":" + temp / "saved.xml").c_str())), 1);
  EXPECT_EQ(app.GetActionKey(2), 44);
}

TEST_F(TextScriptTest, EveryRowWithoutTheApplicationDoesNothingAndGivesNoValue) {
  ASSERT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  tln::SetCurrentMap(&map);
  map.Show("first", "first_dialogs.xml");
  TempFolder temp;
  g_Kernel->GetEngineCfg().ui_pathToActions.SetFromText((":" + temp / "saved.xml").c_str(), true);
  int rows = 0;
  for (const tln::ScriptEntry* e = tln::kApplicationScriptEntries; e->name; ++e, ++rows) {
    SCOPED_TRACE(e->name);
    const std::string row = std::string("app.") + e->name;
    // The arguments a real call would have, after a first one that is not the application.
    const std::string calls[] = {row + "(5, 2, 44)", row + "({}, 2, 44)", row + "(nil, 2, 44)",
                                 row + "('data/gamedata/Interface/localized/resources.xml', 2, 44)"};
    for (const std::string& call : calls) {
      EXPECT_EQ(Eval("local value = " + call + " return count(" + call + "), value == nil"), "0,true") << call;
    }
  }
  EXPECT_GE(rows, 16);
  // Nothing was loaded, changed, saved or asked of the renderer.
  EXPECT_EQ(app.GetActionKey(2), 0);
  EXPECT_TRUE(app.GetLocalisation().empty());
  EXPECT_TRUE(app.GetTextTables().dialogs.empty());
  EXPECT_FALSE(Exists(temp / "saved.xml"));
  EXPECT_TRUE(renderer.requests.empty());
}

}  // namespace
}  // namespace tln_test
