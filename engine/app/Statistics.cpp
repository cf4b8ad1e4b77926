// The developer overlay drawn over every frame: sound lines, the Lua function profile, memory
// and renderer resources, network traffic, profiler graphs, counters and the frame's debug
// lines, renderer draw statistics with the frame-rate caption, physics statistics. Each
// section has its switch (a console command flips it); enabled sections stack down from y 30.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/NetManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/script/ScriptProfiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "physics/IPhysicEngine.h"
#include "platform/win/Process.h"
#include "sound/ISound.h"

namespace tln {

namespace {

constexpr char kFace[] = "Lucida Console";
constexpr int kSelectFlags = 1;
constexpr unsigned kWhite = 0xFFFFFFFFu;
constexpr unsigned kRed = 0xFFFF0000u;
constexpr unsigned kGrey = 0xFF888888u;
constexpr float kUIWidth = 1024.0f;
constexpr float kGraphStep = 2.56f;
constexpr int kLuaRows = 30;
constexpr uint32_t kLuaSampleMs = 1000;

// The Lua profile's state lives for the process, as the profiler it samples does.
struct LuaProfile {
  bool started = false;
  uint32_t lastSample = 0;
  int rows = 0;
  LuaProfilerEntry result[kLuaRows];
  // The rows' texts change only with a sample or the frame rate: kept until either does.
  bool textsValid = false;
  float textsFps = 0.0f;
  CStr frameText;
  CStr rowTexts[kLuaRows];
};
LuaProfile g_luaProfile;

// The process's figures cost a read of the system's status file: taken again only after
// kProcessMemoryMs.
constexpr uint32_t kProcessMemoryMs = 100;
struct ProcessFigures {
  bool taken = false;
  uint32_t at = 0;
  win::ProcessMemory memory;
};
ProcessFigures g_processFigures;

const win::ProcessMemory& ProcessMemoryNow() {
  const uint32_t now = win::TimeGetTime();
  if (!g_processFigures.taken || now - g_processFigures.at >= kProcessMemoryMs) {
    win::GetProcessMemoryInfo(&g_processFigures.memory);
    g_processFigures.taken = true;
    g_processFigures.at = now;
  }
  return g_processFigures.memory;
}

// printf into a text of its own size.
CStr Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
CStr Format(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return CStr("");
  if (static_cast<size_t>(n) < sizeof small) return CStr(small, n);
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  return CStr(big.data(), n);
}

cmn::Timer* KernelTimer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

void StopLuaProfiler(lua_State* L) {
  if (!L) return;
  const int top = lua_gettop(L);
  lua_pushstring(L, "profiler");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushstring(L, "stop");
    lua_gettable(L, -2);
    if (lua_isfunction(L, -1)) lua_pcall(L, 0, 0, 0);
  }
  lua_settop(L, top);
}

// Colour of a profiler's value against its reference: white at or below it, red at twice it;
// with no reference, red for any value but 0.
unsigned ProfilerColour(double current, double reference) {
  if (reference == 0.0) return current == 0.0 ? kWhite : kRed;
  double m = current / reference - 1.0;
  if (!(m >= 0.0)) m = 0.0;
  if (m > 1.0) m = 1.0;
  const unsigned c = static_cast<unsigned>(255.0 - m * 255.0);
  return kRed + c * 0x101u;
}

// What every section draws with: the renderer, the frame rate, the next line's y, and the
// font, state and text helpers.
struct Overlay {
  Application& app;
  IRenderer* r;
  cmn::Timer* timer;
  float fps;
  float y = 30.0f;

  void Select(float height) { app.GetStation().SetFontByName(CStr(kFace), height, kSelectFlags); }
  void Open(float height) {
    if (r) r->SetStateA(0);
    Select(height);
  }
  void Close() {
    if (r) r->RestoreStateA();
  }
  void PixelText(float atY, const CStr& text, unsigned colour) {
    app.DrawText2D(0.5f, atY, static_cast<int>(colour), text, 0, -1, 0.0f, 0.0f);
  }
  // A white line at y, then y moves down by step.
  void Line(const CStr& text, float step) {
    PixelText(y, text, kWhite);
    y += step;
  }
  void UIText(float x, float atY, const CStr& text) { app.DrawString2D(x, atY, kGrey, text, 0, -1, 0.0f, 0.0f); }
};

void DrawSoundLines(Overlay& o) {
  snd::ISound* sound = o.app.m_sound;
  if (!o.app.m_showPlayingCues || !sound) return;
  std::vector<CStr> lines;
  if (sound->GetInfoLines(lines) == 0) return;
  o.Select(16.0f);
  for (const CStr& line : lines) o.Line(line, 12.0f);
}

// Sampled at most once a second, the same rows drawn in between; switching the section off
// stops the profiler.
void DrawLuaProfile(Overlay& o) {
  lua_State* L = ScriptServer::GetState();
  if (!o.app.m_showLuaProfiler) {
    if (g_luaProfile.started) {
      StopLuaProfiler(L);
      g_luaProfile.started = false;
      g_luaProfile.rows = 0;
    }
    return;
  }
  o.Open(16.0f);
  const uint32_t now = win::TimeGetTime();
  if (!g_luaProfile.started) {
    if (L) LuaProfilerStart(L);
    g_luaProfile.lastSample = now;
    g_luaProfile.rows = 0;
    g_luaProfile.textsValid = false;
    g_luaProfile.started = true;
  }
  if (now - g_luaProfile.lastSample > kLuaSampleMs) {
    g_luaProfile.lastSample = now;
    g_luaProfile.rows = std::clamp(LuaProfilerGetTop(g_luaProfile.result, kLuaRows), 0, kLuaRows);
    g_luaProfile.textsValid = false;
    if (L) LuaProfilerRestart(L);
  }
  const float fps = o.fps;
  if (!g_luaProfile.textsValid || g_luaProfile.textsFps != fps) {
    // No frame rate yet: no time per frame (1 / 0 would make the call counts undefined).
    const float spf = fps > 0.0f ? 1.0f / fps : 0.0f;
    const float frameMs = fps > 0.0f ? 1000.0f / fps : 0.0f;
    g_luaProfile.frameText = Format("Frame: %7.03fms  ", static_cast<double>(frameMs));
    for (int i = 0; i < g_luaProfile.rows; ++i) {
      const LuaProfilerEntry& row = g_luaProfile.result[i];
      const double share = static_cast<double>(row.share) * 100.0;
      g_luaProfile.rowTexts[i] = Format("%7.03f  %5.02f%% %6i %s", share * spf, share,
                                        WholeMs(static_cast<double>(row.calls) * spf), row.name.c_str());
    }
    g_luaProfile.textsValid = true;
    g_luaProfile.textsFps = fps;
  }
  o.Line(g_luaProfile.frameText, 15.0f);
  o.Line(CStr("ms/frame  %      Calls Name"), 12.0f);
  for (int i = 0; i < g_luaProfile.rows; ++i) o.Line(g_luaProfile.rowTexts[i], 12.0f);
  o.Close();
}

// The kernel's heap, the process, the script heap and the renderer's resources; the
// renderer's per-frame texture counts are emptied as they are read.
void DrawMemoryFigures(Overlay& o) {
  if (!o.app.m_showMemStats) return;
  o.Open(16.0f);
  const double used = g_Kernel ? g_Kernel->GetUsedBytes() : 0;
  const double reserved = g_Kernel ? g_Kernel->GetReservedBytes() : 0;
  const double overhead = g_Kernel ? g_Kernel->GetOverheadBytes() : 0;
  o.Line(Format("mem used:      %.1f", used / 1000.0), 12.0f);
  o.Line(Format("mem allocated: %.1f", reserved / 1000.0), 12.0f);
  o.Line(Format("mem overhead:  %.1f", overhead / 1000.0), 12.0f);
  const win::ProcessMemory& process = ProcessMemoryNow();
  o.Line(Format("WorkSetSize:   %.1f  PageFile: %.1f", static_cast<double>(process.workingSetBytes) / 1000.0,
                static_cast<double>(process.pageFileBytes) / 1000.0),
         20.0f);
  int threshold = 0;
  int count = 0;
  if (ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) scripts->GetGCStats(&threshold, &count);
  o.Line(Format("mem lua:  %d / %d", count, threshold), 20.0f);
  RendererMemoryStats none;
  RendererMemoryStats* mem = o.r ? o.r->GetMemoryStats() : nullptr;
  if (!mem) mem = &none;
  uint64_t perFrame = 0;
  for (const uint32_t bytes : mem->textureAllocsPerFrame) perFrame += bytes;
  std::fill(std::begin(mem->textureAllocsPerFrame), std::end(mem->textureAllocsPerFrame), 0u);
  o.Line(Format("allocTexMem      %.2f Kb", mem->textureBytes / 1000.0), 12.0f);
  o.Line(Format("numTexAllocs     %u", mem->textureAllocs), 12.0f);
  o.Line(Format("numTexAllocsPerFrame     %.2f kb", static_cast<double>(perFrame) / 1000.0), 15.0f);
  o.Line(Format("allocVBMem      %.2f Kb", mem->vertexBytes / 1000.0), 12.0f);
  o.Line(Format("numVbAllocs     %u", mem->vertexAllocs), 12.0f);
  o.Line(Format("numVbPoolAllocs %u", mem->vertexPoolAllocs), 15.0f);
  o.Line(Format("allocIBMem      %.2f Kb", mem->indexBytes / 1000.0), 12.0f);
  o.Line(Format("numIbAllocs     %u", mem->indexAllocs), 12.0f);
  o.Line(Format("numIbPoolAllocs %u", mem->indexPoolAllocs), 12.0f);
  o.Close();
}

void DrawNetworkTraffic(Overlay& o) {
  if (!o.app.m_showNetStats) return;
  o.Open(16.0f);
  int sent = 0;
  int received = 0;
  float sendRate = 0.0f;
  float receiveRate = 0.0f;
  int maxPackets = 0;
  int maxBytes = 0;
  if (NetManager* net = o.app.GetNetManager(0)) {
    net->GetTrafficStats(&sent, &received, &sendRate, &receiveRate);
    maxPackets = net->m_maxQueuedPackets;
    maxBytes = net->m_maxQueueBytes;
  }
  const CStr lines[] = {Format("netSend:  %d", sent),
                        Format("netRecv:  %d", received),
                        Format("bps send: %.02f", static_cast<double>(sendRate)),
                        Format("bps recv: %.02f", static_cast<double>(receiveRate)),
                        Format("Max packets in queue: %i", maxPackets),
                        Format("Max queue size:       %i bytes", maxBytes)};
  for (const CStr& text : lines) o.Line(text, 15.0f);
  o.Close();
}

// One line a profiler, coloured against its limit; a profiler with a history draws its graph
// against the right edge too.
void DrawProfilerGraphs(Overlay& o) {
  if (!o.app.m_showProfilers) return;
  o.Open(16.0f);
  const ProfilerStack& profilers = o.app.m_profilers;
  for (unsigned i = 0; i < profilers.GetCount(); ++i) {
    const Profiler* p = profilers.GetProfiler(i);
    if (!p) continue;
    const unsigned n = p->GetHistoryCount();
    CStr text;
    if (n > 0) {
      const float x0 = kUIWidth - static_cast<float>(n) * kGraphStep;
      const float base = o.y + 15.0f;
      DrawLine2D(CVector2{0.0f, base}, CVector2{kUIWidth, base}, kWhite);
      CVector2 from{x0, base};
      uint32_t peak = 0;
      for (unsigned k = 0; k < n; ++k) {
        const uint32_t sample = p->GetHistorySample(k);
        const CVector2 to{x0 + static_cast<float>(k) * kGraphStep, base - static_cast<float>(sample)};
        DrawLine2D(from, to, kRed);
        from = to;
        peak = std::max(peak, sample);
      }
      text = Format("[[%s: %.04f,peak %0.04f]]", p->GetName(), p->GetCurrentValue(), static_cast<double>(peak));
    } else {
      text = Format("%s: %.04f", p->GetName(), p->GetCurrentValue());
    }
    o.PixelText(o.y, text, ProfilerColour(p->GetCurrentValue(), p->GetLimit()));
    o.y += 15.0f;
  }
  o.Close();
}

// The counters, the frame's debug lines and the scene's own lines (the name registry's board);
// the lines are emptied whether the section is on or not.
void DrawCountersAndLines(Overlay& o) {
  DebugTextLines& debugLines = o.app.m_debugTextLines;
  NameRegistry& registry = o.app.m_nameRegistry;
  if (o.app.m_showCounters) {
    o.y += 15.0f;
    o.Open(14.0f);
    for (int i = 0; i < debugLines.Count(); ++i) {
      const DebugTextLines::Counter* c = debugLines.At(i);
      CStr value;
      switch (c->type) {
        case DebugTextLines::kInteger: value = Format("%d", c->value); break;
        case DebugTextLines::kFloat: value = Format("%.04f", static_cast<double>(c->floatValue)); break;
        case DebugTextLines::kBoolean: value = CStr(c->boolValue ? "true" : "false"); break;
        default: value = c->text; break;
      }
      o.Line(c->name + CStr(": ") + value, 15.0f);
    }
    for (unsigned i = 0; i < debugLines.LinesInUse(); ++i) o.Line(debugLines.Line(i), 15.0f);
    for (int i = 0; i < registry.GetTextLineCount(); ++i) o.Line(CStr(registry.GetTextLine(i)), 15.0f);
    o.Close();
  }
  debugLines.ClearLines();
  registry.ResetTextLines();
}

// The draw counts at the right edge under last frame's caption; y stays.
void DrawRendererFigures(Overlay& o) {
  if (!o.app.m_showRendererStats) return;
  o.Open(20.0f);
  RendererFrameStats s;
  if (o.r) o.r->GetFrameStats(&s);
  const CStr& caption = o.app.m_statsCaption;
  o.UIText(kUIWidth - static_cast<float>(caption.Length()) * 9.0f, 0.5f, caption);
  const int rate = o.timer ? WholeMs(static_cast<double>(o.timer->GetFPS())) : 0;
  const struct {
    const char* label;
    long long value;
  } rows[] = {
      {"t/f:", s.triangles},
      {"t/sec:", static_cast<long long>(s.triangles) * rate},
      {"dip/f:", s.indexedDraws},
      {"dp/f:", s.draws},
      {"tex/f:", s.textureChanges},
      {"rs/f:", s.renderStateChanges},
      {"vd/f:", s.vertexDeclChanges},
      {"vs/f:", s.vertexShaderChanges},
      // The sixth count, the pixel-shader changes, beside the vertex-shader line.
      {"ps/f:", s.pixelShaderChanges},
      {"stageS/f:", s.stageStateChanges},
      {"samplerS/f:", s.samplerStateChanges},
      {"xform/f:", s.transformChanges},
  };
  float rowY = 24.0f;
  for (const auto& row : rows) {
    o.UIText(824.0f, rowY, Format("%-12s %8lld", row.label, row.value));
    rowY += 12.0f;
  }
  o.Close();
}

// The physics engine's counts and times at the right edge; y stays. Without an engine there
// is nothing to ask.
void DrawPhysicsFigures(Overlay& o) {
  IPhysicEngine* physics = o.app.m_physics;
  if (!o.app.m_showPhysicsStats || !physics) return;
  o.Open(20.0f);
  using Figure = int (IPhysicEngine::*)();
  static const struct {
    const char* label;
    Figure figure;
  } kRows[] = {{"engineActors", &IPhysicEngine::GetEngineActorCount},
               {"engineAwakeActors", &IPhysicEngine::GetEngineAwakeActorCount},
               {"rigidBodies", &IPhysicEngine::GetRigidBodyCount},
               {"engineJoints", &IPhysicEngine::GetEngineJointCount},
               {"joints", &IPhysicEngine::GetJointCount},
               {"triggers", &IPhysicEngine::GetTriggerCount},
               {"simulate", &IPhysicEngine::GetSimulateTime},
               {"pre process", &IPhysicEngine::GetPreProcessTime},
               {"post process", &IPhysicEngine::GetPostProcessTime},
               {"error code", &IPhysicEngine::GetErrorCode}};
  static const Figure kTestInts[] = {&IPhysicEngine::GetTestInt0, &IPhysicEngine::GetTestInt1,
                                     &IPhysicEngine::GetTestInt2, &IPhysicEngine::GetTestInt3};
  float rowY = 168.0f;
  for (const auto& row : kRows) {
    o.UIText(804.0f, rowY, Format("%s %d", (CStr(row.label) + CStr(": ")).c_str(), (physics->*row.figure)()));
    rowY += 12.0f;
  }
  if (physics->IsTesting()) {
    o.UIText(804.0f, 264.0f, CStr("testing: true"));
    for (int i = 0; i < 4; ++i) {
      o.UIText(804.0f, 276.0f + 12.0f * static_cast<float>(i), Format("int%d:  %d", i, (physics->*kTestInts[i])()));
    }
  }
  o.Close();
}

// The renderer draws its effect statistics itself.
void DrawEffectFigures(Overlay& o) {
  if (!g_Kernel || !g_Kernel->GetEngineCfg().g_showEffectsStats.GetBool() || !o.r) return;
  o.r->SetStateA(0);
  o.r->DrawEffectStats();
  o.r->RestoreStateA();
}

// The caption, shown by the next frame's renderer section.
CStr StatsCaption(const Overlay& o) {
  RendererViewport viewport;
  RendererDisplayMode mode;
  mode.bitsPerPixel = 0;
  if (o.r) {
    o.r->GetViewport(&viewport);
    o.r->GetDisplayMode(&mode);
  }
  return Format("%.3f fps [%dx%dx%d]", static_cast<double>(o.fps), viewport.width, viewport.height,
                mode.bitsPerPixel);
}

}  // namespace

void Application::DrawStatistics() {
  cmn::Timer* timer = KernelTimer();
  Overlay overlay{*this, m_renderer, timer, timer ? timer->GetRawFPS() : 0.0f};
  DrawSoundLines(overlay);
  DrawLuaProfile(overlay);
  DrawMemoryFigures(overlay);
  DrawNetworkTraffic(overlay);
  DrawProfilerGraphs(overlay);
  DrawCountersAndLines(overlay);
  DrawRendererFigures(overlay);
  DrawPhysicsFigures(overlay);
  DrawEffectFigures(overlay);
  m_statsCaption = StatsCaption(overlay);
}

}  // namespace tln
