#pragma once
// The application's localisation: the code page its 8-bit text is held in, the string tables
// (localised text by identifier) that a resource list names, and the substitution of
// identifiers written between two '^' marks. String tables come as INI files, Excel 2003 XML
// spreadsheets (whose tables with a header column are dialog lines) or simple XML.
#include <cstddef>
#include <cstdint>

#include "core/stringtln.h"
#include "engine/app/KeyActionTables.h"
#include "engine/app/Quests.h"
#include "engine/core/NameRegistry.h"

struct lua_State;

namespace tln {

namespace cmn {
class XmlFile;
}

// The description of a code page, as the system gives it: maximum bytes of one character,
// default character, lead-byte ranges (pairs, ended by a zero pair), the Unicode default
// character, the number and a name.
struct CodePageInfo {
  unsigned maxCharSize = 1;
  uint8_t defaultChar[2] = {'?', 0};
  uint8_t leadByte[12] = {};
  char16_t unicodeDefaultChar = u'?';
  uint32_t codePage = 0;
  char codePageName[260] = {};
};

// The application's text tables beside its string table, and its code page's description.
struct TextTables {
  // The description of the code page text is held in when the application is made.
  static CodePageInfo InitialCodePage();

  CodePageInfo codePage = InitialCodePage();
  KeyNameTable keyNames;
  ActionTable actions;
  QuestTable quests;
  DialogTable dialogs;
};

// Fills out for the code page; false (out untouched) for one that holds no 8-bit text or that
// iconv does not know. Code page 0, the system's ANSI code page, is 1252 here.
bool DescribeCodePage(uint32_t codePage, CodePageInfo& out);

// The code page a configured name selects: "CP_UTF8" (exactly) 65001; a name holding
// "windows-" the number read from its ninth character on (as atoi, saturating). 0: none.
uint32_t CodePageOfName(const CStr& name);

// The text of the identifier, or the identifier and " MISSING!".
CStr LocalizedString(const LocalisationTable& table, const CStr& id);
// The text with every "^id^" replaced by LocalizedString(id); a '^' without a partner stays.
CStr LocalizeText(const LocalisationTable& table, const CStr& text);

// The readers of the three forms, on content already read; fileName names the file in their
// failure lines. Texts arrive in the application's code page, except the simple XML form's.
void ReadIniStringTable(const char* data, size_t size, const CStr& fileName, LocalisationTable& table);
// The two XML forms: the spreadsheet (an editable document: its element names are read) whose
// workbook is the document's first element, and the simple form under its "resource" root.
// LoadStringTable takes the spreadsheet for a file whose root is "Workbook".
void ReadSpreadsheetTable(cmn::XmlFile* xml, const CStr& fileName, const CStr& textHeader, LocalisationTable& table,
                          DialogTable& dialogs);
void ReadSimpleXmlTable(cmn::XmlFile* xml, const CStr& fileName, LocalisationTable& table);

// Script rows of the application class.
int ScriptGetStringByStringId(lua_State* L);     // "GetStringByStringId"(application, id)
int ScriptLoadLocalizedResources(lua_State* L);  // "LoadLocalizedResources"(application, file)
int ScriptGetLocalizedStrings(lua_State* L);     // "GetLocalizedStrings"(application) -> {id, ...}

}  // namespace tln
