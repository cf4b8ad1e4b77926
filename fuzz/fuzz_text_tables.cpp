// Any bytes as one of the application's text tables, read from memory by its reader: the
// first byte picks the reader (its value modulo 7: INI string table, spreadsheet, simple XML
// string table, key names, actions, quests, dialogs) and, divided by 7, the application code
// page the texts convert to (windows-1251, UTF-8, windows-1252); the rest is the file. None may
// crash, hang or read outside the bytes, whatever numbers, names and nesting they hold.
//
// The seeds are in tests/data/fuzz/fuzz_text_tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/KeyActionTables.h"
#include "engine/app/Localisation.h"
#include "engine/app/Quests.h"
#include "engine/file/XmlFile.h"
#include "file/IStream.h"

namespace {

// The bytes as a read-only stream.
class BytesStream final : public tln::fs::IStream {
 public:
  BytesStream(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<unsigned>(size)) {}
  unsigned GetSize() override { return m_size; }
  int Reserved2() override { return 0; }
  unsigned Read(void* buffer, unsigned count) override {
    const unsigned n = Peek(buffer, count);
    m_pos += n;
    return n;
  }
  unsigned Peek(void* buffer, unsigned count) override {
    const unsigned n = std::min(count, m_size - m_pos);
    if (n) std::memcpy(buffer, m_data + m_pos, n);
    return n;
  }
  unsigned Write(const void*, unsigned) override { return 0; }
  bool IsEof() override { return m_pos >= m_size; }
  int Reserved7() override { return 0; }
  bool Flush() override { return false; }

 private:
  const uint8_t* m_data;
  unsigned m_size;
  unsigned m_pos = 0;
};

// The document the loaders read: editable for the spreadsheet (its element names), read-only
// for the others.
ref_ptr<tln::cmn::XmlFile> Parse(const uint8_t* data, size_t size, bool readOnly) {
  BytesStream stream(data, size);
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(&stream, readOnly) || xml->GetError()) return nullptr;
  return xml;
}

constexpr unsigned kCodePages[] = {1251, 65001, 1252};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const unsigned selector = data[0] % 7;
  const unsigned saved = tln::g_AppCodePage;
  tln::g_AppCodePage = kCodePages[(data[0] / 7) % 3];
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  const CStr name("fuzz");
  tln::LocalisationTable strings;
  tln::DialogTable dialogs;
  switch (selector) {
    case 0:
      tln::ReadIniStringTable(reinterpret_cast<const char*>(file), length, name, strings);
      break;
    case 1:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, false)) {
        tln::ReadSpreadsheetTable(xml.get(), name, CStr("text"), strings, dialogs);
      }
      break;
    case 2:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) tln::ReadSimpleXmlTable(xml.get(), name, strings);
      break;
    case 3: {
      BytesStream stream(file, length);
      tln::KeyNameTable keys;
      tln::ReadKeyNames(&stream, name, keys);
      break;
    }
    case 4: {
      BytesStream stream(file, length);
      tln::ActionTable actions;
      tln::ReadActions(&stream, actions);
      break;
    }
    case 5:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) {
        tln::QuestTable quests;
        tln::ReadQuests(xml.get(), name, quests);
      }
      break;
    default:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) tln::ReadDialogs(xml.get(), name, dialogs);
      break;
  }
  tln::g_AppCodePage = saved;
  return 0;
}
