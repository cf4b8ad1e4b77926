// The "profiler" script library.
#include "engine/script/ScriptProfiler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "platform/base/Clock.h"

namespace tln {
namespace {

// The report's header line, in the Windows-1251 code page the report tools read.
const char kReportHeader[] =
    "\314\345\361\362\356 \356\341\372\377\342\353\345\355\350\377;\310\354\377;\321\362\360\356\352\340 "
    "\356\341\372\377\342\353\345\355\350\377;\316\341\371\345\345 \342\360\345\354\377 (total);\316\341\371\345\345 "
    "\342\360\345\354\377 (local);\314\340\352\361\350\354\340\353\374\355\356\345 \342\360\345\354\377 ( total "
    ");\314\340\352\361\350\354\340\353\374\355\356\345 \342\360\345\354\377( local );% "
    "\302\360\345\354\345\355\350;\312\356\353\350\367\345\361\362\342\356 \342\373\347\356\342\356\342\n";

// The profile that runs and the state it runs in. The registry holds the same pair for
// whoever reads the state; the hook reads it here, on every call and return.
struct Running {
  lua_State* L;
  LuaProfilerState* state;
};
Running g_run{nullptr, nullptr};

// Registry key of the os.exit that the profiler's exit function stands in for.
char g_exitKey;

int CurrentFrame() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? timer->GetCurFrame() : 0;
}

int64_t Tick() { return LuaProfilerClock(); }

float Seconds(int64_t ticks) { return static_cast<float>(static_cast<double>(ticks) / 100000.0); }

// The time a frame's total last started counting: its call, or the last resume after it.
int64_t TotalMarker(const LuaProfilerState* state, const LuaProfilerFrame* f) {
  return std::max(f->entered, state->lastResume);
}

template <class T>
T* Allocate(size_t size = sizeof(T)) {
  return static_cast<T*>(LuaRealloc(nullptr, size));
}

void DestroyState(LuaProfilerState* state) {
  for (LuaProfilerFrame* list : {state->top, state->spare}) {
    while (list) {
      LuaProfilerFrame* next = list->next;
      if (list->ownsName) LuaFree(list->name);
      LuaFree(list->ownSource);
      LuaFree(list);
      list = next;
    }
  }
  if (state->table) {
    state->table->~LuaProfilerTable();
    LuaFree(state->table);
  }
  LuaFree(state);
}

LuaProfilerState* CreateState(const std::string& fileName) {
  LuaProfilerState* state = Allocate<LuaProfilerState>();
  void* block = state ? LuaRealloc(nullptr, sizeof(LuaProfilerTable)) : nullptr;
  if (!block) {
    LuaFree(state);
    return nullptr;
  }
  state->table = new (block) LuaProfilerTable(fileName, CurrentFrame());
  state->level = 0;
  state->top = nullptr;
  state->spare = nullptr;
  state->excluded = 0;
  state->lastResume = 0;
  for (auto& slot : state->cache) slot = LuaProfilerState::CacheSlot{0, nullptr};
  return state;
}

// Coroutines share their state's profile: it belongs to the main thread.
lua_State* MainOf(lua_State* L) { return lua_mainthread(L); }

LuaProfilerState* RunningIn(lua_State* L) { return g_run.state && g_run.L == MainOf(L) ? g_run.state : nullptr; }

}  // namespace

// The library's functions work on the profile running in the caller's state; without one they
// do nothing.
template <>
struct bind::Receiver<LuaProfilerState> {
  static LuaProfilerState* Get(lua_State* L) { return RunningIn(L); }
};

namespace {

// Opens a frame on top. A borrowed name is not copied: it outlives the frame.
bool Push(LuaProfilerState* state, const char* source, const char* name, bool borrowName, int line, int depth,
          uint32_t functionKey) {
  if (!state || !state->table) return false;
  const int64_t now = Tick();
  LuaProfilerFrame* caller = state->top;
  if (!source) source = "";
  LuaProfilerFrame* f = state->spare;
  if (f)
    state->spare = f->next;
  else
    f = Allocate<LuaProfilerFrame>();
  if (!f) return false;  // out of memory: the call goes unmeasured, the caller counts on
  char* own = nullptr;
  const char* text = nullptr;
  if (name && *name) {
    if (borrowName) {
      text = name;
    } else {
      const size_t n = std::strlen(name) + 1;
      own = Allocate<char>(n);
      if (own) std::memcpy(own, name, n);
      text = own;
    }
  } else if (source[0] == '=') {
    text = "C";
  } else {
    const size_t n = std::strlen(source) + 12;
    own = Allocate<char>(n);
    if (own) std::snprintf(own, n, "%s:%i", source, line);
    text = own;
  }
  char* ownSource = nullptr;
  if (!borrowName && functionKey == 0 && depth >= 0) {
    const size_t n = std::strlen(source) + 1;
    ownSource = Allocate<char>(n);
    if (ownSource) std::memcpy(ownSource, source, n);
  }
  if (!text || (depth >= 0 && !borrowName && !ownSource)) {
    LuaFree(own);
    LuaFree(ownSource);
    f->next = state->spare;
    state->spare = f;
    return false;
  }
  if (caller) caller->localTime += Seconds(now - caller->localMarker);
  f->next = caller;
  f->source = ownSource ? ownSource : source;
  f->ownSource = ownSource;
  f->name = const_cast<char*>(text);
  f->ownsName = own ? 1 : 0;
  f->line = line;
  f->localTime = 0.0f;
  f->totalTime = 0.0f;
  f->depth = depth;
  f->functionKey = functionKey;
  f->entered = now;
  f->excludedAtEntry = state->excluded;
  f->localMarker = now;
  state->top = f;
  ++state->level;
  return true;
}

// ---- the hook ---------------------------------------------------------------------------------

// The 32-bit key of the called function: its C code or its first instruction.
uint32_t FunctionKey(lua_State* L, const lua_Debug* ar) { return CallCountKey(lua_getfunccode(L, ar)); }

void ProfilerHook(lua_State* L, lua_Debug* ar) {
  LuaProfilerState* state = RunningIn(L);
  if (!state) return;
  const int depth = lua_getcalldepth(L);
  if (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) {
    // An error unwinds calls without their returns: the frames above this one are over too.
    while (state->top && state->top->depth > depth) LuaProfilerLeave(state);
    // Returns of calls made before the profile started have no frame.
    if (state->top && state->top->depth == depth) LuaProfilerLeave(state);
    return;
  }
  if (ar->event != LUA_HOOKCALL) return;
  // A call at this depth ends whatever an error left open above it.
  while (state->top && state->top->depth > depth) LuaProfilerLeave(state);
  const uint32_t key = FunctionKey(L, ar);
  const bool cached = LookupCallCount(key, *ar);
  if (!cached) {
    if (!lua_getinfo(L, "nS", ar)) return;
    AddCallCount(key, *ar);
  }
  // The table keeps a missing name as "".
  if (ar->name && !*ar->name) ar->name = nullptr;
  const char* source = nullptr;
  const char* name = nullptr;
  ProfilerFunctionName(L, *ar, source, name);
  // Cached texts live as long as the state; the debug interface's may go with the function
  // (an error can leave its frame open after it is freed), so those are copied.
  Push(state, source, name, cached, ar->linedefined, depth, cached ? key : 0);
}

// ---- the library ----------------------------------------------------------------------------

int ProfilerExit(lua_State* L);

// os.exit becomes the profiler's exit function; the one it replaces waits in the registry.
void ReplaceExit(lua_State* L) {
  lua_pushliteral(L, "os");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "exit");
    lua_rawget(L, -2);
    if (lua_tocfunction(L, -1) != ProfilerExit) {
      lua_pushlightuserdata(L, &g_exitKey);
      lua_pushvalue(L, -2);
      lua_rawset(L, LUA_REGISTRYINDEX);
      lua_pushliteral(L, "exit");
      lua_pushcfunction(L, ProfilerExit);
      lua_rawset(L, -4);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

// Puts the saved os.exit back, unless a script replaced the profiler's meanwhile. The saved
// one stays in the registry: a script may still hold the exit function.
void RestoreExit(lua_State* L) {
  lua_pushliteral(L, "os");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "exit");
    lua_rawget(L, -2);
    const bool ours = lua_tocfunction(L, -1) == ProfilerExit;
    lua_pop(L, 1);
    if (ours) {
      lua_pushliteral(L, "exit");
      lua_pushlightuserdata(L, &g_exitKey);
      lua_rawget(L, LUA_REGISTRYINDEX);
      lua_rawset(L, -3);
    }
  }
  lua_pop(L, 1);
}

void SetRegistryState(lua_State* L, LuaProfilerState* state) {
  lua_pushlightuserdata(L, MainOf(L));
  if (state)
    lua_pushlightuserdata(L, state);
  else
    lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Ends the running profile: the open calls count as finished, the table is discarded.
void StopRunning(lua_State* L) {
  LuaProfilerState* state = RunningIn(L);
  if (!state) return;
  SetScriptProfilerHook(nullptr);
  while (LuaProfilerLeave(state)) {
  }
  g_run = Running{nullptr, nullptr};
  DestroyState(state);
  SetRegistryState(L, nullptr);
  RestoreExit(L);
}

int ProfilerStart(lua_State* L) {
  std::string fileName;
  if (lua_gettop(L) == 1) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    fileName.assign(text, length);
  }
  // A second start would stack a profile over the running one and save its hook as the
  // one to restore.
  if (g_run.state) StopRunning(g_run.L);
  LuaProfilerState* state = CreateState(fileName);
  if (!state) return luaL_error(L, "LuaProfiler error: output file could not be opened!");
  g_run = Running{MainOf(L), state};
  SetScriptProfilerHook(ProfilerHook);
  SetRegistryState(L, state);
  ReplaceExit(L);
  lua_pushboolean(L, 1);
  return 1;
}

// Without a profile nothing is stopped and nothing returned.
int ProfilerStop(lua_State* L) {
  if (!RunningIn(L)) return 0;
  StopRunning(L);
  lua_pushboolean(L, 1);
  return 1;
}

// Pause adds the time counted so far without restarting the count; resume restarts it,
// dropping what ran since.
void ProfilerPause(LuaProfilerState& state) {
  const int64_t now = Tick();
  if (state.top) state.top->localTime += Seconds(now - state.top->localMarker);
  for (LuaProfilerFrame* f = state.top; f; f = f->next) f->totalTime += Seconds(now - TotalMarker(&state, f));
  state.table->WriteReport();
}

void ProfilerResume(LuaProfilerState& state) {
  const int64_t now = Tick();
  if (state.top) state.top->localMarker = now;
  for (LuaProfilerFrame* f = state.top; f; f = f->next) f->totalTime -= Seconds(now - TotalMarker(&state, f));
  state.lastResume = now;
}

// os.exit while profiling: the open calls are closed, then the saved os.exit runs with the
// arguments given (the exit status among them).
int ProfilerExit(lua_State* L) {
  if (LuaProfilerState* state = RunningIn(L)) {
    while (LuaProfilerLeave(state)) {
    }
  }
  lua_pushlightuserdata(L, &g_exitKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isfunction(L, -1) || lua_tocfunction(L, -1) == ProfilerExit) {
    lua_pop(L, 1);
    return 0;
  }
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// The entry points run the script functions protected, with the file name read before.
struct EntryCall {
  bool restart;
  bool withName;
  std::string name;
};

int RunEntry(lua_State* L) {
  const EntryCall* call = static_cast<const EntryCall*>(lua_touserdata(L, 1));
  if (call->restart) {
    lua_pushcfunction(L, ProfilerStop);
    lua_call(L, 0, 0);
  }
  lua_pushcfunction(L, ProfilerStart);
  if (call->withName) lua_pushlstring(L, call->name.data(), call->name.size());
  lua_call(L, call->withName ? 1 : 0, 0);
  return 0;
}

void RunEntryPoint(lua_State* L, bool restart) {
  if (!L) return;
  const int top = lua_gettop(L);
  EntryCall call{restart, false, std::string()};
  if (top == 1) {
    if (lua_type(L, 1) == LUA_TSTRING) {
      call.withName = true;
      call.name.assign(lua_tostring(L, 1), lua_strlen(L, 1));
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
      char text[64];
      std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, 1));
      call.withName = true;
      call.name = text;
    } else {
      return;  // start refuses a name that is not a string
    }
  }
  lua_cpcall(L, RunEntry, &call);
  lua_settop(L, top);
}

}  // namespace

// ---- clock, frames and the table ---------------------------------------------------------------

int64_t LuaProfilerClock() { return static_cast<int64_t>(MonotonicMicros() / 10u); }

float LuaProfilerSeconds(int marker) {
  const int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(Tick()) - static_cast<uint32_t>(marker));
  return static_cast<float>(ticks / 100000.0);
}

bool LuaProfilerEnter(LuaProfilerState* state, const char* source, const char* name, int line, int depth) {
  return Push(state, source, name, false, line, depth, 0);
}

bool LuaProfilerLeave(LuaProfilerState* state) {
  if (!state || state->level <= 0 || !state->top) return false;
  --state->level;
  LuaProfilerFrame* f = state->top;
  state->top = f->next;
  const int64_t now = Tick();
  f->localTime += Seconds(now - f->localMarker);
  f->totalTime += Seconds((now - f->entered) - (state->excluded - f->excludedAtEntry));
  LuaProfilerEntry* entry = nullptr;
  LuaProfilerState::CacheSlot* slot = nullptr;
  if (f->functionKey) {
    slot = &state->cache[(f->functionKey ^ (f->functionKey >> 8) ^ (f->functionKey >> 16)) & 255u];
    if (slot->key == f->functionKey) entry = slot->entry;
  }
  if (!entry) {
    entry = state->table->Find(f->source, f->name, f->line);
    if (slot) *slot = LuaProfilerState::CacheSlot{f->functionKey, entry};
  }
  if (entry) LuaProfilerTable::AddTo(*entry, f->localTime, f->totalTime);
  if (f->ownsName) LuaFree(f->name);
  LuaFree(f->ownSource);
  f->name = nullptr;
  f->ownsName = 0;
  f->ownSource = nullptr;
  f->next = state->spare;
  state->spare = f;
  if (state->top) {
    // The bookkeeping above is charged to no one.
    const int64_t resumed = Tick();
    state->excluded += resumed - now;
    state->lastResume = resumed;
    state->top->localMarker = resumed;
  }
  return true;
}

LuaProfilerTable::LuaProfilerTable(const std::string& name, int frame) : fileName(name), startFrame(frame) {}

LuaProfilerEntry* LuaProfilerTable::Find(const char* source, const char* name, int line) {
  if (!source) source = "";
  if (source[0] == '=' && name && *name) {
    m_key.assign("C++:");
    m_key.append(name);
  } else {
    m_key.assign(source);
  }
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
  m_key.append(digits, end);
  auto it = entries.find(m_key);
  if (it == entries.end()) {
    it = entries.emplace(m_key, LuaProfilerEntry{}).first;
    it->second.source = source;
    it->second.name = name ? name : "";
    it->second.line = line;
  }
  return &it->second;
}

void LuaProfilerTable::AddTo(LuaProfilerEntry& e, float localTime, float totalTime) {
  e.calls += 1;
  e.localMax = std::max(e.localMax, localTime);
  e.totalMax = std::max(e.totalMax, totalTime);
  e.totalSum += totalTime;
  e.localSum += localTime;
}

void LuaProfilerTable::Add(const char* source, const char* name, int line, float localTime, float totalTime) {
  if (LuaProfilerEntry* e = Find(source, name, line)) AddTo(*e, localTime, totalTime);
}

namespace {

// The entries, largest local time first (equal times keep the table's order), and the sum
// of their local times.
std::vector<const LuaProfilerEntry*> Sorted(const std::unordered_map<std::string, LuaProfilerEntry>& entries,
                                            float& sum) {
  std::vector<const LuaProfilerEntry*> list;
  list.reserve(entries.size());
  sum = 0.0f;
  for (const auto& [key, entry] : entries) {
    list.push_back(&entry);
    sum += entry.localSum;
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const LuaProfilerEntry* a, const LuaProfilerEntry* b) { return a->localSum > b->localSum; });
  return list;
}

}  // namespace

void LuaProfilerTable::WriteReport() {
  if (fileName.empty()) return;
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;
  if (!stream) return;
  if (!stream->Open(CStr(fileName.c_str()), fs::FileStream::kModeWrite)) {
    delete stream;
    return;
  }
  float sum = 0.0f;
  const std::vector<const LuaProfilerEntry*> list = Sorted(entries, sum);
  if (sum > 0.0f) {
    // No frame passed yet: the calls count as made in one frame.
    const int frames = std::max(1, CurrentFrame() - startFrame);
    stream->WriteString(kReportHeader);
    std::string row;
    for (const LuaProfilerEntry* e : list) {
      row.assign(e->source);
      for (const CStr& field :
           {CStr(e->name.c_str()), CStr(e->line), CStr(e->totalSum), CStr(e->localSum), CStr(e->totalMax),
            CStr(e->localMax), CStr(e->localSum / sum * 100.0f),
            CStr(static_cast<int>(static_cast<double>(e->calls) / frames))}) {
        row += ';';
        row += field.c_str();
      }
      row += '\n';
      stream->WriteString(row.c_str());
    }
    stream->Close();
  }
  delete stream;
}

int LuaProfilerTable::GetTop(LuaProfilerEntry* out, int capacity) const {
  if (!out || capacity <= 0) return 0;
  float sum = 0.0f;
  const std::vector<const LuaProfilerEntry*> list = Sorted(entries, sum);
  if (!(sum > 0.0f)) return 0;
  const int n = std::min(capacity, static_cast<int>(list.size()));
  for (int i = 0; i < n; ++i) {
    out[i] = *list[i];
    out[i].localSum = out[i].share = list[i]->localSum / sum;
  }
  return n;
}

// ---- entry points -------------------------------------------------------------------------------

int OpenProfilerLibrary(lua_State* L) {
  static const bind::Row kFunctions[] = {{"pause", bind::Method<&ProfilerPause>},
                                         {"resume", bind::Method<&ProfilerResume>},
                                         {"start", ProfilerStart},
                                         {"stop", ProfilerStop},
                                         {nullptr, nullptr}};
  luaL_openlib(L, "profiler", kFunctions, 0);
  static const char* const kStrings[][2] = {
      {"_COPYRIGHT", "Copyright (C) the LuaProfiler authors; reworked for the engine"},
      {"_DESCRIPTION", "LuaProfiler is a time profiler designed to help finding bottlenecks on your Lua program."},
      {"_NAME", "LuaProfiler"},
      {"_VERSION", "2.0"},
  };
  for (const auto& [key, value] : kStrings) {
    lua_pushstring(L, key);
    lua_pushstring(L, value);
    lua_rawset(L, -3);
  }
  return 1;
}

void LuaProfilerStart(lua_State* L) { RunEntryPoint(L, false); }

void LuaProfilerRestart(lua_State* L) { RunEntryPoint(L, true); }

int LuaProfilerGetTop(LuaProfilerEntry* out, int capacity) {
  return g_run.state ? g_run.state->table->GetTop(out, capacity) : 0;
}

LuaProfilerState* LuaProfilerRunning() { return g_run.state; }

void LuaProfilerForgetKey(uint32_t key) {
  LuaProfilerState* state = g_run.state;
  if (!state || key == 0) return;
  for (auto& slot : state->cache)
    if (slot.key == key) slot = LuaProfilerState::CacheSlot{0, nullptr};
}

void OpenScriptProfiler(lua_State* L) { OpenProfilerLibrary(L); }

// The state closes: its profile goes with it (no script code may run here).
void ResetScriptProfiler() {
  if (g_run.state) DestroyState(g_run.state);
  g_run = Running{nullptr, nullptr};
}

}  // namespace tln
