// Buttons, check boxes and glyph buttons: clicks by mouse and keys, the toggle on the press,
// images and their references, the standard kinds, the fitted size and the layout attributes.
#include <gtest/gtest.h>

#include "core/ref_ptr.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/UISerialization.h"
#include "file/Xml.h"
#include "tests/engine/ui/widget_fixture.h"

namespace tln_test {
namespace {

using tln::ui::ButtonWnd;
using tln::ui::CheckWnd;
using tln::ui::GlyphButton;

// Tests built on this fixture drive a widget through Move, Press and Release or by direct OnKey
// calls, and run host->Drain() before they look at what the parent received, because notifications
// reach it from a queue and not during the input call.
class ButtonTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&ButtonWnd::StaticClass(), &CheckWnd::StaticClass(), &GlyphButton::StaticClass()};
  }
  // The parent owns the widget, so a test deletes the parent and not the button. With the default
  // rectangle the button covers x 100 to 200 and y 100 to 130, which is why the tests use (150,
  // 110) as a point inside it and (500, 500) or (600, 600) as one outside.
  template <class B = ButtonWnd>
  B* Button(Wnd* parent, float x = 100, float y = 100, float w = 100, float h = 30) {
    auto* b = new B();
    EXPECT_TRUE(b->Create(CStr("go"), 0, UIRect{x, y, w, h}, 7));
    parent->AddChild(b);
    return b;
  }
};

TEST_F(ButtonTest, DefaultsAndCreate) {
  ButtonWnd b;
  // The style before Create. The 0x3C00 part of it is a default that a style passed to Create
  // replaces, as the next style check shows.
  EXPECT_EQ(b.GetStyle(), 0x43E00u);
  EXPECT_EQ(b.GetPaneName(), CStr("defaultBtn"));
  EXPECT_EQ(b.GetFormatMode(), 1);
  EXPECT_EQ(b.GetWrapMode(), 0);
  EXPECT_TRUE(b.IsSounded());
  // A style given to Create still gets the click notification.
  ASSERT_TRUE(b.Create(CStr(), 0x200, UIRect{0, 0, 10, 10}, 0));
  // 0x200 | 0x40000 = 0x40200: Create adds the one bit and merges in nothing else of the old
  // 0x43E00.
  EXPECT_EQ(b.GetStyle(), 0x40200u);
  CheckWnd c;
  EXPECT_EQ(c.GetPaneName(), CStr("defaultCheck"));
  EXPECT_EQ(c.GetPaneFlags(), 1);
  EXPECT_EQ(c.GetFormatMode(), 0);
  ASSERT_TRUE(c.Create(CStr(), 0x600, UIRect{0, 0, 10, 10}, 0));
  // From 0x600 the check box drops 0x400 and, like the plain button, gains 0x40000, which leaves
  // 0x40200.
  EXPECT_EQ(c.GetStyle(), 0x40200u) << "the centred caption bit is lifted";
  EXPECT_EQ(c.GetWrapMode(), 2);
  // A clone starts with the class's defaults.
  c.SetCheck(true);
  // Both values are moved off their defaults first, so that false and 0 in the clone show that the
  // state was not copied.
  c.SetCheckStyle(1);
  std::unique_ptr<CheckWnd> clone(static_cast<CheckWnd*>(c.Clone()));
  EXPECT_FALSE(clone->GetCheck());
  EXPECT_EQ(clone->GetCheckStyle(), 0);
  EXPECT_EQ(clone->GetPaneName(), CStr("defaultCheck"));
}

TEST_F(ButtonTest, EnterAndSpaceClickOnTheRelease) {
  struct Case {
    const char* name;
    // 0x2004 is the 4 of Enter with one more bit set. The button has to compare the key without
    // the modifier bits for that row to click.
    unsigned key;
    bool press;
    bool disabled;
    // Being consumed says nothing about a click: a disabled button and a release without a press
    // both return 1 and send no notification.
    int consumed;  // by each call made
    int clicks;
  };
  const Case cases[] = {
      {"Enter", 4, true, false, 1, 1},
      {"Space", 32, true, false, 1, 1},
      {"Enter with a modifier", 0x2004, true, false, 1, 1},
      {"release without a press", 4, false, false, 1, 0},
      {"another key", 'a', true, false, 0, 0},
      {"disabled", 4, true, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parent for each row keeps the notifications of one row out of the next.
    ProbeWnd* parent = Parent();
    ButtonWnd* b = Button(parent);
    if (c.disabled) b->AddStyle(tln::ui::kStyleDisabled);
    if (c.press) {
      EXPECT_EQ(b->OnKey(c.key, 0, 1), c.consumed);
      // Without draining here a click queued by the press would stay unseen, and the check for an
      // empty list would pass for the wrong reason.
      host->Drain();
      EXPECT_TRUE(parent->notifications.empty()) << "nothing on the press";
    }
    EXPECT_EQ(b->OnKey(c.key, 0, 0), c.consumed);
    host->Drain();
    // The parentheses build a vector of c.clicks copies of code 1, empty for 0. Comparing whole
    // vectors also rules out notifications with other codes.
    EXPECT_EQ(Codes(parent), std::vector<int>(static_cast<size_t>(c.clicks), 1));
    if (c.clicks) {
      EXPECT_EQ(parent->notifications[0].from, b);
    }
    delete parent;
  }
}

TEST_F(ButtonTest, MouseClickAndHover) {
  ProbeWnd* parent = Parent();
  ButtonWnd* b = Button(parent);
  Move(150, 110);
  EXPECT_TRUE(b->IsHover());
  host->Drain();
  // This 7 is the code sent when the pointer enters. That Button() also passes 7 to Create is a
  // coincidence.
  EXPECT_EQ(Codes(parent), (std::vector<int>{7}));
  Press(150, 110);
  host->Drain();
  EXPECT_EQ(Codes(parent), (std::vector<int>{7}));
  Release(150, 110);
  host->Drain();
  EXPECT_EQ(Codes(parent), (std::vector<int>{7, 1}));
  Move(500, 500);
  EXPECT_FALSE(b->IsHover());
  // Focus looks like hover and its loss clears it.
  b->OnSetFocus();
  EXPECT_TRUE(b->IsHover());
  EXPECT_TRUE(b->IsWndActive());
  // The key is left down on purpose: losing the focus has to undo the pressed state as well as the
  // hover, since no release follows.
  b->OnKey(4, 0, 1);
  b->OnKillFocus();
  EXPECT_FALSE(b->IsHover());
  EXPECT_EQ(b->GetButtonState(), 0);
}

TEST_F(ButtonTest, CheckBoxTogglesOnThePressEvenWhenReleasedOutside) {
  ProbeWnd* parent = Parent();
  auto* box = Button<CheckWnd>(parent);
  // The handler appends each reported state to the global "checks", so one string shows both the
  // number of reports and their order.
  box->SetEventHandler(14, ScriptFunction("return function(w, c) checks = (checks or '') .. tostring(c) .. ' ' end"));
  Eval("checks = nil");
  // The box is already unchecked, yet this call is reported too and gives the first "false" of the
  // expected string.
  box->SetCheck(false);
  Press(150, 110);
  EXPECT_TRUE(box->GetCheck());
  Move(600, 600);
  Release(600, 600);
  EXPECT_TRUE(box->GetCheck());
  Press(150, 110);
  EXPECT_FALSE(box->GetCheck());
  Release(150, 110);
  // "false" from SetCheck, "true" from the first press, "false" from the second. Neither release
  // adds an entry, inside or outside the box.
  EXPECT_EQ(Eval("return checks"), "false true false ");
  // Keys click but do not toggle.
  box->OnKey(32, 0, 1);
  box->OnKey(32, 0, 0);
  EXPECT_FALSE(box->GetCheck());
  SetGlobal("w", box);
  EXPECT_EQ(Eval("w:SetCheck(true) return w:GetCheck()"), "true");
  EXPECT_EQ(Eval("w:SetCheckStyle(3) return w:GetCheckStyle()"), "3");
  Eval("checks = nil");
}

TEST_F(ButtonTest, ImagesTheirLooksAndReferences) {
  const int a = LoadTexture("textures/frame0.tga");
  const int d = LoadTexture("textures/frame1.tga");
  ASSERT_GE(a, 0);
  ASSERT_GE(d, 0);
  struct Case {
    const char* name;
    const char* args;  // of SetImaged
    int down;
    int in;
    // The test's own LoadTexture holds one reference. With "a" alone the regular, pressed and
    // hover images and the back texture hold four more, 5 in all. With "a, d" the pressed image
    // moves to d, which leaves 4 on a and makes 2 on d.
    int refsA;  // while set, the caller's one included
    int refsD;
  };
  const Case cases[] = {
      {"regular only", "a", a, a, 5, 1},
      {"regular and down", "a, d", d, a, 4, 2},
      {"a non-handle hover", "a, d, 5", d, a, 4, 2},
  };
  Eval("a = nil d = nil");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeWnd* parent = Parent();
    ButtonWnd* b = Button(parent);
    SetGlobal("w", b);
    // The script takes its own references through GetTexture and gives them back before it
    // returns, so the counts below hold just the test's reference and the button's. The result
    // waits in a local because the releases must come before the return.
    EXPECT_EQ(Eval("a = UI:GetTexture('textures/frame0.tga') d = UI:GetTexture('textures/frame1.tga') "
                   "local r = w:SetImaged(" + std::string(c.args) + ") UI:ReleaseTexture(a) UI:ReleaseTexture(d) "
                   "return r"),
              "1");
    EXPECT_EQ(Eval("return w:IsImaged()"), "true");
    EXPECT_EQ(Eval("return w:GetImageRegular() == a"), "true");
    EXPECT_EQ(b->GetImageDown(), c.down);
    EXPECT_EQ(b->GetImageIn(), c.in);
    EXPECT_EQ(b->GetBackTexture(), a);
    EXPECT_EQ(control->TextureRefs(a), c.refsA);
    EXPECT_EQ(control->TextureRefs(d), c.refsD);
    // The look: regular, pressed, hovered, hovered while disabled.
    const auto drawn = [&] {
      const auto quads = Quads([&] { station->DrawFrame(); });
      // -2 is neither a handle nor the -1 used for no image, so a frame that draws nothing fails
      // the comparison.
      return quads.empty() ? -2 : quads[0].texture;
    };
    EXPECT_EQ(drawn(), a);
    Move(150, 110);
    EXPECT_EQ(drawn(), c.in);
    Press(150, 110);
    EXPECT_EQ(drawn(), c.down);
    Release(150, 110);
    b->AddStyle(tln::ui::kStyleDisabled);
    EXPECT_EQ(drawn(), a);
    // Setting them again balances what the first call took.
    b->SetImages(a, d, -1);
    // Each of these calls takes three references on a. If the former ones were not given back, the
    // count would climb by three a call and not stay at 4.
    b->SetImages(a, d, -1);
    EXPECT_EQ(control->TextureRefs(a), 4);
    delete parent;
    EXPECT_EQ(control->TextureRefs(a), 1);
    EXPECT_EQ(control->TextureRefs(d), 1);
    Eval("w = nil a = nil d = nil");
  }
  ReleaseTexture(a);
  ReleaseTexture(d);
}

TEST_F(ButtonTest, StandardKinds) {
  struct Case {
    // Kinds 0 to 4 exist. A kind outside that range makes CreateStandard return false and leaves
    // the button uncreated, but it can still be deleted.
    int kind;
    bool made;
    const char* caption;
    int id;
    bool glyph;  // the fixture's theme has the "ok" glyph only
  };
  const Case cases[] = {
      {0, true, "^ok^", 1, true},   {1, true, "^cancel^", 3, false}, {2, true, "^yes^", 1, false},
      {3, true, "^no^", 2, false},  {4, true, "", 0, false},         {5, false, "", 0, false},
      {-1, false, "", 0, false},
  };
  const int ok = tln::ui::FindGfxServer()->GetGlyphTexture(CStr("ok"));
  ASSERT_GE(ok, 0);
  // The theme holds references to the glyph itself, so the loop compares with this starting count
  // and not with zero.
  const int themeRefs = control->TextureRefs(ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto* b = new GlyphButton();
    EXPECT_EQ(b->CreateStandard(UIRect{0, 0, 80, 20}, c.kind), c.made);
    EXPECT_EQ(b->IsCreated(), c.made);
    if (c.made) {
      EXPECT_EQ(b->GetText(), CStr(c.caption));
      EXPECT_EQ(b->GetId(), c.id);
      EXPECT_EQ(b->GetStyle(), 0x43E00u);
      // A glyph the theme lacks gives -1 and does not make the creation fail.
      EXPECT_EQ(b->GetGlyph(), c.glyph ? ok : -1);
      EXPECT_EQ(b->GetDisabledGlyph(), -1);
      EXPECT_EQ(control->TextureRefs(ok), themeRefs + (c.glyph ? 1 : 0));
    }
    delete b;
    EXPECT_EQ(control->TextureRefs(ok), themeRefs);
  }
  // Create with no id, a glyph and no caption is the standard button, then the style.
  GlyphButton g;
  // The 1 after the rectangle picks the standard kind, as in row 1 of the table, hence the
  // "^cancel^" caption. The given style then replaces 0x43E00 completely, so not even the 0x40000
  // bit remains.
  ASSERT_TRUE(g.Create(0x200u, UIRect{0, 0, 80, 20}, 1, CStr(), -1, ok, -1));
  EXPECT_EQ(g.GetText(), CStr("^cancel^"));
  EXPECT_EQ(g.GetStyle(), 0x200u);
}

TEST_F(ButtonTest, AutoSizeKeepsTheCentre) {
  GlyphButton g;
  ASSERT_TRUE(g.Create(CStr("wide caption"), 0, UIRect{50, 10, 100, 20}, 0));
  // Without a background the pane's frame takes no part in the fitted size, so text and client
  // edges alone decide it.
  g.AddStyle(tln::ui::kStyleNoBackground);
  float tw = 0, th = 0;
  tln::ui::FindGfxServer()->GetTextExtent(CStr("wide caption"), 0, 0, 1000, &tw, &th);
  ASSERT_GT(tw, 0);
  // A caption of 140 or wider would make the edge computed below zero or negative.
  ASSERT_LT(tw, 140);
  // Client edges make up the rest of the 140 the button needs.
  const float edge = (140 - tw) / 2;
  g.SetClientEdges(edge, 0, edge, 0);
  g.AutoSize(1000);
  EXPECT_FLOAT_EQ(g.GetWidth(), 140);
  // The button spans 50 to 150, so its centre is at 100. Grown to 140 it must start at 100 - 70 =
  // 30. Vertically the centre stays at 10 + 20 / 2 = 20.
  EXPECT_FLOAT_EQ(g.GetLeft(), 30);
  EXPECT_FLOAT_EQ(g.GetHeight(), th);
  EXPECT_FLOAT_EQ(g.GetTop() + g.GetHeight() / 2, 20);
  // With the pane's frame the used bar width insets every side: "defaultBtn" has none.
  g.RemoveStyle(tln::ui::kStyleNoBackground);
  g.SetPane(CStr("defaultWnd"));
  g.AutoSize(1000);
  // The frame of "defaultWnd" has a used bar width of 4, counted once on the left and once on the
  // right.
  EXPECT_FLOAT_EQ(g.GetWidth(), 140 + 2 * 4);
}

TEST_F(ButtonTest, LayoutAttributesRoundTrip) {
  ref_ptr<tln::cmn::XmlFile> file(g_Kernel->CreateXmlFile());
  ASSERT_TRUE(file);
  struct Case {
    const char* name;
    const char* imaged;  // null: missing
    const char* down;
    bool images;
  };
  const Case cases[] = {
      {"not imaged", nullptr, nullptr, false},
      {"imaged 0", "0", nullptr, false},
      {"imaged, no pressed image", "1", nullptr, true},
      {"imaged, all three", "1", "textures/frame1.tga", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ref_ptr<tln::cmn::XmlNode> node(file->CreateNode(2, "Node"));
    node->SetAttribute("caption", "press");
    if (c.imaged) node->SetAttribute("btnIsImaged", c.imaged);
    // The image names are written in all rows, so the first two show that btnIsImaged alone
    // decides whether they are used.
    node->SetAttribute("btnImage", "textures/frame0.tga");
    if (c.down) node->SetAttribute("btnImageDown", c.down);
    node->SetAttribute("btnImageIn", "textures/frame0.tga");
    {
      // The button dies with this inner block and returns its references, so the count in the next
      // row starts from nothing.
      ButtonWnd b;
      ASSERT_TRUE(b.LoadFromXml(file.get(), node.get()));
      EXPECT_EQ(b.IsImaged(), c.images);
      EXPECT_EQ(b.GetImageRegular() >= 0, c.images);
      if (c.images) {
        EXPECT_EQ(b.GetImageDown() == b.GetImageRegular(), c.down == nullptr);
        // The test holds no reference of its own here. A missing pressed image falls back to the
        // regular one, so three images share frame0; with frame1 for the pressed image two are
        // left.
        EXPECT_EQ(control->TextureRefs(b.GetImageRegular()), c.down ? 2 : 3);
      }
      ref_ptr<tln::cmn::XmlNode> out(file->CreateNode(2, "Node"));
      ASSERT_TRUE(b.SaveToXml(file.get(), out.get()));
      EXPECT_STREQ(out->GetAttribute("btnIsImaged"), c.images ? "1" : "0");
      EXPECT_STREQ(out->GetAttribute("caption"), "press");
      if (c.images) {
        EXPECT_STREQ(out->GetAttribute("btnImage"), "textures/frame0.tga");
        // The fallback is saved under its own name: a layout read without btnImageDown is written
        // with frame0 there.
        EXPECT_STREQ(out->GetAttribute("btnImageDown"), c.down ? c.down : "textures/frame0.tga");
        EXPECT_STREQ(out->GetAttribute("btnImageIn"), "textures/frame0.tga");
        // What was written reads back to the same images.
        CheckWnd again;
        // A check box reads the attributes a plain button wrote. The handles can be compared
        // because b is still alive and keeps the textures loaded.
        ASSERT_TRUE(again.LoadFromXml(file.get(), out.get()));
        EXPECT_EQ(again.GetImageRegular(), b.GetImageRegular());
        EXPECT_EQ(again.GetImageDown(), b.GetImageDown());
      } else {
        EXPECT_EQ(out->GetAttribute("btnImage"), nullptr);
      }
    }
  }
}

TEST_F(ButtonTest, CheckBoxDrawsItsState) {
  ProbeWnd* parent = Parent();
  auto* box = Button<CheckWnd>(parent, 100, 100, 100, 20);
  box->SetPane(CStr("defaultWnd"));
  box->SetPaneFlags(1);
  // Box style: the pane's background only in the square at the left.
  const auto quads = Quads([&] { station->DrawFrame(); });
  ASSERT_FALSE(quads.empty());
  EXPECT_FLOAT_EQ(quads[0].corners[0].x, 100);
  // The square takes its side from the box height: 100 + 20 = 120. In the toggle style the
  // background spans the full width, up to 100 + 100 = 200.
  EXPECT_FLOAT_EQ(quads[0].corners[3].x, 120);
  box->SetCheckStyle(CheckWnd::kToggleStyle);
  const auto toggle = Quads([&] { station->DrawFrame(); });
  ASSERT_FALSE(toggle.empty());
  EXPECT_FLOAT_EQ(toggle[0].corners[3].x, 200);
}

}  // namespace
}  // namespace tln_test
