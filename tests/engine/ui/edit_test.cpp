// The entry field and the text box: typing with its notifications, the keys left to the
// dialog, digits-only fields, the caret's blink, appended text, the lines made from the
// caption and scrolling by percent.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ui/EditWnd.h"
#include "tests/engine/ui/widget_fixture.h"

namespace tln_test {
namespace {

using tln::ui::EditWnd;
using tln::ui::TextBoxWnd;

// Drives the entry field and the text box as children of a probe window. Keys go straight into
// OnKey, and the notifications are read back from the parent as a list of codes once the host has
// been drained. Drawing is judged from the renderer calls recorded during one DrawFrame, with the
// clock moved by hand where the caret matters. Tests of the script interface bind the widget to a
// global and call it through Eval.
class EditTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&tln::ui::ScrollWnd::StaticClass(), &EditWnd::StaticClass(), &TextBoxWnd::StaticClass()};
  }
  // Every widget starts at 100, 100 with id 5, so a field 100 wide spans x from 100 to 200; the
  // drawing checks below rely on that. Creation is checked with EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  template <class W>
  W* Make(Wnd* parent, const char* caption, unsigned style = 0, float width = 200, float height = 100) {
    auto* w = new W();
    EXPECT_TRUE(w->Create(CStr(caption), style, UIRect{100, 100, width, height}, 5));
    parent->AddChild(w);
    return w;
  }
  static int NowMs() { return tln::ui::TruncToInt(g_Kernel->GetTimer()->GetCurTimeUnscaled()); }
};

TEST_F(EditTest, TypingChangesTheTextAndNotifiesEachChange) {
  ProbeWnd* parent = Parent();
  auto* edit = Make<EditWnd>(parent, "");
  // Created with style 0, the field reports 0x43A00. Tests that add a flag or a size pass this
  // value themselves.
  EXPECT_EQ(edit->GetStyle(), 0x43A00u);
  EXPECT_EQ(edit->GetPaneName(), CStr("wnd3"));
  struct Case {
    unsigned key;
    int pressed;
    int consumed;
    const char* text;
    int notifications;  // so far
  };
  // The rows share one field, so each starts from the text the row before left. Consumed 0 marks
  // the keys left to the dialog; codes 9 and 31 are consumed but type nothing.
  const Case cases[] = {
      {2, 1, 1, "", 0},  // Backspace on an empty field
      {'a', 1, 1, "a", 1},  {'a', 0, 1, "a", 1},  // a release does nothing
      {'b', 1, 1, "ab", 2}, {2, 1, 1, "a", 3},
      {1, 1, 0, "a", 3},    {3, 1, 0, "a", 3},    {4, 1, 0, "a", 3},  // Escape, Tab, Enter
      {0x2004, 1, 0, "a", 3},                                        // Enter with Shift
      {9, 1, 1, "a", 3},    {31, 1, 1, "a", 3},                      // other control keys
      {0x2000 | 'C', 1, 1, "aC", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(edit->OnKey(c.key, 0, c.pressed), c.consumed);
    host->Drain();
    EXPECT_EQ(edit->GetText(), CStr(c.text));
    // The parent's codes pile up over the whole table: after "a", "ab" and "a" again the list is
    // {5, 5, 5}. A key that leaves the text alone must not lengthen it.
    EXPECT_EQ(Codes(parent), std::vector<int>(static_cast<size_t>(c.notifications), 5));
  }
}

TEST_F(EditTest, DigitsOnlyFieldsTakeDigitsWithoutModifiers) {
  ProbeWnd* parent = Parent();
  auto* edit = Make<EditWnd>(parent, "", 0x43A00u | EditWnd::kDigitsOnly);
  // Refused keys are consumed too, so the text alone tells them apart: of the seven only the plain
  // 7 and 0 stay, giving "70" and two notifications.
  for (unsigned key : {unsigned{'7'}, unsigned{'-'}, unsigned{'.'}, 0x2000u | '5', 0x8000u | '1', unsigned{'x'}, unsigned{'0'}}) {
    EXPECT_EQ(edit->OnKey(key, 0, 1), 1) << key;
  }
  host->Drain();
  EXPECT_EQ(edit->GetText(), CStr("70"));
  EXPECT_EQ(Codes(parent), (std::vector<int>{5, 5}));
}

TEST_F(EditTest, TheCaretShowsInTheSecondHalfOfEachSecond) {
  TestClock clock;
  ProbeWnd* parent = Parent();
  auto* edit = Make<EditWnd>(parent, "", 0x43A00u, 200, 30);
  struct Case {
    int remainder;
    bool focused;
    bool caret;
  };
  // 500 is still dark and 501 already lit; the last row has the right time but the focus on the
  // parent.
  const Case cases[] = {{500, true, false}, {501, true, true}, {999, true, true},
                        {0, true, false},   {250, true, false}, {700, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remainder);
    // The cast gives both branches a common type, as EditWnd and ProbeWnd pointers do not convert
    // to each other.
    station->SetFocus(c.focused ? static_cast<Wnd*>(edit) : parent);
    // Moves forward only, to the next moment with the wanted remainder: from 999 to 0 is (0 - 999
    // + 1000) % 1000 = 1 ms.
    clock.AdvanceMs((c.remainder - NowMs() % 1000 + 1000) % 1000);
    ASSERT_EQ(NowMs() % 1000, c.remainder);
    const auto calls = CallsDuring([&] { station->DrawFrame(); });
    // The field is empty, so the caret is the only text this frame can draw.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BeginTextDraw()"), c.caret ? 1 : 0);
  }
}

TEST_F(EditTest, AddTextJoinsLinesAndScrollsByPercent) {
  ProbeWnd* parent = Parent();
  auto* box = Make<TextBoxWnd>(parent, "");
  EXPECT_EQ(box->GetFormatMode(), 3);
  EXPECT_EQ(box->GetDrawFlags() & 1u, 1u) << "no selection highlight";
  SetGlobal("w", box);
  Eval("w:AddText('x')");
  EXPECT_EQ(box->GetText(), CStr("x"));
  Eval("w:AddText('y')");
  EXPECT_EQ(box->GetText(), CStr("x|y"));
  box->UpdateLines();
  ASSERT_NE(box->GetVScroll(), nullptr);
  // Content 300 taller than the bar leaves a range of 300, so one percent is 3 units and 50 gives
  // 150.
  box->GetVScroll()->SetContentSize(0, box->GetVScroll()->GetHeight() + 300);
  ASSERT_FLOAT_EQ(box->GetVScroll()->GetMaxPos(), 300);
  struct Case {
    int percent;
    float pos;
  };
  // Values above 100 stop at the end, and -1 leaves the bar there as well. 0 comes before 100 so
  // that the last row has to move the bar.
  for (const Case& c : {Case{50, 150}, Case{250, 300}, Case{-1, 300}, Case{0, 0}, Case{100, 300}}) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(Eval("return w:SetVScrollToPos(" + std::to_string(c.percent) + ")"), "1");
    EXPECT_FLOAT_EQ(box->GetVScroll()->GetPos(), c.pos);
  }
  // Without a bar nothing scrolls.
  TextBoxWnd bare;
  SetGlobal("w", &bare);
  EXPECT_EQ(Eval("return w:SetVScrollToPos(50)"), "0");
}

TEST_F(EditTest, TheCaptionBecomesWrappedLinesBeforeThePaint) {
  ProbeWnd* parent = Parent();
  auto* box = Make<TextBoxWnd>(parent, "", 0, 200, 100);
  box->SetFontById(0);
  box->SetTextColor(0xFF112233u);
  float word = 0, lineHeight = 0;
  tln::ui::FindGfxServer()->GetTextExtent(CStr("abc"), 0, 0, 0, &word, &lineHeight);
  ASSERT_GT(word, 0);
  UIRect client;
  box->GetClientRect(&client);
  // Enough words of "abc " for two lines of the client width.
  const int perLine = static_cast<int>(client.width / (word * 4 / 3));
  std::string long_text;
  for (int i = 0; i < perLine + 2; ++i) long_text += "abc ";
  struct Case {
    std::string caption;
    int lines;
  };
  // An empty caption gives no line at all, while the empty part in "a||b" keeps a line of its own.
  for (const Case& c : {Case{"one|two", 2}, Case{"", 0}, Case{"one", 1}, Case{"a||b", 3}, Case{long_text, 2}}) {
    SCOPED_TRACE(c.caption);
    box->SetText(CStr(c.caption.c_str()));
    // The lines are rebuilt only by the next frame, so the count is 0 here and right after
    // DrawFrame.
    EXPECT_EQ(box->GetCount(), 0) << "a change of the text empties the lines";
    station->DrawFrame();
    ASSERT_EQ(box->GetCount(), c.lines);
    for (int i = 0; i < box->GetCount(); ++i) {
      const tln::ui::FormattedLine line = box->GetItem(i);
      EXPECT_EQ(line.colour, 0xFF112233u);
      EXPECT_EQ(line.format, 3u);
      EXPECT_EQ(line.text.Find("|"), -1);
      EXPECT_LE(box->Item(i)->rect.width, client.width);
    }
  }
  box->SetText(CStr("one|two"));
  station->DrawFrame();
  EXPECT_EQ(box->GetItem(0).text, CStr("one"));
  EXPECT_EQ(box->GetItem(1).text, CStr("two"));
  EXPECT_EQ(box->GetText(), CStr("one|two"));
  // The new lines are laid out: measured, one below the other.
  EXPECT_GT(box->Item(0)->rect.height, 0.0f);
  EXPECT_GT(box->Item(1)->posY, box->Item(0)->posY);
}

// One line that never wraps: typed text wider than the field moves left, so that its end and
// the caret stay in view; nothing is drawn outside the field.
TEST_F(EditTest, ALongTextScrollsOnOneLine) {
  TestClock clock;
  ProbeWnd* parent = Parent();
  auto* edit = Make<EditWnd>(parent, "", 0x43A00u, 100, 30);
  station->SetFocus(edit);
  float glyph = 0, h = 0, caret = 0;
  tln::ui::FindGfxServer()->GetTextExtent(CStr("a"), 0, 0, 0, &glyph, &h);
  // This call overwrites h, so the height used below is that of "_".
  tln::ui::FindGfxServer()->GetTextExtent(CStr("_"), 0, 0, 0, &caret, &h);
  ASSERT_GT(glyph, 0);
  struct Case {
    const char* text;
    bool moved;
  };
  // The second text offers spaces to break at, the third none; both must stay on one line.
  for (const Case& c : {Case{"ab ab", false}, Case{"ab ab ab ab ab ab ab ab ab ab ab", true},
                        Case{"abababababababababababab", true}}) {
    SCOPED_TRACE(c.text);
    edit->SetText(CStr());
    // Typed key by key, since the scrolling has to follow each change as it does for a user.
    for (const char* k = c.text; *k; ++k) edit->OnKey(static_cast<unsigned>(*k), 0, 1);
    ASSERT_EQ(edit->GetText(), CStr(c.text));
    clock.AdvanceMs((700 - NowMs() % 1000 + 1000) % 1000);  // the caret shows
    const auto batches = TextBatches(CallsDuring([&] { station->DrawFrame(); }));
    ASSERT_EQ(batches.size(), 2u) << "the caption, then the caret";
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    // Four vertices make a quad; the loop gathers the bounds of everything drawn for the caption.
    for (int v = 0; v < 4 * batches[0].quads; ++v) {
      const TextVertex t = ReadTextVertex(batches[0].first + v);
      left = std::min(left, t.x);
      right = std::max(right, t.x);
      top = std::min(top, t.y);
      bottom = std::max(bottom, t.y);
    }
    EXPECT_LT(bottom - top, h) << "one line";
    EXPECT_GE(left, 100.0f);
    float caretLeft = 1e9f, caretRight = -1e9f;
    for (int v = 0; v < 4 * batches[1].quads; ++v) {
      caretLeft = std::min(caretLeft, ReadTextVertex(batches[1].first + v).x);
      caretRight = std::max(caretRight, ReadTextVertex(batches[1].first + v).x);
    }
    EXPECT_LE(caretRight, 201.0f) << "the caret stays in the field";
    EXPECT_GE(caretLeft, right - 1.0f) << "after the text";
    if (c.moved) {
      // The end may lie at most a caret and one glyph short of the right edge at 200: with both 8
      // wide, beyond 184.
      EXPECT_GT(right, 200.0f - caret - glyph) << "the text's end is in view";
    } else {
      EXPECT_LT(left, 100.0f + glyph) << "a short text stays where it starts";
    }
  }
}

}  // namespace
}  // namespace tln_test
