/*
 * Turns XML layout elements into windows and writes windows back under the same attribute names.
 * LoadDialog makes the window from the class name in the file, while LoadExistingDialog fills one
 * the caller already has; both then pass the element to the window's LoadFromXml. A widget's
 * version runs Wnd's part first, gives up if that fails, and then handles its own attributes;
 * saving keeps the same order. Underneath lie small text scanners that saturate or fall back to 0
 * on bad numbers, so a faulty value does not stop a load.
 */
#include "engine/ui/UISerialization.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/XmlFile.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/ComboBoxWnd.h"
#include "engine/ui/LineWnd.h"
#include "engine/ui/ProgressBarWnd.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/Wnd.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr const char* kSource = ".\\ui\\uiSerialization";

void LogLayout(const CStr& text) {
  KernelLog(kSource, 0, text.c_str(), kLogInfo);
}

// Does not count the terminating zero as a blank, which is what ends the unbounded skip in
// ReadHexText.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One "%f" conversion at p: leading blanks skipped, a huge value saturates; false when no
// number starts there.
bool ScanFloat(const char*& p, const char* end, float* out) {
  while (p < end && IsSpace(*p)) ++p;
  // From here on p stays put until a number has been read, so a failed call moves the caller past
  // the blanks only.
  const char* start = p;
  // from_chars takes a minus but no plus, so a plus is stepped over here.
  if (start < end && *start == '+') ++start;
  // Whole numbers of up to seven digits, as layouts mostly hold, are exact as floats: read
  // them directly, and leave everything else to the full conversion.
  {
    const char* d = start;
    const bool negative = d < end && *d == '-';
    if (negative) ++d;
    int digits = 0;
    int32_t whole = 0;
    // The limit of 8 lets one digit too many through on purpose: "12345678" ends with digits at 8
    // and fails the test for seven below. Eight digits still fit an int32_t.
    while (d < end && *d >= '0' && *d <= '9' && digits < 8) {
      whole = whole * 10 + (*d - '0');
      ++d;
      ++digits;
    }
    // The number goes on past the digits read: at "12.5" the loop stops on the point, and
    // returning 12 there would lose the fraction.
    const bool more = d < end && ((*d >= '0' && *d <= '9') || *d == '.' || *d == 'e' || *d == 'E');
    // Seven digits reach 9999999, below 2^24 (16777216), up to which a float holds each whole
    // number exactly.
    if (digits > 0 && digits <= 7 && !more) {
      *out = negative ? -static_cast<float>(whole) : static_cast<float>(whole);
      p = d;
      return true;
    }
  }
  float value = 0.0f;
  // from_chars ignores the locale, so the decimal mark is a point whatever the system's language.
  const auto [next, ec] = std::from_chars(start, end, value);
  if (next == start) return false;
  // The value is left unset in this case, but next already stands past the number, so the matched
  // text can be searched for its exponent: "1e-50" becomes 0 and "-1e50" the lowest finite float.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: the nearest one that is. Only a negative exponent
    // makes a number too small.
    const bool negative = *start == '-';
    bool tiny = false;
    // Stopping one short of next keeps c[1] inside the matched text.
    for (const char* c = start; c + 1 < next; ++c) {
      if (*c == 'e' || *c == 'E') tiny = c[1] == '-';
    }
    value = tiny ? 0.0f : (negative ? -3.402823466e38f : 3.402823466e38f);
  }
  *out = value;
  // Leaves p just behind the number, so that repeated calls read a blank-separated list.
  p = next;
  return true;
}

// One "%d" conversion of digits only at p, saturating.
int ScanDigits(const char* p, const char* end) {
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Checking after each digit keeps value within INT_MAX before the next multiplication, so the
    // long long cannot overflow however long the text is.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// "x y width height"; what is missing reads as 0.
UIRect RectFromText(const char* text) {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const char* p = text ? text : "";
  const char* end = p + std::strlen(p);
  for (float& f : v) {
    // The first failure ends the reading and leaves the rest at 0: "10 20 x 40" gives 10, 20, 0,
    // 0. Only blanks separate here, so "10,20" gives 10 and three zeros.
    if (!ScanFloat(p, end, &f)) break;
  }
  return UIRect{v[0], v[1], v[2], v[3]};
}

bool IsNumberChar(char c, bool withSignAndPoint) {
  return (c >= '0' && c <= '9') || (withSignAndPoint && (c == '.' || c == '-'));
}

// Every number of the text, to sink: skips what cannot start one, reads one there, then
// skips the run of number characters just read.
template <class Read, class Sink>
void ForEachNumber(const char* text, bool withSignAndPoint, Read read, Sink sink) {
  const char* p = text ? text : "";
  const char* end = p + std::strlen(p);
  while (p < end) {
    while (p < end && !IsNumberChar(*p, withSignAndPoint)) ++p;
    if (p >= end) break;
    // The reader gets its own copy of p, and the skip after it does the advancing. As p rests on a
    // number character here, that skip moves on by at least one, so the loop ends even where
    // nothing can be read, as on a lone "-", which yields 0.
    sink(read(p, end));
    while (p < end && IsNumberChar(*p, withSignAndPoint)) ++p;
  }
}

// One number of a list; 0 where none reads.
float ListFloat(const char* p, const char* end) {
  float value = 0.0f;
  return ScanFloat(p, end, &value) ? value : 0.0f;
}

// The numbers of a list as ParseFloatList reads them, the first `room` into out; the count.
size_t ReadFloats(const char* text, float* out, size_t room) {
  size_t count = 0;
  ForEachNumber(text, true, ListFloat, [&](float v) {
    // Numbers beyond the room are counted but not stored, so a caller that wants exactly four can
    // tell a list of five from one of four.
    if (count < room) out[count] = v;
    ++count;
  });
  return count;
}

// A decimal attribute text, as 32 bits: written unsigned values come back unchanged; what
// does not fit saturates, text that is no number reads as 0. False for no text.
bool ReadDecimal(const char* text, int* out) {
  // Leaves out untouched, which lets callers keep a default for a missing attribute.
  if (!text) return false;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (p < end && IsSpace(*p)) ++p;
  if (p < end && *p == '+') ++p;
  long long value = 0;
  const auto [next, ec] = std::from_chars(p, end, value);
  if (next == p) {
    value = 0;
  } else if (ec == std::errc::result_out_of_range) {
    value = *p == '-' ? LLONG_MIN : LLONG_MAX;
  }
  if (value < INT_MIN) value = INT_MIN;
  // The allowed range joins that of int and unsigned: "4294967295" and "-1" both end as the bits
  // ffffffff, read as -1 by an int and as the largest value by an unsigned.
  if (value > static_cast<long long>(UINT_MAX)) value = UINT_MAX;
  *out = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(value)));
  return true;
}

// A non-empty hexadecimal text into out (huge values saturate); false, out unchanged, for
// no text or an empty one.
bool ReadHexText(uint32_t* out, const char* text) {
  if (!text || !*text || !out) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t value = 0;
  bool any = false;
  // Ends at the first character that is no hexadecimal digit, the terminating zero included;
  // "ff80zz" reads as ff80.
  for (;; ++p) {
    int digit = -1;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    if (digit < 0) break;
    any = true;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) value = UINT32_MAX + 1ull;  // keeps the sum bounded; saturates below
  }
  // Text without a single digit, such as "zz", still returns true but leaves out as it was, so
  // callers put their default there beforehand.
  if (any) *out = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  return true;
}

// The attributes of a window element, found in one walk over the element's attributes
// rather than one search per name: dialogs of thousands of windows read fast. The first
// attribute of a name counts, as a search by name finds it.
enum WndAttribute { kOrg, kStyle, kOrder, kId, kCaption, kTip, kBackImage, kPaneName, kPaneFlags, kWrap, kFormat,
                    kFont, kClientEdges, kScrollPaneName, kWndColor, kTextColor, kWndAttributeCount };
// Indexed by WndAttribute, so the names must stand in the order of the enum.
constexpr const char* kWndAttributeNames[kWndAttributeCount] = {
    "org",  "style", "order", "id", "caption", "tip", "backimage", "paneName", "paneFlags", "wrap", "format", "font",
    "clientEdges", "scrollPaneName", "wndColor", "textColor"};

// The attribute a name stands for, or kWndAttributeCount: at most two comparisons each.
WndAttribute AttributeOf(const char* name) {
  WndAttribute a = kWndAttributeCount;
  WndAttribute b = kWndAttributeCount;
  // No more than two names share a first letter, which is why two candidates are enough; a third
  // name on one letter would need another slot. An empty name falls to the default.
  switch (name[0]) {
    case 'o': a = kOrg, b = kOrder; break;
    case 's': a = kStyle, b = kScrollPaneName; break;
    case 'i': a = kId; break;
    case 'c': a = kCaption, b = kClientEdges; break;
    case 't': a = kTip, b = kTextColor; break;
    case 'b': a = kBackImage; break;
    case 'p': a = kPaneName, b = kPaneFlags; break;
    case 'w': a = kWrap, b = kWndColor; break;
    case 'f': a = kFormat, b = kFont; break;
    default: return kWndAttributeCount;
  }
  if (std::strcmp(name, kWndAttributeNames[a]) == 0) return a;
  if (b != kWndAttributeCount && std::strcmp(name, kWndAttributeNames[b]) == 0) return b;
  return kWndAttributeCount;
}

// Keeps the pointers the XML classes hand out and copies no text, so use it only while the element
// is held. A null entry means the attribute is absent, which LoadFromXml treats differently from
// an empty one for several fields.
struct WndAttributes {
  const char* text[kWndAttributeCount] = {};

  explicit WndAttributes(cmn::XmlNode* node) {
    ref_ptr<cmn::XmlAttrib> attrib(node->CreateAttrib());
    if (!attrib) {
      // Without an attribute cursor, each name is looked up separately instead.
      for (int k = 0; k < kWndAttributeCount; ++k) text[k] = node->GetAttribute(kWndAttributeNames[k]);
      return;
    }
    for (bool more = node->FirstAttribute(attrib.get()); more; more = attrib->Next(attrib.get())) {
      const char* name = attrib->GetName();
      const WndAttribute k = name ? AttributeOf(name) : kWndAttributeCount;
      if (k != kWndAttributeCount && !text[k]) text[k] = attrib->GetValue();
    }
  }
  const char* operator[](WndAttribute k) const { return text[k]; }
  CStr Text(WndAttribute k) const { return CStr(text[k] ? text[k] : ""); }
};

// Gives the text back unchanged when there is no host or the host has no localizer.
CStr Localized(const CStr& text) {
  const StationHost* host = GetStationHost();
  return host && host->localizeText ? host->localizeText(text) : text;
}

// Always at least eight digits, zero-filled and without a prefix, the form ReadHexText takes back:
// 255 becomes "000000ff".
CStr Hex8(uint32_t value) {
  CStr s;
  s.Format("%08x", value);
  return s;
}

// The dialog element of a layout file: the first "Node" under "Prefabs", with its class.
struct DialogElement {
  // Declared before node, so it is destroyed after it. The class name below is a borrowed pointer,
  // so the callers keep this struct until the load is done.
  ref_ptr<cmn::XmlFile> file;
  ref_ptr<cmn::XmlNode> node;
  const char* className = nullptr;
};

// False (logged) when the file cannot be read.
bool ReadDialog(const CStr& path, DialogElement* out) {
  CStr error;
  out->file = ReadXmlFile(path, &error, true);
  if (!out->file) {
    LogLayout(CStr("LoadDialog: ") + error);
    return false;
  }
  ref_ptr<cmn::XmlNode> prefabs(out->file->CreateNode(0, nullptr));
  out->node = out->file->CreateNode(0, nullptr);
  // True only says that the file was read. When the expected elements are not found, className
  // stays null, and it is up to the callers to check it.
  if (!prefabs || !out->node) return true;
  if (out->file->FirstChild(prefabs.get(), "Prefabs") && prefabs->FirstChild(out->node.get(), "Node")) {
    out->className = out->node->GetAttribute("class");
  }
  return true;
}

}  // namespace

// ---- the window element ----------------------------------------------------------------------

bool Wnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!node) return false;
  const WndAttributes attr(node);
  const UIRect rect = RectFromText(attr[kOrg]);
  // Style and id start from the window's present values, so an element that leaves them out keeps
  // them. They are collected in locals because they are handed on through Create.
  unsigned style = m_style;
  int id = m_id;
  int value = 0;
  if (ReadDecimal(attr[kStyle], &value)) style = static_cast<unsigned>(value);
  if (ReadDecimal(attr[kOrder], &value)) m_tabOrder = value;
  if (ReadDecimal(attr[kId], &value)) id = value;
  const CStr caption = Localized(attr.Text(kCaption));
  m_caption = caption;
  // A missing tip clears the tooltip, whereas a missing back image, pane name or scroll pane name
  // keeps what the window had. This matters when an element is read into an existing window.
  SetRareText(&RareState::tooltip, attr[kTip] ? Localized(attr.Text(kTip)) : CStr());
  const char* backImage = attr[kBackImage];
  if (backImage) SetRareText(&RareState::backImage, CStr(backImage));
  if (const char* pane = attr[kPaneName]) m_paneName = CStr(pane);
  // ReadDecimal leaves value alone when the attribute is missing, so it has to be cleared or the
  // flags would take over the last number read, such as the id.
  value = 0;
  ReadDecimal(attr[kPaneFlags], &value);
  SetPaneFlags(value);
  if (ReadDecimal(attr[kWrap], &value)) m_wrapMode = value;
  if (ReadDecimal(attr[kFormat], &value)) m_formatMode = value;
  // Cleared for the same reason: with format="2" and no font attribute, font 2 would be chosen
  // instead of 0.
  value = 0;
  ReadDecimal(attr[kFont], &value);
  SetFontById(value);
  float edges[4];
  // Anything but exactly four numbers leaves the present edges alone. The count is tested first,
  // so unset elements of the array are not read.
  if (ReadFloats(attr[kClientEdges], edges, 4) == 4) SetClientEdges(edges[0], edges[1], edges[2], edges[3]);
  if (const char* scrollPane = attr[kScrollPaneName]) SetRareText(&RareState::scrollPaneName, CStr(scrollPane));
  uint32_t colour = m_colour;
  if (ReadHexText(&colour, attr[kWndColor])) m_colour = colour;
  const GfxServer* gfx = FindGfxServer();
  // Unlike the window colour, which keeps its present value, a missing text colour falls back to
  // the graphics server's colour 0, or to plain 0 without a server.
  uint32_t textColour = gfx ? gfx->ResolveColor(0) : 0u;
  ReadHexText(&textColour, attr[kTextColor]);
  SetTextColor(textColour);
  // Runs after the fields above are set, so an override of Create finds the caption, pane, font,
  // edges and colours of the element in place. The rectangle reaches the window only here.
  Create(caption, style, rect, id);
  if (backImage) SetBackgroundImage(GetBackImage());
  return Object::LoadFromXml(file, node);
}

bool Wnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Object::SaveToXml(file, node)) return false;
  CStr text;
  FormatRect4(&text, m_rect);
  node->SetAttribute("org", text.c_str());
  node->SetAttribute("style", CStr(m_style).c_str());
  node->SetAttribute("order", CStr(m_tabOrder).c_str());
  // Written as unsigned, so an id of -1 is saved as 4294967295, which ReadDecimal turns back into
  // -1.
  node->SetAttribute("id", CStr(static_cast<unsigned>(m_id)).c_str());
  node->SetAttribute("caption", m_caption.c_str());
  const RareState& rare = Rare();
  node->SetAttribute("tip", rare.tooltip.c_str());
  node->SetAttribute("backimage", rare.backImage.c_str());
  node->SetAttribute("paneName", m_paneName.c_str());
  node->SetAttribute("scrollPaneName", rare.scrollPaneName.c_str());
  node->SetAttribute("paneFlags", CStr(m_paneFlags).c_str());
  node->SetAttribute("wrap", CStr(m_wrapMode).c_str());
  node->SetAttribute("format", CStr(m_formatMode).c_str());
  node->SetAttribute("font", CStr(m_fontId).c_str());
  FormatFloatList(&text, std::vector<float>(std::begin(m_clientEdges), std::end(m_clientEdges)));
  node->SetAttribute("clientEdges", text.c_str());
  node->SetAttribute("wndColor", Hex8(m_colour).c_str());
  node->SetAttribute("textColor", Hex8(m_textColour).c_str());
  return true;
}

namespace {

// The widgets read their attributes by name (each has only a few).
bool ReadDecimal(cmn::XmlNode* node, const char* name, int* out) { return ReadDecimal(node->GetAttribute(name), out); }

CStr Attr(cmn::XmlNode* node, const char* name) {
  const char* text = node->GetAttribute(name);
  return CStr(text ? text : "");
}

}  // namespace

// ---- the button family ---------------------------------------------------------------------

namespace {

// In the order regular, pressed, mouse-over, matching the arrays of image ids in both functions
// below.
constexpr const char* kButtonImageAttributes[3] = {"btnImage", "btnImageDown", "btnImageIn"};

}  // namespace

bool ButtonWnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::LoadFromXml(file, node)) return false;
  int imaged = 0;
  ReadDecimal(node, "btnIsImaged", &imaged);
  // A missing or zero flag ends here and leaves the button's image state as it stands.
  if (imaged == 0) return true;
  // Has to come before the loop, which overwrites the ids of the images held so far.
  ReleaseImages();
  m_imaged = imaged;
  IRenderer* r = CurrentRenderer();
  int* images[3] = {&m_imageRegular, &m_imageDown, &m_imageIn};
  for (int i = 0; i < 3; ++i) {
    *images[i] = -1;
    const CStr name = Attr(node, kButtonImageAttributes[i]);
    if (!name.IsEmpty() && r) r->LoadTexture(images[i], name, 4);
    if (*images[i] < 0) *images[i] = -1;
  }
  // A missing pressed or mouse-over image is the regular one, with a reference of its own.
  for (int i = 1; i < 3; ++i) {
    // Needs the regular image loaded, hence a second loop that starts at 1. If the regular image
    // failed too, the missing ones stay at -1.
    if (*images[i] < 0 && m_imageRegular >= 0) {
      *images[i] = m_imageRegular;
      if (r) r->AddRefTexture(images[i]);
    }
  }
  return true;
}

bool ButtonWnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::SaveToXml(file, node)) return false;
  node->SetAttribute("btnIsImaged", CStr(m_imaged).c_str());
  if (!m_imaged) return true;
  IRenderer* r = CurrentRenderer();
  const int images[3] = {m_imageRegular, m_imageDown, m_imageIn};
  for (int i = 0; i < 3; ++i) {
    // No attribute is written for an image that is absent. One that fell back to the regular image
    // has a valid id and is saved under the regular image's name.
    if (images[i] < 0 || !r) continue;
    CStr name;
    r->GetTextureName(&images[i], name);
    node->SetAttribute(kButtonImageAttributes[i], name.c_str());
  }
  return true;
}

// ---- the combo box, the progress bar and the line -------------------------------------------

bool ComboBoxWnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::LoadFromXml(file, node)) return false;
  // Stays 0 when the attribute is missing or no number, and is still passed to the setter; the
  // state below behaves alike. A combo box therefore does not keep its earlier values, as a
  // progress bar does.
  float height = 0.0f;
  const CStr text = Attr(node, "maxListHeight");
  const char* p = text.c_str();
  ScanFloat(p, p + std::strlen(p), &height);
  SetListMaxHeight(height);
  int state = 0;
  ReadDecimal(node, "state", &state);
  SetState(state);
  return true;
}

bool ComboBoxWnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::SaveToXml(file, node)) return false;
  CStr text;
  text.Format("%.3f", static_cast<double>(m_maxListHeight));
  node->SetAttribute("maxListHeight", text.c_str());
  node->SetAttribute("state", CStr(m_state).c_str());
  return true;
}

bool ProgressBarWnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::LoadFromXml(file, node)) return false;
  // Starts from the present colour, so text without hexadecimal digits changes nothing.
  uint32_t colour = m_barColor;
  if (ReadXmlHex(&colour, node, "barColor")) m_barColor = colour;
  int value = 0;
  if (ReadDecimal(node, "numOfSteps", &value)) SetNumOfSteps(value);
  if (ReadDecimal(node, "orientation", &value)) m_orientation = value;
  // Only a missing attribute skips the setter; an empty name is passed on.
  if (const char* texture = node->GetAttribute("barTexture")) SetBarTextureByName(texture);
  bool on = m_drawStringValue;
  if (ReadXmlBool(&on, node, "drawStringValue")) m_drawStringValue = on;
  return true;
}

bool ProgressBarWnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::SaveToXml(file, node)) return false;
  node->SetAttribute("barColor", Hex8(m_barColor).c_str());
  node->SetAttribute("numOfSteps", CStr(m_numOfSteps).c_str());
  node->SetAttribute("orientation", CStr(m_orientation).c_str());
  CStr name;
  // The name stays empty without a texture or a renderer, and the attribute is written all the
  // same.
  if (m_barTexture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->GetTextureName(&m_barTexture, name);
  }
  node->SetAttribute("barTexture", name.c_str());
  node->SetAttribute("drawStringValue", m_drawStringValue ? "1" : "0");
  return true;
}

bool LineWnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::LoadFromXml(file, node)) return false;
  int direction = m_vertical;
  if (ReadDecimal(node, "lineDirection", &direction)) m_vertical = direction;
  // Reads the rectangle a second time, straight into the field, so the line ends up with the
  // file's numbers whatever Create did with them. A missing "org" gives all zeros.
  ParseRect4(&m_rect, Attr(node, "org"));
  return true;
}

bool LineWnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::SaveToXml(file, node)) return false;
  node->SetAttribute("lineDirection", CStr(m_vertical).c_str());
  return true;
}

// ---- dialog files ----------------------------------------------------------------------------

Wnd* LoadDialog(const CStr& path) {
  DialogElement dialog;
  if (!ReadDialog(path, &dialog)) return nullptr;
  IScriptable* made = dialog.className && g_Kernel ? g_Kernel->New(dialog.className) : nullptr;
  // The class name comes from the file and may name something that is no window, so the kind is
  // checked before the cast. On a mismatch window is null, but made still points to the object and
  // is deleted below.
  Wnd* window = made && made->IsKindOf(&Wnd::StaticClass()) ? static_cast<Wnd*>(made) : nullptr;
  if (!window || !window->LoadFromXml(dialog.file.get(), dialog.node.get())) {
    // A class that makes no window is refused like a tree that fails.
    delete made;
    LogLayout(CStr("LoadDialog: ") + path);
    return nullptr;
  }
  return window;
}

bool LoadExistingDialog(Wnd* window, const CStr& path) {
  if (!window) return false;
  DialogElement dialog;
  if (!ReadDialog(path, &dialog)) return false;
  if (!dialog.className) {
    LogLayout(CStr("LoadDialog: ") + path);
    return false;
  }
  bool matches = false;
  // Climbs from the window's own class towards the root. A TabWnd given an element of class "Wnd"
  // matches at the second step, while a plain Wnd given "TabWnd" does not.
  for (const Class* cls = window->GetClass(); cls && !matches;
       cls = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr) {
    matches = cls->m_name && std::strcmp(cls->m_name, dialog.className) == 0;
  }
  // Only logged: the load goes on with the attributes this window knows how to read.
  if (!matches) {
    LogLayout(CStr("LoadExistingDialog (") + path + CStr("): warning! classes mismatches, existing: ") +
              CStr(dialog.className) + CStr(" being loaded ") + CStr(window->GetClassName()));
  }
  // A failure is not rolled back, so attributes applied before it stay on the window.
  if (!window->LoadFromXml(dialog.file.get(), dialog.node.get())) {
    LogLayout(CStr("LoadDialog: ") + path);
    return false;
  }
  return true;
}

// ---- value texts -----------------------------------------------------------------------------

bool ReadXmlHex(uint32_t* out, cmn::XmlNode* node, const char* name) {
  return ReadHexText(out, node ? node->GetAttribute(name) : nullptr);
}

void ParseRect4(UIRect* out, const CStr& text) {
  if (out) *out = RectFromText(text.c_str());
}

void ParsePoint2(float out[2], const char* text) {
  out[0] = out[1] = 0.0f;
  if (!text) return;
  const char* p = text;
  const char* end = p + std::strlen(p);
  // The second number is tried only after the first was read: "5" gives 5 and 0, "x 7" gives 0 and
  // 0.
  if (ScanFloat(p, end, &out[0])) ScanFloat(p, end, &out[1]);
}

void FormatRect4(CStr* out, const UIRect& rect) {
  if (out) out->Format("%.3f %.3f %.3f %.3f", rect.x, rect.y, rect.width, rect.height);
}

void FormatPoint2(CStr* out, const float point[2]) {
  if (out) out->Format("%.3f %.3f", point[0], point[1]);
}

void FormatFloatList(CStr* out, const std::vector<float>& values) {
  if (!out) return;
  std::string text;
  char buf[64];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    // A float's "%.3f" fits: at most 39 integer digits, a sign, a point and three decimals.
    tln::str_detail::FormatC(buf, sizeof buf, "%.3f", static_cast<double>(values[i]));
    text += buf;
  }
  *out = CStr(text.c_str());
}

void ParseFloatList(const CStr& text, std::vector<float>* out) {
  if (!out) return;
  // The list is replaced, not extended, so text without numbers leaves it empty.
  out->clear();
  ForEachNumber(text.c_str(), true, ListFloat, [out](float v) { out->push_back(v); });
}

void ParseIntList(const CStr& text, std::vector<int>* out) {
  if (!out) return;
  out->clear();
  // With the sign and point excluded, both act as separators: "-5" gives 5 and "1.5" gives 1 and
  // 5.
  ForEachNumber(text.c_str(), false, ScanDigits, [out](int v) { out->push_back(v); });
}

}  // namespace tln::ui
