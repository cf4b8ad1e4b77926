#pragma once
// The interface's skin server: the colour table and the global skin values of the schema file,
// the named frames, backgrounds, panes, scroll skins and glyph-button textures of the theme
// file, the two interface sounds, text measuring, and the drawing operations every window and
// widget draws through (clipped to the window's draw rectangle). There is one; the window
// station creates it and deletes it at shutdown.
#include <cstdint>
#include <map>
#include <vector>

#include "core/stringtln.h"
#include "engine/ui/UIRect.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln::ui {

class Wnd;

struct BackgroundSkin {
  CStr name;
  int repeatU = 0;
  int repeatV = 0;
  int texture = -1;
  bool Load(cmn::XmlNode* item);
};

// Frame textures, in field order.
enum FrameTexture : int {
  kBarL, kBarT, kBarR, kBarB,
  kCornerTL, kCornerTR, kCornerBL, kCornerBR,
  kTabCornerTL, kTabCornerTR, kTabCornerBL, kTabCornerBR,
  kFrameTextureCount
};

struct FrameSkin {
  CStr name;
  int textures[kFrameTextureCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int barRepeat = 0;
  int barTexWidth = 0;
  int barUsedWidth = 0;
  int cornerSize = 0;
  int roundCornerSize = 0;
  bool Load(cmn::XmlNode* item);
  bool Has(int t) const { return textures[t] >= 0; }
};

// Pane states: 0 out, 1 down, 2 over, 3 disable.
struct PaneSkin {
  CStr name;
  FrameSkin* frames[4] = {};
  BackgroundSkin* backgrounds[4] = {};
  bool Load(cmn::XmlNode* item, const std::vector<BackgroundSkin*>& backgrounds,
            const std::vector<FrameSkin*>& frames);
};

enum ScrollTexture : int {
  kScrollBody, kScrollBodyHorz, kScrollThumb, kScrollThumb1, kScrollThumbHorz, kScrollThumbHorz1,
  kScrollDownUp, kScrollDownDown, kScrollUpUp, kScrollUpDown, kScrollLeftUp, kScrollLeftDown,
  kScrollRightUp, kScrollRightDown, kScrollTextureCount
};

struct ScrollSkin {
  CStr name;
  int textures[kScrollTextureCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int scrollBarWidth = 20;
  int scrollThumbHeight = 30;
  bool Load(cmn::XmlNode* item);
};

// The tab row of a tab control.
struct TabLayout {
  float minWidth = 10;
  float maxWidth = 50;
  float height = 30;
  float spacing = 5;
  float glyphSize = 15;
  int mode = 0;
  int align = 0;
};

// Pane flags.
enum PaneFlags : int { kPaneBackground = 1, kPaneBars = 2, kPaneCorners = 4 };

class GfxServer {
 public:
  static constexpr int kColorCount = 255;
  static constexpr int kTextureSlots = 14;
  // The source of the server's log lines.
  static constexpr const char* kSource = ".\\ui\\ui_Srv";
  // Colour table entries.
  enum : int { kClrDefault, kClrSelected, kClrMouseover, kClrWndDisable, kClrTextDisable, kClrTextDefault };

  GfxServer() = default;
  ~GfxServer();
  GfxServer(const GfxServer&) = delete;
  GfxServer& operator=(const GfxServer&) = delete;

  void SetInitialized() { m_initialised = true; }
  bool IsInitialized() const { return m_initialised; }
  // Reads the schema and, from inside it, the theme file; false (with a log line) when the
  // schema cannot be read.
  bool SetSchema(const CStr& schemaFile);
  const CStr& GetSchema() const { return m_schema; }
  // Reads the theme file ui_pathToFrames names.
  bool LoadThemes();
  // Releases every texture and skin record and empties every list.
  void ReleaseAll();
  // ReleaseAll; no longer initialised. 1.
  int Shutdown();

  // The colour table's entry for a value below 255, else the value itself.
  uint32_t ResolveColor(uint32_t colour) const { return colour < kColorCount ? m_colors[colour] : colour; }
  PaneSkin* GetPane(const CStr& name) const;
  ScrollSkin* FindScroll(const CStr& name) const;
  int GetGlyphTexture(const CStr& name) const;
  int GetDefaultTexture(int slot) const { return slot >= 0 && slot < kTextureSlots ? m_defaultTextures[slot] : -1; }
  // Plays an interface sound, stopping the one playing; true when it plays.
  bool PlayUISound(int soundIndex);
  // The sound indices windows copy as their control sounds: mouse-over, button press.
  const int* GetUISounds() const { return m_uiSounds; }
  // The text's extent in the font of that id; (0, 0) without any font.
  void GetTextExtent(const CStr& text, int fontId, int wrapMode, int widthLimit, float* width, float* height) const;

  // ---- drawing: rectangles relative to the context's window, clipped to its draw rect ----
  void DrawPane(const DrawContext& context, const UIRect& rect, uint32_t colour, int paneFlags, const CStr& paneName,
                int state);
  void DrawTabPane(const DrawContext& context, const UIRect& localRect, uint32_t colour, const TabLayout& layout,
                   const std::vector<UIRect>& tabs, int selected, int paneFlags, const CStr& paneName, int state);
  void DrawTabs(const DrawContext& context, const UIRect& rect, uint32_t colour, float tabRowHeight,
                const std::vector<UIRect>& tabs, const std::vector<int>& textures, int selected, int paneFlags,
                const CStr& paneName, int state);
  void DrawImage(const DrawContext& context, const UIRect& rect, uint32_t colour, int texture, float u0 = 0,
                 float v0 = 0, float u1 = 1, float v1 = 1);
  void DrawTexturedRect(const DrawContext& context, const UIRect& rect, uint32_t colour, float u0, float v0, float u1,
                        float v1);
  void DrawRectOutline(const DrawContext& context, const UIRect& rect, uint32_t colour);
  void DrawColorRect(const DrawContext& context, const UIRect& rect, uint32_t colour);
  // Corners p0 top-left, p1 top-right, p2 bottom-right, p3 bottom-left (x, y pairs), in UI
  // units or screen pixels; not clipped; the colour as given.
  void DrawQuad(const float points[8], uint32_t colour, int texture, int blendMode);
  void DrawQuadScreen(const float points[8], uint32_t colour, int texture, int blendMode);
  // Called after each window draw; does nothing.
  void AfterDraw(Wnd* /*w*/) {}

  // ---- skin values ----
  int GetCornerSize() const { return m_cornerSize; }
  int GetBtnWidth() const { return m_btnWidth; }
  int GetBtnHeight() const { return m_btnHeight; }
  int GetSliderHeight() const { return m_sliderHeight; }
  float GetSliderNotchWidthRatio() const { return m_sliderNotchWidthRatio; }
  float GetGlyphHeight() const { return m_glyphHeight; }
  const CStr& GetFontFace(int i) const { return m_fontFaces[i & 3]; }
  int GetFontSize(int i) const { return m_fontSizes[i & 3]; }
  int GetFontFlag(int i) const { return m_fontFlags[i & 3]; }
  TabLayout GetTabLayout() const { return TabLayout{m_tabBtnMinWidth, m_tabBtnMaxWidth, m_tabBtnHeight, m_tabBtnSpace, m_glyphHeight, 0, 0}; }
  const std::vector<FrameSkin*>& Frames() const { return m_frames; }
  const std::vector<BackgroundSkin*>& Backgrounds() const { return m_backgrounds; }
  const std::vector<PaneSkin*>& Panes() const { return m_panes; }
  const std::vector<ScrollSkin*>& Scrolls() const { return m_scrolls; }

 private:
  const PaneSkin* BeginPane(const CStr& name, const char* fallback, int* state, const FrameSkin** frame);
  void BeginSkinStates(int blendMode);
  void EndSkinStates();
  // A texture piece of a pane: the texture bound, then the clipped rectangle.
  void Piece(const DrawContext& context, const UIRect& rect, uint32_t colour, int texture, float u0, float v0,
             float u1, float v1);

  uint32_t m_colors[kColorCount] = {};
  int m_defaultTextures[kTextureSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<BackgroundSkin*> m_backgrounds;
  std::vector<FrameSkin*> m_frames;
  std::map<CStr, PaneSkin*> m_panesByName;
  std::vector<PaneSkin*> m_panes;
  std::vector<ScrollSkin*> m_scrolls;
  std::map<CStr, int> m_glyphTextures;
  bool m_initialised = false;
  CStr m_fontFaces[4] = {CStr("Arial"), CStr("Arial"), CStr("Arial"), CStr("Arial")};
  int m_fontSizes[4] = {12, 12, 12, 12};
  int m_fontFlags[4] = {0, 0, 0, 0};
  int m_uiSounds[2] = {-1, -1};
  int m_cornerSize = 32;
  int m_btnWidth = 50;
  int m_btnHeight = 140;
  int m_sliderHeight = 32;
  float m_sliderNotchWidthRatio = 0.75f;
  float m_glyphHeight = 15;
  float m_tabBtnMinWidth = 10;
  float m_tabBtnMaxWidth = 50;
  float m_tabBtnHeight = 30;
  float m_tabBtnSpace = 5;
  int m_uiSoundChannel = -1;
  CStr m_schema;
};

// The one server, created on first use.
GfxServer* GetGfxServer();
// The server when it exists, else null (nothing is created).
GfxServer* FindGfxServer();
// Deletes the server; the next GetGfxServer makes a new one.
void DeleteGfxServer();

}  // namespace tln::ui
