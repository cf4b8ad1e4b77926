#pragma once
// The interface without an application: a station of the tests that records what reaches the
// game's hook, the application stand-in the station reaches (an event queue drained into the
// station, a nested frame loop, the mouse in pixels, the key bindings' input), the renderer
// plug-in over the fixtures of tests/data/ui, and a clock the test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/core/AppEvent.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/ui/ModalWnd.h"
#include "engine/ui/Particles2d.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "platform/base/Clock.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Font.h"
#include "tests/support/file_read.h"
#include "tests/support/renderer_plugin.h"

namespace tln_test {

using tln::AppEvent;
using tln::ui::ModalWnd;
using tln::ui::UIRect;
using tln::ui::Wnd;
using tln::ui::WndStation;

// A script function made from the chunk's result.
inline tln::LuaFunction ScriptFunction(const std::string& code) {
  lua_State* L = tln::ScriptServer::GetState();
  const int top = lua_gettop(L);
  tln::LuaFunction f;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=handler") == 0 && lua_pcall(L, 0, 1, 0) == 0) f.FromStack(L, -1);
  lua_settop(L, top);
  return f;
}

// Visible, not draggable: the default style (0x20C) lets the left button drag a window.
inline constexpr unsigned kPlain = 0x204;

// The station of the tests: the game's hook records its events and answers `unhandledResult`.
class TestStation : public WndStation {
 public:
  int OnUnhandledEvent(const AppEvent& event) override {
    AppEvent copy;
    copy.CopyFrom(event);
    unhandled.push_back(copy);
    return unhandledResult;
  }
  std::vector<int> UnhandledTypes() const {
    std::vector<int> types;
    for (const AppEvent& e : unhandled) types.push_back(e.type);
    return types;
  }
  std::vector<AppEvent> unhandled;
  int unhandledResult = 0;
};

// A window that records the calls the station makes, by name, with their local points.
class ProbeWnd : public Wnd {
 public:
  struct Call {
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    int value = 0;
  };
  bool OnMouseMove(const float p[2], const float d[2]) override {
    calls.push_back({"move", p[0], p[1], d[0], d[1], 0});
    return Wnd::OnMouseMove(p, d);
  }
  bool OnLButton(int down, const float p[2]) override {
    calls.push_back({"lbutton", p[0], p[1], 0, 0, down});
    return Wnd::OnLButton(down, p);
  }
  bool OnRButton(int down, const float p[2]) override {
    calls.push_back({"rbutton", p[0], p[1], 0, 0, down});
    return Wnd::OnRButton(down, p);
  }
  bool OnMouseWheel(int delta, const float p[2]) override {
    calls.push_back({"wheel", p[0], p[1], 0, 0, delta});
    return Wnd::OnMouseWheel(delta, p);
  }
  bool OnDoubleClick(const float a[2], const float b[2]) override {
    calls.push_back({"double", a[0], a[1], b[0], b[1], 0});
    return Wnd::OnDoubleClick(a, b);
  }
  bool OnClick(const float p[2]) override {
    calls.push_back({"click", p[0], p[1], 0, 0, 0});
    return Wnd::OnClick(p);
  }
  bool OnMouseIn() override {
    calls.push_back({"in"});
    return Wnd::OnMouseIn();
  }
  bool OnMouseOut() override {
    calls.push_back({"out"});
    return Wnd::OnMouseOut();
  }
  int OnKey(unsigned key, int scan, int pressed) override {
    calls.push_back({"key", static_cast<float>(scan), static_cast<float>(pressed), 0, 0, static_cast<int>(key)});
    const int result = Wnd::OnKey(key, scan, pressed);
    return keyResult ? keyResult : result;
  }
  int OnNotify(Wnd* from, int id, int code, int value) override {
    notifications.push_back({from, id, code, value});
    return Wnd::OnNotify(from, id, code, value);
  }
  bool OnKillFocus() override {
    calls.push_back({"killfocus"});
    return Wnd::OnKillFocus();
  }
  bool OnSetFocus() override {
    calls.push_back({"setfocus"});
    return Wnd::OnSetFocus();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.name);
    return out;
  }
  struct Notification {
    Wnd* from;
    int id;
    int code;
    int value;
    bool operator==(const Notification&) const = default;
  };
  std::vector<Call> calls;
  std::vector<Notification> notifications;
  int keyResult = 0;
};

// The application the station reaches: events queue here and are drained into the station
// (as the application's frame would), one nested loop runs frames of that drain, and the
// input handed to the key bindings is kept.
class TestHost {
 public:
  struct Input {
    int type;
    Wnd* target;
  };

  explicit TestHost(WndStation* station) : m_station(station) {
    s_current = this;
    tln::ui::SetStationHost(&kTable);
  }
  ~TestHost() {
    tln::ui::SetStationHost(nullptr);
    s_current = nullptr;
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Dispatches the queued events (and those they post) into the station.
  void Drain() {
    while (!queue.empty() && !quit) {
      AppEvent e;
      e.CopyFrom(queue.front());
      queue.pop_front();
      m_station->DispatchEvent(e);
    }
  }

  std::deque<AppEvent> queue;
  std::vector<Input> inputs;
  bool quit = false;
  int nestedLoops = 0;
  int depth = 0;
  int framesRun = 0;
  // Runs at each frame of a nested loop before the drain, with the loop's depth.
  std::function<void(int depth)> onFrame;
  int mouseX = 0;
  int mouseY = 0;
  // Pixels to interface units: the scale of a 2048 x 1536 window.
  float pixelScale = 1.0f;
  // The sound plug-in the station reaches: off unless a test turns it on; played sounds
  // answer channel 100 + index.
  bool soundOn = false;
  std::vector<std::string> addedSounds;
  std::vector<int> played;
  std::vector<int> stopped;
  bool active = true;
  // The profiler stack the station's fonts time their calls in; none unless a test sets one.
  tln::ProfilerStack* profilers = nullptr;
  // The screen triangles drawn through the application: points, colour and u, v rectangle.
  struct TriangleDraw {
    std::vector<float> points;
    unsigned colour;
    std::vector<float> uvRect;
  };
  std::vector<TriangleDraw> triangles;
  // The 2D effects the station can make, the calls of the instances made, and the sound
  // models' sound indices.
  std::set<std::string> effects;
  std::vector<std::string> effectCalls;
  std::map<std::string, int> soundModels;
  // Sounds played with group and looping (index, group, looped), and those released.
  std::vector<std::vector<int>> playedAs;
  std::vector<int> releasedSounds;
  // Replaces the identity localisation when set.
  std::function<CStr(const CStr&)> localizer;

 private:
  static constexpr int kMaxFrames = 1000;

  static AppEvent Make(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    AppEvent e;
    e.type = type;
    e.p1 = p1;
    e.p2 = p2;
    e.p3 = p3;
    e.p4 = p4;
    return e;
  }
  static void Post(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    s_current->queue.push_back(Make(type, p1, p2, p3, p4));
  }
  static int Send(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    return s_current->m_station->DispatchEvent(Make(type, p1, p2, p3, p4));
  }
  static void RunNested() {
    TestHost& h = *s_current;
    ++h.nestedLoops;
    ++h.depth;
    h.quit = false;
    for (int frame = 0; frame < kMaxFrames && !h.quit; ++frame) {
      ++h.framesRun;
      if (h.onFrame) h.onFrame(h.depth);
      h.Drain();
    }
    h.quit = false;
    --h.depth;
  }
  static void Quit() { s_current->quit = true; }
  static void Mouse(int* x, int* y) {
    *x = s_current->mouseX;
    *y = s_current->mouseY;
  }
  static void ToUI(float* x, float* y) {
    *x *= s_current->pixelScale;
    *y *= s_current->pixelScale;
  }
  static int InputEvent(const AppEvent& e, Wnd* target) {
    s_current->inputs.push_back({e.type, target});
    return 0;
  }
  static CStr Localize(const CStr& text) { return s_current->localizer ? s_current->localizer(text) : text; }
  static void Stop(int channel) { s_current->stopped.push_back(channel); }
  static bool HasSound() { return s_current->soundOn; }
  static int AddSound(const CStr& file) {
    s_current->addedSounds.emplace_back(file.c_str());
    return static_cast<int>(s_current->addedSounds.size()) - 1;
  }
  static int Play(int index) {
    s_current->played.push_back(index);
    return 100 + index;
  }
  static bool Active() { return s_current->active; }
  static tln::ProfilerStack* Profilers() { return s_current->profilers; }
  static int PlayAs(int index, int group, bool looped) {
    s_current->playedAs.push_back({index, group, looped ? 1 : 0});
    return 100 + index;
  }
  static void ReleaseSound(int index) { s_current->releasedSounds.push_back(index); }
  static void Triangles(const float* points, int count, unsigned colour, float left, float top, float width,
                        float height) {
    s_current->triangles.push_back({std::vector<float>(points, points + 2 * count), colour, {left, top, width, height}});
  }

  // A 2D effect instance that writes each call into the host's list.
  class RecordedEffect final : public tln::ui::ParticleEffect2D {
   public:
    explicit RecordedEffect(std::vector<std::string>* calls) : m_calls(calls) {}
    void Release(int how) override {
      m_calls->push_back("Release(" + std::to_string(how) + ")");
      if (how == 1) delete this;
    }
    void SetTransform(const float rows[3][4]) override {
      m_calls->push_back("SetTransform(" + std::to_string(rows[0][0]) + ", " + std::to_string(rows[1][1]) + ")");
    }
    void Render() override { m_calls->push_back("Render()"); }
    void UpdateMovement(float, float, float x, float y, float, bool emitting) override {
      m_calls->push_back("UpdateMovement(" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                         std::to_string(emitting) + ")");
    }
    void UpdateTime(float, float) override { m_calls->push_back("UpdateTime()"); }
    void SetOffset(float x, float y, float) override {
      m_calls->push_back("SetOffset(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }

   private:
    std::vector<std::string>* m_calls;
  };
  static tln::ui::ParticleEffect2D* CreateEffect(const CStr& effect) {
    if (!s_current->effects.count(effect.c_str())) return nullptr;
    return new RecordedEffect(&s_current->effectCalls);
  }
  static int FindSoundModel(const CStr& model) {
    auto it = s_current->soundModels.find(model.c_str());
    return it == s_current->soundModels.end() ? -1 : it->second;
  }

  static constexpr tln::ui::StationHost kTable{&Post,     &Send,  &RunNested, &Quit,     &Mouse,
                                               &ToUI,     &InputEvent, &Localize, &Stop, &HasSound,
                                               &AddSound, &Play,  &Active, &Profilers, &Triangles,
                                               &PlayAs,   &ReleaseSound, &CreateEffect, &FindSoundModel};
  static inline TestHost* s_current = nullptr;
  WndStation* m_station;
};

// The monotonic clock the kernel timer reads, moved by the test.
class TestClock {
 public:
  // From the clock's reading now: the timer adds nothing for a reading before its last one.
  TestClock() {
    s_micros = tln::MonotonicMicros() + 1000;
    m_old = tln::SetClockSource(&Now);
    Refresh();
  }
  ~TestClock() { tln::SetClockSource(m_old); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  void AdvanceMs(int ms) {
    s_micros += static_cast<uint64_t>(ms) * 1000u;
    Refresh();
  }

 private:
  static uint64_t Now() { return s_micros; }
  static void Refresh() {
    if (tln::cmn::Timer* t = g_Kernel->GetTimer()) t->Update();
  }
  static inline uint64_t s_micros = 0;
  tln::ClockFn m_old = nullptr;
};

// The renderer plug-in, as the station finds it, with the file server rooted at tests/data/ui.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tln::fs::FileServer* files = g_Kernel->GetFileServer();
    files->LoadConfig(CStr((":" + DataPath("ui/FileServer.cfg")).c_str()), CStr(DataPath("ui").c_str()));
    s_renderer = tln_test::LoadRendererPlugin(m_library);
    ASSERT_NE(s_renderer, nullptr);
    control = static_cast<tln::IRendererControl*>(s_renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(s_renderer->Init(nullptr, g_Kernel));
    ASSERT_TRUE(s_renderer->CreateDevice());
    tln::SetRendererQuery(&Renderer);
    for (tln::Class* cls : {&Wnd::StaticClass(), &ModalWnd::StaticClass()}) g_Kernel->m_classManager->RegisterClass(cls);
    station = std::make_unique<TestStation>();
    host = std::make_unique<TestHost>(station.get());
  }
  void TearDown() override {
    host.reset();
    station.reset();
    tln::SetRendererQuery(nullptr);
    if (s_renderer) {
      EXPECT_EQ(control->LiveTextures(), 0) << "every texture reference is given back";
      s_renderer->Release();
      s_renderer = nullptr;
    }
    g_Kernel->GetFileServer()->Reset();
  }

  static tln::IRenderer* Renderer() { return s_renderer; }

  // A window of the station: created, visible, at (x, y) of its parent.
  template <class W = ProbeWnd>
  W* Add(Wnd* parent, float x, float y, float width, float height, unsigned style = kPlain, int id = 0) {
    auto* w = new W();
    w->Create(CStr(), style, UIRect{x, y, width, height}, id);
    (parent ? parent : station.get())->AddChild(w);
    return w;
  }

  // Mouse events in window pixels (the host scale 1: pixels are units).
  int Move(int x, int y, int dx = 0, int dy = 0) { return Send(tln::kEventMouseMove, x, y, dx, dy); }
  int Press(int x, int y, int button = 0) { return Send(tln::kEventMouseButton0 + button, x, y, 1, 0); }
  int Release(int x, int y, int button = 0) { return Send(tln::kEventMouseButton0 + button, x, y, 0, 0); }
  int Key(int code, int scan, bool down) {
    AppEvent e;
    e.type = down ? tln::kEventKeyDown : tln::kEventKeyUp;
    e.p1 = AppEvent::PackKey(code, scan);
    return station->DispatchEvent(e);
  }
  int Send(int type, int v1, int v2, int v3, int v4) {
    AppEvent e;
    e.type = type;
    e.p1 = AppEvent::Pack16(v1, v2);
    e.p2 = AppEvent::Pack16(v3, v4);
    return station->DispatchEvent(e);
  }
  // The renderer's calls while f runs.
  std::vector<std::string> CallsDuring(const std::function<void()>& f) {
    control->ClearCalls();
    control->EnableCallLog(true);
    f();
    control->EnableCallLog(false);
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) out.emplace_back(control->Call(i));
    return out;
  }

  // The text batches among renderer calls: the first vertex and the quads of each draw.
  struct TextBatch {
    int first;
    int quads;
  };
  static std::vector<TextBatch> TextBatches(const std::vector<std::string>& calls) {
    std::vector<TextBatch> out;
    int first = -1;
    for (const std::string& c : calls) {
      int a = 0, b = 0, k = 0, m = 0, v = 0, st = 0, p = 0;
      if (std::sscanf(c.c_str(), "SetIndices(%d, %d)", &a, &b) == 2) first = b;
      if (std::sscanf(c.c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d, %d)", &k, &m, &v, &st, &p) == 5) {
        out.push_back({first, v / 4});
      }
    }
    return out;
  }
  // Vertex i of the text vertex buffer: x, y, z, rhw, colour, u, v.
  struct TextVertex {
    float x, y, z, rhw;
    unsigned colour;
    float u, v;
  };
  TextVertex ReadTextVertex(int index) {
    TextVertex out{};
    const int buffer = tln::ui::Font::VertexBuffer();
    auto* p = static_cast<const uint8_t*>(s_renderer->LockVertexBuffer(buffer, index, 1, 0));
    EXPECT_NE(p, nullptr);
    if (!p) return out;
    std::memcpy(&out.x, p, 4);
    std::memcpy(&out.y, p + 4, 4);
    std::memcpy(&out.z, p + 8, 4);
    std::memcpy(&out.rhw, p + 12, 4);
    std::memcpy(&out.colour, p + 16, 4);
    std::memcpy(&out.u, p + 20, 4);
    std::memcpy(&out.v, p + 24, 4);
    s_renderer->UnlockVertexBuffer(buffer);
    return out;
  }

  tln::IRendererControl* control = nullptr;
  std::unique_ptr<TestStation> station;
  std::unique_ptr<TestHost> host;

 private:
  static inline tln::IRenderer* s_renderer = nullptr;
  tln::Library m_library;
};

}  // namespace tln_test
