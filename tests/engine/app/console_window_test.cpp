// The console drawn through the application: the recording renderer ("rendrix.dll" beside
// the test program) logs the renderer calls, the station's fonts record the text calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/font_recording.h"

namespace {

using tln::ConsoleImp;
using tln::IRendererControl;
using tln::RendererAnswer;
using Strings = std::vector<std::string>;

void IgnoreRendererLog(const CStr&) {}

using DrawApp = tln::Application;

// A window station whose font selection can be made to fail; made after the application's,
// it is the station the console draws through.
class FontFailingStation : public tln::ui::WndStation {
 public:
  int SetFontByName(const CStr& face, float size, int flags) override {
    if (failFonts) return 0;
    return WndStation::SetFontByName(face, size, flags);
  }
  int OnUnhandledEvent(const tln::AppEvent&) override { return 0; }
  bool failFonts = false;
};

struct Text {
  std::string text;
  float x;
  float y;
  unsigned colour;
};

class ConsoleDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<DrawApp>();
    ASSERT_EQ(app->CreateRenderer(), 1) << "rendrix.so must be built beside the tests";
    tln::IRenderer* renderer = app->GetRenderer();
    ASSERT_TRUE(renderer->Init(&IgnoreRendererLog, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
    control = static_cast<IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    control->EnableCallLog(true);
    lucida = tln::ui::FindOrCreateFont(CStr("Lucida Console"), 20.0f, 0);
    ASSERT_NE(lucida, nullptr);

    sizeWas = Cfg().consoleScreenSize.GetText().c_str();
    Cfg().consoleScreenSize.SetFromText("0.5", true);
    console = std::make_unique<ConsoleImp>();
    console->Init(1024, 768);
    console->Show(true);
    console->Print(CStr("alpha\n"));
    console->Print(CStr("beta\n"));
  }
  void TearDown() override {
    Cfg().consoleScreenSize.SetFromText(sizeWas.c_str(), true);
    g_Kernel->GetTimer()->SetFixedFrameTime(0);
    console.reset();
    // The application leaves its plug-ins to its shutdown.
    if (app) app->ReleaseRenderer();
    app.reset();
  }

  static tln::EngineConfig& Cfg() { return *g_Kernel->m_engineCfg; }

  // Draws one frame; the renderer calls and the texts of that frame.
  void DrawFrame() {
    control->ClearCalls();
    // Registry fonts live until exit: what earlier frames drew is still on them.
    lucida->ClearCalls();
    if (tln::ui::Font* f = app->GetStation().GetCurrentFont()) f->ClearCalls();
    console->Draw();
    calls.clear();
    for (int i = 0; i < control->CallCount(); ++i) calls.emplace_back(control->Call(i));
    texts.clear();
    if (tln::ui::Font* f = app->GetStation().GetCurrentFont()) {
      for (const auto& c : f->Calls()) {
        texts.push_back(Text{c.text.c_str(), c.x, c.y, c.colour});
        EXPECT_EQ(c.a, 12.0f);
        EXPECT_EQ(c.b, 14.0f);
      }
    }
  }
  // The texts drawn at x, in drawing order.
  std::vector<Text> At(float x) const {
    std::vector<Text> out;
    for (const Text& t : texts) {
      if (t.x == x) out.push_back(t);
    }
    return out;
  }
  const Text* Find(const std::string& text) const {
    for (const Text& t : texts) {
      if (t.text == text) return &t;
    }
    return nullptr;
  }
  static std::string Row(const std::string& text) { return text + std::string(83 - text.size(), ' '); }

  tln_test::FontRecording fontRecording;  // the frames' texts are read off the fonts
  std::unique_ptr<DrawApp> app;
  IRendererControl* control = nullptr;
  tln::ui::Font* lucida = nullptr;
  std::unique_ptr<ConsoleImp> console;
  std::string sizeWas;
  Strings calls;
  std::vector<Text> texts;
};

TEST_F(ConsoleDraw, OpenConsoleCallsTheRendererInOrderAndSelectsTheFont) {
  DrawFrame();
  const Strings expected = {
      "SetStateA(0)",
      "SetTextureStageOp(0, 1, 1)",
      "SetTextureStageOp(0, 2, 2)",
      "SetTexture(0, null, 0)",
      "SetBlendMode(2)",
      "SetDepthTest(0, 1)",
      "DrawQuad2D(0, 0, 1024, 0, 0, 384, 1024, 384, 0, 0xA0000000)",
      "DrawQuad2D(0, 382, 1024, 382, 0, 384, 1024, 384, 0, 0x70FFFFFF)",
      "RestoreBlendMode()",
      "RestoreStateA()",
  };
  EXPECT_EQ(calls, expected);
  tln::ui::Font* font = app->GetStation().GetCurrentFont();
  ASSERT_NE(font, nullptr);
  EXPECT_STREQ(font->GetName().c_str(), "Lucida Console");
  EXPECT_EQ(font->GetSize(), 20.0f);
  EXPECT_EQ(font->GetFlags(), 0);
  // Balanced: nothing stays pushed from one frame to the next.
  EXPECT_EQ(control->StackDepth(tln::RendererStack::Blend), 0);
  EXPECT_EQ(control->StackDepth(tln::RendererStack::StateA), 0);
}

TEST_F(ConsoleDraw, TextRowsSitAboveTheInputLineAndMoveUpWhenScrolledBack) {
  struct Case {
    const char* name;
    int scrollUp;
    float firstRowY;
    const char* firstRow;
    int marks;  // "^" marks at y 342
  };
  const Case cases[] = {
      {"at the end", 0, 338.0f, "beta", 0},
      {"scrolled back", 1, 324.0f, "alpha", 21},  // x = 12, 60, ... below 83 columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console->ScrollToEnd();
    console->ScrollUp(c.scrollUp);
    DrawFrame();
    // The text rows: at x 12 as the input line, the first "^" and the cursor mark (the
    // cursor is at 0) are.
    std::vector<Text> rows;
    const Text* input = nullptr;
    for (const Text& t : texts) {
      if (t.x == 12.0f && t.text != "^" && t.text != "_") rows.push_back(t);
      if (t.x == 12.0f && t.y == 352.0f) input = &t;
    }
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->colour, 0xFFE0E0E0u);
    ASSERT_EQ(rows.back().y, 352.0f) << "the input line comes last";
    rows.pop_back();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, Row(c.firstRow));
    EXPECT_EQ(rows[0].y, c.firstRowY);
    EXPECT_EQ(rows[0].colour, 0xFFA0A0A0u);
    // Every 18 pixels upwards while y stays on the screen.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].y, c.firstRowY - 18.0f * static_cast<float>(i));
    EXPECT_GE(rows.back().y, 0.0f);
    EXPECT_LT(rows.back().y, 18.0f);

    int marks = 0;
    for (const Text& t : texts) {
      if (t.text != "^") continue;
      EXPECT_EQ(t.y, 342.0f);
      EXPECT_EQ(t.x, 12.0f + 48.0f * static_cast<float>(marks));
      EXPECT_EQ(t.colour, 0xFFFFFFFFu);
      ++marks;
    }
    EXPECT_EQ(marks, c.marks);
  }
}

TEST_F(ConsoleDraw, CursorMarkFollowsTheCursorAndBlinksOnBit8OfTheUnscaledTime) {
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  // A fixed frame time stops the clock between updates; each update then adds 256 ms,
  // which always flips bit 8.
  timer->SetFixedFrameTime(256);
  struct Case {
    std::string line;
    int cursor;
    std::string shown;
    float markX;
  };
  const std::string longLine(100, 'x');
  const Case cases[] = {
      {"/con", 4, "/con", 60.0f},
      {"/con", 1, "/con", 24.0f},
      // At W or beyond the text scrolls: it starts at cursor - W + 1 and the mark stays at W.
      {longLine, 100, std::string(82, 'x'), 996.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " @" + std::to_string(c.cursor));
    console->ProcessKey(tln::keys::kEscape);
    for (char ch : c.line) console->ProcessKey(ch);
    console->ProcessKey(tln::keys::kHome);
    for (int i = 0; i < c.cursor; ++i) console->ProcessKey(tln::keys::kRight);
    for (int frame = 0; frame < 2; ++frame) {
      const bool on = (static_cast<int64_t>(timer->_GetCurTimeUnscaled()) & 256) != 0;
      DrawFrame();
      const Text* input = nullptr;
      for (const Text& t : texts) {
        if (t.y == 352.0f && t.x == 12.0f) input = &t;
      }
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->text, c.shown);
      const Text* mark = Find("_");
      EXPECT_EQ(mark != nullptr, on);
      if (mark) {
        EXPECT_EQ(mark->x, c.markX);
        EXPECT_EQ(mark->y, 352.0f);
      }
      timer->Update();
    }
  }
}

TEST_F(ConsoleDraw, HeightFollowsTheScreenSizeVariable) {
  Cfg().consoleScreenSize.SetFromText("0.25", true);
  DrawFrame();
  EXPECT_FLOAT_EQ(console->GetScreenSizeFraction(), 0.25f);
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(calls[6], "DrawQuad2D(0, 0, 1024, 0, 0, 192, 1024, 192, 0, 0xA0000000)");
  EXPECT_EQ(At(12.0f).back().y, 192.0f - 32.0f);  // the input line
}

TEST_F(ConsoleDraw, WithoutAFontNothingIsWrittenButTheRectanglesAre) {
  FontFailingStation station;
  station.SetCurrentFont(nullptr);
  station.failFonts = true;
  DrawFrame();
  EXPECT_EQ(station.GetCurrentFont(), nullptr);
  int quads = 0;
  for (const std::string& c : calls) quads += c.rfind("DrawQuad2D(", 0) == 0;
  EXPECT_EQ(quads, 2);
  // Nor did the application's default font get the text instead.
  EXPECT_TRUE(app->GetFontList().GetDefaultFont()->Calls().empty());
}

TEST_F(ConsoleDraw, ClosedConsoleDrawsOnlyItsOverlay) {
  for (int i = 0; i < 10; ++i) console->Print(CStr("line ") + CStr(i) + CStr("\n"));
  console->Show(false);
  app->GetStation().SetFontByName(CStr("Lucida Console"), 20.0f, 0);

  DrawFrame();  // overlay off
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(texts.empty());

  console->SetOverlay(true);
  DrawFrame();
  EXPECT_EQ(calls, (Strings{"SetStateA(0)", "RestoreStateA()"}));
  // min(768 * 0.5, 5 rows * 14, 768) = 70: five rows from y 70 up, newest first.
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].x, 3.0f);
    EXPECT_EQ(texts[i].y, 70.0f - 14.0f * static_cast<float>(i));
    EXPECT_EQ(texts[i].text, Row("line " + std::to_string(9 - i)));
  }

  app->GetStation().SetCurrentFont(nullptr);
  DrawFrame();
  EXPECT_EQ(calls, (Strings{"SetStateA(0)", "RestoreStateA()"}));

  ConsoleImp fresh;  // not initialised: nothing at all
  control->ClearCalls();
  fresh.SetOverlay(true);
  fresh.Draw();
  EXPECT_EQ(control->CallCount(), 0);
}

TEST_F(ConsoleDraw, RenderIsAFrameOfItsOwnAndGivesUpWithoutADeviceOrScene) {
  struct Case {
    const char* name;
    RendererAnswer op;
    int answer;
    int result;
    Strings calls;
  };
  const Case cases[] = {
      {"no device", RendererAnswer::IsDeviceReady, 0, 0, {"IsDeviceReady()"}},
      {"no scene", RendererAnswer::BeginScene, 0, 0, {"IsDeviceReady()", "BeginScene()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control->ClearAnswers();
    control->QueueAnswer(c.op, c.answer);
    control->ClearCalls();
    EXPECT_EQ(console->Render(), c.result);
    Strings got;
    for (int i = 0; i < control->CallCount(); ++i) got.emplace_back(control->Call(i));
    EXPECT_EQ(got, c.calls);
  }
  control->ClearAnswers();
  control->ClearCalls();
  EXPECT_EQ(console->Render(), 1);
  Strings got;
  for (int i = 0; i < control->CallCount(); ++i) got.emplace_back(control->Call(i));
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "IsDeviceReady()");
  EXPECT_EQ(got[1], "BeginScene()");
  EXPECT_EQ(got[2], "SetStateA(0)");
  EXPECT_EQ(got[got.size() - 3], "RestoreStateA()");
  EXPECT_EQ(got[got.size() - 2], "EndScene()");
  EXPECT_EQ(got[got.size() - 1], "Present()");
}

}  // namespace
