/*
 * Takes the long side of the line from the caller and the short side from the skin, with
 * m_vertical deciding which is which. The thickness is looked up afresh whenever the line is
 * created or drawn, so nothing has to tell the line that the skin changed.
 */
#include "engine/ui/LineWnd.h"

#include <new>
#include <utility>

#include "engine/ui/GfxServer.h"

namespace tln::ui {

LineWnd::LineWnd() { SetDefaults(); }

LineWnd::LineWnd(const LineWnd& other) : Wnd(other) { SetDefaults(); }

void LineWnd::SetDefaults() {
  m_paneName = CStr("line3");
  m_paneFlags = 1;
  m_vertical = 0;
  const GfxServer* gfx = FindGfxServer();
  // Without the pane the height keeps its value instead of collapsing to 0.
  if (gfx && gfx->GetPane(m_paneName)) m_rect.height = Thickness();
}

Object* LineWnd::Clone() const { return new (std::nothrow) LineWnd(*this); }

float LineWnd::Thickness() const {
  const GfxServer* gfx = FindGfxServer();
  const PaneSkin* pane = gfx ? gfx->GetPane(m_paneName) : nullptr;
  return pane && pane->frames[0] ? static_cast<float>(pane->frames[0]->barTexWidth) : 0.0f;
}

bool LineWnd::Create(const CStr& /*caption*/, unsigned style, const UIRect& rect, int /*id*/) {
  return CreateLine(rect, style, false);
}

bool LineWnd::CreateLine(const UIRect& rect, unsigned style, bool vertical) {
  m_vertical = vertical ? 1 : 0;
  const float t = Thickness();
  UIRect r = rect;
  if (vertical) {
    r.width = t;
  } else {
    r.height = t;
  }
  return Wnd::Create(CStr(), style, r, 0);
}

void LineWnd::SetVertical(bool vertical) {
  const int v = vertical ? 1 : 0;
  // Setting the same direction again must not swap, or the second call would undo the first: 200
  // by 4 becomes 4 by 200 once only.
  if (v == m_vertical) return;
  m_vertical = v;
  std::swap(m_rect.width, m_rect.height);
}

void LineWnd::DrawBackground(DrawContext& context, unsigned colour) {
  const float t = Thickness();
  if (m_vertical) {
    m_rect.width = t;
  } else {
    m_rect.height = t;
  }
  if (GfxServer* gfx = FindGfxServer()) gfx->DrawPane(context, m_rect.Local(), colour, m_paneFlags, m_paneName, m_vertical);
}

bool LineWnd::Paint(DrawContext& context) {
  if (!HasStyle(kStyleNoBackground)) DrawBackground(context, m_colour);
  return true;
}

}  // namespace tln::ui
