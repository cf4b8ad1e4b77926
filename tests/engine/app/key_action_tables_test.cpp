// The key-name and action tables: their files as read and as saved, the lookups, and the
// failure lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/KeyActionTables.h"
#include "engine/file/FileStream.h"
#include "tests/engine/app/text_services_fixture.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

struct Action {
  int code;
  std::string text, impulse;
  int key, defaultKey;
  bool operator==(const Action&) const = default;
};

std::vector<Action> Actions(const tln::Application& app) {
  std::vector<Action> out;
  for (const auto& [code, entry] : app.GetTextTables().actions) {
    out.push_back({code, entry.text.c_str(), entry.impulse.c_str(), entry.key, entry.defaultKey});
  }
  return out;
}

void PrintTo(const Action& a, std::ostream* os) {
  *os << a.code << " " << a.text << "/" << a.impulse << " " << a.key << " " << a.defaultKey;
}

// The file's text with every run of blanks, tabs and line ends as one blank.
std::string Squeezed(const std::string& path) {
  std::string out;
  for (char c : ReadFile(path)) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

TEST_F(TextServicesTest, KeyNamesMergeByCode) {
  EXPECT_EQ(app.LoadKeyNames(Localized("keys.xml")), 1);
  EXPECT_TRUE(Lines().empty());
  struct Case {
    int code;
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {1, "Esc", "KEY_ESCAPE"},
      {0, "No code", "KEY_NOCODE"},  // without code
      {30, "Letter A", "KEY_LETTER_A"},  // the second of two equal codes
      {57, "", "KEY_SPACE"},  // without text
      {INT_MAX, "Huge", "KEY_HUGE"},  // codes outside the int range saturate
      {INT_MIN, "Tiny", "KEY_TINY"},
      {2, "", ""},  // not in the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(app.GetKeyTextByCode(c.code).c_str(), c.text);
    EXPECT_STREQ(app.GetKeyNameByCode(c.code).c_str(), c.name);
  }
  EXPECT_EQ(app.GetTextTables().keyNames.size(), 6u);
  // Only the action table knows action codes.
  EXPECT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  EXPECT_STREQ(app.GetKeyNameByCode(-3).c_str(), "");
}

TEST_F(TextServicesTest, ActionsKeepTheirKeysWhereTheFileNamesNone) {
  EXPECT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  EXPECT_TRUE(Lines().empty());
  // Code 1 twice: the later element's text (none) and impulse, the earlier one's keys.
  const std::vector<Action> loaded = {
      {-3, "Back", "back", -5, -6},
      {1, "", "forward_again", 17, 17},
      {2, "Fire", "fire", 0, 57},  // no key: a new entry's 0
  };
  EXPECT_EQ(Actions(app), loaded);
  EXPECT_STREQ(app.GetActionNameByCode(2).c_str(), "Fire");
  EXPECT_STREQ(app.GetActionImpulseByCode(-3).c_str(), "back");
  EXPECT_EQ(app.GetActionDefKey(2), 57);
  // The game-pad keys are not read.
  EXPECT_EQ(app.GetTextTables().actions.at(-3).gamepadKey, 0);

  // An unknown code is no entry and gets none.
  app.SetActionKey(9, 44);
  EXPECT_EQ(app.GetActionKey(9), 0);
  EXPECT_STREQ(app.GetActionNameByCode(9).c_str(), "");
  EXPECT_EQ(app.GetTextTables().actions.count(9), 0u);

  // A second load keeps a changed key only where the file names no key.
  app.SetActionKey(1, 30);
  app.SetActionKey(2, 31);
  EXPECT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  EXPECT_EQ(app.GetActionKey(1), 17);
  EXPECT_EQ(app.GetActionKey(2), 31);
}

TEST_F(TextServicesTest, SavedActionsLoadBackInTheirAttributeOrder) {
  TempFolder temp;
  const std::string file = temp / "actions.xml";
  g_Kernel->GetEngineCfg().ui_pathToActions.SetFromText((":" + file).c_str(), true);

  // An empty table: the root alone.
  app.SaveActionKeysInfo();
  EXPECT_NE(Squeezed(file).find("<Actions />"), std::string::npos) << ReadFile(file);

  ASSERT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  tln::ActionEntry& back = app.GetTextTables().actions.at(-3);
  back.gamepadKey = 7;
  back.gamepadDefaultKey = -8;
  app.SaveActionKeysInfo();
  EXPECT_TRUE(Lines().empty());
  const std::string text = Squeezed(file);
  EXPECT_NE(text.find("<Action code=\"-3\" text=\"Back\" impulse=\"back\" key=\"-5\" defaultKey=\"-6\" gpKey=\"7\" "
                      "gpDefKey=\"-8\" />"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("code=\"-3\""), text.find("code=\"1\""));  // ascending codes
  EXPECT_LT(text.find("code=\"1\""), text.find("code=\"2\""));

  tln::Application other;
  ASSERT_EQ(other.LoadActions(CStr((":" + file).c_str())), 1);
  EXPECT_EQ(Actions(other), Actions(app));
  EXPECT_EQ(other.GetTextTables().actions.at(-3).gamepadKey, 0);
}

TEST_F(TextServicesTest, AFailedSaveLeavesTheOldFile) {
  TempFolder temp;
  const std::string file = temp / "actions.xml";
  temp.Put("actions.xml", "<Actions><Action code=\"5\" /></Actions>");
  // Its temporary file cannot be made: a folder has the name.
  ASSERT_EQ(::mkdir((file + ".tmp").c_str(), 0700), 0);
  g_Kernel->GetEngineCfg().ui_pathToActions.SetFromText((":" + file).c_str(), true);
  ASSERT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  app.SaveActionKeysInfo();
  EXPECT_EQ(ReadFile(file), "<Actions><Action code=\"5\" /></Actions>");
  // After the file layer's own lines, the writer's error.
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "I WriteXmlFile: Cannot save config because cannot open file :" + file + ".tmp");
}

// The parser's own error text for the file.
std::string ParserError(const CStr& name) {
  std::unique_ptr<tln::fs::FileStream> stream(g_Kernel->GetFileServer()->CreateStream());
  if (!stream || !stream->Open(name, 1)) return "no stream";
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  xml->Load(stream.get(), true);
  return xml->GetError() ? xml->GetError() : "";
}

TEST_F(TextServicesTest, KeyAndActionFilesThatCannotBeReadLogErrorsAndChangeNothing) {
  ASSERT_EQ(app.LoadKeyNames(Localized("keys.xml")), 1);
  ASSERT_EQ(app.LoadActions(Localized("actions.xml")), 1);
  const std::vector<Action> actions = Actions(app);
  const size_t keys = app.GetTextTables().keyNames.size();
  const CStr broken = Localized("broken_keys.xml");
  const std::string error = ParserError(broken);
  ASSERT_FALSE(error.empty());

  EXPECT_EQ(app.LoadKeyNames("data/none.xml"), 0);
  EXPECT_EQ(app.LoadKeyNames(broken), 0);
  EXPECT_EQ(app.LoadActions("data/none.xml"), 0);
  EXPECT_EQ(app.LoadActions(broken), 0);
  const std::vector<std::string> want = {
      "E Error: cannot open data/none.xml",
      "E Error: cannot parse " + std::string(broken.c_str()) + " (" + error + ") ",
      "E Error: cannot open action file",
      "E Error: cannot parse action file (" + error + ") ",
  };
  EXPECT_EQ(TakeLines(), want);
  EXPECT_EQ(Actions(app), actions);
  EXPECT_EQ(app.GetTextTables().keyNames.size(), keys);

  // Files that parse but lack the elements hold no entries.
  TempFolder temp;
  temp.Put("other.xml", "<resource><Actions><Action code=\"77\" /></Actions><Key code=\"77\" /></resource>");
  const CStr other((":" + temp / "other.xml").c_str());
  EXPECT_EQ(app.LoadKeyNames(other), 1);
  EXPECT_EQ(app.LoadActions(other), 1);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Actions(app), actions);
  EXPECT_EQ(app.GetTextTables().keyNames.size(), keys);
}

}  // namespace
}  // namespace tln_test
