#pragma once
// The window base of the interface. (Placeholder: least form until the window base lands: the class record
// "Wnd" and the input-state reset the application overrides.)
#include "engine/script/Scriptable.h"

namespace tln::ui {

class Wnd : public Object {
 public:
  Wnd() = default;
  ~Wnd() override = default;
  TLN_DECLARE_CLASS()

  // Forgets the focus and the pressed buttons.
  virtual void ResetInputState() {
    m_wndActive = false;
    m_buttonState = 0;
  }

  bool IsWndActive() const { return m_wndActive; }
  int GetButtonState() const { return m_buttonState; }

 protected:
  bool m_wndActive = false;
  int m_buttonState = 0;
};

inline const Class* WndParentClass() { return &Object::StaticClass(); }
inline constinit Class g_classWnd = MakeClass("Wnd", sizeof(Wnd), &CreateInstance<Wnd>, &WndParentClass);
inline Class& Wnd::StaticClass() { return g_classWnd; }

}  // namespace tln::ui
