/*
 * Turns a value within a range into a filled rectangle and paints it. The setters store a number
 * and clamp the current value; at paint time GetStep and GetFilledLength derive the length from
 * it, GetFilledRect places it in the client rectangle, and Paint draws it as a colour or a
 * texture. Set the range before the value: the range starts as 0 to 0, so an earlier value is
 * clamped to 0.
 */
#include "engine/ui/ProgressBarWnd.h"

#include <cmath>
#include <new>

#include "engine/core/RendererReach.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/WidgetSupport.h"
#include "engine/ui/GfxServer.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr unsigned kNoOutline = 0x200000;
constexpr unsigned kTextureLoadFlags = 4;

}  // namespace

int RoundToInt(double x) {
  const int n = TruncToInt(x);
  const double f = x - static_cast<double>(n);
  // The negated test also sends a NaN fraction to the plain n, and the INT_MAX check keeps n + 1
  // from overflowing. 2.5 gives 3, 2.4 gives 2.
  return !(f >= 0.5) || n == INT_MAX ? n : n + 1;
}

ProgressBarWnd::ProgressBarWnd() {
  const GfxServer* gfx = FindGfxServer();
  m_barColor = gfx ? gfx->ResolveColor(GfxServer::kClrSelected) : 0;
}

ProgressBarWnd::ProgressBarWnd(const ProgressBarWnd& /*other*/) : ProgressBarWnd() {}

ProgressBarWnd::~ProgressBarWnd() {
  // A negative handle means no texture, so there is no reference to give back.
  if (m_barTexture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&m_barTexture);
  }
}

Object* ProgressBarWnd::Clone() const { return new (std::nothrow) ProgressBarWnd(*this); }

// The maximum is applied last and wins when the range is reversed: with minimum 10 and maximum 5,
// a value of 7 goes to 10 and then to 5.
void ProgressBarWnd::Clamp() {
  if (m_curValue < m_minValue) m_curValue = m_minValue;
  if (m_curValue > m_maxValue) m_curValue = m_maxValue;
}

void ProgressBarWnd::SetCurValue(float v) {
  // NaN fails both comparisons in Clamp and would stay in the bar, so it is refused here.
  if (std::isnan(v)) return;
  m_curValue = v;
  Clamp();
}

void ProgressBarWnd::SetMinValue(float v) {
  if (std::isnan(v)) return;
  m_minValue = v;
  Clamp();
}

void ProgressBarWnd::SetMaxValue(float v) {
  if (std::isnan(v)) return;
  m_maxValue = v;
  Clamp();
}

void ProgressBarWnd::SetBarTexture(int handle) {
  IRenderer* r = CurrentRenderer();
  if (m_barTexture >= 0 && r) r->ReleaseTexture(&m_barTexture);
  m_barTexture = handle;
  if (m_barTexture < 0 || !r) return;
  r->AddRefTexture(&m_barTexture);
  // Wrapping lets Paint repeat the image by passing texture coordinates above 1.
  r->SetTextureAddress(&m_barTexture, 3, 1);
  r->SetTextureAddress(&m_barTexture, 4, 1);
}

void ProgressBarWnd::SetBarTextureByName(const char* file) {
  IRenderer* r = CurrentRenderer();
  // Without a renderer or a file name the handle stays -1, which removes the current texture.
  int handle = -1;
  if (r && file) r->LoadTexture(&handle, CStr(file), kTextureLoadFlags);
  SetBarTexture(handle < 0 ? -1 : handle);
  // The bar keeps its own reference; the load's goes back.
  if (handle >= 0 && r) r->ReleaseTexture(&handle);
}

UIRect ProgressBarWnd::GetBarRect() const {
  UIRect r;
  GetClientRect(&r);
  return r;
}

float ProgressBarWnd::GetBarLength() const {
  const UIRect r = GetBarRect();
  return m_orientation != 0 ? r.width : r.height;
}

int ProgressBarWnd::GetStep() const {
  // An empty range would make the step size 0 and the division below meaningless.
  if (m_maxValue == m_minValue) return 0;
  const double range = static_cast<double>(m_maxValue) - m_minValue;
  // Rounds to the nearest step: in a range of 0 to 100 with 4 steps a step is 25, so 40 gives 1.6
  // and thus step 2.
  return RoundToInt((static_cast<double>(m_curValue) - m_minValue) / (range / m_numOfSteps));
}

float ProgressBarWnd::GetFilledLength() const {
  // From two steps on the fill jumps by whole steps: step 2 of 4 on a bar 200 long fills 100. With
  // one step it is continuous, and 40 of 100 fills 80.
  if (m_numOfSteps >= 2) return static_cast<float>(GetStep()) * GetStepLength();
  if (m_maxValue == m_minValue) return 0.0f;
  float t = (m_curValue - m_minValue) / (m_maxValue - m_minValue);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return GetBarLength() * t;
}

UIRect ProgressBarWnd::GetFilledRect() const {
  UIRect r = GetBarRect();
  const float length = GetFilledLength();
  if (m_orientation != 0) {
    r.width = length;
  } else {
    // A vertical bar grows from the bottom: height 100 and length 30 move the top down by 70. The
    // height must be read before it is overwritten.
    r.y = r.y + r.height - length;
    r.height = length;
  }
  return r;
}

CStr ProgressBarWnd::ValueText() const {
  CStr text;
  // A range of exactly 1 still takes the decimals: 0.5 of 1 reads "0.500/1.000".
  if (m_maxValue - m_minValue > 1.0f) {
    text.Format("%d/%d", RoundToInt(m_curValue), RoundToInt(m_maxValue));
  } else {
    text.Format("%.3f/%.3f", static_cast<double>(m_curValue), static_cast<double>(m_maxValue));
  }
  return text;
}

bool ProgressBarWnd::Paint(DrawContext& context) {
  // Emptied before the base class paints, because the value text written below stays in the window
  // from the previous paint. A caption set from outside is lost here as well.
  m_caption = CStr();
  if (!Wnd::Paint(context)) return false;
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return true;
  const UIRect f = GetFilledRect();
  if (m_barTexture < 0) {
    gfx->DrawColorRect(context, f, m_barColor);
    const UIRect bar = GetBarRect();
    // The outline goes round the whole bar, not just the filled part.
    if (!HasStyle(kNoOutline) && bar.height > 2.0f) gfx->DrawRectOutline(context, bar, 0xFF000000u);
  } else {
    const int step = GetStep();
    // The step number is the repeat count along the bar, so with several steps each filled step
    // shows the image once.
    const float u1 = m_orientation == 1 ? static_cast<float>(step) : 1.0f;
    const float v1 = m_orientation == 0 ? static_cast<float>(step) : 1.0f;
    gfx->DrawImage(context, f, m_colour, m_barTexture, 0.0f, 0.0f, u1, v1);
  }
  if (m_drawStringValue) {
    SetText(ValueText());
    DrawText(context);
  }
  return true;
}

// ---- script methods ------------------------------------------------------------------------

namespace {

ProgressBarWnd* Bar(lua_State* L) { return GetScriptSelf<ProgressBarWnd>(L); }

// The returned 1 is the number of results on the Lua stack; the getters return 0, no result, when
// the object is not a progress bar.
int Number(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

}  // namespace

int ScriptBarGetMinValue(lua_State* L) {
  ProgressBarWnd* self = Bar(L);
  return self ? Number(L, self->GetMinValue()) : 0;
}

int ScriptBarGetMaxValue(lua_State* L) {
  ProgressBarWnd* self = Bar(L);
  return self ? Number(L, self->GetMaxValue()) : 0;
}

int ScriptBarGetCurValue(lua_State* L) {
  ProgressBarWnd* self = Bar(L);
  return self ? Number(L, self->GetCurValue()) : 0;
}

int ScriptBarGetBarColor(lua_State* L) {
  ProgressBarWnd* self = Bar(L);
  // The signed cast makes colours with the top bit set negative in scripts: 0xFFFFFFFF arrives as
  // -1.
  return self ? Number(L, static_cast<int32_t>(self->GetBarColor())) : 0;
}

int ScriptBarSetMinValue(lua_State* L) {
  if (ProgressBarWnd* self = Bar(L)) self->SetMinValue(ScriptFloatArg(L, 2));
  return 0;
}

int ScriptBarSetMaxValue(lua_State* L) {
  if (ProgressBarWnd* self = Bar(L)) self->SetMaxValue(ScriptFloatArg(L, 2));
  return 0;
}

int ScriptBarSetCurValue(lua_State* L) {
  if (ProgressBarWnd* self = Bar(L)) self->SetCurValue(ScriptFloatArg(L, 2));
  return 0;
}

int ScriptBarEnableStringValue(lua_State* L) {
  if (ProgressBarWnd* self = Bar(L)) self->SetDrawStringValue(lua_toboolean(L, 2) != 0);
  return 0;
}

int ScriptBarSetBarColor(lua_State* L) {
  if (ProgressBarWnd* self = Bar(L)) self->SetBarColor(static_cast<unsigned>(LuaToColor(L, 2)));
  return 0;
}

int ScriptBarSetOrientation(lua_State* L) {
  // The number is stored unchecked; the geometry treats 0 as vertical and everything else as
  // horizontal.
  if (ProgressBarWnd* self = Bar(L)) self->SetOrientation(TruncToInt(lua_tonumber(L, 2)));
  return 0;
}

int ScriptBarGetOrientation(lua_State* L) {
  ProgressBarWnd* self = Bar(L);
  return self ? Number(L, self->GetOrientation()) : 0;
}

}  // namespace tln::ui
