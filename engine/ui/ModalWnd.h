#pragma once
// A window that runs modally: the station pushes it on its modal stack and runs nested frames
// until it is closed (application event 43). Tab and Shift+Tab move between its tab stops,
// Enter presses its default child, and a click notification from a child with id 1, 2 or 3
// closes it with that id. Dialogs and menus derive from it.
#include "engine/ui/Wnd.h"

namespace tln::ui {

class ModalWnd : public Wnd {
 public:
  // The window's defaults with style bit 0x4000.
  ModalWnd();
  ModalWnd(const ModalWnd& other);
  // Ends its run when it is the top of the modal stack; leaves the stack wherever it stands.
  ~ModalWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  int OnKey(unsigned key, int scanCode, int pressed) override;
  int OnNotify(Wnd* from, int id, int code, int value) override;
  bool Paint(DrawContext& context) override { return Wnd::Paint(context); }

  virtual bool OnModalQuery(int /*a*/, int /*b*/) { return true; }
  // Script handler 10; the station calls it when the run starts.
  virtual bool OnBeginModal();
  // Script handler 11 with the result; called when the run ends.
  virtual void OnEndModal(int result);
  // Asks the station to end the run with the result (posts event 43); true.
  virtual bool Close(int result);
  virtual bool CanClose() { return true; }

  // Moves every child by a quarter of the skin's corner size and sizes the window around them,
  // the corner size beyond their right and bottom edges.
  void FitToChildren();

 protected:
  int m_modalData = 0;  // for subclasses
};

// Script methods of "ModalWnd".
int ScriptModalIsModal(lua_State* L);
int ScriptModalDoModal(lua_State* L);
int ScriptModalCloseModal(lua_State* L);

inline constexpr ScriptEntry kModalWndScriptEntries[] = {
    {"IsModal", 0, &ScriptModalIsModal, nullptr, "int", "", ""},
    {"DoModal", 0, &ScriptModalDoModal, nullptr, "int", "", ""},
    {"CloseModal", 0, &ScriptModalCloseModal, nullptr, "int", "int ret", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ModalWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classModalWnd =
    MakeClass("ModalWnd", sizeof(Wnd), &CreateInstance<ModalWnd>, &ModalWndParentClass, kModalWndScriptEntries);
inline Class& ModalWnd::StaticClass() { return g_classModalWnd; }

}  // namespace tln::ui
