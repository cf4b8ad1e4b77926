/*
 * Gathers the class objects of the interface's windows into one table, built anew on each call and
 * returned by value. The entries point to the classes' own static objects, so a change made
 * through the table changes the class itself.
 */
#pragma once
// The interface's window classes, in the order they are registered with the class manager:
// layouts create windows by these class names.
#include <array>

#include "core/rtClass.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/ComboBoxWnd.h"
#include "engine/ui/Dialogs.h"
#include "engine/ui/EditWnd.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/LineWnd.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/MenuWnd.h"
#include "engine/ui/ModalWnd.h"
#include "engine/ui/MozillaWnd.h"
#include "engine/ui/ProgressBarWnd.h"
#include "engine/ui/ProgressButtonWnd.h"
#include "engine/ui/ScrollWnd.h"
#include "engine/ui/TabWnd.h"
#include "engine/ui/Wnd.h"

namespace tln::ui {

// Has to match the list below: with more entries than this the code does not compile, with fewer
// the array ends in null pointers.
inline constexpr int kWidgetClassCount = 22;

// A new widget needs its header above, an entry here and a higher count.
inline std::array<Class*, kWidgetClassCount> WidgetClassTable() {
  return {&Wnd::StaticClass(),
          &ImageWnd::StaticClass(),
          &EditWnd::StaticClass(),
          &SliderWnd::StaticClass(),
          &ScrollWnd::StaticClass(),
          &ButtonWnd::StaticClass(),
          &ProgressButtonWnd::StaticClass(),
          &GlyphButton::StaticClass(),
          &CheckWnd::StaticClass(),
          &ModalWnd::StaticClass(),
          &MenuWnd::StaticClass(),
          &StringsListBoxWnd::StaticClass(),
          &FormattedStringsListBoxWnd::StaticClass(),
          &TextBoxWnd::StaticClass(),
          &MsgBoxDlg::StaticClass(),
          &ArtDlg::StaticClass(),
          &LineWnd::StaticClass(),
          &TabWnd::StaticClass(),
          &ComboBoxWnd::StaticClass(),
          &ProgressBarWnd::StaticClass(),
          &WndsListBoxWnd::StaticClass(),
          &MozillaWnd::StaticClass()};
}

}  // namespace tln::ui
