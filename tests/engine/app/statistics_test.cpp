// The statistics overlay over the renderer plug-in: what each section draws where, how the
// sections stack, the Lua profile's sampling, the caption, and what is emptied every frame.
// The clock, the processor's cycle counter and the frame rate are the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/NetManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptProfiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/ui/Font.h"
#include "platform/base/Clock.h"
#include "platform/base/Library.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/app_fakes.h"
#include "tests/support/font_recording.h"
#include "tests/support/script_eval.h"
#include "tests/support/renderer_plugin.h"

namespace tln_test {
namespace {

using tln::ui::Font;

// Microseconds, starting at 1000 seconds; only Advance moves it, so time stands still unless a
// test says otherwise.
std::atomic<uint64_t> g_micros{1000000000};
uint64_t Now() { return g_micros.load(); }
// Parts of a microsecond are cut off by the cast, and the amount must not be negative.
void Advance(double ms) { g_micros += static_cast<uint64_t>(ms * 1000.0); }

// The cycle counter in whole milliseconds of the fake clock.
int64_t g_cyclesPerMs = 0;
// Dividing first drops part milliseconds: 2500 microseconds count as 2. Since the factor is the
// engine's own cycles per millisecond, dividing a difference by it gives back whole milliseconds
// of the fake clock, so advancing by 75 measures as 75.0000.
uint64_t Cycles() { return g_micros.load() / 1000u * static_cast<uint64_t>(g_cyclesPerMs); }

// Lets a Lua function take a known time: its argument is in milliseconds, and returning 0 tells
// Lua that there are no results.
int ScriptAdvance(lua_State* L) {
  Advance(lua_tonumber(L, 1));
  return 0;
}

struct Text {
  float x;
  float y;
  std::string text;
  unsigned colour;
  bool operator==(const Text&) const = default;
};
// Used by gtest to print a mismatch. The colour is in hex to compare with the constants, and
// std::dec sets the stream back so that later coordinates and counts are not printed in hex.
std::ostream& operator<<(std::ostream& os, const Text& t) {
  return os << "{" << t.x << ", " << t.y << ", \"" << t.text << "\", " << std::hex << t.colour << std::dec << "}";
}
using Texts = std::vector<Text>;

// Joins an application to the renderer plug-in under fake time. A test sets switches and data,
// calls Frame, then compares the recorded text by font height and the renderer's call log. The
// kernel's timer, the clock sources and the Lua state are not the fixture's own, so SetUp keeps
// what it replaces and TearDown puts it back.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = tln_test::LoadRendererPlugin(m_library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->Init(nullptr, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
    app.SetRenderer(renderer);
    m_oldClock = tln::SetClockSource(&Now);
    // Must be set before Cycles is installed: while the factor is zero the counter would stand
    // still at 0.
    g_cyclesPerMs = tln::GetCpuCyclesPerMs();
    m_oldCycles = tln::SetCycleSource(&Cycles);
    // A copy of the whole timer, because SetFrameRate overwrites the kernel's object.
    m_savedTimer = *g_Kernel->GetTimer();
    SetFrameRate(60);
    // Confirms the arithmetic in SetFrameRate, on which the captions and the per-frame figures
    // below rest.
    ASSERT_FLOAT_EQ(g_Kernel->GetTimer()->GetRawFPS(), 60.0f);
    L = tln::ScriptServer::GetState();
    ASSERT_NE(L, nullptr);
    lua_register(L, "advanceClock", &ScriptAdvance);
  }
  void TearDown() override {
    // The cases' fakes are gone: nothing may reach them.
    app.m_physics = nullptr;
    app.m_sound = nullptr;
    AllSwitches(false);
    // This needs the renderer and the Lua state, so it comes before either is given back.
    app.DrawStatistics();  // stops a running Lua profile
    // The state belongs to the script server, so the global would otherwise stay behind for later
    // tests.
    EvalOn(L, "advanceClock = nil");
    *g_Kernel->GetTimer() = m_savedTimer;
    tln::SetCycleSource(m_oldCycles);
    tln::SetClockSource(m_oldClock);
    // The application is a member and outlives this function, so it must drop the pointer before
    // the reference is released.
    app.SetRenderer(nullptr);
    renderer->Release();
  }

  // The kernel timer's raw frame rate becomes frames * 1000 / 1100 for frames > 0.
  void SetFrameRate(int fps) {
    tln::cmn::Timer timer;
    Advance(5);
    if (fps > 0) {
      // For 60 this is 66 frames: one at the start, 64 at steps of 1 ms, and a last one after 1036
      // ms, which makes 1100 ms in all and 66 * 1000 / 1100 = 60. Multiples of ten come out exact;
      // 55 would be cut to 60 frames and give about 54.5. With 0 the timer stays new and reports
      // no rate.
      const int frames = fps * 1100 / 1000;
      timer.NextFrame();
      for (int i = 1; i < frames - 1; ++i) {
        Advance(1);
        timer.NextFrame();
      }
      Advance(1100 - (frames - 2));
      timer.NextFrame();
    }
    *g_Kernel->GetTimer() = timer;
  }

  // One overlay; what each font drew, and the renderer's calls.
  void Frame() {
    // Both recordings are emptied first and the call log is on only around the drawing, so a test
    // sees one frame and none of its own preparation.
    for (float h : {14.0f, 16.0f, 20.0f}) FontOf(h)->ClearCalls();
    control->ClearCalls();
    control->EnableCallLog(true);
    app.DrawStatistics();
    control->EnableCallLog(false);
  }
  // The height tells the sections apart: 14 carries counters and debug lines, 20 the renderer and
  // physics figures, 16 the others.
  static Font* FontOf(float height) { return Font::GetFont(CStr("Lucida Console"), height, 1); }
  static Texts Drawn(float height) {
    Texts out;
    for (const tln::ui::FontDrawCall& c : FontOf(height)->Calls()) out.push_back({c.x, c.y, c.text.c_str(), c.colour});
    return out;
  }
  // Grouped by font height, not in the order of drawing across fonts; the tests use it to show
  // that nothing was drawn.
  static Texts AllDrawn() {
    Texts out;
    for (float h : {14.0f, 16.0f, 20.0f}) {
      for (const Text& t : Drawn(h)) out.push_back(t);
    }
    return out;
  }
  int CallsLike(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test, and the bool
    // adds 0 or 1.
    for (int i = 0; i < control->CallCount(); ++i) n += std::string(control->Call(i)).rfind(prefix, 0) == 0;
    return n;
  }
  // Covers the eight flags; the effect statistics hang on a console variable and are not touched.
  void AllSwitches(bool on) {
    for (bool* flag : {&app.m_showProfilers, &app.m_showMemStats, &app.m_showNetStats, &app.m_showCounters,
                       &app.m_showLuaProfiler, &app.m_showPlayingCues, &app.m_showRendererStats,
                       &app.m_showPhysicsStats}) {
      *flag = on;
    }
  }

  tln::IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
  tln::Application app;
  lua_State* L = nullptr;
  FontRecording recording;

 private:
  // Lives as long as the fixture, and so outlasts the renderer's Release in TearDown.
  tln::Library m_library;
  tln::ClockFn m_oldClock = nullptr;
  tln::CycleFn m_oldCycles = nullptr;
  tln::cmn::Timer m_savedTimer;
};

constexpr unsigned kWhite = 0xFFFFFFFFu;
constexpr unsigned kGrey = 0xFF888888u;

TEST_F(StatisticsTest, AllOffDrawsNothingButEmptiesTheLinesAndRebuildsTheCaption) {
  // With every section off these are not shown, yet they must be gone after the frame, or lines
  // would pile up while the overlay is hidden.
  for (int i = 0; i < 3; ++i) app.GetDebugTextLines().Add("pending");
  Frame();
  EXPECT_TRUE(AllDrawn().empty());
  EXPECT_EQ(CallsLike("SetStateA"), 0);
  EXPECT_EQ(app.GetDebugTextLines().LinesInUse(), 0u);
  EXPECT_STREQ(app.GetStatsCaption().c_str(), "60.000 fps [800x600x32]");
  control->SetDisplayBits(16);
  // The caption is built anew even with nothing drawn, so the change to 16 bits shows after a
  // single frame.
  Frame();
  EXPECT_STREQ(app.GetStatsCaption().c_str(), "60.000 fps [800x600x16]");
}

TEST_F(StatisticsTest, CountersAndDebugLinesFiftyAFrame) {
  app.m_showCounters = true;
  tln::DebugTextLines& d = app.GetDebugTextLines();
  // Type 1 shows the integer, 2 the float with four decimals, 3 the bool; 0 and the unknown 9 fall
  // back to the text. Each counter gets all four values below, so a wrong choice would be visible.
  const struct {
    const char* name;
    int type;
    const char* shown;
  } counters[] = {{"ints", 1, "ints: -42"}, {"floats", 2, "floats: 1.2500"}, {"flag", 3, "flag: true"},
                  {"label", 0, "label: some text"}, {"other", 9, "other: some text"}};
  for (const auto& c : counters) {
    tln::DebugTextLines::Counter* r = d.At(d.GetIndex(CStr(c.name)));
    r->type = c.type;
    r->value = -42;
    r->floatValue = 1.25f;
    r->boolValue = true;
    r->text = CStr("some text");
  }
  for (int i = 0; i < 51; ++i) d.Add(("line " + std::to_string(i)).c_str());
  Frame();
  const Texts drawn = Drawn(14);
  ASSERT_EQ(drawn.size(), 5u + 50u);
  // The section steps 15 below the running y before its first line.
  float y = 45.0f;
  // The counters stand at 45, 60, 75, 90 and 105; the debug lines carry on at 120 with the same
  // step.
  for (size_t i = 0; i < 5; ++i, y += 15.0f) EXPECT_EQ(drawn[i], (Text{0.5f, y, counters[i].shown, kWhite}));
  EXPECT_EQ(drawn[5], (Text{0.5f, 120.0f, "line 0", kWhite}));
  EXPECT_EQ(drawn.back().text, "line 49");
  EXPECT_EQ(CallsLike("SetStateA(0)"), 1);
  EXPECT_EQ(CallsLike("RestoreStateA"), 1);
  Frame();
  // Counters stay from frame to frame while debug lines last for one.
  EXPECT_EQ(Drawn(14).size(), 5u);
}

TEST_F(StatisticsTest, ProfilerLinesTheirGraphsAndColours) {
  app.m_showProfilers = true;
  tln::ProfilerStack& stack = app.GetProfilerStack();
  Frame();  // the font's own profilers join the stack at its first draw
  // Counted only after that first draw; taken earlier, the offsets of the four test profilers
  // would be wrong.
  const unsigned builtIn = stack.GetCount();
  const unsigned over = stack.AddProfiler("over", 30, 50.0, 0);
  const unsigned under = stack.AddProfiler("under", 30, 50.0, 0);
  const unsigned noReference = stack.AddProfiler("noRef", 30, 0.0, 0);
  const unsigned twice = stack.AddProfiler("twice", 30, 50.0, 0);
  // The times are chosen against the reference of 50: half over, below it, without a reference,
  // and more than twice over.
  const struct {
    unsigned index;
    int ms;
  } frames[] = {{over, 75}, {under, 25}, {noReference, 3}, {twice, 140}};
  // Two frames: the histories hold two samples each, the built-in profilers zeros.
  for (int frame = 0; frame < 2; ++frame) {
    stack.StartFrame();
    for (const auto& f : frames) {
      tln::Profiler* p = stack.GetProfiler(f.index);
      p->Start();
      Advance(f.ms);
      p->Stop();
    }
    stack.EndFrame();
  }
  Frame();
  const Texts drawn = Drawn(16);
  ASSERT_EQ(drawn.size(), builtIn + 4);
  EXPECT_EQ(drawn[0], (Text{0.5f, 30.0f, "[[OneFrame: 0.0000,peak 0.0000]]", kWhite}));
  const Texts mine(drawn.begin() + builtIn, drawn.end());
  const float y = 30.0f + 15.0f * static_cast<float>(builtIn);
  // Green and blue fade as the time passes its reference: 75 is half over 50 and leaves 0x7F of
  // 0xFF, while 140 is more than twice 50 and leaves 0. A reference of 0 gives full red as well,
  // and 25 stays white.
  EXPECT_EQ(mine, (Texts{{0.5f, y, "[[over: 75.0000,peak 75.0000]]", 0xFFFF7F7Fu},
                         {0.5f, y + 15, "[[under: 25.0000,peak 25.0000]]", kWhite},
                         {0.5f, y + 30, "[[noRef: 3.0000,peak 3.0000]]", 0xFFFF0000u},
                         {0.5f, y + 45, "[[twice: 140.0000,peak 140.0000]]", 0xFFFF0000u}}));
  // Per profiler the base line and one line per sample.
  EXPECT_EQ(CallsLike("DrawPrimitive(1, "), static_cast<int>(builtIn + 4) * 3);

  // Without history only the name and value.
  tln::Application fresh;
  fresh.SetRenderer(renderer);
  fresh.m_showProfilers = true;
  FontOf(16)->ClearCalls();
  // Called directly because Frame draws the fixture's application; this one has a profiler stack
  // without any finished frame.
  fresh.DrawStatistics();
  ASSERT_FALSE(Drawn(16).empty());
  EXPECT_EQ(Drawn(16)[0], (Text{0.5f, 30.0f, "OneFrame: 0.0000", kWhite}));
  fresh.SetRenderer(nullptr);
}

TEST_F(StatisticsTest, RendererSectionWithLastFramesCaption) {
  app.m_showRendererStats = true;
  tln::RendererFrameStats s;
  // Every field has a different value, so a row that read the wrong field would show it.
  s.triangles = 1000;
  s.indexedDraws = 2;
  s.draws = 3;
  s.vertexDeclChanges = 4;
  s.vertexShaderChanges = 5;
  s.pixelShaderChanges = 6;
  s.constantChanges = 7;
  s.renderStateChanges = 8;
  s.textureChanges = 9;
  s.stageStateChanges = 10;
  s.samplerStateChanges = 11;
  s.transformChanges = 12;
  control->SetFrameStats(&s);
  // Sets the scaled rate apart from the raw one: triangles per second become 1000 * 60 * 2 =
  // 120000, while the caption keeps 60.000.
  g_Kernel->GetTimer()->SetTimeScale(2.0f);
  Frame();  // the first frame shows the caption of none before it
  Frame();
  g_Kernel->GetTimer()->SetTimeScale(1.0f);
  // Taken back ahead of the ASSERT below, which can leave the test early while s is a local.
  control->SetFrameStats(nullptr);
  const Texts drawn = Drawn(20);
  ASSERT_EQ(drawn.size(), 13u);
  const std::string caption = "60.000 fps [800x600x32]";
  // Right-aligned at 9 units a character: 23 characters start at 1024 - 207 = 817.
  EXPECT_EQ(drawn[0], (Text{1024.0f - 9.0f * static_cast<float>(caption.size()), 0.5f, caption, kGrey}));
  // In the order drawn, which is not the order of the fields. The 7 of constantChanges has no row,
  // so twelve rows and the caption make 13 texts.
  const struct {
    const char* label;
    long long value;
  } rows[] = {{"t/f:", 1000},    {"t/sec:", 120000}, {"dip/f:", 2},     {"dp/f:", 3},
              {"tex/f:", 9},     {"rs/f:", 8},       {"vd/f:", 4},      {"vs/f:", 5},
              {"ps/f:", 6},      {"stageS/f:", 10},  {"samplerS/f:", 11}, {"xform/f:", 12}};
  for (size_t i = 0; i < 12; ++i) {
    char text[64];
    // The label is padded on the right to 12 characters and the number on the left to 8.
    std::snprintf(text, sizeof text, "%-12s %8lld", rows[i].label, rows[i].value);
    EXPECT_EQ(drawn[1 + i], (Text{824.0f, 24.0f + 12.0f * static_cast<float>(i), text, kGrey})) << i;
  }
}

TEST_F(StatisticsTest, PhysicsSectionOnlyWithAnEngine) {
  app.m_showPhysicsStats = true;
  Frame();
  EXPECT_TRUE(AllDrawn().empty());
  FakePhysics physics;
  physics.stats = {{"engineActors", 7}, {"joints", 3}, {"error code", -1}};
  app.m_physics = &physics;
  Frame();
  Texts drawn = Drawn(20);
  // Ten lines appear although the fake was given only three figures. They start at 168 and step by
  // 12, so the fifth is at 216 and the tenth at 276.
  ASSERT_EQ(drawn.size(), 10u);
  EXPECT_EQ(drawn[0], (Text{804.0f, 168.0f, "engineActors:  7", kGrey}));
  EXPECT_EQ(drawn[4], (Text{804.0f, 216.0f, "joints:  3", kGrey}));
  EXPECT_EQ(drawn[9], (Text{804.0f, 276.0f, "error code:  -1", kGrey}));
  physics.testing = true;
  physics.ints[0] = 10;
  physics.ints[3] = 13;
  Frame();
  drawn = Drawn(20);
  ASSERT_EQ(drawn.size(), 15u);
  // The testing lines have a fixed start of their own at 264, followed by int0 to int3 from 276 to
  // 312.
  EXPECT_EQ(drawn[10], (Text{804.0f, 264.0f, "testing: true", kGrey}));
  EXPECT_EQ(drawn[11], (Text{804.0f, 276.0f, "int0:  10", kGrey}));
  EXPECT_EQ(drawn[14], (Text{804.0f, 312.0f, "int3:  13", kGrey}));
}

TEST_F(StatisticsTest, MemorySectionSumsAndClearsTheTextureRing) {
  app.m_showMemStats = true;
  auto stats = std::make_unique<tln::RendererMemoryStats>();
  stats->vertexBytes = 2000;
  stats->vertexPoolAllocs = 3;
  stats->vertexAllocs = 4;
  stats->indexBytes = 5000;
  stats->indexPoolAllocs = 6;
  stats->indexAllocs = 7;
  stats->textureBytes = 8500;
  stats->textureAllocs = 9;
  // The first and last slots are filled so that both the sum and the clearing must reach the ends
  // of the ring: 1000 + 1500 shows as 2.50 kb, a kb being 1000 bytes here.
  stats->textureAllocsPerFrame[0] = 1000;
  stats->textureAllocsPerFrame[4095] = 1500;
  control->SetMemoryStats(stats.get());
  Frame();
  const Texts drawn = Drawn(16);
  ASSERT_EQ(drawn.size(), 14u);
  const struct {
    float y;
    const char* text;  // null: a live figure, only its start is known
    const char* start;
  } lines[] = {
      {30, nullptr, "mem used:      "},
      {42, nullptr, "mem allocated: "},
      {54, nullptr, "mem overhead:  "},
      {66, nullptr, "WorkSetSize:   "},
      {86, nullptr, "mem lua:  "},
      {106, "allocTexMem      8.50 Kb", nullptr},
      {118, "numTexAllocs     9", nullptr},
      {130, "numTexAllocsPerFrame     2.50 kb", nullptr},
      {145, "allocVBMem      2.00 Kb", nullptr},
      {157, "numVbAllocs     4", nullptr},
      {169, "numVbPoolAllocs 3", nullptr},
      {184, "allocIBMem      5.00 Kb", nullptr},
      {196, "numIbAllocs     7", nullptr},
      {208, "numIbPoolAllocs 6", nullptr},
  };
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(drawn[i].y, lines[i].y) << i;
    // Live memory figures change from run to run, so only their label is compared; the height is
    // checked for every line.
    if (lines[i].text) {
      EXPECT_EQ(drawn[i].text, lines[i].text);
    } else {
      EXPECT_EQ(drawn[i].text.rfind(lines[i].start, 0), 0u) << drawn[i].text;
    }
  }
  // The renderer's own record was emptied.
  const tln::RendererMemoryStats* shared = renderer->GetMemoryStats();
  EXPECT_EQ(shared->textureAllocsPerFrame[0], 0u);
  EXPECT_EQ(shared->textureAllocsPerFrame[4095], 0u);
  Frame();
  // The sum is 0 because the frame before emptied the ring, so each frame reports only what was
  // added since the last.
  EXPECT_EQ(Drawn(16)[7].text, "numTexAllocsPerFrame     0.00 kb");
  control->SetMemoryStats(nullptr);
}

TEST_F(StatisticsTest, NetworkAndSoundLines) {
  app.m_showNetStats = true;
  app.m_showPlayingCues = true;
  FakeSound sound;
  sound.infoLines = {"channels: 2", "cue: boom"};
  app.m_sound = &sound;
  auto net = std::make_unique<FakeNetManager>();
  net->sent = 100;
  net->received = 200;
  net->sendRate = 1.5f;
  net->receiveRate = 2.25f;
  net->m_maxQueuedPackets = 5;
  net->m_maxQueueBytes = 640;
  // The application owns its managers, so the fake is moved in and the real one kept aside.
  std::unique_ptr<tln::NetManager> old = std::move(app.m_netManagers[0]);
  app.m_netManagers[0] = std::move(net);
  Frame();
  // This destroys the fake, so nothing below may use it; the drawn text is already in the
  // recording.
  app.m_netManagers[0] = std::move(old);
  // The sound lines come first, 12 apart, and the network lines follow from 54 at steps of 15.
  EXPECT_EQ(Drawn(16), (Texts{{0.5f, 30, "channels: 2", kWhite},
                              {0.5f, 42, "cue: boom", kWhite},
                              {0.5f, 54, "netSend:  100", kWhite},
                              {0.5f, 69, "netRecv:  200", kWhite},
                              {0.5f, 84, "bps send: 1.50", kWhite},
                              {0.5f, 99, "bps recv: 2.25", kWhite},
                              {0.5f, 114, "Max packets in queue: 5", kWhite},
                              {0.5f, 129, "Max queue size:       640 bytes", kWhite}}));
  // A sound interface without lines selects nothing and draws nothing.
  sound.infoLines.clear();
  app.m_showNetStats = false;
  Frame();
  EXPECT_TRUE(AllDrawn().empty());
}

TEST_F(StatisticsTest, LuaProfileSamplesOnlyAfterASecondAndStopsWhenSwitchedOff) {
  ASSERT_EQ(EvalOn(L, "function profiledWork() advanceClock(2) end"), "nil");
  app.m_showLuaProfiler = true;
  app.m_showMemStats = true;
  Frame();
  ASSERT_NE(tln::LuaProfilerRunning(), nullptr);
  Texts drawn = Drawn(16);
  ASSERT_GE(drawn.size(), 3u);
  // 1000 / 60 = 16.667 ms for a frame.
  EXPECT_EQ(drawn[0], (Text{0.5f, 30, "Frame:  16.667ms  ", kWhite}));
  EXPECT_EQ(drawn[1], (Text{0.5f, 45, "ms/frame  %      Calls Name", kWhite}));
  // Memory follows 12 below the header, there being no rows yet.
  EXPECT_EQ(drawn[2].y, 57.0f);
  EXPECT_EQ(drawn[2].text.rfind("mem used:", 0), 0u);
  app.m_showMemStats = false;

  for (int i = 0; i < 6; ++i) EvalOn(L, "profiledWork()");
  // The six calls have already moved the clock by 12 ms, so 988 more make exactly 1000; a sample
  // needs more than that, and the next single millisecond provides it.
  Advance(1000 - 12);
  Frame();  // exactly 1000 ms: no sample yet
  EXPECT_EQ(Drawn(16).size(), 2u);
  Advance(1);
  Frame();
  drawn = Drawn(16);
  ASSERT_GE(drawn.size(), 3u);
  EXPECT_EQ(drawn[2].y, 57.0f);
  bool found = false;
  for (size_t i = 2; i < drawn.size(); ++i) {
    // Other functions may appear in the profile too, so the rows are searched for the one under
    // test.
    if (drawn[i].text.find("profiledWork") == std::string::npos) continue;
    found = true;
    // Calls x seconds per frame, truncated: 6 / 60.
    EXPECT_NE(drawn[i].text.find("      0 profiledWork"), std::string::npos) << drawn[i].text;
  }
  EXPECT_TRUE(found);
  const size_t rows = drawn.size();
  Frame();  // between samples the same rows
  EXPECT_EQ(Drawn(16).size(), rows);

  app.m_showLuaProfiler = false;
  Frame();
  EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
  EXPECT_TRUE(Drawn(16).empty());
  app.m_showLuaProfiler = true;
  Frame();
  EXPECT_NE(tln::LuaProfilerRunning(), nullptr);
  // After the restart only the two header lines are left: the rows of the earlier run are gone.
  EXPECT_EQ(Drawn(16).size(), 2u);
}

TEST_F(StatisticsTest, NoFrameRateGivesNoTimePerFrame) {
  ASSERT_EQ(EvalOn(L, "function profiledWork() advanceClock(2) end"), "nil");
  // Replaces the 60 from SetUp by a timer that has seen no frame.
  SetFrameRate(0);
  app.m_showLuaProfiler = true;
  Frame();
  for (int i = 0; i < 50; ++i) EvalOn(L, "profiledWork()");
  // With the 100 ms of the fifty calls this is well past the second that a sample needs.
  Advance(1001);
  Frame();
  const Texts drawn = Drawn(16);
  ASSERT_GE(drawn.size(), 3u);
  // With a rate of 0 the time per frame is given as 0 and not worked out as 1000 / 0.
  EXPECT_EQ(drawn[0].text, "Frame:   0.000ms  ");
  for (size_t i = 2; i < drawn.size(); ++i) {
    // ms/frame 0, the share as it is, 0 calls per frame.
    EXPECT_EQ(drawn[i].text.rfind("  0.000  ", 0), 0u) << drawn[i].text;
    EXPECT_NE(drawn[i].text.find("%      0 "), std::string::npos) << drawn[i].text;
  }
  EXPECT_STREQ(app.GetStatsCaption().c_str(), "0.000 fps [800x600x32]");
}

TEST_F(StatisticsTest, EffectStatsFollowTheirVariable) {
  tln::CVar& var = g_Kernel->GetEngineCfg().g_showEffectsStats;
  Frame();
  EXPECT_EQ(CallsLike("DrawEffectStats"), 0);
  var.SetFromText("yes", true);
  Frame();
  // The variable belongs to the kernel's configuration, so it gets its default back before the
  // checks.
  var.SetFromText(var.GetDefault(), true);
  EXPECT_EQ(CallsLike("DrawEffectStats"), 1);
  // The effect statistics take a state group of their own, with every flag of the application off.
  EXPECT_EQ(CallsLike("SetStateA(0)"), 1);
}

TEST_F(StatisticsTest, EverySectionOnKeepsTheStateGroupsBalanced) {
  FakePhysics physics;
  app.m_physics = &physics;
  FakeSound sound;
  // One line is needed, since a sound interface without lines would leave its section out.
  sound.infoLines = {"a"};
  app.m_sound = &sound;
  AllSwitches(true);
  const int depth = control->StackDepth(tln::RendererStack::StateA);
  Frame();
  // Equal depth shows that nothing stays pushed after the frame, and the equal counts below show
  // that each group set was also restored.
  EXPECT_EQ(control->StackDepth(tln::RendererStack::StateA), depth);
  EXPECT_EQ(CallsLike("SetStateA(0)"), CallsLike("RestoreStateA"));
  EXPECT_EQ(CallsLike("SetStateA(0)"), 7);
  AllSwitches(false);
}

}  // namespace
}  // namespace tln_test
