#pragma once
// The run-time classes the application registers when it is built, in registration order.
#include <array>

#include "core/rtClass.h"
#include "engine/app/Cinematic.h"
#include "engine/level/Level.h"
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

namespace tln {

inline constexpr int kApplicationClassCount = 24;

// The records, in the order the application registers them.
inline std::array<Class*, kApplicationClassCount> ApplicationClassTable() {
  return {&ui::Wnd::StaticClass(),
          &ui::ImageWnd::StaticClass(),
          &ui::EditWnd::StaticClass(),
          &ui::SliderWnd::StaticClass(),
          &ui::ScrollWnd::StaticClass(),
          &ui::ButtonWnd::StaticClass(),
          &ui::ProgressButtonWnd::StaticClass(),
          &ui::GlyphButton::StaticClass(),
          &ui::CheckWnd::StaticClass(),
          &ui::ModalWnd::StaticClass(),
          &ui::MenuWnd::StaticClass(),
          &ui::StringsListBoxWnd::StaticClass(),
          &ui::FormattedStringsListBoxWnd::StaticClass(),
          &ui::TextBoxWnd::StaticClass(),
          &ui::MsgBoxDlg::StaticClass(),
          &ui::ArtDlg::StaticClass(),
          &ui::LineWnd::StaticClass(),
          &ui::TabWnd::StaticClass(),
          &ui::ComboBoxWnd::StaticClass(),
          &ui::ProgressBarWnd::StaticClass(),
          &ui::WndsListBoxWnd::StaticClass(),
          &ui::MozillaWnd::StaticClass(),
          &Level::StaticClass(),
          &Cinematic::StaticClass()};
}

}  // namespace tln
