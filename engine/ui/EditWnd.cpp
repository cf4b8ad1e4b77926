/*
 * Edits a caption from key presses in a one-line field, and turns a text box's caption into list
 * rows. In the field, OnKey changes the caption through SetText and then notifies the station,
 * while DrawText and Paint both place their output with TextShift, so text and caret move
 * together. In the text box, SetText merely stores the caption and marks the rows stale.
 * UpdateLines rebuilds them at the next paint or scroll request, so rows read in between are
 * missing.
 */
#include "engine/ui/EditWnd.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"

namespace tln::ui {

namespace {

// The bits include the 0x800 of kVCentredCaption, so a new field starts with its caption
// vertically centred.
constexpr unsigned kEditStyle = 0x43A00;
constexpr unsigned kVCentredCaption = 0x800;
constexpr unsigned kKeyEscape = 1;
constexpr unsigned kKeyBackspace = 2;
constexpr unsigned kKeyTab = 3;
constexpr unsigned kKeyEnter = 4;
constexpr int kTextBoxFormat = 3;

// Unscaled time, so the blink doesn't follow game speed. Without a kernel or timer the result is
// 0, which Paint reads as the hidden half of the blink, and no caret appears.
int FrameStartMs() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? TruncToInt(timer->GetCurTimeUnscaled()) : 0;
}

}  // namespace

// ---- EditWnd ---------------------------------------------------------------------------------

EditWnd::EditWnd() { SetDefaults(); }

// The defaults are set again after the base copy, so a copied field has the standard style and
// pane whatever its source had.
EditWnd::EditWnd(const EditWnd& other) : Wnd(other) { SetDefaults(); }

void EditWnd::SetDefaults() {
  m_style = kEditStyle;
  m_paneName = CStr("wnd3");
  m_paneFlags = 7;
}

Object* EditWnd::Clone() const { return new (std::nothrow) EditWnd(*this); }

bool EditWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!Wnd::Create(caption, style, rect, id)) return false;
  // Added after the base call, so the bit is set whatever style the caller passed.
  m_style |= kStyleNotifyParent;
  return true;
}

// A result of 0 leaves the key to others; 1 means the field has dealt with it. The base class sees
// the key first, but its answer isn't used. A release changes nothing and returns 1.
int EditWnd::OnKey(unsigned key, int scanCode, int pressed) {
  Wnd::OnKey(key, scanCode, pressed);
  if (!pressed) return 1;
  const unsigned c = key & 0xFFu;
  if (c == kKeyEscape || c == kKeyTab || c == kKeyEnter) return 0;
  const CStr before = m_caption;
  if (c == kKeyBackspace) {
    if (!m_caption.IsEmpty()) SetText(m_caption.Substr(0, m_caption.Length() - 1));
  } else if (c >= 32) {
    // The character is the low byte, but the digit test uses the whole key value: 0x131 has the
    // low byte '1' and is still refused by a digits-only field.
    if (!HasStyle(kDigitsOnly) || (key >= '0' && key <= '9')) {
      const char typed[2] = {static_cast<char>(c), '\0'};
      SetText(m_caption + CStr(typed));
    }
  }
  // Comparing captions keeps the station from hearing about keys without effect, such as Backspace
  // in an empty field or a letter in a digits-only one.
  if (!(m_caption == before)) NotifyStation(5, 0);
  return 1;
}

float EditWnd::TextShift(float clientWidth) const {
  const GfxServer* gfx = FindGfxServer();
  if (!gfx || m_caption.IsEmpty()) return 0.0f;
  float text = 0, caret = 0, h = 0;
  gfx->GetTextExtent(m_caption, m_fontId, 0, 0, &text, &h);
  gfx->GetTextExtent(CStr("_"), m_fontId, 0, 0, &caret, &h);
  // With text 190 wide, a caret of 10 and a client width of 180, the shift is 20. Text that fits
  // gives a negative value, which becomes 0 and leaves it at the left edge.
  const float over = text + caret - clientWidth;
  return over > 0.0f ? over : 0.0f;
}

bool EditWnd::DrawText(DrawContext& context) {
  return DrawCaption(context, kWrapNone, TextShift(context.clientScreenRect.width));
}

bool EditWnd::Paint(DrawContext& context) {
  Wnd::Paint(context);
  if (!m_wndActive) return true;
  // Visible in the second half of every second.
  if (FrameStartMs() % 1000 <= 500) return true;
  Font* font = Font::GetFontByIndex(m_fontId);
  const GfxServer* gfx = FindGfxServer();
  if (!font || !gfx) return true;
  float caretX = 0, h = 0;
  if (HasStyle(kVCentredCaption) && m_caption.IsEmpty()) {
    float sample = 0;
    gfx->GetTextExtent(CStr("Ag"), m_fontId, 0, 0, &sample, &h);
  } else {
    gfx->GetTextExtent(m_caption, m_fontId, 0, 0, &caretX, &h);
    // The same shift as in DrawText, taken from the same client width; a different one would part
    // the caret from the end of the text.
    caretX -= TextShift(context.clientScreenRect.width);
  }
  MappedText layout;
  const float width = context.screenRect.width - caretX;
  font->MapText(CStr("_"), width, layout, kWrapNone, 0);
  const UIRect textRect{context.screenRect.x + caretX, context.screenRect.y, width, context.screenRect.height};
  font->DrawMappedText2D(layout, gfx->ResolveColor(m_textColour), textRect, context.drawRect, 0, 0);
  return true;
}

// ---- TextBoxWnd ------------------------------------------------------------------------------

TextBoxWnd::TextBoxWnd() { m_formatMode = kTextBoxFormat; }

TextBoxWnd::TextBoxWnd(const TextBoxWnd& other) : FormattedStringsListBoxWnd(other) {
  m_formatMode = kTextBoxFormat;
}

Object* TextBoxWnd::Clone() const { return new (std::nothrow) TextBoxWnd(*this); }

bool TextBoxWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!FormattedStringsListBoxWnd::Create(caption, style, rect, id)) return false;
  m_drawFlags |= kNoHighlight;
  RemoveAllItems();
  SetText(caption);
  return true;
}

bool TextBoxWnd::SetText(const CStr& text) {
  m_caption = text;
  RemoveAllItems();
  // Layout waits for UpdateLines, so several changes before one paint cost a single wrapping pass.
  m_linesStale = true;
  return true;
}

void TextBoxWnd::AppendText(const CStr& text) { SetText(m_caption.IsEmpty() ? text : m_caption + CStr("|") + text); }

void TextBoxWnd::UpdateLines() {
  if (!m_linesStale) return;
  m_linesStale = false;
  RemoveAllItems();
  if (m_caption.IsEmpty()) return;
  const Font* font = Font::GetFontByIndex(m_fontId);
  UIRect client;
  GetClientRect(&client);
  // Each "|" ends a line; a line wraps at words to the client width, its other characters
  // measured as the list draws them.
  const char* s = m_caption.c_str();
  const int length = m_caption.Length();
  // The test is <= so that a closing "|" still yields a last, empty row: "a|" has length 2, gives
  // "a", moves start to 2 and then adds a blank row.
  for (int start = 0; start <= length;) {
    const char* bar = static_cast<const char*>(std::memchr(s + start, '|', static_cast<size_t>(length - start)));
    const int end = bar ? static_cast<int>(bar - s) : length;
    const CStr piece(s + start, end - start);
    MappedText layout;
    // An empty piece, or any piece while there is no font, becomes one unwrapped row; blank lines
    // in the caption thus keep their height in the list.
    if (font && !piece.IsEmpty()) {
      font->MapText(piece, client.width, layout, kWrapWords, kTextRaw);
    } else {
      layout.lines.push_back(MappedLine{0, piece.Length(), 0, 0});
    }
    for (const MappedLine& line : layout.lines) {
      ListBoxItem<FormattedLine> entry;
      entry.value.colour = m_textColour;
      entry.value.format = static_cast<unsigned>(m_formatMode);
      entry.value.text = piece.Substr(line.start, line.end - line.start);
      m_items.push_back(entry);
    }
    start = end + 1;
  }
  // The rows went straight into m_items, so the layout is marked dirty before it is recalculated.
  m_layoutDirty = true;
  RecalcLayout();
}

bool TextBoxWnd::Paint(DrawContext& context) {
  UpdateLines();
  return FormattedStringsListBoxWnd::Paint(context);
}

bool TextBoxWnd::SetVScrollToPercent(int percent) {
  ScrollWnd* bar = GetVScroll();
  if (!bar) return false;
  // Pending rows are built first, because the bar's maximum depends on them. With a maximum of
  // 200, 25 percent then scrolls to 50.
  UpdateLines();
  const unsigned p = static_cast<unsigned>(percent) > 100u ? 100u : static_cast<unsigned>(percent);
  bar->SetPos(bar->GetMaxPos() * 0.01f * static_cast<float>(p));
  return true;
}

// ---- script methods --------------------------------------------------------------------------

int ScriptTextBoxAddText(lua_State* L) {
  TextBoxWnd* self = GetScriptSelf<TextBoxWnd>(L);
  if (!self) return 0;
  const int t = lua_type(L, 2);
  // Another type counts as empty text, which still appends a "|" to a caption that isn't empty and
  // so adds a blank row.
  const char* s = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
  self->AppendText(CStr(s ? s : ""));
  return 0;
}

int ScriptTextBoxSetVScrollToPos(lua_State* L) {
  TextBoxWnd* self = GetScriptSelf<TextBoxWnd>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->SetVScrollToPercent(TruncToInt(lua_tonumber(L, 2))) ? 1 : 0);
  return 1;
}

}  // namespace tln::ui
