/*
 * Calibrates the cycle counter, averages per-frame timings and exposes profilers to Lua. In a
 * frame, ProfilerStack::StartFrame clears the entries, Start and Stop pairs add elapsed
 * milliseconds to their totals, and ProfilerStack::EndFrame folds the first total into a ring of
 * samples whose mean becomes the current value. The Lua entries check argument 1 and then reach
 * the same methods that engine code calls. The calibration is shared between threads through a
 * mutex and an atomic, whereas profilers and stacks take no lock, so callers must not use one from
 * two threads at once.
 */
#include "engine/script/Profiler.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln {

namespace profiler_detail {

std::atomic<int64_t> g_cyclesPerMs{0};

int64_t Calibrate() {
  // Threads that read the CPU time first wait for one calibration instead of each running one.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // Zero means not measured yet, and the lower clamp keeps a real result from looking like it.
  // Checking again under the lock catches a calibration that finished while this thread waited.
  const int64_t cached = g_cyclesPerMs.load(std::memory_order_acquire);
  if (cached) return cached;
  constexpr double kFrequency = 1000000.0;  // the monotonic clock counts microseconds
  const uint64_t clock0 = MonotonicMicros();
  const uint64_t cycles0 = ReadCycleCounter();
  for (int i = 0; i < 100; ++i) ClockSleepMs(1);
  const uint64_t clock1 = MonotonicMicros();
  const uint64_t cycles1 = ReadCycleCounter();
  const double ticks = static_cast<double>(clock1 - clock0);
  const double cycles = static_cast<double>(cycles1 - cycles0);
  // Cycles per microsecond times 1000: 300,000,000 cycles over 100,000 microseconds give 3000,
  // then 3,000,000 per millisecond. Dividing by the measured time means sleeps that overrun do not
  // skew the result.
  double perMs = ticks > 0.0 ? cycles / ticks * kFrequency / 1000.0 : 0.0;
  // A clock that did not move (or a counter that went back) must not leave a zero divisor.
  if (!(perMs >= 1.0)) perMs = 1.0;
  // int64_t ends near 9.22e18, and converting a larger double to it is undefined.
  if (perMs > 9.0e18) perMs = 9.0e18;
  const int64_t result = static_cast<int64_t>(perMs);
  g_cyclesPerMs.store(result, std::memory_order_release);
  return result;
}

}  // namespace profiler_detail

namespace {

const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }

// The kind check must come before the static_cast; null and objects of another class both give
// null.
Profiler* AsProfiler(IScriptable* self) {
  return self && self->IsKindOf(&Profiler::StaticClass()) ? static_cast<Profiler*>(self) : nullptr;
}

ProfilerStack* AsStack(IScriptable* self) {
  return self && self->IsKindOf(&ProfilerStack::StaticClass()) ? static_cast<ProfilerStack*>(self) : nullptr;
}

// ---- script entries: argument 1 is the object; any other value there is a script error ----

Profiler* ProfilerSelf(lua_State* L) {
  Profiler* self = GetScriptSelf<Profiler>(L);
  if (!self) luaL_typerror(L, 1, "Profiler");
  return self;
}

ProfilerStack* StackSelf(lua_State* L) {
  ProfilerStack* self = GetScriptSelf<ProfilerStack>(L);
  if (!self) luaL_typerror(L, 1, "ProfilerStack");
  return self;
}

int LuaStartCountdown(lua_State* L) {
  ProfilerSelf(L)->Start();
  return 0;
}

int LuaEndCountdown(lua_State* L) {
  ProfilerSelf(L)->Stop();
  return 0;
}

int LuaSetAverageVal(lua_State* L) {
  Profiler::SetAverageVal(ProfilerSelf(L), static_cast<double>(lua_tonumber(L, 2)));
  return 0;
}

int LuaAddProfiler(lua_State* L) {
  ProfilerStack* stack = StackSelf(L);
  const char* name = luaL_checkstring(L, 2);
  lua_pushnumber(L, static_cast<lua_Number>(stack->AddProfiler(name, 30, 10.0, 0)));
  return 1;
}

int LuaGetProfiler(lua_State* L) {
  ProfilerStack* stack = StackSelf(L);
  const int top = lua_gettop(L);
  // lua_tonumber gives 0 for a missing or non-numeric argument, which selects the first profiler.
  if (Profiler* p = ProfilerStack::ScriptGetProfiler(stack, static_cast<double>(lua_tonumber(L, 2)))) {
    p->PushToScript(L);
  }
  // Covers both a refused index and a push that left nothing on the stack, so one result is there
  // to return.
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

constinit const ScriptEntry kProfilerEntries[] = {
    {"StartCountdown", 0, &LuaStartCountdown, nullptr, "", "", ""},
    {"EndCountdown", 0, &LuaEndCountdown, nullptr, "", "", ""},
    {"SetAverageVal", 0, &LuaSetAverageVal, nullptr, "", "int", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

constinit const ScriptEntry kProfilerStackEntries[] = {
    {"AddProfiler", 0, &LuaAddProfiler, nullptr, "int", "const char*", ""},
    {"GetProfiler", 0, &LuaGetProfiler, nullptr, "Profiler*", "int", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

constinit Class g_classProfiler =
    MakeClass("Profiler", sizeof(Profiler), &CreateInstance<Profiler>, &ParentIScriptable, kProfilerEntries);
constinit Class g_classProfilerStack = MakeClass("ProfilerStack", sizeof(ProfilerStack),
                                                 &CreateInstance<ProfilerStack>, &ParentIScriptable,
                                                 kProfilerStackEntries);

}  // namespace

Class& Profiler::StaticClass() { return g_classProfiler; }
Class& ProfilerStack::StaticClass() { return g_classProfilerStack; }

// If this allocation fails, m_name stays null and GetName returns an empty string.
Profiler::Profiler() { SetName("default"); }

Profiler::~Profiler() {
  delete[] m_name;
  delete[] m_history;
}

bool Profiler::EndFrame() {
  const uint32_t sample = static_cast<uint32_t>(m_total);
  if (!m_history) m_history = new (std::nothrow) uint32_t[kMaxHistory];
  if (!m_history) {
    m_current = static_cast<double>(sample);
    return false;
  }
  // A count of 0 or below keeps one sample: the current value is the frame time.
  const unsigned length = m_averageFrames < 1 ? 1u
                          : static_cast<unsigned>(m_averageFrames) > kMaxHistory ? kMaxHistory
                                                                                 : static_cast<unsigned>(m_averageFrames);
  // Room for the new sample: the oldest go (more than one when the count has shrunk).
  while (m_historyCount >= length) {
    // The running sum saves a pass over the ring, so a sample that leaves must be subtracted. With
    // 30 samples held and the count cut to 10, the loop drops 21, and the new sample makes 10.
    m_historySum -= m_history[m_historyFirst];
    m_historyFirst = (m_historyFirst + 1) % kMaxHistory;
    --m_historyCount;
  }
  // The slot after the newest sample, wrapped: first 398 with 5 held gives 403 % 400 = 3.
  m_history[(m_historyFirst + m_historyCount) % kMaxHistory] = sample;
  ++m_historyCount;
  m_historySum += sample;
  m_current = static_cast<double>(m_historySum) / static_cast<double>(m_historyCount);
  return true;
}

bool Profiler::SetName(const char* name) {
  if (!name) name = "";
  const size_t n = std::strlen(name);
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return false;
  std::memcpy(copy, name, n + 1);
  // The old name is freed only once the copy exists, so a failure leaves it intact and a name
  // pointing into the old block is still readable while copied.
  delete[] m_name;
  m_name = copy;
  return true;
}

bool Profiler::StartCountdown(IScriptable* self) {
  Profiler* p = AsProfiler(self);
  if (p) p->Start();
  return p != nullptr;
}

bool Profiler::EndCountdown(IScriptable* self) {
  Profiler* p = AsProfiler(self);
  if (p) p->Stop();
  return p != nullptr;
}

bool Profiler::SetAverageVal(IScriptable* self, double frames) {
  Profiler* p = AsProfiler(self);
  if (!p) return false;
  int n = 0;
  // The limits are tested before the cast because converting an out-of-range double to int is
  // undefined. NaN fails all three tests and leaves 0, which EndFrame treats as a one-sample
  // history.
  if (frames >= 2147483647.0) {
    n = 2147483647;
  } else if (frames <= -2147483648.0) {
    n = -2147483647 - 1;
  } else if (frames == frames) {
    n = static_cast<int>(frames);
  }
  p->SetAverageFrames(n);
  return true;
}

ProfilerStack::~ProfilerStack() {
  for (unsigned i = 0; i < m_count; ++i) delete m_entries[i];
  delete[] m_entries;
}

// Clears the start stamps too, so a section must call Start again in this frame before Stop;
// otherwise Stop counts from stamp 0.
void ProfilerStack::StartFrame() {
  for (unsigned i = 0; i < m_count; ++i) m_entries[i]->StartFrame();
}

void ProfilerStack::EndFrame() {
  for (unsigned i = 0; i < m_count; ++i) m_entries[i]->EndFrame();
}

unsigned ProfilerStack::AddProfiler(const char* name, int averageFrames, double limit, int flag) {
  if (m_count >= kAddFailed) return kAddFailed;  // an index must not look like the failure value
  if (m_count == m_capacity) {
    const unsigned capacity = m_capacity ? m_capacity * 2 : 16;
    Profiler** grown = new (std::nothrow) Profiler*[capacity];
    if (!grown) return kAddFailed;
    if (m_count) std::memcpy(grown, m_entries, m_count * sizeof(Profiler*));
    // Only the pointer array moves. The profilers stay where they are, so pointers from
    // GetProfiler remain valid until the stack is destroyed.
    delete[] m_entries;
    m_entries = grown;
    m_capacity = capacity;
  }
  Profiler* p = new (std::nothrow) Profiler();
  if (!p) return kAddFailed;
  if (!p->SetName(name)) {
    delete p;
    return kAddFailed;
  }
  p->m_limit = limit;
  p->m_flag = static_cast<unsigned char>(flag != 0);
  p->m_averageFrames = averageFrames;
  m_entries[m_count] = p;
  return m_count++;
}

// True means only that the object is a stack; a failed add still returns true, with kAddFailed in
// index.
bool ProfilerStack::ScriptAddProfiler(IScriptable* self, const char* name, unsigned* index) {
  ProfilerStack* stack = AsStack(self);
  if (!stack) return false;
  const unsigned i = stack->AddProfiler(name, 30, 10.0, 0);
  if (index) *index = i;
  return true;
}

Profiler* ProfilerStack::ScriptGetProfiler(IScriptable* self, double index) {
  ProfilerStack* stack = AsStack(self);
  // Out-of-range numbers (negative, NaN, beyond 32 bits) address nothing.
  if (!stack || !(index >= 0.0) || index >= 4294967296.0) return nullptr;
  // The fraction is dropped, so 2.9 addresses entry 2; GetProfiler then checks the index against
  // the count.
  return stack->GetProfiler(static_cast<unsigned>(index));
}

}  // namespace tln
