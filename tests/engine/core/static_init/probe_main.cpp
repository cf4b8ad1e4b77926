// The start-up probe's watch and verdict. It prints the units in the order their globals
// were built, then, after the kernel's destruction, one verdict line; a broken rule prints a
// line with "static start-up fault" and ends the process with status 1.
//
// The watch allocates nothing and takes no lock: it runs inside the allocator hooks, before
// main and after the kernel's destruction. Text goes out through write(2) for the same reason.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/PathManager.h"
#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/StaticInit.h"
#include "engine/script/ScriptServer.h"
#include "platform/base/Clipboard.h"
#include "tests/engine/core/static_init/probe.h"

namespace {

using tln::static_init::GetKernelPhase;
using tln::static_init::KernelPhase;

void Out(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void OutNumber(int fd, long value) {
  char digits[24];
  int i = 23;
  digits[i] = 0;
  bool negative = value < 0;
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 1);
  if (negative) digits[--i] = '-';
  Out(fd, digits + i);
}

int g_faults = 0;

void Fault(const char* what, const char* unit = nullptr) {
  ++g_faults;
  Out(2, "static start-up fault: ");
  Out(2, what);
  if (unit) {
    Out(2, " (");
    Out(2, unit);
    Out(2, ")");
  }
  Out(2, "\n");
}

// Hook calls, counted by the kernel's phase at the time of the call.
struct HookCounts {
  long allocs = 0;
  long frees = 0;
  long outsideLife = 0;  // allocations or frees while the kernel was not alive
};
constinit HookCounts g_hooks{};
constinit bool g_exitBegun = false;
constinit long g_exitFrees = 0;

// The heap blocks the engine's own globals hold when main returns: each must go back at exit
// through a destructor registered before the entry point (so after the exit list reached the
// one main registered) and while the kernel lives.
constexpr int kMaxMarked = 1024;
constinit void* g_marked[kMaxMarked]{};
constinit int g_markedCount = 0;
constinit bool g_marking = false;
constinit bool g_markOverflow = false;
constinit long g_markedFreedEarly = 0;

void Mark(void* p) {
  if (!p) return;
  if (g_markedCount == kMaxMarked) {
    g_markOverflow = true;
    return;
  }
  g_marked[g_markedCount++] = p;
}

bool Unmark(void* p) {
  for (int i = 0; i < g_markedCount; ++i) {
    if (g_marked[i] != p) continue;
    g_marked[i] = g_marked[--g_markedCount];
    return true;
  }
  return false;
}

tln::AllocHook g_realAlloc = nullptr;
tln::ReallocHook g_realRealloc = nullptr;
tln::FreeHook g_realFree = nullptr;

void NoteCall() {
  if (GetKernelPhase() != KernelPhase::Alive) ++g_hooks.outsideLife;
}

void* WatchAlloc(size_t size, const char* file, int line) {
  NoteCall();
  ++g_hooks.allocs;
  void* block = g_realAlloc(size, file, line);
  if (g_marking) Mark(block);
  return block;
}

void* WatchRealloc(void* p, size_t size, const char* file, int line) {
  NoteCall();
  ++g_hooks.allocs;
  if (p) ++g_hooks.frees;
  const bool marked = p && Unmark(p);
  void* block = g_realRealloc(p, size, file, line);
  if (block && (g_marking || marked)) Mark(block);
  if (!block && size && marked) Mark(p);  // refused: the old block stays
  return block;
}

void WatchFree(void* p, const char* file, int line) {
  if (p) {
    NoteCall();
    ++g_hooks.frees;
    if (g_exitBegun) ++g_exitFrees;
    if (Unmark(p) && !g_marking && !g_exitBegun) ++g_markedFreedEarly;
  }
  g_realFree(p, file, line);
}

// Put in front of the kernel's hooks once, by the first witness: from then on every heap
// block of the program passes here.
void InstallWatch() {
  if (g_realAlloc || !g_Kernel) return;
  g_realAlloc = g_Kernel->m_fnAlloc;
  g_realRealloc = g_Kernel->m_fnRealloc;
  g_realFree = g_Kernel->m_fnFree;
  g_Kernel->m_fnAlloc = &WatchAlloc;
  g_Kernel->m_fnRealloc = &WatchRealloc;
  g_Kernel->m_fnFree = &WatchFree;
}

struct UnitRecord {
  const char* name = nullptr;
  bool allocates = false;
  KernelPhase builtPhase = KernelPhase::NotBuilt;
  bool logAtBuild = false;
  long allocsAtOpen = 0;
  long allocsAtClose = 0;
  bool closed = false;
  long freesAtCloseExit = 0;
  long freesAtOpenExit = 0;
  KernelPhase leftPhase = KernelPhase::NotBuilt;
  bool left = false;
};
constexpr int kMaxUnits = 8;
constinit UnitRecord g_units[kMaxUnits]{};
constinit int g_unitCount = 0;

int FindUnit(const char* name) {
  for (int i = 0; i < g_unitCount; ++i) {
    if (std::strcmp(g_units[i].name, name) == 0) return i;
  }
  return -1;
}

void NoteExit() { g_exitBegun = true; }

// The engine's own globals of the table grow in main, so that their destructors have blocks to
// give back: the command log, the debug lines, the script class cache and the path manager's
// list (the helper goes; the list keeps its array).
void UseEngineGlobals() {
  ai::GetCommandLog().AddPending(ai::PlayerCommand{});
  ai::GetAIDebugLines().push_back(ai::AIDebugLine{});
  tln::ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!scripts || scripts->ExecuteString("ProbeClass = {}", "probe") != 0) Fault("no script table for the class cache");
  if (!ai::GetAIScriptClass(CStr("ProbeClass"))) Fault("no script class cached");
  PathFinderHelpers* helpers = GetPathFinderHelpers(16);
  if (!helpers) Fault("no path finder helpers");
  DestroyPathFinderHelpers(helpers);
}

}  // namespace

probe::Witness::Witness(const char* unit, Role role) : m_unit(-1), m_role(role) {
  if (role != Role::kCloses) {
    if (g_unitCount == kMaxUnits) {
      Fault("too many probe units", unit);
      return;
    }
    m_unit = g_unitCount++;
    UnitRecord& r = g_units[m_unit];
    r.name = unit;
    r.allocates = role == Role::kOpensAllocating;
    r.builtPhase = GetKernelPhase();
    r.logAtBuild = g_Kernel && g_Kernel->m_Log;
    InstallWatch();
    r.allocsAtOpen = g_hooks.allocs;
  } else {
    m_unit = FindUnit(unit);
    if (m_unit < 0) {
      Fault("closing witness without an opening one", unit);
      return;
    }
    g_units[m_unit].allocsAtClose = g_hooks.allocs;
    g_units[m_unit].closed = true;
  }
}

probe::Witness::~Witness() {
  if (m_unit < 0) return;
  UnitRecord& r = g_units[m_unit];
  if (m_role == Role::kCloses) {
    r.freesAtCloseExit = g_hooks.frees;
  } else {
    r.freesAtOpenExit = g_hooks.frees;
    r.leftPhase = GetKernelPhase();
    r.left = true;
  }
}

namespace {

// Runs after every function of the exit list, the kernel's destruction included.
__attribute__((destructor)) void Verdict() {
  for (int i = 0; i < g_unitCount; ++i) {
    const UnitRecord& r = g_units[i];
    if (!r.left) {
      Fault("globals not destroyed at exit", r.name);
      continue;
    }
    if (r.leftPhase != KernelPhase::Alive) Fault("globals destroyed after the kernel", r.name);
    if (r.freesAtOpenExit <= r.freesAtCloseExit) Fault("globals freed nothing at exit", r.name);
  }
  if (GetKernelPhase() != KernelPhase::Destroyed) Fault("the kernel was not destroyed at exit");
  if (g_markOverflow) Fault("too many blocks of the engine's globals to follow");
  if (g_markedCount != 0) {
    Fault("blocks of the engine's globals never freed");
    Out(2, "  blocks: ");
    OutNumber(2, g_markedCount);
    Out(2, "\n");
  }
  if (g_markedFreedEarly != 0) Fault("an engine global destroyed before the globals built ahead of the entry point");
  if (g_exitFrees == 0) Fault("nothing was freed at exit");
  if (g_hooks.outsideLife != 0) {
    Fault("heap blocks used outside the kernel's life");
    Out(2, "  calls: ");
    OutNumber(2, g_hooks.outsideLife);
    Out(2, "\n");
  }
  if (g_faults != 0) _exit(1);
  Out(1, "exit frees ");
  OutNumber(1, g_exitFrees);
  Out(1, ", all while the kernel lived\n");
  Out(1, "kernel built before the first global allocation and destroyed after the last free\n");
}

}  // namespace

int main() {
  std::atexit(&NoteExit);

  if (GetKernelPhase() != KernelPhase::Alive || !g_Kernel) Fault("no kernel at the entry point");
  // Nothing before the entry point may create the log or write to it.
  if (g_Kernel && g_Kernel->m_Log) Fault("a log exists before the entry point");

  Out(1, "globals built:");
  for (int i = 0; i < g_unitCount; ++i) {
    const UnitRecord& r = g_units[i];
    Out(1, " ");
    Out(1, r.name);
    if (r.builtPhase != KernelPhase::Alive) Fault("globals built before the kernel", r.name);
    if (r.logAtBuild) Fault("a log existed while globals were built", r.name);
    if (!r.closed) Fault("unit not closed", r.name);
    else if (r.allocates && r.allocsAtClose <= r.allocsAtOpen) Fault("globals allocated nothing through the hooks", r.name);
    else if (!r.allocates && r.allocsAtClose != r.allocsAtOpen) Fault("constants allocated at start-up", r.name);
  }
  Out(1, "\n");
  if (g_unitCount != 3) Fault("expected three probe units");

  int rows = 0;
  for (const tln::static_init::Row& row : tln::static_init::Rows()) {
    ++rows;
    if (!row.holdsInitialValue || !row.holdsInitialValue()) {
      Fault("global lost its initial value before the entry point", row.global);
      Out(2, "  owner: ");
      Out(2, row.owner);
      Out(2, ", row ");
      OutNumber(2, row.order);
      Out(2, "\n");
    }
  }
  Out(1, "rows checked: ");
  OutNumber(1, rows);
  Out(1, "\n");

  probe::UseGameGlobals();
  probe::UseSceneGlobals();
  probe::UseRenderGlobals();
  // An engine global with a heap block to free at exit.
  tln::clipboard::SetText("a clipboard text long enough to live on the heap, freed at exit");
  g_marking = true;
  UseEngineGlobals();
  g_marking = false;
  if (g_markedCount == 0) Fault("the engine's globals took no heap block in main");

  return g_faults == 0 ? 0 : 1;
}
