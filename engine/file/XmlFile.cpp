#include "engine/file/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>
#include <tinyxml.h>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlScan.h"

namespace tln {

unsigned g_AppCodePage = 1251;

namespace cmn {
namespace {

using RapidNode = rapidxml::xml_node<char>;
using RapidAttrib = rapidxml::xml_attribute<char>;

const char kErrorNoStream[] = "no stream to read";
const char kErrorTooLarge[] = "file too large";
const char kErrorNoMemory[] = "out of memory";
const char kErrorTooDeep[] = "elements nested too deeply";
const char kErrorZeroByte[] = "zero byte inside the text";
// The piece a read-only load reads and scans at a time: well inside the second-level cache.
constexpr unsigned kXmlScanPiece = 128u * 1024u;

// Both parsers stop at the first zero byte; text after one would be dropped without a word.
// Zero bytes that only pad the end are taken as the end.
bool HasTextAfterAZero(const char* text, size_t size) {
  const void* zero = std::memchr(text, 0, size);
  if (!zero) return false;
  for (const char* p = static_cast<const char*>(zero); p < text + size; ++p) {
    if (*p) return true;
  }
  return false;
}

void* KernelAlloc(size_t size) { return g_Kernel->m_fnAlloc(size, nullptr, 0); }
void KernelFree(void* p) { g_Kernel->m_fnFree(p, nullptr, 0); }

// RapidXML's pool grows through the kernel. It may not get null back: running out of memory
// becomes a parse error, which Load reports like any other.
void* PoolAlloc(std::size_t size) {
  void* p = KernelAlloc(size);
  if (!p) throw rapidxml::parse_error(kErrorNoMemory, nullptr);
  return p;
}
void PoolFree(void* p) { KernelFree(p); }

// The count and owner every object of the facade carries; owners get every call as well.
template <class Interface>
class Counted : public Interface {
 public:
  int Release() override {
    if (m_owner) m_owner->Release();
    const int count = --m_count;
    if (count <= 0) delete this;
    return count;
  }
  int AddRef() override {
    if (m_owner) m_owner->AddRef();
    return ++m_count;
  }
  void* QueryInterface(int id) override { return m_owner ? m_owner->QueryInterface(id) : nullptr; }

 protected:
  ~Counted() override = default;

  int32_t m_count = 0;
  IBase* m_owner = nullptr;
};

// TinyXML inserts copies, deletes the nodes it removes and asserts on a node linked twice;
// the facade moves a handle's own node in and out, so it sets the links itself.
struct Links : TiXmlNode {
  static TiXmlNode*& Parent(TiXmlNode* n) { return n->*(&Links::parent); }
  static TiXmlNode*& First(TiXmlNode* n) { return n->*(&Links::firstChild); }
  static TiXmlNode*& Last(TiXmlNode* n) { return n->*(&Links::lastChild); }
  static TiXmlNode*& Prev(TiXmlNode* n) { return n->*(&Links::prev); }
  static TiXmlNode*& Next(TiXmlNode* n) { return n->*(&Links::next); }
};

void LinkBetween(TiXmlNode* parent, TiXmlNode* before, TiXmlNode* after, TiXmlNode* node) {
  Links::Parent(node) = parent;
  Links::Prev(node) = before;
  Links::Next(node) = after;
  if (before) {
    Links::Next(before) = node;
  } else {
    Links::First(parent) = node;
  }
  if (after) {
    Links::Prev(after) = node;
  } else {
    Links::Last(parent) = node;
  }
}

void Unlink(TiXmlNode* node) {
  TiXmlNode* parent = Links::Parent(node);
  TiXmlNode* before = Links::Prev(node);
  TiXmlNode* after = Links::Next(node);
  if (before) {
    Links::Next(before) = after;
  } else {
    Links::First(parent) = after;
  }
  if (after) {
    Links::Prev(after) = before;
  } else {
    Links::Last(parent) = before;
  }
  Links::Parent(node) = nullptr;
  Links::Prev(node) = nullptr;
  Links::Next(node) = nullptr;
}

// A node may be linked under target when it is free (no parent), not a document, and not
// target itself or one of its ancestors (which would make a cycle).
bool CanLink(TiXmlNode* target, TiXmlNode* node) {
  if (!target || !node || node->Parent() || node->Type() == TiXmlNode::TINYXML_DOCUMENT) return false;
  for (TiXmlNode* n = target; n; n = n->Parent()) {
    if (n == node) return false;
  }
  return true;
}

int RapidKind(const RapidNode* n) {
  switch (n->type()) {
    case rapidxml::node_document: return 1;
    case rapidxml::node_element: return 2;
    case rapidxml::node_comment: return 3;
    case rapidxml::node_data: return 5;
    case rapidxml::node_declaration: return 6;
    default: return 0;  // CDATA and the rest have no facade kind
  }
}

// ---------------------------------------------------------------------------------------
// The saved text layout.

void AppendEscaped(std::string& out, const char* text, char quote) {
  for (const char* s = text ? text : ""; *s; ++s) {
    switch (*s) {
      case '&':
        // A hexadecimal character reference is kept as it is.
        if (s[1] == '#' && s[2] == 'x') {
          out += '&';
        } else {
          out += "&amp;";
        }
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += quote == '"' ? "&quot;" : "\"";
        break;
      case '\'':
        out += quote == '\'' ? "&apos;" : "'";
        break;
      default: out += *s; break;
    }
  }
}

// Comment text as it is: the parsers take it without decoding, so escaping it would grow on
// every load and save. Only a dash that a dash (or the closing "-->") follows gets a blank
// behind it, as no comment may hold "--".
void AppendComment(std::string& out, const char* text) {
  out += "<!--";
  for (const char* s = text ? text : ""; *s; ++s) {
    out += *s;
    if (*s == '-' && (s[1] == '-' || s[1] == 0)) out += ' ';
  }
  out += "-->";
}

void AppendTabs(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

void AppendAttribute(std::string& out, const char* name, const char* value) {
  AppendEscaped(out, name, 0);
  out += '=';
  const char quote = std::strchr(value, '"') ? '\'' : '"';
  out += quote;
  AppendEscaped(out, value, quote);
  out += quote;
}

void AppendDeclaration(std::string& out, const TiXmlDeclaration* d) {
  out += "<?xml ";
  const char* const names[] = {"version", "encoding", "standalone"};
  const char* const values[] = {d->Version(), d->Encoding(), d->Standalone()};
  for (int i = 0; i < 3; ++i) {
    if (!*values[i]) continue;
    out += names[i];
    out += "=\"";
    AppendEscaped(out, values[i], '"');
    out += "\" ";
  }
  out += "?>";
}

void AppendLeaf(std::string& out, const TiXmlNode* node) {
  switch (node->Type()) {
    case TiXmlNode::TINYXML_TEXT: AppendEscaped(out, node->Value(), 0); break;
    case TiXmlNode::TINYXML_COMMENT: AppendComment(out, node->Value()); break;
    case TiXmlNode::TINYXML_UNKNOWN:
      out += '<';
      out += node->Value();
      out += '>';
      break;
    case TiXmlNode::TINYXML_DECLARATION: AppendDeclaration(out, node->ToDeclaration()); break;
    default: break;
  }
}

// The start tag with its attributes; false when the element is closed with it.
bool AppendStartTag(std::string& out, const TiXmlElement* e, int depth) {
  out += '\n';
  AppendTabs(out, depth);
  out += '<';
  out += e->Value();
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    out += '\n';
    AppendTabs(out, depth + 1);
    AppendAttribute(out, a->Name(), a->Value());
  }
  if (e->NoChildren()) {
    out += " />\n";
    return false;
  }
  out += '>';
  return true;
}

void AppendEndTag(std::string& out, const TiXmlElement* e, int depth) {
  bool text = false;
  for (const TiXmlNode* c = e->FirstChild(); c && !text; c = c->NextSibling()) text = c->Type() == TiXmlNode::TINYXML_TEXT;
  if (!text) AppendTabs(out, depth);
  out += "</";
  out += e->Value();
  out += ">\n";
}

// Built trees may be nested without limit, so the walk keeps its own stack.
void AppendElement(std::string& out, const TiXmlElement* root) {
  struct Frame {
    const TiXmlElement* element;
    const TiXmlNode* next;
    int depth;
  };
  std::vector<Frame> open;
  if (AppendStartTag(out, root, 0)) open.push_back({root, root->FirstChild(), 0});
  while (!open.empty()) {
    Frame& top = open.back();
    if (!top.next) {
      AppendEndTag(out, top.element, top.depth);
      open.pop_back();
      continue;
    }
    const TiXmlNode* child = top.next;
    top.next = child->NextSibling();
    const int depth = top.depth + 1;
    if (const TiXmlElement* e = child->ToElement()) {
      if (AppendStartTag(out, e, depth)) open.push_back({e, e->FirstChild(), depth});
    } else {
      AppendLeaf(out, child);
    }
  }
}

// The document's top-level nodes up to and including the root element.
std::string DocumentText(const TiXmlDocument& doc) {
  std::string out;
  for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* e = n->ToElement()) {
      AppendElement(out, e);
      break;
    }
    AppendLeaf(out, n);
  }
  return out;
}

// ---------------------------------------------------------------------------------------

class XmlAttribImpl final : public Counted<XmlAttrib> {
 public:
  const char* GetName() override {
    if (m_tiny) return m_tiny->Name();
    return m_rapid ? m_rapid->name() : "";
  }
  const char* GetValue() override {
    if (m_tiny) return m_tiny->Value();
    return m_rapid ? m_rapid->value() : "";
  }
  bool Next(XmlAttrib* out) override {
    if (!out) return false;
    TiXmlAttribute* tiny = m_tiny ? m_tiny->Next() : nullptr;
    RapidAttrib* rapid = m_rapid ? m_rapid->next_attribute() : nullptr;
    static_cast<XmlAttribImpl*>(out)->Hold(tiny, rapid);
    return tiny || rapid;
  }
  bool IsNull() override { return !m_tiny && !m_rapid; }

  void Hold(TiXmlAttribute* tiny, RapidAttrib* rapid) {
    m_tiny = tiny;
    m_rapid = rapid;
  }

 private:
  // Attribute handles never own their attribute: it lives as long as its element.
  TiXmlAttribute* m_tiny = nullptr;
  RapidAttrib* m_rapid = nullptr;
};

class XmlNodeImpl final : public Counted<XmlNode> {
 public:
  ~XmlNodeImpl() override {
    if (m_owns) delete m_tiny;
  }

  bool IsType(int kind) override {
    if (m_tiny) return static_cast<int>(m_tiny->Type()) + 1 == kind;
    return m_rapid && kind != 0 && RapidKind(m_rapid) == kind;
  }
  bool IsNull() override { return !m_tiny && !m_rapid; }

  bool HasContent() override {
    if (m_rapid) return m_rapid->first_attribute() || m_rapid->first_node();
    if (!m_tiny) return false;
    if (const TiXmlElement* e = m_tiny->ToElement()) {
      if (e->FirstAttribute()) return true;
    }
    return m_tiny->FirstChild() != nullptr;
  }

  bool Parent(XmlNode* out) override {
    if (m_tiny) return Store(out, m_tiny->Parent());
    return Store(out, m_rapid ? m_rapid->parent() : nullptr);
  }
  bool NextSibling(XmlNode* out, const char* name) override {
    if (m_tiny) return Store(out, name ? m_tiny->NextSibling(name) : m_tiny->NextSibling());
    // RapidXML has no siblings without a parent.
    return Store(out, m_rapid && m_rapid->parent() ? m_rapid->next_sibling(name) : nullptr);
  }
  bool PrevSibling(XmlNode* out, const char* name) override {
    if (m_tiny) return Store(out, name ? m_tiny->PreviousSibling(name) : m_tiny->PreviousSibling());
    return Store(out, m_rapid && m_rapid->parent() ? m_rapid->previous_sibling(name) : nullptr);
  }
  bool FirstChild(XmlNode* out, const char* name) override {
    if (m_tiny) return Store(out, name ? m_tiny->FirstChild(name) : m_tiny->FirstChild());
    return Store(out, m_rapid ? m_rapid->first_node(name) : nullptr);
  }
  bool LastChild(XmlNode* out, const char* name) override {
    if (m_tiny) return Store(out, name ? m_tiny->LastChild(name) : m_tiny->LastChild());
    // RapidXML asks for the last child only of a node that has one.
    return Store(out, m_rapid && m_rapid->first_node() ? m_rapid->last_node(name) : nullptr);
  }

  bool LinkEndChild(XmlNode* node) override { return LinkUnder(m_tiny, m_tiny ? m_tiny->LastChild() : nullptr, nullptr, node); }
  bool InsertBefore(XmlNode* before, XmlNode* node) override { return InsertNear(m_tiny, before, node, true); }
  bool InsertAfter(XmlNode* after, XmlNode* node) override { return InsertNear(m_tiny, after, node, false); }
  bool RemoveChild(XmlNode* node) override { return RemoveFrom(m_tiny, node); }

  const char* GetValue() override {
    if (m_tiny) return m_tiny->Value();
    return m_rapid ? m_rapid->value() : "";
  }
  void SetValue(const char* text) override {
    if (m_tiny) m_tiny->SetValue(text ? text : "");
  }

  const char* GetAttribute(const char* name) override {
    if (!name) return nullptr;
    if (m_rapid) {
      const RapidAttrib* a = m_rapid->first_attribute(name);
      return a ? a->value() : nullptr;
    }
    const TiXmlElement* e = m_tiny ? m_tiny->ToElement() : nullptr;
    return e ? e->Attribute(name) : nullptr;
  }
  void GetAttributeCopy(const char* name, char** text, int* length) override {
    if (!text || !length) return;
    const char* value = GetAttribute(name);
    if (!value) value = "";
    const size_t n = std::strlen(value);
    char* copy = static_cast<char*>(KernelAlloc(n + 1));
    if (copy) std::memcpy(copy, value, n + 1);
    *text = copy;
    *length = copy ? static_cast<int>(n) : 0;
  }
  bool SetAttribute(const char* name, const char* value) override {
    TiXmlElement* e = m_tiny ? m_tiny->ToElement() : nullptr;
    if (!e || !name) return false;
    e->SetAttribute(name, value ? value : "");
    return e->Attribute(name) != nullptr;
  }
  bool RemoveAttribute(const char* name) override {
    TiXmlElement* e = m_tiny ? m_tiny->ToElement() : nullptr;
    if (!e) return false;
    if (name) e->RemoveAttribute(name);
    return true;
  }

  XmlAttrib* CreateAttrib() override { return new (std::nothrow) XmlAttribImpl(); }
  bool FirstAttribute(XmlAttrib* out) override {
    if (!out) return false;
    const TiXmlElement* e = m_tiny ? m_tiny->ToElement() : nullptr;
    TiXmlAttribute* tiny = e ? const_cast<TiXmlAttribute*>(e->FirstAttribute()) : nullptr;
    RapidAttrib* rapid = m_rapid ? m_rapid->first_attribute() : nullptr;
    static_cast<XmlAttribImpl*>(out)->Hold(tiny, rapid);
    return tiny || rapid;
  }

  // A new node the handle owns until it is linked.
  void Adopt(TiXmlNode* node) {
    m_tiny = node;
    m_owns = node != nullptr;
  }

  // Navigation results. A handle that owns its node is not overwritten: its node would be
  // lost (or destroyed under the node just found).
  static bool Store(XmlNode* out, TiXmlNode* node) {
    XmlNodeImpl* h = static_cast<XmlNodeImpl*>(out);
    if (!h || h->m_owns) return false;
    h->m_tiny = node;
    h->m_rapid = nullptr;
    return node != nullptr;
  }
  static bool Store(XmlNode* out, RapidNode* node) {
    XmlNodeImpl* h = static_cast<XmlNodeImpl*>(out);
    if (!h || h->m_owns) return false;
    h->m_tiny = nullptr;
    h->m_rapid = node;
    return node != nullptr;
  }

  // Linking and removal under an editable parent (a node or the document itself).
  static bool LinkUnder(TiXmlNode* parent, TiXmlNode* before, TiXmlNode* after, XmlNode* node) {
    XmlNodeImpl* h = static_cast<XmlNodeImpl*>(node);
    if (!h || !CanLink(parent, h->m_tiny)) return false;
    LinkBetween(parent, before, after, h->m_tiny);
    h->m_owns = false;
    return true;
  }
  static bool InsertNear(TiXmlNode* parent, XmlNode* sibling, XmlNode* node, bool before) {
    XmlNodeImpl* s = static_cast<XmlNodeImpl*>(sibling);
    // The sibling must be a child of parent, or the links would be broken.
    if (!parent || !s || !s->m_tiny || s->m_tiny->Parent() != parent) return false;
    TiXmlNode* at = s->m_tiny;
    return before ? LinkUnder(parent, at->PreviousSibling(), at, node) : LinkUnder(parent, at, at->NextSibling(), node);
  }
  static bool RemoveFrom(TiXmlNode* parent, XmlNode* node) {
    XmlNodeImpl* h = static_cast<XmlNodeImpl*>(node);
    if (!parent || !h || !h->m_tiny || h->m_tiny->Parent() != parent) return false;
    Unlink(h->m_tiny);
    h->m_owns = true;
    return true;
  }

 private:
  TiXmlNode* m_tiny = nullptr;
  RapidNode* m_rapid = nullptr;
  bool m_owns = false;
};

class XmlFileImpl final : public Counted<XmlFile> {
 public:
  XmlFileImpl() {
    // Loaded text keeps its blanks; the switch is the library's and stays off.
    TiXmlBase::SetCondenseWhiteSpace(false);
    m_rapid.set_allocator(&PoolAlloc, &PoolFree);
  }
  ~XmlFileImpl() override {
    m_rapid.clear();
    if (m_readBuffer) KernelFree(m_readBuffer);
  }

  bool Load(fs::IStream* stream, bool readOnly) override;
  bool Save(fs::IStream* stream) override;

  // The parse fault's place, 1-based; false when the last load stopped at none.
  bool GetErrorPosition(int* line, int* column) const {
    if (m_errorLine <= 0) return false;
    if (line) *line = m_errorLine;
    if (column) *column = m_errorColumn;
    return true;
  }

  const char* GetError() override {
    if (m_error) return m_error;
    return !m_readBuffer && m_tiny.Error() ? m_tiny.ErrorDesc() : nullptr;
  }

  XmlNode* CreateNode(int kind, const char* text) override {
    const char* t = text ? text : "";
    TiXmlNode* node = nullptr;
    switch (kind) {
      case 0: break;
      case 2: node = new (std::nothrow) TiXmlElement(t); break;
      case 3: node = new (std::nothrow) TiXmlComment(); break;
      case 4: node = new (std::nothrow) TiXmlUnknown(); break;
      case 5: node = new (std::nothrow) TiXmlText(t); break;
      default: return nullptr;
    }
    if (kind != 0 && !node) return nullptr;
    XmlNodeImpl* handle = new (std::nothrow) XmlNodeImpl();
    if (!handle) {
      delete node;
      return nullptr;
    }
    handle->Adopt(node);
    return handle;
  }

  bool FirstChild(XmlNode* out, const char* name) override {
    if (m_readBuffer) return XmlNodeImpl::Store(out, m_rapid.first_node(name));
    return XmlNodeImpl::Store(out, name ? m_tiny.FirstChild(name) : m_tiny.FirstChild());
  }
  bool LastChild(XmlNode* out, const char* name) override {
    if (m_readBuffer) return XmlNodeImpl::Store(out, m_rapid.first_node() ? m_rapid.last_node(name) : nullptr);
    return XmlNodeImpl::Store(out, name ? m_tiny.LastChild(name) : m_tiny.LastChild());
  }
  bool LinkEndChild(XmlNode* node) override {
    return !m_readBuffer && XmlNodeImpl::LinkUnder(&m_tiny, m_tiny.LastChild(), nullptr, node);
  }
  bool InsertBefore(XmlNode* before, XmlNode* node) override {
    return !m_readBuffer && XmlNodeImpl::InsertNear(&m_tiny, before, node, true);
  }
  bool InsertAfter(XmlNode* after, XmlNode* node) override {
    return !m_readBuffer && XmlNodeImpl::InsertNear(&m_tiny, after, node, false);
  }
  bool RemoveChild(XmlNode* node) override { return !m_readBuffer && XmlNodeImpl::RemoveFrom(&m_tiny, node); }

  void GetDeclaration(char** version, char** encoding, char** standalone) override {
    const TiXmlDeclaration* d = Declaration();
    if (!d) return;
    CopyField(version, d->Version());
    CopyField(encoding, d->Encoding());
    CopyField(standalone, d->Standalone());
  }
  void SetDeclaration(const char* version, const char* encoding, const char* standalone) override {
    TiXmlDeclaration* d = Declaration();
    if (!d) return;
    // TinyXML has no setters for the fields; assignment keeps the node in its place.
    const TiXmlDeclaration updated(version ? version : d->Version(), encoding ? encoding : d->Encoding(),
                                   standalone ? standalone : d->Standalone());
    *d = updated;
  }

 private:
  // The first top-level declaration; a document without one gets the default in front.
  TiXmlDeclaration* Declaration() {
    for (TiXmlNode* n = m_tiny.FirstChild(); n; n = n->NextSibling()) {
      if (TiXmlDeclaration* d = n->ToDeclaration()) return d;
    }
    TiXmlDeclaration* d = new (std::nothrow) TiXmlDeclaration("1.0", "windows-1251", "yes");
    if (d) LinkBetween(&m_tiny, nullptr, m_tiny.FirstChild(), d);
    return d;
  }

  static void CopyField(char** out, const char* field) {
    if (!out || !*field) return;
    const size_t n = std::strlen(field);
    char* copy = static_cast<char*>(KernelAlloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, field, n + 1);
    *out = copy;
  }

  TiXmlDocument m_tiny;
  // Its first 64 KB pool block lives inside the document object.
  rapidxml::xml_document<char> m_rapid;
  // Set exactly for read-only documents: the text the RapidXML nodes point into.
  char* m_readBuffer = nullptr;
  // Faults found outside the parsers, and RapidXML's descriptions (static texts).
  const char* m_error = nullptr;
  // Where the parser stopped, 1-based; 0 when the fault has no place in the text.
  int m_errorLine = 0;
  int m_errorColumn = 0;

  // Line and column of where in text, counted in bytes from the start of its line.
  void SetErrorPosition(const char* text, const char* where) {
    int line = 1;
    const char* lineStart = text;
    for (const char* c = text; c < where; ++c) {
      if (*c == '\n') {
        ++line;
        lineStart = c + 1;
      }
    }
    m_errorLine = line;
    m_errorColumn = static_cast<int>(where - lineStart) + 1;
  }
};

bool XmlFileImpl::Load(fs::IStream* stream, bool readOnly) {
  // A second load starts from an empty document.
  m_rapid.clear();
  m_tiny.Clear();
  m_tiny.ClearError();
  if (m_readBuffer) KernelFree(m_readBuffer);
  m_readBuffer = nullptr;
  m_error = nullptr;
  m_errorLine = m_errorColumn = 0;

  if (!stream) {
    m_error = kErrorNoStream;
    return false;
  }
  const unsigned size = stream->GetSize();
  if (size > kMaxXmlFileSize) {
    m_error = kErrorTooLarge;
    return false;
  }
  // The editable parser may step a few bytes past the terminator (see XmlScan.h).
  const size_t pad = readOnly ? 1 : kXmlEditablePad;
  char* text = static_cast<char*>(KernelAlloc(static_cast<size_t>(size) + pad));
  if (!text) {
    m_error = kErrorNoMemory;
    return false;
  }
  // A read-only load reads in pieces and runs the nesting scan over each while it is fresh
  // in the caches; a construct longer than half a piece has the rest read at once, so no
  // text is scanned more than twice.
  RapidDepthScan scan(text, kMaxXmlDepth);
  bool wholeRest = !readOnly;
  unsigned got = 0;
  while (got < size) {
    const unsigned want = wholeRest ? size - got : std::min(kXmlScanPiece, size - got);
    const unsigned n = stream->Read(text + got, want);
    if (n == 0 || n > want) break;
    got += n;
    if (!wholeRest && got < size) {
      text[got] = 0;
      scan.Scan(text + got, false);
      wholeRest = scan.Finished() || scan.Pending(text + got) > kXmlScanPiece / 2;
    }
  }
  std::memset(text + got, 0, pad);

  if (readOnly) {
    m_readBuffer = text;
    scan.Scan(text + got, true);
    // The scan met no zero byte before where it stopped.
    const char* stop = scan.Stop();
    if (HasTextAfterAZero(stop, static_cast<size_t>(text + got - stop))) {
      m_error = kErrorZeroByte;
      return false;
    }
    if (scan.Depth() > kMaxXmlDepth) {
      m_error = kErrorTooDeep;
      return false;
    }
    try {
      m_rapid.parse<0>(text);
    } catch (const rapidxml::parse_error& e) {
      m_error = e.what();
      const char* where = e.where<char>();
      if (where >= text && where <= text + got) SetErrorPosition(text, where);
      return false;
    }
    return true;
  }

  if (HasTextAfterAZero(text, got)) {
    KernelFree(text);
    m_error = kErrorZeroByte;
    return false;
  }
  const bool tooDeep = TinyXmlDepth(text, got, kMaxXmlDepth) > kMaxXmlDepth;
  if (!tooDeep) m_tiny.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  if (m_tiny.Error() && m_tiny.ErrorRow() > 0) {
    m_errorLine = m_tiny.ErrorRow();
    m_errorColumn = m_tiny.ErrorCol();
  }
  KernelFree(text);
  if (tooDeep) {
    m_error = kErrorTooDeep;
    return false;
  }
  return !m_tiny.Error();
}

bool XmlFileImpl::Save(fs::IStream* stream) {
  // A read-only document has no tree to write.
  if (!stream || m_readBuffer) return false;
  Declaration();
  const std::string text = DocumentText(m_tiny);
  size_t done = 0;
  while (done < text.size()) {
    const size_t chunk = text.size() - done < (1u << 20) ? text.size() - done : (1u << 20);
    const unsigned n = stream->Write(text.data() + done, static_cast<unsigned>(chunk));
    if (n != chunk) return false;
    done += chunk;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The file server's part in reading and writing documents.

fs::FileStream* OpenStream(const CStr& name, unsigned mode) {
  fs::FileServer* server = g_Kernel->GetFileServer();
  fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (stream && !stream->Open(name, mode, nullptr)) {
    delete stream;
    stream = nullptr;
  }
  return stream;
}

// The file behind a name as the disk has it (real case of existing folders and file).
CStr DiskPath(const CStr& name) {
  CStr path;
  fs::FileServer* server = g_Kernel->GetFileServer();
  if (server) server->GetDiskPath(name, path);
  return path;
}

// The name's disk path as messages show it.
CStr RealPath(const CStr& name) {
  CStr path;
  fs::FileServer* server = g_Kernel->GetFileServer();
  if (server) server->GetRealPath(path, name);
  return path;
}

// The rename made durable: the folder's entry. Failure here loses nothing.
void SyncFolderOf(const CStr& path) {
  const char* slash = std::strrchr(path.c_str(), '/');
  const CStr folder = slash ? path.Substr(0, static_cast<int>(slash - path.c_str())) : CStr(".");
  const int fd = ::open(folder.IsEmpty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Fail(CStr* error, const CStr& text) {
  if (error) *error = text;
  return false;
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (str_detail::LowerAscii(*a) != str_detail::LowerAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

XmlFile* CreateXmlFileImpl() { return new (std::nothrow) XmlFileImpl(); }

}  // namespace cmn
}  // namespace tln

using tln::cmn::XmlFile;
using tln::cmn::XmlNode;

bool GetXmlErrorPosition(XmlFile* xml, int* line, int* column) {
  const auto* impl = dynamic_cast<tln::cmn::XmlFileImpl*>(xml);
  return impl && impl->GetErrorPosition(line, column);
}

XmlFile* ReadXmlFile(const CStr& name, CStr* error, bool readOnly) {
  tln::fs::FileStream* stream = tln::cmn::OpenStream(name, 1);
  if (!stream) {
    if (error) *error = CStr("ReadXmlFile: Cannot open file ") + name;
    return nullptr;
  }
  XmlFile* xml = g_Kernel->CreateXmlFile();
  if (xml) xml->Load(stream, readOnly);
  stream->Close();
  delete stream;
  if (!xml || xml->GetError()) {
    // Count 0: this release destroys it.
    if (xml) xml->Release();
    if (error) *error = CStr("ReadXmlFile: Cannot parse file ") + name;
    return nullptr;
  }
  return xml;
}

bool WriteXmlFile(const CStr& name, XmlFile* xml, CStr* error) {
  using namespace tln::cmn;
  const CStr temp = name + CStr(".tmp");
  tln::fs::FileStream* stream = OpenStream(temp, 2);
  if (!stream) return Fail(error, CStr("WriteXmlFile: Cannot save config because cannot open file ") + temp);
  // The new text must be on the disk (Flush is fsync) before it can replace the old one.
  const bool saved = xml && xml->Save(stream) && stream->Flush();
  stream->Close();
  delete stream;
  if (!saved) return Fail(error, CStr("WriteXmlFile: Error occured while saving config in ") + temp);
  const CStr tempPath = DiskPath(temp);
  const CStr targetPath = DiskPath(name);
  // One rename replaces the target; there is no moment without a valid file.
  if (::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
    struct stat st;
    if (::stat(targetPath.c_str(), &st) == 0) {
      return Fail(error, CStr("WriteXmlFile: Could not delete original file ") + RealPath(name));
    }
    return Fail(error, CStr("WriteXmlFile: Cannot rename temp file ") + RealPath(temp) + CStr(" to ") + RealPath(name));
  }
  SyncFolderOf(targetPath);
  return true;
}

bool ReadXmlString(CStr* out, XmlNode* node, const char* name) {
  const char* text = tln::str_detail::XmlAttribute(node, name);
  if (!out || !text) return false;
  *out = CStr(text);
  return true;
}

bool ReadXmlBool(bool* out, XmlNode* node, const char* name) {
  const char* text = tln::str_detail::XmlAttribute(node, name);
  if (!out || !text) return false;
  static const char* const kTrue[] = {"true", "1", "yes", "yeah", "yep"};
  static const char* const kFalse[] = {"false", "0", "no", "nope", "none"};
  for (const char* word : kTrue) {
    if (tln::cmn::EqualsNoCase(text, word)) {
      *out = true;
      return true;
    }
  }
  for (const char* word : kFalse) {
    if (tln::cmn::EqualsNoCase(text, word)) {
      *out = false;
      return true;
    }
  }
  return false;
}

bool ReadXmlStrW(StrW* out, XmlNode* node, const char* name) {
  CStr text;
  if (!out || !ReadXmlString(&text, node, name)) return false;
  *out = StrW::FromCodePage(text.c_str(), tln::g_AppCodePage);
  return true;
}
