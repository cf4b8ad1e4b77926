#pragma once
// The run-time classes the application registers when it is built, in registration order.
// Placeholder: classes whose subsystems have not landed yet have placeholder records here: the right name
// and parent, no factory (creating one by name logs "is abstract" and gives null). A subsystem
// that lands puts its own record in its slot of the table.
#include <array>

#include "core/rtClass.h"
#include "engine/app/Cinematic.h"
#include "engine/script/Scriptable.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/ModalWnd.h"
#include "engine/ui/Wnd.h"

namespace tln {

namespace placeholder {

inline const Class* WndParent() { return &ui::Wnd::StaticClass(); }
inline const Class* ObjectParent() { return &Object::StaticClass(); }
inline constexpr int kSize = sizeof(ui::Wnd);

inline constinit Class g_EditWnd = MakeClass("EditWnd", kSize, nullptr, &WndParent);
inline constinit Class g_SliderWnd = MakeClass("SliderWnd", kSize, nullptr, &WndParent);
inline constinit Class g_ScrollWnd = MakeClass("ScrollWnd", kSize, nullptr, &WndParent);
inline constinit Class g_ButtonWnd = MakeClass("ButtonWnd", kSize, nullptr, &WndParent);
inline constinit Class g_ProgressButtonWnd = MakeClass("ProgressButtonWnd", kSize, nullptr, &WndParent);
inline constinit Class g_GlyphButton = MakeClass("GlyphButton", kSize, nullptr, &WndParent);
inline constinit Class g_CheckWnd = MakeClass("CheckWnd", kSize, nullptr, &WndParent);
inline constinit Class g_MenuWnd = MakeClass("MenuWnd", kSize, nullptr, &WndParent);
inline constinit Class g_StringsListBoxWnd = MakeClass("StringsListBoxWnd", kSize, nullptr, &WndParent);
inline constinit Class g_FormattedStringsListBoxWnd =
    MakeClass("FormattedStringsListBoxWnd", kSize, nullptr, &WndParent);
inline constinit Class g_TextBoxWnd = MakeClass("TextBoxWnd", kSize, nullptr, &WndParent);
inline constinit Class g_MsgBoxDlg = MakeClass("MsgBoxDlg", kSize, nullptr, &WndParent);
inline constinit Class g_ArtDlg = MakeClass("ArtDlg", kSize, nullptr, &WndParent);
inline constinit Class g_LineWnd = MakeClass("LineWnd", kSize, nullptr, &WndParent);
inline constinit Class g_TabWnd = MakeClass("TabWnd", kSize, nullptr, &WndParent);
inline constinit Class g_ComboBoxWnd = MakeClass("ComboBoxWnd", kSize, nullptr, &WndParent);
inline constinit Class g_ProgressBarWnd = MakeClass("ProgressBarWnd", kSize, nullptr, &WndParent);
inline constinit Class g_WndsListBoxWnd = MakeClass("WndsListBoxWnd", kSize, nullptr, &WndParent);
inline constinit Class g_MozillaWnd = MakeClass("MozillaWnd", kSize, nullptr, &WndParent);
inline constinit Class g_Level = MakeClass("Level", sizeof(Object), nullptr, &ObjectParent);

}  // namespace placeholder

inline constexpr int kApplicationClassCount = 24;

// The records, in the order the application registers them.
inline std::array<Class*, kApplicationClassCount> ApplicationClassTable() {
  using namespace placeholder;
  return {&ui::Wnd::StaticClass(), &ui::ImageWnd::StaticClass(), &g_EditWnd, &g_SliderWnd, &g_ScrollWnd, &g_ButtonWnd,
          &g_ProgressButtonWnd, &g_GlyphButton, &g_CheckWnd, &ui::ModalWnd::StaticClass(), &g_MenuWnd, &g_StringsListBoxWnd,
          &g_FormattedStringsListBoxWnd, &g_TextBoxWnd, &g_MsgBoxDlg, &g_ArtDlg, &g_LineWnd, &g_TabWnd,
          &g_ComboBoxWnd, &g_ProgressBarWnd, &g_WndsListBoxWnd, &g_MozillaWnd, &g_Level, &Cinematic::StaticClass()};
}

}  // namespace tln
