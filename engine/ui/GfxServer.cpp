/*
 * Reads the interface's skin data from two XML files, owns the resulting records and texture
 * handles, and answers lookups by name. SetSchema takes the global values and, partway through,
 * runs LoadThemes, which fills the frame, background, pane, scroll and glyph tables; each skin
 * record parses its own item in its Load method. Panes hold plain pointers into the frame and
 * background lists, so those sections are read before panes, and ReleaseAll drops them all
 * together. A texture handle of -1 means none. Textures are loaded and released through the
 * current renderer, which may be absent.
 */
#include "engine/ui/GfxServer.h"

#include <new>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/XmlFile.h"
#include "engine/ui/Font.h"
#include "engine/ui/StationHost.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// Owns the one server: GetGfxServer fills it, FindGfxServer only reads it, and DeleteGfxServer
// deletes the object and sets it back to null.
GfxServer* g_gfxServer = nullptr;

// Skin textures load with these flags.
constexpr unsigned kSkinTextureFlags = 4;

void LogInfo(const CStr& text) { KernelLog(GfxServer::kSource, 0, text.c_str(), kLogInfo); }

// Null while there is no kernel, so callers test the result: LoadThemes then uses its built-in
// path, and PlayUISound skips the enable check.
const EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// The attribute's text when present and not empty, else null.
const char* NonEmpty(cmn::XmlNode* node, const char* name) {
  const char* v = node ? node->GetAttribute(name) : nullptr;
  return v && *v ? v : nullptr;
}

// An attribute that is present but empty counts as missing and gives the fallback, because the
// lookup goes through NonEmpty.
int IntAttr(cmn::XmlNode* node, const char* name, int fallback) {
  const char* v = NonEmpty(node, name);
  return v ? str_detail::StrToInt(v) : fallback;
}

float FloatAttr(cmn::XmlNode* node, const char* name, float fallback) {
  const char* v = NonEmpty(node, name);
  return v ? str_detail::ToFloat(str_detail::StrToDouble(v)) : fallback;
}

// A plain hexadecimal scan: leading blanks, digits up to the first other character; the low
// 32 bits are kept.
uint32_t HexAttr(const char* v) {
  while (*v == ' ' || *v == '\t') ++v;
  uint32_t out = 0;
  for (; *v; ++v) {
    const char c = *v;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
      d = (c | 0x20) - 'a' + 10;
    } else {
      // An 'x' ends the scan too, so "0x90" yields 0; colour values must be written without a
      // prefix.
      break;
    }
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31. Past
    // eight digits the leading ones fall off the top.
    out = out << 4 | static_cast<uint32_t>(d);
  }
  return out;
}

// Loads a skin texture when the attribute names one; -1 otherwise or when it fails.
int LoadSkinTexture(cmn::XmlNode* node, const char* name, int addressU, int addressV) {
  const char* file = NonEmpty(node, name);
  IRenderer* r = CurrentRenderer();
  if (!file || !r) return -1;
  int handle = -1;
  r->LoadTexture(&handle, CStr(file), kSkinTextureFlags);
  // Zero counts as a valid handle; only a negative one means failure, and then no addressing mode
  // is set.
  if (handle < 0) return -1;
  r->SetTextureAddress(&handle, IRenderer::kAxisU, addressU);
  r->SetTextureAddress(&handle, IRenderer::kAxisV, addressV);
  return handle;
}

// Leaves the caller's handle at -1, so a second call on the same field does nothing. The handle is
// forgotten even when there is no renderer to give it back to.
void ReleaseTexture(int& handle) {
  if (handle < 0) return;
  if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&handle);
  handle = -1;
}

constexpr int kWrap = IRenderer::kAddressWrap;
constexpr int kClamp = IRenderer::kAddressClamp;

// Element navigation: the first element child of that name.
bool FirstElement(cmn::XmlNode* parent, cmn::XmlNode* out, const char* name) {
  // The out node is both cursor and result: each step moves it to the next sibling of that name,
  // and on success it stays on the match for the caller to use.
  for (bool more = parent->FirstChild(out, name); more; more = out->NextSibling(out, name)) {
    if (out->IsType(2)) return true;
  }
  return false;
}

// A new record read by load and appended to list; null (nothing kept) when it is refused.
template <class T, class L>
T* LoadItem(std::vector<T*>& list, L load) {
  T* item = new (std::nothrow) T();
  // The Load methods refuse a nameless item before they load any texture, so deleting a refused
  // record loses no handle.
  if (!item || !load(item)) {
    delete item;
    return nullptr;
  }
  list.push_back(item);
  return item;
}

}  // namespace

// ---- skin records ----------------------------------------------------------------------------

bool BackgroundSkin::Load(cmn::XmlNode* item) {
  const char* n = NonEmpty(item, "name");
  if (!n) return false;
  name = CStr(n);
  repeatU = IntAttr(item, "bgRepeatU", 0);
  repeatV = IntAttr(item, "bgRepeatV", 0);
  // The repeat values must be read before this, since they choose wrap or clamp for each axis. A
  // failed load leaves -1 but the record is still kept, so panes can refer to it by name.
  texture = LoadSkinTexture(item, "file", repeatU ? kWrap : kClamp, repeatV ? kWrap : kClamp);
  return true;
}

bool FrameSkin::Load(cmn::XmlNode* item) {
  const char* n = NonEmpty(item, "name");
  if (!n) return false;
  name = CStr(n);
  barTexWidth = IntAttr(item, "barTexWidth", 0);
  const float ratio = FloatAttr(item, "barUsedWidthRatio", 1.0f);
  // The fraction is cut off: a width of 64 with ratio 0.75 gives 48, and 10 with 0.75 gives 7.
  // Without the ratio attribute the whole width is used.
  barUsedWidth = TruncToInt(static_cast<double>(barTexWidth) * ratio);
  cornerSize = IntAttr(item, "cornerSize", 0);
  roundCornerSize = IntAttr(item, "roundCornerSize", 0);
  barRepeat = IntAttr(item, "barRepeat", 0);
  // The loop index picks both the attribute name and the texture slot, so this list must stay in
  // FrameTexture order.
  static constexpr const char* kNames[kFrameTextureCount] = {
      "bar_l",     "bar_t",     "bar_r",     "bar_b",     "corner_tl",        "corner_tr",
      "corner_bl", "corner_br", "tabbtn_corner_tl", "tabbtn_corner_tr", "tabbtn_corner_bl", "tabbtn_corner_br"};
  const int along = barRepeat ? kWrap : kClamp;
  for (int i = 0; i < kFrameTextureCount; ++i) {
    int u = kClamp, v = kClamp;
    // Left and right bars repeat along V, top and bottom bars along U; the corners stay clamped on
    // both axes whatever barRepeat says.
    if (i == kBarL || i == kBarR) v = along;
    if (i == kBarT || i == kBarB) u = along;
    textures[i] = LoadSkinTexture(item, kNames[i], u, v);
  }
  return true;
}

// Turns skin names into pointers to records that the server owns, so a pane must neither delete
// them nor be used after they are gone. A name without a match leaves that state's pointer null,
// and the pane is still accepted.
bool PaneSkin::Load(cmn::XmlNode* item, const std::vector<BackgroundSkin*>& bgs,
                    const std::vector<FrameSkin*>& frs) {
  const char* n = NonEmpty(item, "name");
  if (!n) return false;
  name = CStr(n);
  static constexpr const char* kBg[4] = {"bgOut", "bgDown", "bgOver", "bgDisable"};
  static constexpr const char* kFr[4] = {"frameOut", "frameDown", "frameOver", "frameDisable"};
  // The index is the pane state, so both name tables must keep the order out, down, over, disable.
  for (int i = 0; i < 4; ++i) {
    if (const char* b = NonEmpty(item, kBg[i])) {
      for (BackgroundSkin* s : bgs) {
        if (s->name == b) backgrounds[i] = s;  // the last of equal names
      }
    }
    if (const char* f = NonEmpty(item, kFr[i])) {
      for (FrameSkin* s : frs) {
        if (s->name == f) frames[i] = s;
      }
    }
  }
  return true;
}

bool ScrollSkin::Load(cmn::XmlNode* item) {
  const char* n = NonEmpty(item, "name");
  if (!n) return false;
  name = CStr(n);
  scrollBarWidth = IntAttr(item, "scrollBarWidth", 20);
  scrollThumbHeight = IntAttr(item, "scrollThumbHeight", 30);
  static constexpr const char* kNames[kScrollTextureCount] = {
      "scrollBody", "scrollBodyHorz", "scrollThumb",  "scrollThumb_1", "scrollThumbHorz", "scrollThumbHorz_1",
      "scrollDownUp", "scrollDownDown", "scrollUpUp", "scrollUpDown", "scrollLeftUp", "scrollLeftDown",
      "scrollRightUp", "scrollRightDown"};
  // Names and slots share the ScrollTexture order. A texture the item does not name stays at -1
  // without refusing the record.
  for (int i = 0; i < kScrollTextureCount; ++i) {
    const bool wrapV = i == kScrollBody || i == kScrollBodyHorz || i == kScrollThumbHorz || i == kScrollThumbHorz1;
    textures[i] = LoadSkinTexture(item, kNames[i], kClamp, wrapV ? kWrap : kClamp);
  }
  return true;
}

// ---- the server ------------------------------------------------------------------------------

GfxServer::~GfxServer() {
  // Shutdown clears the flag, so deleting the server after it does not run the release again.
  if (m_initialised) ReleaseAll();
}

bool GfxServer::SetSchema(const CStr& schemaFile) {
  // Stored before any check, so GetSchema gives the requested name even when the file cannot be
  // read.
  m_schema = schemaFile;
  if (schemaFile.IsEmpty()) return false;
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(schemaFile, &error, true));
  if (!xml) {
    LogInfo(CStr("SetSchema: ") + error);
    return false;
  }
  ref_ptr<cmn::XmlNode> resource(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> schema(xml->CreateNode(0, nullptr));
  if (!resource || !schema) return false;
  bool found = false;
  for (bool more = xml->FirstChild(resource.get(), "resource"); more;
       more = resource->NextSibling(resource.get(), "resource")) {
    if (resource->IsType(2)) {
      found = true;
      break;
    }
  }
  if (!found) {
    LogInfo(CStr("GfxServer:: Create cannot find resources in ") + schemaFile);
    return false;
  }
  if (!FirstElement(resource.get(), schema.get(), "schema")) {
    LogInfo(CStr("GfxServer:: Create cannot find schema in ") + schemaFile);
    return false;
  }
  cmn::XmlNode* s = schema.get();
  static constexpr const char* kSliders[4] = {"sliderBody", "sliderThumb", "sliderLeft", "sliderRight"};
  for (int i = 0; i < 4; ++i) {
    const int mode = i == 0 ? kWrap : kClamp;
    // The sliders use slots 8 to 11. A missing attribute leaves the slot's current texture alone;
    // a named one releases the old handle first, so a failed load ends with -1 in the slot.
    if (NonEmpty(s, kSliders[i])) {
      ReleaseTexture(m_defaultTextures[8 + i]);
      m_defaultTextures[8 + i] = LoadSkinTexture(s, kSliders[i], mode, mode);
    }
  }
  static constexpr const char* kColours[6] = {"clrDefault",    "clrSelected",    "clrMouseover",
                                               "clrWndDisable", "clrTextDisable", "clrTextDefault"};
  static constexpr uint32_t kDefaults[6] = {0x90808080u, 0x90f0f0f0u, 0x90a0a0a0u,
                                            0x80808080u, 0xff7f7f7fu, 0xffffffffu};
  for (int i = 0; i < 6; ++i) {
    const char* v = NonEmpty(s, kColours[i]);
    // Fills the first six table entries, in the order of the kClr enumerators. A missing attribute
    // restores the default and does not keep the colour of an earlier schema.
    m_colors[i] = v ? HexAttr(v) : kDefaults[i];
  }
  m_cornerSize = IntAttr(s, "cornerSize", 32);
  m_btnWidth = IntAttr(s, "btnWidth", 50);
  m_btnHeight = IntAttr(s, "btnHeight", 140);
  m_sliderHeight = IntAttr(s, "sliderHeight", 32);
  m_sliderNotchWidthRatio = FloatAttr(s, "sliderNotchWidthRatio", 0.75f);
  static constexpr const char* kFonts[4] = {"title", "wnd", "tooltip", "misc"};
  for (int i = 0; i < 4; ++i) {
    // The attribute names are built from this prefix: index 0 reads titleFontFace, titleFontSize
    // and titleFontFlag.
    const CStr base(kFonts[i]);
    const char* face = NonEmpty(s, (base + CStr("FontFace")).c_str());
    m_fontFaces[i] = CStr(face ? face : "Arial");
    m_fontSizes[i] = IntAttr(s, (base + CStr("FontSize")).c_str(), 12);
    const char* flag = NonEmpty(s, (base + CStr("FontFlag")).c_str());
    CStr f(flag ? flag : "normal");
    f.ToLower();
    // Compared after lower-casing, so "Bold" gives 1. A word other than normal, bold or italic
    // gives 3.
    m_fontFlags[i] = f == "normal" ? 0 : f == "bold" ? 1 : f == "italic" ? 2 : 3;
  }
  // The result is not checked: when the theme file fails, the remaining schema values are still
  // read and SetSchema still returns true.
  LoadThemes();
  const StationHost* host = GetStationHost();
  // Without working sound the two indices keep their earlier values, which are -1 at the start and
  // after ReleaseAll.
  if (host && host->hasSound && host->hasSound() && host->addSound) {
    static constexpr const char* kSounds[2] = {"onMouseOverWnd", "onButtonClickWnd"};
    for (int i = 0; i < 2; ++i) {
      const char* file = NonEmpty(s, kSounds[i]);
      m_uiSounds[i] = host->addSound(CStr(file ? file : "data\\sounds\\events\\click.wav"));
    }
  }
  m_glyphHeight = FloatAttr(s, "glyphHeight", 15);
  m_tabBtnMinWidth = FloatAttr(s, "tabBtnMinWidth", 10);
  m_tabBtnMaxWidth = FloatAttr(s, "tabBtnMaxWidth", 50);
  m_tabBtnHeight = FloatAttr(s, "tabBtnHeight", 30);
  m_tabBtnSpace = FloatAttr(s, "tabBtnSpace", 5);
  return true;
}

bool GfxServer::LoadThemes() {
  const EngineConfig* cfg = Config();
  const CStr file(cfg ? cfg->ui_pathToFrames.GetText() : "data/gamedata/Interface/frames/frames.xml");
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(file, &error, true));
  if (!xml) {
    LogInfo(CStr("cannot load ") + file + CStr(" err: ") + error);
    return false;
  }
  ref_ptr<cmn::XmlNode> themes(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> section(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!themes || !section || !item) return false;
  bool found = false;
  for (bool more = xml->FirstChild(themes.get(), "Themes"); more; more = themes->NextSibling(themes.get(), "Themes")) {
    if (themes->IsType(2)) {
      found = true;
      break;
    }
  }
  // The order matters: panes look up frames and backgrounds by name while they load, so both lists
  // must be filled by then. The switch below depends on these positions.
  static constexpr const char* kSections[5] = {"Frames", "Backgrounds", "Panes", "Scrolls", "GlyphButtons"};
  for (int k = 0; k < 5; ++k) {
    // A missing section ends the load at once, but the records of the sections before it stay in
    // the lists.
    if (!found || !FirstElement(themes.get(), section.get(), kSections[k])) {
      LogInfo(CStr("cannot parse ") + file + CStr(" err: "));
      return false;
    }
    for (bool more = section->FirstChild(item.get(), "Item"); more; more = item->NextSibling(item.get(), "Item")) {
      if (!item->IsType(2)) continue;
      cmn::XmlNode* it = item.get();
      switch (k) {
        case 0:
          LoadItem<FrameSkin>(m_frames, [it](FrameSkin* f) { return f->Load(it); });
          break;
        case 1:
          LoadItem<BackgroundSkin>(m_backgrounds, [it](BackgroundSkin* b) { return b->Load(it); });
          break;
        case 2:
          if (PaneSkin* p = LoadItem<PaneSkin>(m_panes, [&](PaneSkin* p) { return p->Load(it, m_backgrounds, m_frames); })) {
            // The map only points at the record; m_panes owns it. With equal names the later pane
            // takes the map entry, and the earlier one remains in the list to be deleted.
            m_panesByName[p->name] = p;
          }
          break;
        case 3:
          LoadItem<ScrollSkin>(m_scrolls, [it](ScrollSkin* s) { return s->Load(it); });
          break;
        default: {
          if (!NonEmpty(it, "file")) break;
          const char* name = it->GetAttribute("name");
          const int handle = LoadSkinTexture(it, "file", kWrap, kWrap);
          // A later item of the same name replaces the earlier one, whose reference goes back.
          auto [slot, added] = m_glyphTextures.try_emplace(CStr(name ? name : ""), -1);
          if (!added) ReleaseTexture(slot->second);
          // A failed load stores -1, the same value GetGlyphTexture returns for an unknown name.
          slot->second = handle;
          break;
        }
      }
    }
  }
  return true;
}

void GfxServer::ReleaseAll() {
  for (int& t : m_defaultTextures) ReleaseTexture(t);
  for (FrameSkin* f : m_frames) {
    for (int& t : f->textures) ReleaseTexture(t);
    delete f;
  }
  for (BackgroundSkin* b : m_backgrounds) {
    ReleaseTexture(b->texture);
    delete b;
  }
  // Panes own no textures; their frames and backgrounds were released above, so only the record
  // itself goes.
  for (PaneSkin* p : m_panes) delete p;
  for (ScrollSkin* s : m_scrolls) {
    for (int& t : s->textures) ReleaseTexture(t);
    delete s;
  }
  for (auto& [name, t] : m_glyphTextures) ReleaseTexture(t);
  m_frames.clear();
  m_backgrounds.clear();
  m_panesByName.clear();
  m_panes.clear();
  m_scrolls.clear();
  m_glyphTextures.clear();
  // Colours, fonts and sizes keep their values; only handles, records and these sound indices are
  // reset.
  m_uiSounds[0] = m_uiSounds[1] = -1;
}

int GfxServer::Shutdown() {
  ReleaseAll();
  m_initialised = false;
  return 1;
}

PaneSkin* GfxServer::GetPane(const CStr& name) const {
  auto it = m_panesByName.find(name);
  return it == m_panesByName.end() ? nullptr : it->second;
}

// The first record of that name wins. An unknown name falls back to the skin called "redScroll",
// so null comes back only when that is not loaded either.
ScrollSkin* GfxServer::FindScroll(const CStr& name) const {
  for (ScrollSkin* s : m_scrolls) {
    if (s->name == name) return s;
  }
  for (ScrollSkin* s : m_scrolls) {
    if (s->name == "redScroll") return s;
  }
  return nullptr;
}

int GfxServer::GetGlyphTexture(const CStr& name) const {
  auto it = m_glyphTextures.find(name);
  return it == m_glyphTextures.end() ? -1 : it->second;
}

bool GfxServer::PlayUISound(int soundIndex) {
  const StationHost* host = GetStationHost();
  const EngineConfig* cfg = Config();
  if (!host || !host->hasSound || !host->hasSound() || !host->playSound) return false;
  if (cfg && !cfg->snd_Enable.GetBool()) return false;
  // Reached only once sound is known to be usable and enabled; the earlier refusals leave a
  // playing sound and its stored channel untouched.
  if (m_uiSoundChannel != -1 && host->stopSound) host->stopSound(m_uiSoundChannel);
  m_uiSoundChannel = host->playSound(soundIndex);
  return m_uiSoundChannel != -1;
}

void GfxServer::GetTextExtent(const CStr& text, int fontId, int wrapMode, int widthLimit, float* width,
                              float* height) const {
  float w = 0, h = 0;
  if (const Font* font = Font::GetFontByIndex(fontId)) {
    MappedText layout;
    // A limit of zero or less means the text is measured without a width limit.
    if (widthLimit > 0) {
      font->MapText(text, static_cast<float>(widthLimit), layout, wrapMode, 0);
    } else {
      font->MapText(text, layout, wrapMode, 0);
    }
    w = layout.width;
    h = layout.height;
  }
  // Either output pointer may be null when the caller needs only one of the sizes.
  if (width) *width = w;
  if (height) *height = h;
}

GfxServer* GetGfxServer() {
  // The allocation does not throw, so the result can be null; a later call then tries again.
  if (!g_gfxServer) g_gfxServer = new (std::nothrow) GfxServer();
  return g_gfxServer;
}

GfxServer* FindGfxServer() { return g_gfxServer; }

void DeleteGfxServer() {
  delete g_gfxServer;
  g_gfxServer = nullptr;
}

}  // namespace tln::ui
