#pragma once
// A horizontal or vertical separator line drawn from the skin pane "line3": its thickness is
// the pane's bar width, re-applied before every draw.
#include "engine/ui/Wnd.h"

namespace tln::ui {

class LineWnd : public Wnd {
 public:
  LineWnd();
  LineWnd(const LineWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The window's attributes, then "lineDirection" and the rectangle read again from "org".
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  void SetPaneFlags(int /*flags*/) override { m_paneFlags = 1; }
  // A horizontal line.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  void DrawBackground(DrawContext& context, unsigned colour) override;
  bool Paint(DrawContext& context) override;

  bool CreateLine(const UIRect& rect, unsigned style, bool vertical);
  // A change of direction swaps width and height.
  void SetVertical(bool vertical);
  bool IsVertical() const { return m_vertical != 0; }
  // barTexWidth of the pane's normal frame; 0 without pane or frame.
  float Thickness() const;

 private:
  void SetDefaults();

  int m_vertical = 0;
};

inline const Class* LineWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classLineWnd =
    MakeClass("LineWnd", sizeof(LineWnd), &CreateInstance<LineWnd>, &LineWndParentClass);
inline Class& LineWnd::StaticClass() { return g_classLineWnd; }

}  // namespace tln::ui
