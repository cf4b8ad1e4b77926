// The script class "Wnd": its method table, what the methods do to a window from Lua, and
// arguments that are no windows, no numbers or out of every range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using namespace tln::ui;

// Drives windows through short pieces of Lua and checks the text they return, the state the C++
// objects show afterwards, or both. SetUp publishes the station as the global UI and a probe
// window as w; tests that need more windows publish them as a and b. The Lua state comes from the
// script server, not from the fixture, so TearDown sets the shared globals to nil before the base
// fixture goes. Tables of code and expected text run in order on the same w, so a row can build on
// what an earlier row left.
lua_State* State() { return tln::ScriptServer::GetState(); }
std::string Eval(const std::string& code) { return EvalOn(State(), code); }

class WndScriptTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetGlobalObject(State(), "UI", station.get());
    // A null parent puts w under the station. It covers x 100 to 300 and y 50 to 150 there, and
    // the points used by the tests, such as (150, 60) and (117, 67), are chosen against that
    // rectangle.
    w = Add<ProbeWnd>(nullptr, 100, 50, 200, 100, kPlain, 7);
    SetGlobalObject(State(), "w", w);
  }
  void TearDown() override {
    // Cleared before the base tears down, so that no global still names a window or texture of
    // this test. Count is not in the list; the test that defines it clears it itself.
    Eval("UI = nil w = nil a = nil b = nil tex = nil f = nil");
    UiTest::TearDown();
  }
  // A plain pointer that TearDown does not delete; SetUp adds a new window for each test.
  ProbeWnd* w = nullptr;
};

// Walks the method table in step with a list of names, so a row that is missing, added, renamed or
// moved makes the test fail.
TEST_F(WndScriptTest, TheMethodsInTableOrder) {
  const char* const names[] = {
      "GetWindowsAtPoint", "SetText", "GetText", "GetLinkedObject", "SetLinkedObject", "IsEnabled", "IsVisible",
      "EnableWindow", "ShowWindow", "Remove", "SetEventHandler", "GetBackground", "SetBackground", "GetId", "SetId",
      "GetInt", "SetInt", "GetParent", "SetParent", "BringToFront", "SendToBack", "set_DispatchMode",
      "get_DispatchMode", "set_BlendMode", "get_BlendMode", "get_Left", "set_Left", "get_Top", "set_Top",
      "get_Width", "set_Width", "get_Height", "set_Height", "set_Bounds", "GetZOrder", "SetZOrder",
      "SetAsQueueManager", "IsAbsoluteCoords", "SetAbsoluteCoords", "IsMouseAlphaTested", "SetMouseAlphaTested",
      "get_Angle", "set_Angle", "get_PivotX", "get_PivotY", "set_Pivot", "set_Poly", "set_Poly0", "set_Poly1",
      "set_Poly2", "set_Poly3", "get_Poly0X", "get_Poly1X", "get_Poly2X", "get_Poly3X", "get_Poly0Y", "get_Poly1Y",
      "get_Poly2Y", "get_Poly3Y", "SetEmitterOffset", "attach_Emitter", "SetEmitting", "GetEmitting",
      "StartEmitting", "StopEmitting", "PlayUISound", "StopUISound", "LogDispatch", "GetStyle", "SetStyle",
      "AddStyle", "RemoveStyle", "GetPaneFlags", "SetPaneFlags", "AddPaneFlags", "RemovePaneFlags", "SetPane",
      "GetPaneName", "SetScrollPane", "GetTextColor", "SetTextColor", "GetColor", "SetColor", "GetName", "SetName",
      "SetColorAlpha", "SetTextAlpha", "set_Tooltip", "get_Tooltip", "GetTextHeight", "SetWrapMode", "GetWrapMode",
      "SetFormatMode", "GetFormatMode", "GetScrollVWnd", "GetScrollHWnd", "SetCursor", "SetCursorColor", "SetFont",
      "SetFontById", "SetFontNew", "SetClientEdges", "AttachColorBlinker", "AttachTextureBlinker",
      "ReleaseBlinker", "SetSounded", "SetControlSound"};
  // Catches a name dropped from or added to the list by accident at compile time, before the table
  // is compared with it.
  static_assert(std::size(names) == 107);
  const tln::ScriptEntry* e = Wnd::StaticClass().m_entries;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // This has to be an ASSERT: if the table ends early, going on would step past its terminating
    // row and read beyond the array.
    ASSERT_NE(e->name, nullptr);
    EXPECT_STREQ(e->name, name);
    EXPECT_EQ(e->isProperty, 0);
    // Only SetFontNew carries a description.
    EXPECT_STREQ(e->helpText, std::string(name) == "SetFontNew" ? "float height" : "");
    ++e;
  }
  // After 107 steps e must stand on the row with the null name that ends the table; a 108th method
  // would show up here.
  EXPECT_EQ(e->name, nullptr);

  // Result and argument texts of rows of each form.
  struct Texts {
    const char* name;
    const char* result;
    const char* arguments;
  };
  // Either text may be empty: GetBackground has neither, SetStyle has arguments but no result.
  const Texts texts[] = {
      {"GetWindowsAtPoint", "Table[Wnd*]", "float x, float y"},
      {"GetLinkedObject", "int", "void"},
      {"ShowWindow", "void", "bool show [, int ttl ]"},
      {"GetBackground", "", ""},
      {"SetStyle", "", "int style"},
      {"GetTextHeight", "float", "const STR_T& text, int uiFont, TextWrapFlags tw, int maxWidth"},
      {"GetWrapMode", "TextWrapFlags", ""},
      {"SetFont", "int", "const CStr& name, float height, FontType type, uint style"},
      {"SetFontNew", "void", "const CStr& name"},
      {"SetControlSound", "void", "int controlId, CStr fileName"},
  };
  for (const Texts& t : texts) {
    // The search starts at the head of the table for each name. A name that is not there stops at
    // the terminating row, and the ASSERT below then ends the test before the texts are read.
    const tln::ScriptEntry* row = Wnd::StaticClass().m_entries;
    while (row->name && std::string(row->name) != t.name) ++row;
    ASSERT_NE(row->name, nullptr) << t.name;
    EXPECT_STREQ(row->returnText, t.result) << t.name;
    EXPECT_STREQ(row->argumentText, t.arguments) << t.name;
  }

  // Every window class has them, the station too.
  EXPECT_EQ(Eval("return type(w.SetText) == 'function' and type(UI.get_BlendMode) == 'function'"), "true");
}

TEST_F(WndScriptTest, FieldsAndGeometryFromLua) {
  // Whole-number fields drop the fraction toward zero, so 4.9 gives 4 and -3.5 gives -3, while
  // float fields keep it, as Left does with 5.5. set_Poly takes x, y pairs by corner: from 1 to 8,
  // corner 0 is (1, 2) and corner 3 is (7, 8), so y0, x1, y2, x3 read 2, 3, 6, 7. Names that match
  // no model, effect or cursor give -1, 0 and false, but an empty cursor name is accepted.
  ExpectEach(
      {
          // Create gives blend mode 2.
          {"return w:get_BlendMode()", "2"},
          {"w:set_BlendMode(3) return w:get_BlendMode()", "3"},
          {"w:set_BlendMode(4.9) return w:get_BlendMode()", "4"},
          // One corner only.
          {"w:set_Poly3(1, 2) return w:get_Poly3X() .. ',' .. w:get_Poly3Y() .. ',' .. w:get_Poly0X() .. ',' .. "
           "w:get_Poly2Y()",
           "1,2,0,0"},
          {"w:set_Poly(1, 2, 3, 4, 5, 6, 7, 8) return w:get_Poly0Y() .. w:get_Poly1X() .. w:get_Poly2Y() .. "
           "w:get_Poly3X()",
           "2367"},
          {"w:set_Bounds(1, 2, 3, 4) return w:get_Left() .. w:get_Top() .. w:get_Width() .. w:get_Height()", "1234"},
          {"w:set_Left(5.5) w:set_Top(6) w:set_Width(7) w:set_Height(8) return w:get_Left() .. ',' .. w:get_Height()",
           "5.5,8"},
          {"w:set_Pivot(3, 4) return w:get_PivotX() + w:get_PivotY()", "7"},
          {"w:set_Angle(0.5) return w:get_Angle()", "0.5"},
          {"w:SetLinkedObject(12.7) return w:GetLinkedObject()", "12"},
          {"w:SetId(-3.5) return w:GetId()", "-3"},
          {"w:SetInt(44) return w:GetInt()", "44"},
          {"w:SetZOrder(5) return w:GetZOrder()", "5"},
          {"w:set_DispatchMode(1) return w:get_DispatchMode()", "1"},
          {"w:SetAbsoluteCoords(true) return w:IsAbsoluteCoords()", "true"},
          {"w:SetMouseAlphaTested(true) return w:IsMouseAlphaTested()", "true"},
          {"w:SetText('caption') return w:GetText()", "caption"},
          {"w:SetText() return w:GetText()", ""},
          {"w:SetName('panel') return w:GetName()", "panel"},
          {"w:set_Tooltip('tip') return w:get_Tooltip()", "tip"},
          {"w:SetPane('wnd3') return w:GetPaneName()", "wnd3"},
          {"w:SetWrapMode(1) w:SetFormatMode(3) return w:GetWrapMode() .. w:GetFormatMode()", "13"},
          {"w:SetFontById(2) return w:GetTextHeight('', -1, -1, 0)", "0"},
          {"return w:SetEmitting(1)", "true"},
          {"w:StartEmitting() local on = w:GetEmitting() w:StopEmitting() return tostring(on) .. tostring(w:GetEmitting())",
           "truefalse"},
          {"return w:StopUISound()", "-1"},
          {"return w:PlayUISound('no such model')", "-1"},
          {"return w:attach_Emitter('no such effect')", "0"},
          {"return w:GetScrollVWnd() == nil and w:GetScrollHWnd() == nil", "true"},
          {"return w:GetParent() == UI", "true"},
          {"return w:SetCursor('no such cursor')", "false"},
          {"return w:SetCursor('')", "true"},
      },
      Eval);
  // The script table has no getter for the font id, so the effect of the SetFontById row is read
  // from C++.
  EXPECT_EQ(w->GetFontId(), 2);
  EXPECT_EQ(w->GetPaneName(), CStr("wnd3"));
}

TEST_F(WndScriptTest, StylesFlagsAndColours) {
  // Each group of bits is traced through the rows: style 516 with 8 added is 524, and without 512
  // it is 12; pane flags 1 with 6 are 7, and without 2 they are 5. Alpha calls replace the top
  // byte only: 0x80ffffff with alpha 16 becomes 0x10ffffff, which is 285212671, and an alpha of
  // 511 ends as 0xff. Rows that return 1 call setters whose result Lua cannot read back; several
  // of them are checked in C++ below.
  ExpectEach(
      {
          {"w:SetStyle(516) w:AddStyle(8) return w:GetStyle()", "524"},
          {"w:RemoveStyle(512) return w:GetStyle()", "12"},
          {"w:SetPaneFlags(1) w:AddPaneFlags(6) w:RemovePaneFlags(2) return w:GetPaneFlags()", "5"},
          // Colours: numbers, "0x" texts; the alpha byte alone.
          {"w:SetColor('0xff102030') return w:GetColor()", "4279246896"},
          {"w:SetColor(-1) return w:GetColor()", "4294967295"},
          {"w:SetColor(1056816) w:SetColorAlpha(511) return w:GetColor()", "4279246896"},
          {"w:SetTextColor(2164260863) w:SetTextAlpha(16) return w:GetTextColor()", "285212671"},
          {"w:SetCursorColor(287454020) return 1", "1"},
          {"w:SetSounded(true) w:SetControlSound(0, '') return 1", "1"},
          {"w:LogDispatch() return 1", "1"},
          {"w:SetAsQueueManager(2) return 1", "1"},
      },
      Eval);
  // 287454020 in hexadecimal, so all four bytes differ and a swapped channel would show.
  EXPECT_EQ(w->GetCursorColor(), 0x11223344u);
  EXPECT_TRUE(w->IsSounded());
  EXPECT_TRUE(w->GetLogDispatch());
  EXPECT_TRUE(w->IsQueueManager());

  // SetClientEdges takes left, top, right, bottom in order.
  Eval("w:set_Bounds(0, 0, 100, 50) w:SetClientEdges(1, 2, 3, 4)");
  UIRect client;
  w->GetClientRect(&client);
  EXPECT_EQ(client.x, 1);
  EXPECT_EQ(client.y, 2);
  EXPECT_EQ(client.width, 96);
  EXPECT_EQ(client.height, 44);
}

TEST_F(WndScriptTest, WindowsAtAPointDeepestFirstFromKeyZero) {
  // mid starts at (110, 60) in the station's coordinates and deep at (115, 65), reaching to (125,
  // 75).
  ProbeWnd* mid = Add(w, 10, 10, 50, 50);
  ProbeWnd* deep = Add(mid, 5, 5, 10, 10);
  SetGlobalObject(State(), "a", mid);
  SetGlobalObject(State(), "b", deep);
  // (117, 67) in the station's coordinates lies in all three.
  EXPECT_EQ(Eval("local t = w:GetWindowsAtPoint(117, 67) return tostring(t[0] == b) .. tostring(t[1] == a) .. "
                 "tostring(t[2] == w) .. tostring(t[3]) .. table.getn(t)"),
            "truetruetruenil2");
  // (101, 51) is inside w but short of mid, which begins at (110, 60).
  EXPECT_EQ(Eval("local t = w:GetWindowsAtPoint(101, 51) return tostring(t[0] == w) .. tostring(t[1])"), "truenil");
  // Counting with pairs finds entries under any key, so 0 means that the table is really empty. A
  // point outside gives an empty table, not nil.
  EXPECT_EQ(Eval("local n = 0 for k in pairs(w:GetWindowsAtPoint(5, 5)) do n = n + 1 end return n"), "0");
}

TEST_F(WndScriptTest, TreeOrderParentsAndRemoval) {
  ProbeWnd* a = Add(nullptr, 0, 0, 10, 10);
  ProbeWnd* b = Add(nullptr, 0, 0, 10, 10);
  SetGlobalObject(State(), "a", a);
  SetGlobalObject(State(), "b", b);
  // The order is now w, a, b. The steps below depend on it: b to the front gives b, w, a; b to the
  // back gives w, a, b; w to the back gives a, b, w.
  ASSERT_EQ(station->GetFirstChild(), w);
  Eval("b:BringToFront()");
  EXPECT_EQ(station->GetFirstChild(), b);
  Eval("b:SendToBack()");
  EXPECT_EQ(station->GetLastChild(), b);
  EXPECT_EQ(station->GetFirstChild(), w);
  Eval("w:SendToBack()");
  EXPECT_EQ(station->GetFirstChild(), a);
  // Follows the sibling links in both directions as well as the ends of the list, since a move has
  // to mend the neighbours of the window too.
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(b->GetNextSibling(), w);
  EXPECT_EQ(w->GetPrevSibling(), b);
  // Moving a window must neither lose it nor list it twice.
  EXPECT_EQ(station->GetNumChildren(), 3);

  // A window parent, then something that is no object: detached.
  Eval("a:SetParent(w)");
  EXPECT_EQ(a->GetParent(), w);
  EXPECT_EQ(Eval("return a:GetParent() == w"), "true");
  // A string is not looked up as a name: it counts as no object, which detaches the window just as
  // nil does.
  Eval("a:SetParent('station')");
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(Eval("return a:GetParent()"), "nil");
  // Without a parent there is no list to reorder, and both calls must simply return.
  Eval("a:BringToFront() a:SendToBack()");
  // Puts a back into the tree, so that it is not left detached when the test ends.
  station->AddChild(a);

  // Remove detaches now; the station deletes at the end of the frame.
  Eval("b:Remove()");
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(station->GetPendingDelete().count(b), 1u);
  // Deletes the window by hand instead of waiting for the station. The Lua global b now names a
  // window that is gone, so the call goes through w's method table with b as its first argument.
  delete b;
  EXPECT_EQ(Eval("return w.GetId(b)"), "nil");
}

// A window without a parent leaves without a removal: the station lets go of it when it is
// destroyed, so the focus, the capture and the active window never name a deleted window.
TEST_F(WndScriptTest, TheStationLetsGoOfAParentlessWindowThatIsRemoved) {
  ASSERT_EQ(Eval("a = UI:CreateControl('Wnd', 4608, 0, 0, 10, 10) a:SetParent(nil) "
       "UI:Activate(a) UI:CaptureFocus(a) UI:CaptureMouse(a)"), "nil");
  // The window was made by Lua, so C++ gets hold of it through the focus. The checks that follow
  // make sure it is not the station itself and holds all three roles; otherwise the rest would
  // prove nothing.
  Wnd* a = station->GetFocus();
  ASSERT_NE(a, station.get());
  ASSERT_EQ(a->GetParent(), nullptr);
  ASSERT_EQ(station->GetActiveWnd(), a);
  ASSERT_EQ(station->GetCapture(), a);
  Eval("a:Remove()");
  // Remove only queues the window; the deletion happens in this frame. From here on a is a bare
  // pointer value that may be handed to IsLive but not dereferenced.
  station->DrawFrame();
  EXPECT_FALSE(Wnd::IsLive(a));
  // Focus and active window fall back to the station, whereas the capture falls back to none.
  EXPECT_EQ(station->GetFocus(), station.get());
  EXPECT_EQ(station->GetActiveWnd(), station.get());
  EXPECT_EQ(station->GetCapture(), nullptr);
  // Keys and the mouse reach the station and the window under the mouse.
  Key('a', 30, true);
  Move(150, 60);
  EXPECT_EQ(station->GetMouseOverWnd(), w);
  EXPECT_EQ(Eval("return UI:CaptureFocus(w) == nil"), "false");
}

TEST_F(WndScriptTest, ShowingEnablingAndHandlers) {
  TestClock clock;
  // A fading hide keeps the window visible until the fade ends.
  EXPECT_EQ(Eval("w:ShowWindow(false, 500) return w:IsVisible()"), "true");
  // The fade runs on the unscaled clock, and Update takes that time as a whole number.
  const int start = tln::ui::TruncToInt(g_Kernel->GetTimer()->GetCurTimeUnscaled());
  // The end itself still belongs to the fade: at 500 after the start the window is visible, at 501
  // it is hidden.
  w->Update(start + 500, 0);
  EXPECT_TRUE(w->IsVisible());
  w->Update(start + 501, 0);
  EXPECT_FALSE(w->IsVisible());
  // Without the second argument there is no fade and the change is immediate.
  EXPECT_EQ(Eval("w:ShowWindow(true) return w:IsVisible()"), "true");

  // A disabled window gets no mouse button.
  EXPECT_EQ(Eval("w:EnableWindow(false) return w:IsEnabled()"), "false");
  Press(150, 60);
  Release(150, 60);
  // The mouse still enters a disabled window; only the press and release are withheld.
  EXPECT_EQ(w->Names(), std::vector<std::string>{"in"});
  // Without this the entry already recorded would satisfy the check for the enabled window.
  w->calls.clear();
  EXPECT_EQ(Eval("w:EnableWindow(true) return w:IsEnabled()"), "true");
  Press(150, 60);
  EXPECT_FALSE(w->calls.empty());

  // Handlers: set, cleared by nil; indices outside 0..17 change nothing.
  Eval("f = function() end w:SetEventHandler(4, f)");
  EXPECT_FALSE(w->GetEventHandler(4).IsEmpty());
  Eval("w:SetEventHandler(4, nil)");
  EXPECT_TRUE(w->GetEventHandler(4).IsEmpty());
  // -4294967296 is -2^32, whose low 32 bits are zero: an index cut down to 32 bits would land on
  // handler 0. 18 is the first index past the end.
  Eval("w:SetEventHandler(-4294967296, f) w:SetEventHandler(-1, f) w:SetEventHandler(18, f)");
  // Looks at all handlers, because a badly converted index could have landed on any of them.
  for (unsigned i = 0; i < kHandlerCount; ++i) EXPECT_TRUE(w->GetEventHandler(i).IsEmpty()) << i;
}

TEST_F(WndScriptTest, BackgroundTexturesBalanceTheirReferences) {
  // Taken as a baseline, so textures that are already loaded do not matter.
  const int live = control->LiveTextures();
  EXPECT_EQ(Eval("return w:GetBackground().IsValid"), "false");
  // Anything but a TexHandle is -1: nothing changes.
  EXPECT_EQ(Eval("return w:SetBackground(7)"), "0");
  EXPECT_EQ(Eval("tex = UI:GetTexture('textures/frame0.tga') return w:SetBackground(tex)"), "1");
  EXPECT_EQ(control->LiveTextures(), live + 1);
  EXPECT_EQ(Eval("return w:GetBackground() == tex"), "true");
  // The value GetBackground hands out holds no reference of its own.
  Eval("collectgarbage() UI:ReleaseTexture(tex) tex = nil collectgarbage()");
  EXPECT_EQ(control->LiveTextures(), live + 1);
  EXPECT_GE(w->GetBackTexture(), 0);
  // The texture blinker is released before the colour blinker is attached, so the mode read below
  // comes from the last call.
  Eval("w:AttachTextureBlinker(5, 1) w:ReleaseBlinker() w:AttachColorBlinker('0xff00ff00', 2)");
  EXPECT_EQ(w->GetBlinkerMode(), 2);
}

// Numbers that are NaN or beyond every range saturate; a missing one is 0.
TEST_F(WndScriptTest, NumbersSaturate) {
  // Signed fields stop at the ends of the 32-bit range and floats at the largest finite value,
  // shown with Lua's 14 digits. For the style, -1 wraps to 4294967295 instead of stopping at 0,
  // while 1e20 stops at the upper end. The colour row asks only for a value that is not negative.
  ExpectEach(
      {
          {"w:SetId(1e300) return w:GetId()", "2147483647"},
          {"w:SetId(-1e300) return w:GetId()", "-2147483648"},
          {"w:SetId(0/0) return w:GetId()", "0"},
          {"w:SetId() return w:GetId()", "0"},
          {"w:SetZOrder(1/0) return w:GetZOrder()", "2147483647"},
          {"w:set_Left(1e300) return w:get_Left()", "3.4028234663853e+38"},
          {"w:set_Left(-1/0) return w:get_Left()", "-3.4028234663853e+38"},
          {"w:set_Width(0/0) return w:get_Width()", "0"},
          {"w:SetStyle(-1) return w:GetStyle()", "4294967295"},
          {"w:SetStyle(1e20) return w:GetStyle()", "4294967295"},
          {"w:SetStyle(0/0) return w:GetStyle()", "0"},
          {"w:SetColor(1e300) return w:GetColor() >= 0", "true"},
      },
      Eval);
}

// Called on anything but a window, every method does nothing and returns no value.
TEST_F(WndScriptTest, AFirstArgumentThatIsNoWindowActsOnNothing) {
  // Count tells no result from a nil result: a method that returned nil would count as 1. The text
  // and id give the later comparison something to lose.
  Eval("w:SetText('kept') w:SetId(3) Count = function(...) return table.getn(arg) end");
  const std::string before = Eval("return w:GetText() .. w:GetId() .. w:GetStyle() .. w:get_Left()");
  // One value of each kind: nil, number, string, table, an object of another class and a function.
  for (const char* self : {"nil", "42", "'w'", "{}", "TexHandle()", "UI.GetTexture"}) {
    for (const tln::ScriptEntry* e = Wnd::StaticClass().m_entries; e->name; ++e) {
      // The dot call passes self explicitly. Eight numbers follow, as many as set_Poly takes, so a
      // method cannot stay idle merely for want of arguments.
      const std::string call = std::string("return Count(w.") + e->name + "(" + self + ", 1, 2, 3, 4, 5, 6, 7, 8))";
      EXPECT_EQ(Eval(call), "0") << call;
    }
  }
  // The functions were fetched through w, yet w must be untouched; the parent check below covers
  // Remove and SetParent as well.
  EXPECT_EQ(Eval("return w:GetText() .. w:GetId() .. w:GetStyle() .. w:get_Left()"), before);
  EXPECT_EQ(w->GetParent(), station.get());
  // A window that is gone counts as none.
  ProbeWnd* gone = Add(nullptr, 0, 0, 1, 1);
  SetGlobalObject(State(), "a", gone);
  delete gone;
  EXPECT_EQ(Eval("return Count(w.GetId(a))"), "0");
  Eval("Count = nil");
}

}  // namespace
}  // namespace tln_test
