// Every widget class read from a layout file by its class name, written back with its own
// attributes, and deleted with every texture given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/EditWnd.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/ScrollWnd.h"
#include "engine/ui/UISerialization.h"
#include "file/Xml.h"
#include "tests/engine/ui/widget_fixture.h"
#include "tests/support/case_table.h"

namespace tln_test {
namespace {

using namespace tln::ui;

// Builds widgets from layout/widgets.xml by class name and checks the state they load with, the
// XML they write back, and their script methods when given the wrong object. The fixture's SetUp
// registers what Classes() returns before a test body runs, so the classes are in place when
// LoadDialog reads the file. Each test deletes the panel it loaded before TearDown shuts down the
// graphics server and releases the fonts.
class WidgetLayoutTest : public WidgetTest {
 protected:
  // WidgetTest::SetUp calls this override and registers each class with the class manager. A
  // widget class newly used in the layout belongs in this list too, since elements are made by
  // class name.
  std::vector<tln::Class*> Classes() const override {
    return {&ButtonWnd::StaticClass(),         &CheckWnd::StaticClass(),          &GlyphButton::StaticClass(),
            &ScrollWnd::StaticClass(),         &SliderWnd::StaticClass(),         &WndsListBoxWnd::StaticClass(),
            &StringsListBoxWnd::StaticClass(), &FormattedStringsListBoxWnd::StaticClass(),
            &EditWnd::StaticClass(),           &TextBoxWnd::StaticClass()};
  }
  // The classes of the element's "Node" children.
  static std::vector<std::string> SavedChildren(tln::cmn::XmlFile* file, tln::cmn::XmlNode* node) {
    std::vector<std::string> out;
    // One node object serves as a cursor: FirstChild sets it on the first match, and NextSibling
    // moves the same object on, so c is both where the step starts and where its result goes.
    ref_ptr<tln::cmn::XmlNode> c(file->CreateNode(0, nullptr));
    for (bool more = node->FirstChild(c.get(), "Node"); more; more = c->NextSibling(c.get(), "Node")) {
      const char* cls = c->GetAttribute("class");
      // A child without the attribute is listed as "?", because a std::string must not be built
      // from a null pointer.
      out.push_back(cls ? cls : "?");
    }
    return out;
  }
};

TEST_F(WidgetLayoutTest, EveryWidgetClassLoadsByNameAndSavesItsAttributes) {
  Wnd* panel = LoadDialog(CStr("layout/widgets.xml"));
  ASSERT_NE(panel, nullptr);
  const char* const classes[][2] = {
      {"ok", "ButtonWnd"},       {"plain", "ButtonWnd"},
      {"check", "CheckWnd"},     {"glyph", "GlyphButton"},
      {"bar", "ScrollWnd"},      {"slider", "SliderWnd"},
      {"strings", "StringsListBoxWnd"}, {"lines", "FormattedStringsListBoxWnd"},
      {"windows", "WndsListBoxWnd"},    {"edit", "EditWnd"},
      {"text", "TextBoxWnd"},
  };
  for (const auto& row : classes) {
    SCOPED_TRACE(row[0]);
    Wnd* w = panel->FindChild(CStr(row[0]));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetClassName(), row[1]);
    EXPECT_TRUE(w->IsCreated());
  }
  auto* ok = static_cast<ButtonWnd*>(panel->FindChild(CStr("ok")));
  EXPECT_TRUE(ok->IsImaged());
  // Both states name skin/tex32.tga, as the saved attributes below show, so they hold the same
  // texture handle; the "in" image is skin/tex64.tga and differs.
  EXPECT_EQ(ok->GetImageDown(), ok->GetImageRegular());
  EXPECT_NE(ok->GetImageIn(), ok->GetImageRegular());
  EXPECT_FALSE(static_cast<ButtonWnd*>(panel->FindChild(CStr("plain")))->IsImaged());
  EXPECT_NE(static_cast<StringsListBoxWnd*>(panel->FindChild(CStr("strings")))->GetVScroll(), nullptr);
  EXPECT_EQ(panel->FindChild(CStr("edit"))->GetText(), CStr("typed"));
  EXPECT_EQ(panel->FindChild(CStr("text"))->GetText(), CStr("one|two"));

  ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> node(out->CreateNode(2, "Node"));
  ASSERT_TRUE(panel->SaveToXml(out.get(), node.get()));
  // Scroll bars, their arrows and the lists' own bars are not saved.
  EXPECT_EQ(SavedChildren(out.get(), node.get()),
            (std::vector<std::string>{"ButtonWnd", "ButtonWnd", "CheckWnd", "GlyphButton", "SliderWnd",
                                      "StringsListBoxWnd", "FormattedStringsListBoxWnd", "WndsListBoxWnd", "EditWnd",
                                      "TextBoxWnd"}));
  // This unnamed node is only a cursor. FirstChild puts it on the first saved element, the imaged
  // "ok" button, whose attributes are then read.
  ref_ptr<tln::cmn::XmlNode> saved(out->CreateNode(0, nullptr));
  ASSERT_TRUE(node->FirstChild(saved.get(), "Node"));
  EXPECT_STREQ(saved->GetAttribute("btnIsImaged"), "1");
  EXPECT_STREQ(saved->GetAttribute("btnImage"), "skin/tex32.tga");
  EXPECT_STREQ(saved->GetAttribute("btnImageDown"), "skin/tex32.tga");
  EXPECT_STREQ(saved->GetAttribute("btnImageIn"), "skin/tex64.tga");
  delete panel;
}

TEST_F(WidgetLayoutTest, ScriptMethodsActOnNothingForAnotherObject) {
  Wnd* panel = LoadDialog(CStr("layout/widgets.xml"));
  ASSERT_NE(panel, nullptr);
  for (const char* name : {"ok", "check", "bar", "strings", "windows", "text"}) {
    SetGlobal(name, panel->FindChild(CStr(name)));
  }
  // The panel stands in as the wrong object. With a dot, ok.SetImaged(p) passes p as the method's
  // self; with a colon, check:GetCheck() passes check itself, which is how the rows read the state
  // back after a misdirected call.
  SetGlobal("p", panel);
  // A method called on another object, or on nothing, gives no result and changes nothing.
  ExpectEach(
      {
          {"return ok.SetImaged(p)", ""},
          {"return ok.IsImaged(5)", ""},
          {"return check.GetCheck(ok)", ""},
          {"check.SetCheck(p, true) return check:GetCheck()", "false"},
          {"return bar.GetCurPos(p)", ""},
          {"return strings.AddItem(p, 'x')", ""},
          {"return strings:GetCount()", "0"},
          {"return windows.AddItem(strings, p)", ""},
          {"return windows:GetCount()", "0"},
          {"return text.AddText(nil, 'x')", ""},
          {"return text.SetVScrollToPos(bar, 5)", ""},
      },
      [](const char* code) { return EvalAllOn(State(), code); });
  // The globals are cleared before the panel and its children are deleted, so that no script name
  // still refers to a dead widget. The fixture's TearDown clears only UI and w.
  Eval("ok = nil check = nil bar = nil strings = nil windows = nil text = nil p = nil");
  delete panel;
}

}  // namespace
}  // namespace tln_test
