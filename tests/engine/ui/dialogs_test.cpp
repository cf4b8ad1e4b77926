// The ready-made dialogs run through the station: the message box's button row and results,
// the picture box's picture and sound, the prompt's text and the string choice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ui/Dialogs.h"
#include "engine/ui/EditWnd.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/ListBoxWnd.h"
#include "tests/engine/ui/widget_fixture.h"

namespace tln_test {
namespace {

using namespace tln::ui;

class DialogsTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&Wnd::StaticClass(),       &ButtonWnd::StaticClass(), &GlyphButton::StaticClass(),
            &ScrollWnd::StaticClass(), &StringsListBoxWnd::StaticClass(), &EditWnd::StaticClass(),
            &ImageWnd::StaticClass(),  &MsgBoxDlg::StaticClass(), &ArtDlg::StaticClass()};
  }
  void TearDown() override {
    Eval("d = nil");
    cfg().snd_Enable.SetFromText("yes", true);
    WidgetTest::TearDown();
  }
  // Runs the dialog modally with f in its first frame; DoModal's result.
  int Run(ModalWnd* dialog, const std::function<void()>& f) {
    const int first = host->framesRun + 1;
    host->onFrame = [&](int) {
      if (host->framesRun == first) f();
    };
    const int result = station->DoModal(dialog);
    host->onFrame = nullptr;
    return result;
  }
  static float Bottom(const Wnd* w) { return w->GetTop() + w->GetHeight(); }
  static int Quarter() { return GetGfxServer()->GetCornerSize() / 4; }
};

TEST_F(DialogsTest, ButtonRowsAreCentredOrStartAt25) {
  struct Case {
    float width;
    int n, w;
    std::vector<float> x;
  };
  const Case cases[] = {
      {300, 3, 50, {35, 115, 195}},   // 230 wide, 80 a step
      {300, 3, 90, {25, 145, 265}},   // wider than the dialog
      {300, 1, 50, {115}},
      {300, 0, 50, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonRowX(c.width, c.n, c.w), c.x) << c.n << " of " << c.w;
}

TEST_F(DialogsTest, MessageBoxResultsNameItsButtons) {
  struct Case {
    unsigned type;
    int result;  // of CloseModal(3)
    std::vector<int> ids;
  };
  const Case cases[] = {{1, 1, {1}}, {2, 2, {1, 2}}, {3, 3, {1, 2, 3}}, {0, 3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto* box = new MsgBoxDlg();
    ASSERT_TRUE(box->Init(CStr("Title"), CStr("Body"), UIRect{0, 0, 300, 200}, c.type, 1000));
    EXPECT_EQ(box->GetStyle(), 0xCE08u);
    SetGlobal("d", box);
    const int result = Run(box, [&] {
      std::vector<int> ids;
      for (int i = 0; i < 3; ++i) {
        if (GlyphButton* b = box->GetButton(i)) {
          ids.push_back(b->GetId());
          EXPECT_EQ(b->GetTabOrder(), i);
        }
      }
      EXPECT_EQ(ids, c.ids);
      Eval("d:CloseModal(3)");
    });
    EXPECT_EQ(result, c.result);
    box->ScheduleDelete();
  }
}

TEST_F(DialogsTest, MessageBoxLaysOutLabelsThenTheButtonRow) {
  // Labels narrower than the skin's smallest button width.
  host->localizer = [](const CStr& text) {
    const std::string t = text.c_str();
    return CStr(t == "^yes^" ? "Y" : t == "^no^" ? "N" : t == "^cancel^" ? "C" : t.c_str());
  };
  auto* box = new MsgBoxDlg();
  ASSERT_TRUE(box->Init(CStr("Title"), CStr("Body"), UIRect{0, 0, 300, 200}, 3, 1000));
  const float q = static_cast<float>(Quarter());
  Run(box, [&] {
    ASSERT_NE(box->GetMessageWnd(), nullptr);
    ASSERT_NE(box->GetCaptionWnd(), nullptr);
    // Both fits moved the labels; the buttons were placed under the message after the first.
    EXPECT_FLOAT_EQ(box->GetMessageWnd()->GetTop(), 40 + 2 * q);
    EXPECT_FLOAT_EQ(box->GetCaptionWnd()->GetLeft(), 20 + 2 * q);
    EXPECT_EQ(box->GetMessageWnd()->GetFontId(), 1);
    const int w = GetGfxServer()->GetBtnWidth();
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_FLOAT_EQ(box->GetButton(i)->GetWidth(), static_cast<float>(w + 20));
      EXPECT_FLOAT_EQ(box->GetButton(i)->GetTop(), Bottom(box->GetMessageWnd()) + 10);
      EXPECT_FLOAT_EQ(box->GetButton(i)->GetHeight(), static_cast<float>(GetGfxServer()->GetBtnHeight()));
    }
    EXPECT_FLOAT_EQ(box->GetButton(1)->GetLeft() - box->GetButton(0)->GetLeft(), static_cast<float>(w + 30));
    EXPECT_EQ(box->GetText(), CStr(""));
    box->Close(1);
  });
  box->ScheduleDelete();
  // Without caption and message the row is centred in the dialog as it was then.
  auto* bare = new MsgBoxDlg();
  ASSERT_TRUE(bare->Init(CStr(), CStr(), UIRect{0, 0, 300, 200}, 1, 1000));
  Run(bare, [&] {
    const float fitted = static_cast<float>(GetGfxServer()->GetCornerSize());  // no children yet
    EXPECT_FLOAT_EQ(bare->GetButton(0)->GetTop(), (fitted - bare->GetButton(0)->GetHeight()) * 0.5f + q);
    bare->Close(1);
  });
  bare->ScheduleDelete();
}

TEST_F(DialogsTest, PictureBoxShowsItsPictureAndPlaysItsSoundOnce) {
  const int before = control->LiveTextures();
  for (bool sound : {true, false}) {
    SCOPED_TRACE(sound);
    cfg().snd_Enable.SetFromText(sound ? "yes" : "no", true);
    host->addedSounds.clear();
    host->playedAs.clear();
    host->releasedSounds.clear();
    auto* art = new ArtDlg();
    ASSERT_TRUE(art->Init(CStr("Title"), CStr("Body"), CStr("textures/frame0.tga"), CStr("ding.wav"),
                          UIRect{0, 0, 300, 200}, 1 | 0x10, 1000));
    ASSERT_NE(art->GetArtWnd(), nullptr);
    const UIRect r = art->GetArtWnd()->Rect();
    EXPECT_EQ((std::vector<float>{r.x, r.y, r.width, r.height}), (std::vector<float>{10, 10, 16 - 10, 16 - 10}));
    EXPECT_EQ(host->addedSounds, sound ? std::vector<std::string>{"ding.wav"} : std::vector<std::string>{});
    for (int run = 0; run < 2; ++run) Run(art, [&] { art->Close(1); });
    const std::vector<std::vector<int>> played = sound ? std::vector<std::vector<int>>{{0, 1, 1}} : std::vector<std::vector<int>>{};
    EXPECT_EQ(host->playedAs, played);
    delete art;
    EXPECT_EQ(host->releasedSounds, sound ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(control->LiveTextures(), before);
  }
}

TEST_F(DialogsTest, PromptKeepsItsTextOnCancel) {
  struct Case {
    int button;  // 0 OK, 1 Cancel
    int result;
    const char* text;
  };
  for (const Case& c : {Case{0, 1, "typed"}, Case{1, 3, "start"}}) {
    SCOPED_TRACE(c.button);
    auto* prompt = new PromptDlg();
    ASSERT_TRUE(prompt->Create(CStr("^ask^"), 0, UIRect{0, 0, 300, 200}, 3));
    prompt->SetInputText(CStr("start"));
    const int result = Run(prompt, [&] {
      ASSERT_NE(prompt->GetEditWnd(), nullptr);
      EXPECT_EQ(prompt->GetEditWnd()->GetText(), CStr("start"));
      EXPECT_EQ(prompt->GetEditWnd()->GetTabOrder(), 0);
      EXPECT_EQ(prompt->GetButton(1)->GetTabOrder(), 2);
      prompt->GetEditWnd()->SetText(CStr("typed"));
      GlyphButton* b = prompt->GetButton(c.button);
      prompt->OnNotify(b, b->GetId(), 1, 0);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(prompt->GetInputText(), CStr(c.text));
    prompt->ScheduleDelete();
  }
}

TEST_F(DialogsTest, StringChoiceAcceptsOnlyASelection) {
  struct Case {
    const char* name;
    int select;
    std::vector<std::vector<int>> clicks;  // id, code
    int result, index;
    const char* text;
  };
  const Case cases[] = {
      {"OK", 1, {{1, 1}}, 1, 1, "beta"},
      {"double click", 2, {{4, 4}}, 1, 2, "gamma"},
      {"cancel", 1, {{3, 1}}, 3, -1, ""},
      // Nothing chosen: OK and the double click change nothing; Cancel still closes.
      {"no selection", -1, {{1, 1}, {4, 4}, {3, 1}}, 3, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* choice = new StringSelectionDlg();
    ASSERT_TRUE(choice->Init(CStr("Pick"), UIRect{0, 0, 300, 300}, 0,
                             {CStr("alpha"), CStr("beta"), CStr("gamma")}));
    choice->SetSelectedIndex(c.select);
    const int result = Run(choice, [&] {
      ASSERT_NE(choice->GetListWnd(), nullptr);
      EXPECT_EQ(choice->GetListWnd()->GetCount(), 3);
      EXPECT_EQ(choice->GetListWnd()->GetCurSel(), c.select);
      EXPECT_FLOAT_EQ(choice->GetButton(0)->GetTop(), Bottom(choice->GetListWnd()) + 20);
      for (const std::vector<int>& click : c.clicks) {
        choice->OnNotify(nullptr, click[0], click[1], 0);
        host->Drain();
      }
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(choice->GetSelectedIndex(), c.index);
    EXPECT_EQ(choice->GetSelectedText(), CStr(c.text));
    choice->ScheduleDelete();
  }
}

// A script builds a dialog by making its controls and moving them under it: a moved button
// goes on reporting its clicks, to its new parent, and the dialog's button closes it. A button
// taken out of the tree stops reporting.
TEST_F(DialogsTest, AModalAScriptBuiltClosesWithItsButton) {
  ASSERT_EQ(Eval("d = UI:CreateControl('ModalWnd', 16896, 100, 100, 300, 200) "
       "b = UI:CreateControl('ButtonWnd', 512, 20, 20, 80, 30) b:SetId(2) b:SetParent(d)"), "nil");
  Wnd* made = Wnd::FromObject(station->GetFirstChild());
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->IsKindOf(&ModalWnd::StaticClass()));
  auto* dialog = static_cast<ModalWnd*>(made);
  ASSERT_EQ(dialog->GetNumChildren(), 1);
  // A run no button ends stops after the test host's last frame with 1.
  EXPECT_EQ(Run(dialog, [&] {
              Press(130, 130);
              Release(130, 130);
            }),
            2);
  EXPECT_EQ(Eval("b:SetParent(nil) return b:GetStyle()"), std::to_string(0x200));
  Eval("b:Remove() d:Remove() b = nil");
  station->DrawFrame();
}

// A script may take any child out of a dialog while it runs: the dialog lets go of it and
// goes on with what it has left.
TEST_F(DialogsTest, ChildrenAScriptRemovesAreLetGo) {
  // The prompt without its field and its OK button: OK keeps the text it started with.
  auto* prompt = new PromptDlg();
  ASSERT_TRUE(prompt->Create(CStr("^ask^"), 0, UIRect{0, 0, 300, 200}, 3));
  prompt->SetInputText(CStr("start"));
  EXPECT_EQ(Run(prompt, [&] {
              SetGlobal("e", prompt->GetEditWnd());
              SetGlobal("b", prompt->GetButton(0));
              Eval("e:Remove() b:Remove()");
              station->DrawFrame();
              EXPECT_EQ(prompt->GetEditWnd(), nullptr);
              EXPECT_EQ(prompt->GetButton(0), nullptr);
              prompt->OnNotify(nullptr, 1, 1, 0);
            }),
            1);
  EXPECT_EQ(prompt->GetInputText(), CStr("start"));
  prompt->ScheduleDelete();

  // The string choice without its list: OK finds no selection; Cancel closes.
  auto* choice = new StringSelectionDlg();
  ASSERT_TRUE(choice->Init(CStr("Pick"), UIRect{0, 0, 300, 300}, 0, {CStr("alpha"), CStr("beta")}));
  choice->SetSelectedIndex(1);
  EXPECT_EQ(Run(choice, [&] {
              SetGlobal("e", choice->GetListWnd());
              Eval("e:Remove()");
              station->DrawFrame();
              EXPECT_EQ(choice->GetListWnd(), nullptr);
              choice->OnNotify(nullptr, 1, 1, 0);
              host->Drain();
              choice->OnNotify(nullptr, 3, 1, 0);
            }),
            3);
  choice->ScheduleDelete();

  // The message box without its labels and button; the picture box without its picture,
  // shown again.
  auto* art = new ArtDlg();
  ASSERT_TRUE(art->Init(CStr("Title"), CStr("Body"), CStr("textures/frame0.tga"), CStr(), UIRect{0, 0, 300, 200}, 1,
                        1000));
  Run(art, [&] {
    SetGlobal("e", art->GetArtWnd());
    SetGlobal("b", art->GetButton(0));
    SetGlobal("c", art->GetCaptionWnd());
    SetGlobal("m", art->GetMessageWnd());
    Eval("e:Remove() b:Remove() c:Remove() m:Remove()");
    station->DrawFrame();
    EXPECT_EQ(art->GetArtWnd(), nullptr);
    EXPECT_EQ(art->GetButton(0), nullptr);
    EXPECT_EQ(art->GetCaptionWnd(), nullptr);
    EXPECT_EQ(art->GetMessageWnd(), nullptr);
    art->Close(1);
  });
  EXPECT_EQ(Run(art, [&] { art->Close(1); }), 1);
  delete art;
  Eval("e = nil b = nil c = nil m = nil");
}

}  // namespace
}  // namespace tln_test
