/*
 * Implements push buttons, check boxes and picture buttons on top of the window class, plus the
 * Lua functions that drive the first two. Mouse, focus and key events only change the pressed bit,
 * the hover flag or the check state; painting later reads these to pick an image, a pane state or
 * a colour. Texture handles are plain ints with -1 for none, and each stored one is paired with a
 * renderer reference, so the setters release the old handles and then add references to the new.
 * Script wrappers fetch their object first and return no results without one.
 */
#include "engine/ui/ButtonWnd.h"

#include <new>

#include "engine/core/RendererReach.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr unsigned kButtonStyle = 0x43E00;
// This bit is part of kButtonStyle; CheckWnd::Create clears it because its caption starts beside
// the box.
constexpr unsigned kCentredCaption = 0x400;
constexpr unsigned kKeyEnter = 4;
constexpr unsigned kKeySpace = 32;
constexpr unsigned kHandlerCheck = 14;
constexpr unsigned kGlyphLoadFlags = 4;

// Negative handles are skipped, so callers can pass empty slots without testing them; without a
// current renderer nothing is counted either.
void TexAddRef(int handle) {
  if (handle < 0) return;
  if (IRenderer* r = CurrentRenderer()) r->AddRefTexture(&handle);
}

void TexRelease(int* handle) {
  if (*handle >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(handle);
  }
}

// Turns an empty name, a missing renderer and any negative result into -1. The caller owns the
// reference that a successful load brings and must release it after storing the handle elsewhere.
int LoadTexture(const CStr& file) {
  int handle = -1;
  if (file.IsEmpty()) return -1;
  if (IRenderer* r = CurrentRenderer()) r->LoadTexture(&handle, file, kGlyphLoadFlags);
  return handle < 0 ? -1 : handle;
}

// Either style makes a GlyphButton paint as disabled, but OnKey tests kStyleDisabled alone, so a
// button that merely looks disabled still reacts to keys.
bool Disabled(const Wnd& w) { return w.HasStyle(kStyleDisabled) || w.HasStyle(kStyleLooksDisabled); }

}  // namespace

// ---- ButtonWnd -----------------------------------------------------------------------------

ButtonWnd::ButtonWnd() { SetDefaults(); }

// Only the Wnd part is copied. The image fields start from their in-class values, so the copy
// holds no image handles and will not release references belonging to the original.
ButtonWnd::ButtonWnd(const ButtonWnd& other) : Wnd(other) { SetDefaults(); }

ButtonWnd::~ButtonWnd() { ReleaseImages(); }

void ButtonWnd::SetDefaults() {
  m_style = kButtonStyle;
  m_wrapMode = 0;
  m_formatMode = 1;
  m_paneName = CStr("defaultBtn");
  m_paneFlags = 7;
  m_sounded = true;
}

Object* ButtonWnd::Clone() const { return new (std::nothrow) ButtonWnd(*this); }

bool ButtonWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!Wnd::Create(caption, style, rect, id)) return false;
  // Set after the base call so that the click notification is on whatever style the caller passed.
  m_style |= kStyleNotifyParent;
  return true;
}

int ButtonWnd::SetImages(int regular, int down, int hover) {
  ReleaseImages();
  // ReleaseImages covers the three look images only, so the background texture has to be given
  // back separately.
  TexRelease(&m_backTexture);
  m_imaged = 1;
  m_backTexture = regular;
  m_imageRegular = regular;
  m_imageDown = down < 0 ? regular : down;
  m_imageIn = hover < 0 ? regular : hover;
  // References are counted per slot, not per distinct texture: with regular 7, down -1 and hover
  // 9, handle 7 fills three slots and gets three references, while 9 gets one.
  for (int h : {m_backTexture, m_imageRegular, m_imageDown, m_imageIn}) TexAddRef(h);
  return 1;
}

// Resetting each slot to -1 makes a repeated call harmless, since TexRelease ignores negative
// handles. m_imaged stays set.
void ButtonWnd::ReleaseImages() {
  if (!m_imaged) return;
  for (int* h : {&m_imageRegular, &m_imageDown, &m_imageIn}) {
    TexRelease(h);
    *h = -1;
  }
}

// Pressed wins over hover, so holding the button down under the mouse shows the down image.
int ButtonWnd::CurrentImage() const {
  if (m_buttonState & 1) return m_imageDown;
  if (m_hover && IsEnabled()) return m_imageIn;
  return m_imageRegular;
}

void ButtonWnd::DrawBackground(DrawContext& context, unsigned colour) {
  if (!m_imaged) return;
  if (GfxServer* gfx = FindGfxServer()) gfx->DrawImage(context, m_rect.Local(), colour, CurrentImage());
}

bool ButtonWnd::OnMouseIn() {
  m_hover = 1;
  return Wnd::OnMouseIn();
}

bool ButtonWnd::OnMouseOut() {
  m_hover = 0;
  return Wnd::OnMouseOut();
}

int ButtonWnd::OnKey(unsigned key, int /*scanCode*/, int pressed) {
  if (HasStyle(kStyleDisabled)) return 1;
  // Only the low byte of the key value is compared; the higher bits are ignored.
  const unsigned c = key & 0xFFu;
  if (c != kKeyEnter && c != kKeySpace) return 0;
  if (pressed) {
    m_buttonState |= 1;
    return 1;
  }
  // The click needs an earlier press recorded here: a release whose press went to another window
  // leaves the bit clear and sends nothing. The bit is cleared only after the notification, so it
  // is still set while NotifyStation runs.
  if (m_buttonState & 1) NotifyStation(kNotifyClick, 0);
  m_buttonState &= ~1;
  return 1;
}

bool ButtonWnd::OnKillFocus() {
  m_hover = 0;
  return Wnd::OnKillFocus();
}

// Focus shares the hover flag with the mouse, so a button reached by keyboard looks the same as
// one under the pointer. The last event decides: the mouse leaving clears the look even if focus
// stays.
bool ButtonWnd::OnSetFocus() {
  m_hover = 1;
  return Wnd::OnSetFocus();
}

// ---- CheckWnd ------------------------------------------------------------------------------

CheckWnd::CheckWnd() { SetDefaults(); }

CheckWnd::CheckWnd(const CheckWnd& other) : ButtonWnd(other) { SetDefaults(); }

// Runs after the ButtonWnd constructor and overrides some of its defaults; a copied check box
// therefore starts unchecked and in box style, whatever the source had.
void CheckWnd::SetDefaults() {
  m_paneFlags = 1;
  m_paneName = CStr("defaultCheck");
  m_formatMode = 0;
  m_checkStyle = kBoxStyle;
}

Object* CheckWnd::Clone() const { return new (std::nothrow) CheckWnd(*this); }

bool CheckWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!ButtonWnd::Create(caption, style, rect, id)) return false;
  m_style |= kStyleNotifyParent;
  m_style &= ~kCentredCaption;
  m_wrapMode = 2;
  // Goes through SetCheck, so a script handler that is already attached is called with false
  // during creation.
  SetCheck(false);
  return true;
}

void CheckWnd::SetCheck(bool checked) {
  // Stored before the handler runs, so a script that calls GetCheck from inside it reads the new
  // state. The handler is called even when the value did not change.
  m_checked = checked ? 1 : 0;
  if (!HasHandler(kHandlerCheck)) return;
  FuncArgs args;
  args.AddArg(FuncArg(this));
  FuncArg value;
  value.SetBool(checked);
  args.AddArg(value);
  CallHandler(kHandlerCheck, args);
}

bool CheckWnd::OnLButton(int down, const float point[2]) {
  // Toggles on the press, ahead of the base class handling, so the state has already changed when
  // the click is notified.
  if (down) SetCheck(!m_checked);
  return ButtonWnd::OnLButton(down, point);
}

bool CheckWnd::Paint(DrawContext& context) {
  DrawBackground(context, m_checked ? 2u : 0u);
  if (m_checkStyle != kBoxStyle) {
    DrawText(context);
    return true;
  }
  // The caption starts right of the square box.
  const float h = m_rect.height;
  // Works on a copy, so the caller's context keeps its full rectangle. In a window 120 wide and 20
  // high the caption starts at 20 and is 96 wide, leaving 4 free at the right.
  DrawContext caption = context;
  caption.clientScreenRect.x += h;
  caption.clientScreenRect.width -= h + 4;
  DrawText(caption);
  return true;
}

void CheckWnd::DrawBackground(DrawContext& context, unsigned colour) {
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return;
  const bool pressed = (m_buttonState & 1) != 0;
  const bool toggle = m_checkStyle != kBoxStyle;
  if (m_imaged) {
    int image = m_imageRegular;
    // In toggle style a press shows the down image even when it has just unchecked the button; the
    // unchecked look appears on release. In box style the check state alone selects it.
    if (m_checked || (toggle && pressed)) {
      image = m_imageDown;
    } else if (m_hover && IsEnabled()) {
      image = m_imageIn;
    }
    gfx->DrawImage(context, m_rect.Local(), colour, image);
    return;
  }
  if (toggle) {
    // Pane state 1 is checked or pressed, 2 is hover on an enabled button, 0 is the rest.
    const int state = pressed || m_checked ? 1 : (m_hover && IsEnabled() ? 2 : 0);
    gfx->DrawPane(context, m_rect.Local(), colour, m_paneFlags, m_paneName, state);
    return;
  }
  const float h = m_rect.height;
  // The box is a square with the window's height as its side, which is the width Paint skips
  // before the caption.
  gfx->DrawPane(context, UIRect{0, 0, h, h}, colour, m_paneFlags, m_paneName, m_checked ? 1 : 0);
}

// ---- GlyphButton ---------------------------------------------------------------------------

namespace {

struct StandardKind {
  const char* caption;
  const char* glyph;  // null: none
  int id;
};

// Indexed directly by GlyphButton::Kind, so the order must match that enum and CreateStandard's
// range check must cover exactly these entries.
constexpr StandardKind kStandardKinds[] = {
    {"^ok^", "ok", 1}, {"^cancel^", "cancel", 3}, {"^yes^", "yes", 1}, {"^no^", "no", 2}, {"", nullptr, 0},
};

}  // namespace

GlyphButton::GlyphButton() { SetDefaults(); }

GlyphButton::GlyphButton(const GlyphButton& other) : ButtonWnd(other) { SetDefaults(); }

GlyphButton::~GlyphButton() { ReleaseGlyphs(); }

// Takes the theme's glyph height when a graphics server exists at construction, otherwise 15; a
// later change of theme is not followed.
void GlyphButton::SetDefaults() {
  const GfxServer* gfx = FindGfxServer();
  m_glyphSize = gfx ? gfx->GetGlyphHeight() : 15.0f;
  m_glyphGap = 5.0f;
}

Object* GlyphButton::Clone() const { return new (std::nothrow) GlyphButton(*this); }

void GlyphButton::ReleaseGlyphs() {
  TexRelease(&m_glyph);
  TexRelease(&m_disabledGlyph);
  m_glyph = m_disabledGlyph = -1;
}

void GlyphButton::SetGlyphs(int glyph, int disabledGlyph) {
  ReleaseGlyphs();
  m_glyph = glyph;
  m_disabledGlyph = disabledGlyph;
  TexAddRef(m_glyph);
  TexAddRef(m_disabledGlyph);
}

bool GlyphButton::SetGlyphFiles(const CStr& file, const CStr& disabledFile) {
  int glyph = LoadTexture(file);
  int disabled = LoadTexture(disabledFile);
  // Both files are loaded before the old glyphs are released, so if a file yields a texture the
  // button already shows, the load's reference keeps it alive through the swap.
  SetGlyphs(glyph, disabled);
  // SetGlyphs took the button's references: the loads' own go back.
  TexRelease(&glyph);
  TexRelease(&disabled);
  return m_glyph >= 0;
}

bool GlyphButton::CreateStandard(const UIRect& rect, int kind) {
  if (kind < kOk || kind > kPlainKind) return false;
  const StandardKind& k = kStandardKinds[kind];
  const GfxServer* gfx = FindGfxServer();
  ReleaseGlyphs();
  m_glyph = k.glyph && gfx ? gfx->GetGlyphTexture(CStr(k.glyph)) : -1;
  if (m_glyph < 0) m_glyph = -1;
  // The looked-up handle gets a reference of the button's own, which ReleaseGlyphs later gives
  // back.
  TexAddRef(m_glyph);
  m_disabledGlyph = -1;
  return ButtonWnd::Create(CStr(k.caption), 0, rect, k.id);
}

bool GlyphButton::Create(unsigned style, const UIRect& rect, int kind, const CStr& caption, int id, int glyph,
                         int disabledGlyph) {
  // In this case the passed glyphs are not stored: caption, id and picture all come from the table
  // entry for kind. A style of 0 keeps the one that CreateStandard set up.
  if (id == -1 && glyph >= 0 && caption.IsEmpty() && kind != kPlainKind) {
    if (!CreateStandard(rect, kind)) return false;
    if (style != 0) m_style = style;
    return true;
  }
  if (!ButtonWnd::Create(caption, style, rect, id)) return false;
  SetGlyphs(glyph, disabledGlyph);
  return true;
}

bool GlyphButton::CreateFromFiles(unsigned style, const UIRect& rect, int kind, const CStr& caption, int id,
                                  const CStr& glyphFile, const CStr& disabledGlyphFile) {
  int glyph = LoadTexture(glyphFile);
  int disabled = LoadTexture(disabledGlyphFile);
  const bool made = Create(style, rect, kind, caption, id, glyph, disabled);
  // Create took the button's own references.
  TexRelease(&glyph);
  TexRelease(&disabled);
  return made;
}

bool GlyphButton::Paint(DrawContext& context) {
  if (m_glyph < 0) return ButtonWnd::Paint(context);
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return true;
  const bool disabled = Disabled(*this);
  if (!HasStyle(kStyleNoBackground)) DrawBackground(context, disabled ? 3u : m_colour);
  float tw = 0, th = 0;
  gfx->GetTextExtent(m_caption, m_fontId, m_wrapMode, TruncToInt(m_rect.width), &tw, &th);
  const float gap = tw == 0 ? 0.0f : m_glyphGap;
  const float cw = context.screenRect.width;
  const float ch = context.screenRect.height;
  // Centres glyph, gap and caption as one group. With width 100, text 40, glyph 15 and gap 5, x is
  // 20, the caption starts at 40 and ends at 80, leaving 20 on both sides. Without text the gap is
  // dropped, so the glyph alone is centred.
  const float x = (cw - (tw + m_glyphSize + gap)) * 0.5f;
  const float y = (ch - m_glyphSize) * 0.5f;
  const UIRect square{x, y, m_glyphSize, m_glyphSize};
  if (disabled) {
    if (m_disabledGlyph >= 0) {
      gfx->DrawImage(context, square, m_colour, m_disabledGlyph);
    } else {
      // Without a disabled picture the normal one is drawn in colour 3, the colour also used for
      // the disabled background and caption.
      gfx->DrawImage(context, square, 3u, m_glyph);
    }
  } else {
    gfx->DrawImage(context, square, m_colour, m_glyph);
  }
  if (m_caption.IsEmpty()) return true;
  Font* font = Font::GetFontByIndex(m_fontId);
  if (!font) return true;
  MappedText layout;
  font->MapText(m_caption, m_rect.width, layout, m_wrapMode, 0);
  const float left = context.screenRect.x + x + m_glyphSize + gap;
  const float top = context.screenRect.y + (ch - th) * 0.5f;
  const UIRect textRect{left, top, context.screenRect.x + cw - left, th};
  const unsigned colour = disabled ? gfx->ResolveColor(3) : m_textColour;
  font->DrawMappedText2D(layout, colour, textRect, context.drawRect, 0, 0);
  return true;
}

void GlyphButton::AutoSize(int maxWidth) {
  float tw = 0, th = 0;
  const GfxServer* gfx = FindGfxServer();
  if (gfx) gfx->GetTextExtent(m_caption, m_fontId, m_wrapMode, maxWidth, &tw, &th);
  float inset = 0;
  if (!HasStyle(kStyleNoBackground) && gfx) {
    const PaneSkin* pane = gfx->GetPane(m_paneName);
    if (pane && pane->frames[0]) inset = static_cast<float>(pane->frames[0]->barUsedWidth);
  }
  const bool glyph = m_glyph >= 0;
  const float g = glyph ? m_glyphSize : 0.0f;
  const float gap = glyph ? m_glyphGap : 0.0f;
  const float width = 2 * inset + g + gap + tw + m_clientEdges[0] + m_clientEdges[2];
  const float contentHeight = glyph && m_glyphSize > th ? m_glyphSize : th;
  const float height = 2 * inset + contentHeight + m_clientEdges[1] + m_clientEdges[3];
  // Moves the origin by half the size change to hold the centre: shrinking from 100 to 68 wide
  // shifts x by 16, and 16 + 34 is the old centre at 50.
  m_rect.x -= (width - m_rect.width) * 0.5f;
  m_rect.y -= (height - m_rect.height) * 0.5f;
  m_rect.width = width;
  m_rect.height = height;
}

// ---- script methods ------------------------------------------------------------------------

namespace {

// A missing or foreign argument becomes -1, so a script may pass SetImaged only the regular image
// and SetImages fills in the other two.
int HandleArg(lua_State* L, int index) {
  const int* h = ToTexHandle(L, index);
  return h ? *h : -1;
}

// Pushes one value on both paths, nil when no handle block is available, which is why it can
// return 1 unconditionally.
int PushHandle(lua_State* L, int handle) {
  if (int* block = PushNewTexHandle(L)) {
    *block = handle;
  } else {
    lua_pushnil(L);
  }
  return 1;
}

}  // namespace

int ScriptButtonSetImaged(lua_State* L) {
  ButtonWnd* self = GetScriptSelf<ButtonWnd>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->SetImages(HandleArg(L, 2), HandleArg(L, 3), HandleArg(L, 4)));
  return 1;
}

int ScriptButtonIsImaged(lua_State* L) {
  ButtonWnd* self = GetScriptSelf<ButtonWnd>(L);
  if (!self) return 0;
  lua_pushboolean(L, self->IsImaged());
  return 1;
}

int ScriptButtonGetImageRegular(lua_State* L) {
  ButtonWnd* self = GetScriptSelf<ButtonWnd>(L);
  return self ? PushHandle(L, self->GetImageRegular()) : 0;
}

int ScriptButtonGetImageDown(lua_State* L) {
  ButtonWnd* self = GetScriptSelf<ButtonWnd>(L);
  return self ? PushHandle(L, self->GetImageDown()) : 0;
}

int ScriptButtonGetImageIn(lua_State* L) {
  ButtonWnd* self = GetScriptSelf<ButtonWnd>(L);
  return self ? PushHandle(L, self->GetImageIn()) : 0;
}

int ScriptCheckGetCheck(lua_State* L) {
  CheckWnd* self = GetScriptSelf<CheckWnd>(L);
  if (!self) return 0;
  lua_pushboolean(L, self->GetCheck());
  return 1;
}

int ScriptCheckSetCheck(lua_State* L) {
  CheckWnd* self = GetScriptSelf<CheckWnd>(L);
  // Lua truth rules apply: nil and false uncheck, while the number 0 counts as true and checks.
  if (self) self->SetCheck(lua_toboolean(L, 2) != 0);
  return 0;
}

int ScriptCheckSetCheckStyle(lua_State* L) {
  CheckWnd* self = GetScriptSelf<CheckWnd>(L);
  // The number is cut to an int without a range check; drawing compares it with kBoxStyle only, so
  // any other value acts as a toggle.
  if (self) self->SetCheckStyle(TruncToInt(lua_tonumber(L, 2)));
  return 0;
}

int ScriptCheckGetCheckStyle(lua_State* L) {
  CheckWnd* self = GetScriptSelf<CheckWnd>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetCheckStyle());
  return 1;
}

}  // namespace tln::ui
