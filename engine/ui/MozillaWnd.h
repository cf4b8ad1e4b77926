#pragma once
// The window reserved for a web page inside the interface, empty by design: no page is loaded
// or drawn; it is created, placed and scripted like any window, swallows every key, never takes
// a background texture and accepts a page address without showing anything.
#include "engine/ui/Wnd.h"

namespace tln::ui {

class MozillaWnd : public Wnd {
 public:
  MozillaWnd() = default;
  MozillaWnd(const MozillaWnd& /*other*/) : MozillaWnd() {}
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // The argument is ignored: 1.
  bool SetBackgroundTexture(int /*handle*/) override { return true; }
  bool SetBackgroundImage(const CStr& /*file*/) override { return true; }
  // Handled, and nothing else: no key handler, no parent, no focus movement.
  int OnKey(unsigned /*key*/, int /*scanCode*/, int /*pressed*/) override { return 1; }

  virtual void SetPage(const CStr& /*address*/) {}
};

int ScriptMozillaOnKey(lua_State* L);
int ScriptMozillaSetPage(lua_State* L);

inline constexpr ScriptEntry kMozillaScriptEntries[] = {
    {"OnKey", 0, &ScriptMozillaOnKey, nullptr, "int", "int key, int scanCode, int state", ""},
    {"SetPage", 0, &ScriptMozillaSetPage, nullptr, "void", "CStr newPage", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* MozillaWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classMozillaWnd = MakeClass("MozillaWnd", sizeof(MozillaWnd), &CreateInstance<MozillaWnd>,
                                                     &MozillaWndParentClass, kMozillaScriptEntries);
inline Class& MozillaWnd::StaticClass() { return g_classMozillaWnd; }

}  // namespace tln::ui
