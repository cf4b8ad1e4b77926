#pragma once
// The script time profiler: the "profiler" library and the entry points of the statistics
// overlay. While a profile runs, every finished call of a script or native function is
// added to a table keyed by the function; pause writes the table as a report file, GetTop
// hands out its largest entries.
//
// Time is counted in ticks of 10 microseconds of the engine's monotonic clock (Clock.h, so
// tests can inject their own); frames keep the low 32 bits of a tick and subtract in 32 bits.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/script/lua/lua.h"

namespace tln {

// One function seen by a profile (also the element GetTop hands out).
struct LuaProfilerEntry {
  std::string source;
  std::string name;
  int line = 0;
  float localSum = 0.0f;  // seconds in the function itself
  float share = 0.0f;     // 0 in the table; the fraction of all local time in GetTop's copies
  float localMax = 0.0f;
  float totalSum = 0.0f;  // seconds with its callees
  float totalMax = 0.0f;
  int calls = 0;
};

// One open call. Its total time is kept as the ticks since entry less the bookkeeping that
// ran meanwhile (the state counts that), so a return costs the same at any call depth.
struct LuaProfilerFrame {
  int64_t localMarker;      // tick when its own time last started counting
  int64_t entered;          // tick of the call
  int64_t excludedAtEntry;  // the state's bookkeeping ticks at the call
  const char* source;       // the call-count table's text, or ownSource
  char* ownSource;          // a copy for the hook's first call of a function, else null
  char* name;
  int ownsName;             // 1 when name was allocated for this frame
  int line;                 // where the function is defined, -1 for native functions
  float localTime;          // seconds so far
  float totalTime;          // seconds that pause and resume added (or took) beyond the ticks
  LuaProfilerFrame* next;   // the caller's frame
  // Position of the call in the state's call stack, -1 for frames entered by hand: a return
  // closes the frames above its own, which an error left without a return.
  int depth;
  // The function's key when its names came from the call-count table, which fixes the
  // entry it adds to (cached by key); 0 otherwise.
  uint32_t functionKey;
};

class LuaProfilerTable {
 public:
  LuaProfilerTable(const std::string& fileName, int startFrame);

  // Adds one finished call to the entry of (source, name, line).
  void Add(const char* source, const char* name, int line, float localTime, float totalTime);
  // Writes the report to fileName (nothing without a name, when it cannot be opened, or
  // when no local time was measured).
  void WriteReport();
  // Copies at most capacity entries, largest local time first, with localSum and share set
  // to the entry's fraction of all local time; returns the number copied.
  int GetTop(LuaProfilerEntry* out, int capacity) const;

  // The entry of (source, name, line), created empty when absent; null when it cannot be.
  LuaProfilerEntry* Find(const char* source, const char* name, int line);
  static void AddTo(LuaProfilerEntry& entry, float localTime, float totalTime);

  std::string fileName;
  std::unordered_map<std::string, LuaProfilerEntry> entries;
  int startFrame;

 private:
  std::string m_key;  // scratch: the key text of the last look-up
};

struct LuaProfilerState {
  LuaProfilerTable* table;
  int level;  // number of open frames
  LuaProfilerFrame* top;
  LuaProfilerFrame* spare;  // finished frames kept for the next calls
  int64_t excluded;         // bookkeeping ticks charged to no one
  int64_t lastResume;       // tick when every open frame last resumed counting its total
  struct CacheSlot {
    uint32_t key;
    LuaProfilerEntry* entry;
  } cache[256];             // function key -> entry, so returns skip the key text
};

// Builds the table "profiler" (pause, resume, start, stop and four strings).
int OpenProfilerLibrary(lua_State* L);

// profiler.start / profiler.stop then profiler.start, run from engine code: protected, with
// the stack top restored. Start takes a file name when the stack holds exactly one string.
void LuaProfilerStart(lua_State* L);
void LuaProfilerRestart(lua_State* L);
// GetTop of the running profile; 0 when none runs.
int LuaProfilerGetTop(LuaProfilerEntry* out, int capacity);
// The running profile, null when none runs.
LuaProfilerState* LuaProfilerRunning();
// A function with this call-count key is gone: the running profile forgets what it cached
// under the key.
void LuaProfilerForgetKey(uint32_t key);

int64_t LuaProfilerClock();
// Seconds from marker to now.
float LuaProfilerSeconds(int marker);
// Opens a frame on top (pausing the caller's own time) and counts it in level; false when
// no frame could be made.
bool LuaProfilerEnter(LuaProfilerState* state, const char* source, const char* name, int line, int depth = -1);
// Closes the top frame into the table; false when none is open.
bool LuaProfilerLeave(LuaProfilerState* state);


}  // namespace tln
