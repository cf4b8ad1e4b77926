// Any bytes as a dialog file read by LoadDialog with every window class registered: a window
// or null with a log line, never a crash, a hang (an inclusion of the file itself is cut) or a
// leak; what was read is written back, and deleting the tree gives back every texture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "core/stringtln.h"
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
#include "engine/ui/UISerialization.h"
#include "engine/ui/Wnd.h"
#include "file/Xml.h"
#include "fuzz/support/temp_input.h"
#include "fuzz/support/texture_counts.h"
#include "tests/support/renderer_reach.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string name = fuzz_support::TempInputName("fuzz_ui_layout");
  static const bool registered = [] {
    using namespace tln::ui;
    for (tln::Class* cls : {&Wnd::StaticClass(), &ModalWnd::StaticClass(), &ImageWnd::StaticClass(),
                            &ButtonWnd::StaticClass(), &CheckWnd::StaticClass(), &GlyphButton::StaticClass(),
                            &ScrollWnd::StaticClass(), &SliderWnd::StaticClass(), &WndsListBoxWnd::StaticClass(),
                            &StringsListBoxWnd::StaticClass(), &FormattedStringsListBoxWnd::StaticClass(),
                            &EditWnd::StaticClass(), &TextBoxWnd::StaticClass(),
                            &ComboBoxWnd::StaticClass(), &ProgressBarWnd::StaticClass(), &LineWnd::StaticClass(),
                            &MozillaWnd::StaticClass(), &ProgressButtonWnd::StaticClass(), &TabWnd::StaticClass(),
                            &MenuWnd::StaticClass(), &MsgBoxDlg::StaticClass(), &ArtDlg::StaticClass()})
      g_Kernel->m_classManager->RegisterClass(cls);
    return true;
  }();
  (void)registered;
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  fuzz_support::TextureCountingRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  if (tln::ui::Wnd* w = tln::ui::LoadDialog(CStr(name.c_str()))) {
    ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
    if (out) {
      ref_ptr<tln::cmn::XmlNode> node(out->CreateNode(2, "Node"));
      if (node) Check(w->SaveToXml(out.get(), node.get()));
    }
    delete w;
  }
  Check(renderer.Live() == 0);
  std::remove(name.c_str() + 1);
  return 0;
}
