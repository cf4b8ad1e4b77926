// The application's code page, its string tables and their three file forms, the lookups and
// "^id^" substitution, and their script rows.
#include "engine/app/Localisation.h"

#include <iconv.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// SimpleIni's wide form through ICU: its characters are ICU's 16-bit UChar.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "core/stringW.h"
#include "engine/app/Application.h"
#include "engine/app/ApplicationRows.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"

static_assert(std::is_same_v<UChar, char16_t>, "SimpleIni's wide text is read as 16-bit units");

namespace tln {

namespace {

const char kSource[] = ".\\tlnapp\\localisation";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

// The largest INI string table read: past it SimpleIni's ICU conversion would cut lengths to
// 32 bits, and no table comes near it.
constexpr unsigned kMaxIniSize = 64u * 1024u * 1024u;

// ---- code pages ----------------------------------------------------------------------------

// The code pages whose characters take more than one byte, with their lead-byte ranges.
struct MultiByteShape {
  uint32_t codePage;
  unsigned maxCharSize;
  uint8_t leadByte[12];
};
constexpr MultiByteShape kMultiByte[] = {
    {932, 2, {0x81, 0x9F, 0xE0, 0xFC}},
    {936, 2, {0x81, 0xFE}},
    {949, 2, {0x81, 0xFE}},
    {950, 2, {0x81, 0xFE}},
    {1361, 2, {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}},
    {54936, 4, {0x81, 0xFE}},
    {65000, 5, {}},
    {65001, 4, {}},
};

// Numbers that describe no 8-bit text: the system's OEM, Macintosh and thread pseudo pages
// (there is no system behind them here) and the UTF-16 and UTF-32 forms.
constexpr uint32_t kNoEightBitText[] = {1, 2, 3, 1200, 1201, 12000, 12001};

// The system's ANSI code page, which code page 0 names.
constexpr uint32_t kSystemAnsiCodePage = 1252;

}  // namespace

bool DescribeCodePage(uint32_t codePage, CodePageInfo& out) {
  if (codePage == 0) codePage = kSystemAnsiCodePage;
  for (uint32_t refused : kNoEightBitText) {
    if (codePage == refused) return false;
  }
  char buffer[24];
  const char* name = StrW::CodePageName(codePage, buffer, sizeof buffer);
  const iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  CodePageInfo info;
  info.codePage = codePage;
  for (const MultiByteShape& shape : kMultiByte) {
    if (shape.codePage != codePage) continue;
    info.maxCharSize = shape.maxCharSize;
    std::memcpy(info.leadByte, shape.leadByte, sizeof info.leadByte);
  }
  std::snprintf(info.codePageName, sizeof info.codePageName, "%u (%s)", static_cast<unsigned>(codePage), name);
  out = info;
  return true;
}

uint32_t CodePageOfName(const CStr& name) {
  if (name.IsEmpty()) return 0;
  if (name == "CP_UTF8") return 65001;
  // The number starts at the ninth character whatever the place of "windows-" in the name.
  if (name.Find("windows-") >= 0) return static_cast<uint32_t>(str_detail::StrToInt(name.c_str() + 8));
  return 0;
}

void Application::SetCodepage() {
  const CStr name(g_Kernel->GetEngineCfg().ui_codePageName.GetText());
  const uint32_t codePage = CodePageOfName(name);
  if (codePage == 0) {
    LogInfo(__LINE__, CStr("SetCodepage -- code page is not supported : ") + name +
                          CStr(" forcing ANSI, some chars will be not available"));
  }
  // A code page the system does not know leaves the description as it was.
  DescribeCodePage(codePage, m_text.codePage);
  g_AppCodePage = m_text.codePage.codePage;
  LogInfo(__LINE__, CStr("SetCodepage -- using codepage ") + CStr(static_cast<unsigned>(m_text.codePage.codePage)) +
                        CStr(" '") + CStr(m_text.codePage.codePageName) + CStr("'"));
}

CodePageInfo TextTables::InitialCodePage() {
  CodePageInfo info;
  if (!DescribeCodePage(g_AppCodePage, info)) info.codePage = g_AppCodePage;
  return info;
}

// ---- lookups -------------------------------------------------------------------------------

CStr LocalizedString(const LocalisationTable& table, const CStr& id) {
  const auto found = table.find(id);
  if (found != table.end()) return found->second;
  return id + CStr(" MISSING!");
}

CStr LocalizeText(const LocalisationTable& table, const CStr& text) {
  const char* s = text.c_str();
  const size_t length = std::strlen(s);
  if (length == 0) return CStr("");
  std::string result;
  size_t pos = 0;
  for (;;) {
    const char* open = std::strchr(s + pos, '^');
    const char* close = open ? std::strchr(open + 1, '^') : nullptr;
    if (!close) {
      result.append(s + pos);
      break;
    }
    result.append(s + pos, static_cast<size_t>(open - (s + pos)));
    const std::string id(open + 1, static_cast<size_t>(close - (open + 1)));
    result.append(LocalizedString(table, CStr(id.c_str())).c_str());
    pos = static_cast<size_t>(close - s) + 1;
    if (pos >= length) break;
  }
  return CStr(result.c_str());
}

CStr Application::GetLocalizedString(const CStr& id) const { return LocalizedString(m_localisation, id); }

CStr Application::LocalizeText(const CStr& text) const { return tln::LocalizeText(m_localisation, text); }

// ---- the INI form ----------------------------------------------------------------------------

void ReadIniStringTable(const char* data, size_t size, const CStr& fileName, LocalisationTable& table) {
  // Wide, names without regard to case, UTF-8, multiple keys, multi-line values.
  CSimpleIniW ini(true, true, true);
  if (size > kMaxIniSize || ini.LoadData(data, size) < 0) {
    LogInfo(__LINE__, CStr("Error can't load string from file:") + fileName);
    return;
  }
  // Sections and keys come in SimpleIni's order (names without regard to case): a key of
  // several sections keeps the last section's text, a key repeated in one section its first
  // spelling and value. Both texts go to the application's code page, as the spreadsheet's.
  CSimpleIniW::TNamesDepend sections;
  ini.GetAllSections(sections);
  for (const CSimpleIniW::Entry& section : sections) {
    CSimpleIniW::TNamesDepend keys;
    ini.GetAllKeys(section.pItem, keys);
    for (const CSimpleIniW::Entry& key : keys) {
      const UChar* value = ini.GetValue(section.pItem, key.pItem, nullptr);
      table[ConvertWideToAppCodePage(StrW(key.pItem))] = ConvertWideToAppCodePage(StrW(value ? value : u""));
    }
  }
}

// ---- the XML forms ---------------------------------------------------------------------------

namespace {

// The spreadsheet's elements and attributes by their names in the spreadsheet namespace:
// an element's name alone, or with a prefix bound to the namespace (spreadsheet programs
// write "ss:Worksheet" as well as "Worksheet"), an attribute's with such a prefix. "ss" is
// always one; the others are the workbook element's bindings.
class SpreadsheetNames {
 public:
  explicit SpreadsheetNames(cmn::XmlNode* workbook) {
    m_prefixes.emplace_back("ss");
    ref_ptr<cmn::XmlAttrib> attrib(workbook->CreateAttrib());
    if (!attrib) return;
    for (bool more = workbook->FirstAttribute(attrib.get()); more && !attrib->IsNull();
         more = attrib->Next(attrib.get())) {
      const char* name = attrib->GetName();
      const char* value = attrib->GetValue();
      if (!name || !value || std::strncmp(name, "xmlns:", 6) != 0) continue;
      if (std::strcmp(value, kNamespace) == 0 && std::strcmp(name + 6, "ss") != 0) m_prefixes.emplace_back(name + 6);
    }
  }

  // Whether the node is the element of that local name.
  bool IsElement(cmn::XmlNode* node, const char* local) const {
    if (!node->IsType(2)) return false;
    const char* name = node->GetValue();
    if (!name) return false;
    if (std::strcmp(name, local) == 0) return true;
    const char* colon = std::strchr(name, ':');
    if (!colon || std::strcmp(colon + 1, local) != 0) return false;
    return HasPrefix(name, static_cast<size_t>(colon - name));
  }

  // The first child element of that local name into out.
  bool FirstChild(cmn::XmlNode* parent, cmn::XmlNode* out, const char* local) const {
    for (bool more = parent->FirstChild(out, nullptr); more; more = out->NextSibling(out, nullptr)) {
      if (IsElement(out, local)) return true;
    }
    return false;
  }
  bool NextSibling(cmn::XmlNode* node, const char* local) const {
    while (node->NextSibling(node, nullptr)) {
      if (IsElement(node, local)) return true;
    }
    return false;
  }

  // Whether the document has a top-level element of that local name (read-only documents too:
  // names are asked for, never read).
  bool HasTopElement(cmn::XmlFile* xml, const char* local) const {
    ref_ptr<cmn::XmlNode> probe(xml->CreateNode(0, nullptr));
    if (!probe) return false;
    if (xml->FirstChild(probe.get(), local)) return true;
    for (const std::string& prefix : m_prefixes) {
      if (xml->FirstChild(probe.get(), (prefix + ":" + local).c_str())) return true;
    }
    return false;
  }

  // The attribute's text under the first prefix that has it; null when none does.
  const char* Attribute(cmn::XmlNode* node, const char* local) const {
    for (const std::string& prefix : m_prefixes) {
      if (const char* text = node->GetAttribute((prefix + ":" + local).c_str())) return text;
    }
    return nullptr;
  }

 private:
  static constexpr char kNamespace[] = "urn:schemas-microsoft-com:office:spreadsheet";

  bool HasPrefix(const char* name, size_t length) const {
    for (const std::string& prefix : m_prefixes) {
      if (prefix.size() == length && std::strncmp(prefix.c_str(), name, length) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> m_prefixes;
};

// The first text of an editable element ("" when it has none).
CStr FirstText(cmn::XmlFile* xml, cmn::XmlNode* element) {
  ref_ptr<cmn::XmlNode> child(xml->CreateNode(0, nullptr));
  if (!child) return CStr("");
  for (bool more = element->FirstChild(child.get(), nullptr); more; more = child->NextSibling(child.get(), nullptr)) {
    if (child->IsType(5)) return CStr(child->GetValue());
  }
  return CStr("");
}

// The columns of a spreadsheet's roles: as the header row names them, else these.
struct Columns {
  int id = 1;
  int text = 2;
  int header = -1;
  int image = -1;
  int sound = -1;
};

struct RowValues {
  CStr id;
  CStr text;
  CStr header;
  CStr image;
  CStr sound;
};

// The document's first element into root.
bool FirstElement(cmn::XmlFile* xml, cmn::XmlNode* root) {
  bool found = xml->FirstChild(root, nullptr);
  while (found && !root->IsType(2)) found = root->NextSibling(root, nullptr);
  return found;
}

void ReadSpreadsheet(cmn::XmlFile* xml, cmn::XmlNode* workbook, const CStr& fileName, const CStr& textHeader,
                     LocalisationTable& table, DialogTable& dialogs) {
  const SpreadsheetNames names(workbook);
  ref_ptr<cmn::XmlNode> sheet(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> sheetTable(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> row(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> cell(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> data(xml->CreateNode(0, nullptr));
  if (!sheet || !sheetTable || !row || !cell || !data) return;
  // Only the first worksheet and its first table.
  if (!names.FirstChild(workbook, sheet.get(), "Worksheet") ||
      !names.FirstChild(sheet.get(), sheetTable.get(), "Table")) {
    LogInfo(__LINE__, CStr("Error parsing Excel 2003 XML document: ") + fileName);
    return;
  }
  Columns columns;
  int rowNumber = 0;
  for (bool moreRows = names.FirstChild(sheetTable.get(), row.get(), "Row"); moreRows;
       moreRows = names.NextSibling(row.get(), "Row")) {
    if (rowNumber < INT_MAX) ++rowNumber;
    // The second row is the translators' own: it is never read.
    if (rowNumber == 2) continue;
    RowValues values;
    // A column number is only ever compared: ss:Index may say anything.
    int column = 0;
    for (bool moreCells = names.FirstChild(row.get(), cell.get(), "Cell"); moreCells;
         moreCells = names.NextSibling(cell.get(), "Cell")) {
      if (const char* index = names.Attribute(cell.get(), "Index")) {
        column = str_detail::StrToInt(index);
      } else if (column < INT_MAX) {
        ++column;
      }
      if (!names.FirstChild(cell.get(), data.get(), "Data")) continue;
      const CStr value = ConvertUtf8ToAppCodePage(FirstText(xml, data.get()));
      if (rowNumber == 1) {
        CStr lower(value);
        lower.ToLower();
        if (lower == "id") columns.id = column;
        if (lower == textHeader) columns.text = column;
        if (lower == "header") columns.header = column;
        if (lower == "image") columns.image = column;
        if (lower == "sound") columns.sound = column;
        continue;
      }
      if (column == columns.id) values.id = value;
      if (column == columns.text) values.text = value;
      if (column == columns.header) values.header = value;
      if (column == columns.image) values.image = value;
      if (column == columns.sound) values.sound = value;
    }
    if (rowNumber == 1) continue;
    if (columns.header > 0) {
      DialogEntry entry;
      entry.text = values.text;
      entry.header = values.header.IsEmpty() ? CStr(" ") : values.header;
      entry.sound = values.sound;
      if (!values.image.IsEmpty()) entry.leftImage = LoadDialogTexture(values.image);
      if (!values.id.IsEmpty()) dialogs[values.id] = entry;
    } else if (!values.id.IsEmpty() && !values.text.IsEmpty()) {
      table[values.id] = values.text;
    }
  }
}

// Whether the document's root is a spreadsheet's workbook.
bool IsWorkbook(cmn::XmlFile* xml) {
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  return root && FirstElement(xml, root.get()) && SpreadsheetNames(root.get()).HasTopElement(xml, "Workbook");
}

}  // namespace

void ReadSimpleXmlTable(cmn::XmlFile* xml, const CStr& fileName, LocalisationTable& table) {
  if (!xml) return;
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> string(xml->CreateNode(0, nullptr));
  if (!root || !string) return;
  if (!xml->FirstChild(root.get(), "resource")) {
    LogInfo(__LINE__, CStr("Error cannot find string resources in ") + fileName);
    return;
  }
  for (bool more = root->FirstChild(string.get(), "string"); more; more = string->NextSibling(string.get(), "string")) {
    table[CStr(string->GetAttribute("id"))] = CStr(string->GetAttribute("value"));
  }
}

void ReadSpreadsheetTable(cmn::XmlFile* xml, const CStr& fileName, const CStr& textHeader, LocalisationTable& table,
                          DialogTable& dialogs) {
  ref_ptr<cmn::XmlNode> root(xml ? xml->CreateNode(0, nullptr) : nullptr);
  if (!root) return;
  if (!FirstElement(xml, root.get())) {
    LogInfo(__LINE__, CStr("Error parsing Excel 2003 XML document: ") + fileName);
    return;
  }
  ReadSpreadsheet(xml, root.get(), fileName, textHeader, table, dialogs);
}

// ---- loading ---------------------------------------------------------------------------------

void Application::LoadStringTable(const CStr& fileName) {
  if (fileName.IsEmpty()) return;
  if (fileName.Find(".ini") >= 0) {
    fs::FileServer* server = g_Kernel->GetFileServer();
    std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
    if (!stream || !stream->Open(fileName, 1)) {
      LogInfo(__LINE__, CStr("Error can't open file: ") + fileName);
      return;
    }
    const unsigned size = stream->GetSize();
    std::unique_ptr<char[]> data(size <= kMaxIniSize ? new (std::nothrow) char[size + 1] : nullptr);
    unsigned got = 0;
    if (data) {
      while (got < size) {
        const unsigned n = stream->Read(data.get() + got, size - got);
        if (n == 0 || n > size - got) break;
        got += n;
      }
    }
    stream->Close();
    if (!data) {
      LogInfo(__LINE__, CStr("Error can't load string from file:") + fileName);
      return;
    }
    ReadIniStringTable(data.get(), got, fileName, m_localisation);
    return;
  }
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(fileName, &error, true));
  if (xml && !IsWorkbook(xml.get())) {
    ReadSimpleXmlTable(xml.get(), fileName, m_localisation);
    return;
  }
  // A spreadsheet's element names are read from an editable document of the same file.
  if (xml) xml = ReadXmlFile(fileName, &error, false);
  if (!xml) {
    LogInfo(__LINE__, CStr("Error can't load strings from file ") + error);
    return;
  }
  ReadSpreadsheetTable(xml.get(), fileName, g_Kernel->GetEngineCfg().ui_textHeader.GetText(), m_localisation,
                       m_text.dialogs);
}

int Application::LoadLocalizedResources(const CStr& fileName) {
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(fileName, &error, true));
  if (!xml) {
    LogInfo(__LINE__, CStr("Error can't load localized resources. ") + error);
    return 0;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!root || !item || !xml->FirstChild(root.get(), "resource")) {
    LogInfo(__LINE__, CStr("Error: empty root ") + CStr("resource") + CStr(" node in ") + fileName);
    return 0;
  }
  // A table that fails to load does not stop the others.
  for (bool more = root->FirstChild(item.get(), "Item"); more; more = item->NextSibling(item.get(), "Item")) {
    LoadStringTable(CStr(item->GetAttribute("file")));
  }
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  LoadKeyNames(cfg.ui_pathToKeyNames.GetText());
  LoadActions(cfg.ui_pathToActions.GetText());
  return 1;
}

// ---- script rows -----------------------------------------------------------------------------

namespace {

CStr RowGetStringByStringId(Application& app, const CStr& id) { return app.GetLocalizedString(id); }
int RowLoadLocalizedResources(Application& app, const CStr& fileName) { return app.LoadLocalizedResources(fileName); }

int RowGetLocalizedStrings(Application& app, lua_State* L) {
  PushKeyList(L, app.GetLocalisation());
  return 1;
}

}  // namespace

int ScriptGetStringByStringId(lua_State* L) { return bind::Method<&RowGetStringByStringId, ApplicationSelf>(L); }
int ScriptLoadLocalizedResources(lua_State* L) { return bind::Method<&RowLoadLocalizedResources, ApplicationSelf>(L); }
int ScriptGetLocalizedStrings(lua_State* L) { return bind::StackMethod<&RowGetLocalizedStrings, ApplicationSelf>(L); }

}  // namespace tln
