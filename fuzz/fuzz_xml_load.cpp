// Any bytes as an XML file, in both modes: loading, walking every node and attribute, and
// saving must neither crash nor read outside the text. Beside that, the nesting scans are
// held against the two parsers themselves: where a parser reaches deeper than its scan
// said, deep text could slip past the limit, and the target stops.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <rapidxml/rapidxml.hpp>
#include <tinyxml.h>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "file/IStream.h"
#include "engine/file/XmlFile.h"
#include "engine/file/XmlScan.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xml_depth.h"

namespace {

using tln::cmn::XmlAttrib;
using tln::cmn::XmlFile;
using tln::cmn::XmlNode;

using tln_test::MemoryStream;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every node and attribute through the facade, depth first with a stack of handles.
void Walk(XmlFile* doc) {
  std::vector<ref_ptr<XmlNode>> stack;
  ref_ptr<XmlNode> first(doc->CreateNode(0, nullptr));
  if (!doc->FirstChild(first.get(), nullptr)) return;
  stack.push_back(first);
  ref_ptr<XmlNode> probe(doc->CreateNode(0, nullptr));
  doc->LastChild(probe.get(), nullptr);
  size_t visited = 0;
  while (!stack.empty() && ++visited < 100000) {
    ref_ptr<XmlNode> node = stack.back();
    stack.pop_back();
    Check(!node->IsNull());
    size_t n = std::strlen(node->GetValue() ? node->GetValue() : "");
    for (int kind = 0; kind <= 6; ++kind) n += node->IsType(kind);
    n += node->HasContent();
    if (const char* a = node->GetAttribute("a")) n += std::strlen(a);
    bool b = false;
    ReadXmlBool(&b, node.get(), "b");
    ref_ptr<XmlAttrib> attrib(node->CreateAttrib());
    for (bool ok = node->FirstAttribute(attrib.get()); ok; ok = attrib->Next(attrib.get())) {
      n += std::strlen(attrib->GetName()) + std::strlen(attrib->GetValue());
    }
    node->Parent(probe.get());
    node->PrevSibling(probe.get(), nullptr);
    node->LastChild(probe.get(), "a");
    (void)n;

    ref_ptr<XmlNode> next(doc->CreateNode(0, nullptr));
    if (node->NextSibling(next.get(), nullptr)) stack.push_back(next);
    ref_ptr<XmlNode> child(doc->CreateNode(0, nullptr));
    if (node->FirstChild(child.get(), nullptr)) stack.push_back(child);
  }
}

// The text and the editable load's zero padding, ending right at a page that cannot be
// read: the editable parser reading past its padding stops the target at once.
char* GuardedCopy(const uint8_t* data, size_t size, void** region, size_t* regionSize) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t need = size + tln::cmn::kXmlEditablePad;
  const size_t pages = (need + page - 1) / page + 1;
  *regionSize = pages * page;
  *region = mmap(nullptr, *regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (*region == MAP_FAILED) return nullptr;
  char* guard = static_cast<char*>(*region) + (pages - 1) * page;
  mprotect(guard, page, PROT_NONE);
  char* text = guard - need;
  if (size) std::memcpy(text, data, size);
  std::memset(text + size, 0, tln::cmn::kXmlEditablePad);
  return text;
}

void CheckScans(const uint8_t* data, size_t size) {
  const int limit = tln::cmn::kMaxXmlDepth;
  void* region = nullptr;
  size_t regionSize = 0;
  char* text = GuardedCopy(data, size, &region, &regionSize);
  if (!text) return;

  const int rapidScan = tln::cmn::RapidXmlDepth(text, size, limit);
  const int tinyScan = tln::cmn::TinyXmlDepth(text, size, limit);
  // Only text within the limit reaches the parsers; the scans alone are checked otherwise.
  if (rapidScan <= limit) {
    std::string copy(text, size + 1);
    static rapidxml::xml_document<> rapid;
    try {
      rapid.parse<0>(copy.data());
      Check(tln_test::TreeDepth(&rapid) == rapidScan);
    } catch (const rapidxml::parse_error&) {
    }
    rapid.clear();
  }
  if (tinyScan <= limit) {
    TiXmlDocument tiny;
    tiny.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
    // A failed parse keeps what it had read, so its tree still shows how deep it went.
    const int reached = tln_test::TreeDepth(&tiny);
    Check(tiny.Error() ? reached <= tinyScan : reached == tinyScan);
  }
  munmap(region, regionSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (bool readOnly : {true, false}) {
    ref_ptr<XmlFile> doc(g_Kernel->CreateXmlFile());
    MemoryStream in(data, size);
    const bool loaded = doc->Load(&in, readOnly);
    Check(loaded == (doc->GetError() == nullptr));
    Walk(doc.get());
    MemoryStream out(nullptr, 0);
    Check(doc->Save(&out) == !readOnly);
    if (!readOnly) {
      // What was saved loads again without trouble (it need not be well-formed: names and
      // unknown markup are written as they are).
      ref_ptr<XmlFile> again(g_Kernel->CreateXmlFile());
      MemoryStream back(reinterpret_cast<const uint8_t*>(out.m_data.data()), out.m_data.size());
      again->Load(&back, true);
      Walk(again.get());
    }
  }
  CheckScans(data, size);
  return 0;
}
