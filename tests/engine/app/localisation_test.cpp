// The application's code page, its string tables in their three forms (INI, a spreadsheet
// exported by a spreadsheet program, simple XML), the lookups and "^id^" substitution, and
// every failure line of the loaders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/app/Localisation.h"
#include "tests/engine/app/text_services_fixture.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::LocalisationTable;
using Strings = std::map<std::string, std::string>;

Strings AsStrings(const LocalisationTable& table) {
  Strings out;
  for (const auto& [id, text] : table) out[id.c_str()] = text.c_str();
  return out;
}

constexpr char kPrivetCp1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";
constexpr char kPrivetUtf8[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

TEST_F(TextServicesTest, SetCodepageSelectsTheConfiguredPageOrFallsBackToAnsi) {
  const std::string unsupported = "I SetCodepage -- code page is not supported : ";
  const std::string forcing = " forcing ANSI, some chars will be not available";
  struct Case {
    const char* name;
    unsigned codePage;  // the application's code page afterwards
    bool warned;
    const char* description;
  };
  // In order: a number iconv does not know keeps what the case before selected.
  const Case cases[] = {
      {"windows-1251", 1251, false, "1251 (CP1251)"},
      {"windows-99999", 1251, false, "1251 (CP1251)"},
      {"CP_UTF8", 65001, false, "65001 (UTF-8)"},
      {"windows-99999999999", 65001, false, "65001 (UTF-8)"},  // saturates, then unknown
      {"cp_utf8", 1252, true, "1252 (CP1252)"},  // case matters; code page 0 is 1252 here
      {"windows-1250", 1250, false, "1250 (CP1250)"},
      {"windows-abc", 1252, true, "1252 (CP1252)"},
      {"windows-0", 1252, true, "1252 (CP1252)"},
      {"", 1252, true, "1252 (CP1252)"},
      {"windows-1252", 1252, false, "1252 (CP1252)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Kernel->GetEngineCfg().ui_codePageName.SetFromText(c.name, true);
    app.SetCodepage();
    std::vector<std::string> want;
    if (c.warned) want.push_back(unsupported + c.name + forcing);
    want.push_back("I SetCodepage -- using codepage " + std::to_string(c.codePage) + " '" + c.description + "'");
    EXPECT_EQ(TakeLines(), want);
    EXPECT_EQ(tln::g_AppCodePage, c.codePage);
    const tln::CodePageInfo& info = app.GetCodePageInfo();
    EXPECT_EQ(info.codePage, c.codePage);
    EXPECT_STREQ(info.codePageName, c.description);
    EXPECT_EQ(info.defaultChar[0], '?');
    EXPECT_EQ(info.maxCharSize, c.codePage == 65001 ? 4u : 1u);
  }
}

TEST_F(TextServicesTest, ResourceListLoadsEveryItemInOrderThenTheKeyAndActionFiles) {
  tln::g_AppCodePage = 1251;
  EXPECT_EQ(app.LoadLocalizedResources(Localized("resources.xml")), 1);
  // The missing table is reported and the items after it still load.
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"I Error can't open file: data/gamedata/Interface/localized/missing.ini"});
  const Strings strings = AsStrings(app.GetLocalisation());
  EXPECT_EQ(strings.at("title"), "\xC3\xEB\xE0\xE2\xED\xEE\xE5\x20\xEC\xE5\xED\xFE");  // signature INI
  EXPECT_EQ(strings.at("plain_key"), "\xC1\xE5\xE7\x20\xEF\xEE\xE4\xEF\xE8\xF1\xE8");   // INI without
  EXPECT_EQ(strings.at("simple_key"), "Simple text");                                   // simple XML
  EXPECT_EQ(strings.at("hello"), kPrivetCp1251);                                        // spreadsheet
  EXPECT_EQ(strings.at("greeting"), "Hello again");  // the later table overwrote the INI's "Hello"
  EXPECT_EQ(app.GetDialog("d1").text, CStr("Line one"));  // the spreadsheet with a header column
  // The key-name and action files of the configuration.
  EXPECT_STREQ(app.GetKeyNameByCode(1).c_str(), "KEY_ESCAPE");
  EXPECT_EQ(app.GetActionKey(1), 17);

  // The same list again changes nothing.
  EXPECT_EQ(app.LoadLocalizedResources(Localized("resources.xml")), 1);
  EXPECT_EQ(AsStrings(app.GetLocalisation()), strings);
}

TEST_F(TextServicesTest, IniTablesTakeEveryKeyOfEverySection) {
  tln::g_AppCodePage = 1251;
  app.LoadStringTable(Localized("strings_signature.ini"));
  app.LoadStringTable(Localized("strings_plain.ini"));
  EXPECT_TRUE(Lines().empty());
  const Strings want = {
      {"title", "\xC3\xEB\xE0\xE2\xED\xEE\xE5\x20\xEC\xE5\xED\xFE"},
      {"greeting", "Hello"},
      {"hello_ini", kPrivetCp1251},
      // Sections in SimpleIni's order, names without regard to case: "B" comes after "a".
      {"shared", "from B"},
      // Twice in one section: the first spelling and the first value.
      {"Twice", "first"},
      {"story", "line one\nline two"},
      // A character windows-1251 has no place for, and a byte that is no UTF-8: its '?'.
      {"han", "a?b"},
      {"plain_key", "\xC1\xE5\xE7\x20\xEF\xEE\xE4\xEF\xE8\xF1\xE8"},
      {"broken", "a?b"},
  };
  EXPECT_EQ(AsStrings(app.GetLocalisation()), want);
}

// The INI texts were converted to the system's ANSI code page (here 1252) whatever the
// application's: Cyrillic came out as '?' in a windows-1251 game, unlike the same text of a
// spreadsheet.
TEST_F(TextServicesTest, IniTextsArriveInTheApplicationCodePageAsSpreadsheetTextsDo) {
  struct Case {
    unsigned codePage;
    const char* want;
  };
  const Case cases[] = {{1251, kPrivetCp1251}, {65001, kPrivetUtf8}, {1252, "??????"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    tln::g_AppCodePage = c.codePage;
    app.GetLocalisation().clear();
    app.LoadStringTable(Localized("strings_signature.ini"));
    app.LoadStringTable(Localized("spreadsheet_strings.xml"));
    EXPECT_STREQ(app.GetLocalizedString("hello_ini").c_str(), c.want);
    EXPECT_STREQ(app.GetLocalizedString("hello").c_str(), c.want);
  }
}

TEST_F(TextServicesTest, SpreadsheetOfASpreadsheetProgramNumbersItsColumnsAndDropsRowTwo) {
  tln::g_AppCodePage = 1251;
  // Its header row says "ID", "Comment", "TEXT": the capitals are lowered, so the text column
  // is the third. "gap" has no second cell: ss:Index="3" numbers its text. Row 2 ("skip_me")
  // is never read; a row with an id and no text, and one with a text and no id, add nothing.
  app.LoadStringTable(Localized("spreadsheet_strings.xml"));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(AsStrings(app.GetLocalisation()), (Strings{{"hello", kPrivetCp1251}, {"gap", "After gap"}}));
  EXPECT_TRUE(app.GetTextTables().dialogs.empty());
  EXPECT_TRUE(renderer.requests.empty());

  // A configured header with capitals is compared as stored: it never matches, and the text
  // column stays the second.
  app.GetLocalisation().clear();
  g_Kernel->GetEngineCfg().ui_textHeader.SetFromText("Text", true);
  app.LoadStringTable(Localized("spreadsheet_strings.xml"));
  EXPECT_EQ(AsStrings(app.GetLocalisation()), (Strings{{"hello", "note"}}));
}

TEST_F(TextServicesTest, SpreadsheetWithAHeaderColumnGivesDialogRows) {
  app.LoadStringTable(Localized("spreadsheet_dialogs.xml"));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(app.GetLocalisation().empty());
  // Row 2 ("d0") is dropped; the row without id is not stored (its image would not be asked
  // for either: it has none).
  ASSERT_EQ(app.GetTextTables().dialogs.size(), 2u);
  const tln::DialogEntry d1 = app.GetDialog("d1");
  EXPECT_STREQ(d1.text.c_str(), "Line one");
  EXPECT_STREQ(d1.header.c_str(), " ");  // an empty header
  EXPECT_EQ(d1.leftImage, 100);          // the renderer's handle for the image, flags 2
  EXPECT_EQ(d1.rightImage, -1);
  EXPECT_STREQ(d1.sound.c_str(), "vo_1");  // the cell after ss:Index="4" is column 5
  const tln::DialogEntry d2 = app.GetDialog("d2");
  EXPECT_STREQ(d2.header.c_str(), "Narrator");
  EXPECT_EQ(d2.leftImage, -1);
  EXPECT_STREQ(d2.sound.c_str(), "");
  EXPECT_EQ(renderer.requests, std::vector<std::string>{"portrait.tga|2"});
}

TEST_F(TextServicesTest, SpreadsheetColumnNumbersAreOnlyCompared) {
  TempFolder temp;
  // ss:Index beyond the int range saturates (and the cell after it stays there); a header
  // column that is not above 0 makes no dialog rows.
  temp.Put("edges.xml",
           "<Workbook xmlns:s=\"urn:schemas-microsoft-com:office:spreadsheet\"><s:Worksheet><Table>"
           "<Row><Cell s:Index=\"-4\"><Data>header</Data></Cell>"
           "<Cell s:Index=\"99999999999\"><Data>id</Data></Cell><Cell><Data>text</Data></Cell></Row>"
           "<Row/>"
           "<Row><Cell ss:Index=\"2147483647\"><Data>both</Data></Cell><Cell><Data>again</Data></Cell></Row>"
           "</Table></s:Worksheet></Workbook>");
  app.LoadStringTable(CStr((":" + temp / "edges.xml").c_str()));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(AsStrings(app.GetLocalisation()), (Strings{{"again", "again"}}));
  EXPECT_TRUE(app.GetTextTables().dialogs.empty());
}

TEST_F(TextServicesTest, SimpleXmlMapsIdToValueAsWritten) {
  app.LoadStringTable(Localized("simple.xml"));
  EXPECT_TRUE(Lines().empty());
  // Missing attributes are empty texts; the bytes are not converted.
  EXPECT_EQ(AsStrings(app.GetLocalisation()),
            (Strings{{"simple_key", "Simple text"}, {"no_value", ""}, {"", "without id"}, {"raw", kPrivetUtf8}}));
}

TEST_F(TextServicesTest, LookupsAndMarkedIdentifiers) {
  EXPECT_STREQ(app.GetLocalizedString("name").c_str(), "name MISSING!");  // the empty table
  EXPECT_STREQ(app.LocalizeText("^name^").c_str(), "name MISSING!");
  app.GetLocalisation()[CStr("name")] = CStr("Anna");
  app.GetLocalisation()[CStr("greet")] = CStr("Hello");
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"no marks", "no marks"},
      {"Hi, ^name^!", "Hi, Anna!"},
      {"^greet^^name^", "HelloAnna"},
      {"a ^ b", "a ^ b"},
      {"^^", " MISSING!"},
      {"x ^open", "x ^open"},
      {"^name^ and ^open", "Anna and ^open"},
      {"^name^^", "Anna^"},
      {"^who^", "who MISSING!"},
  };
  for (const Case& c : cases) EXPECT_STREQ(app.LocalizeText(c.text).c_str(), c.want) << c.text;
  EXPECT_STREQ(app.GetLocalizedString("name").c_str(), "Anna");
  EXPECT_STREQ(app.GetLocalizedString("Name").c_str(), "Name MISSING!");
}

TEST_F(TextServicesTest, EachFailureWritesItsLineAndKeepsTheTables) {
  TempFolder temp;
  const auto name = [&](const std::string& file, const std::string& text) {
    temp.Put(file, text);
    return ":" + temp / file;
  };
  const std::string rootless = name("rootless.xml", "<list><Item file=\"x.ini\"/></list>");
  const std::string unparsable = name("unparsable.xml", "<resource><string id=\"a\"");
  const std::string noSheet = name("no_sheet.xml", "<Workbook><Table/></Workbook>");
  const std::string noTable = name("no_table.xml", "<Workbook><Worksheet><Row/></Worksheet></Workbook>");
  const std::string noResource = name("no_resource.xml", "<strings><string id=\"a\" value=\"b\"/></strings>");
  // Larger than any table is read: a sparse file, never read.
  const std::string huge = ":" + temp / "huge.ini";
  {
    FILE* f = std::fopen(huge.c_str() + 1, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), 64 * 1024 * 1024 + 1), 0);
    std::fclose(f);
  }
  app.GetLocalisation()[CStr("kept")] = CStr("as it was");

  struct Case {
    std::string file;
    bool list;  // a resource list, else one table
    std::string line;
  };
  const Case cases[] = {
      {"data/none.xml", true, "I Error can't load localized resources. ReadXmlFile: Cannot open file data/none.xml"},
      {rootless, true, "I Error: empty root resource node in " + rootless},
      {"data/none.ini", false, "I Error can't open file: data/none.ini"},
      {huge, false, "I Error can't load string from file:" + huge},
      {"data/none.xml", false, "I Error can't load strings from file ReadXmlFile: Cannot open file data/none.xml"},
      {unparsable, false, "I Error can't load strings from file ReadXmlFile: Cannot parse file " + unparsable},
      {noSheet, false, "I Error parsing Excel 2003 XML document: " + noSheet},
      {noTable, false, "I Error parsing Excel 2003 XML document: " + noTable},
      {noResource, false, "I Error cannot find string resources in " + noResource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.list) {
      EXPECT_EQ(app.LoadLocalizedResources(CStr(c.file.c_str())), 0);
    } else {
      app.LoadStringTable(CStr(c.file.c_str()));
    }
    EXPECT_EQ(TakeLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(AsStrings(app.GetLocalisation()), (Strings{{"kept", "as it was"}}));
  }
  // An empty name is no table at all.
  app.LoadStringTable(CStr(""));
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace tln_test
