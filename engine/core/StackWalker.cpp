#include "engine/core/StackWalker.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/CrashHandler.h"

namespace tln {
namespace {

struct WalkerState {
  bool initialised = false;
  bool symbolsPending = true;  // the module list is read on the first walk
  int mode = kStackBrief;
  char* symbolPath = nullptr;
  std::vector<ModuleEntry> modules;
};

WalkerState g_walker;
std::atomic<unsigned long> g_walkCounter{0};
// A plain flag rather than a mutex: the forked reporter must be able to let it go.
std::atomic_flag g_walkLock = ATOMIC_FLAG_INIT;

// Room for a symbol name of 1024 characters.
constexpr size_t kSymbolBuffer = 1048;
char g_symbol[kSymbolBuffer];

void LockWalks() {
  while (g_walkLock.test_and_set(std::memory_order_acquire)) sched_yield();
}
void UnlockWalks() { g_walkLock.clear(std::memory_order_release); }

// Reads a whole small file of the proc file system (its size is unknown beforehand).
std::string ReadProcFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

const ModuleEntry* FindModule(uint64_t address) {
  for (const ModuleEntry& m : g_walker.modules) {
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

// The name without its parameter list (and what follows it).
std::string NameOnly(const std::string& declaration) {
  const size_t close = declaration.rfind(')');
  if (close == std::string::npos) return declaration;
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (declaration[i] == ')') ++depth;
    else if (declaration[i] == '(' && --depth == 0) return i == 0 ? declaration : declaration.substr(0, i);
  }
  return declaration;
}

struct FrameSymbol {
  bool found = false;
  std::string name;         // name only
  std::string declaration;  // full declaration
  std::string raw;          // as in the symbol table
  long displacement = 0;
  bool exported = false;  // named by the dynamic symbol table
};

FrameSymbol Symbolise(unw_cursor_t* cursor, uint64_t pc, uint64_t lookup) {
  FrameSymbol s;
  unw_word_t offset = 0;
  if (unw_get_proc_name(cursor, g_symbol, kSymbolBuffer, &offset) == 0 && g_symbol[0]) {
    s.found = true;
    s.raw = g_symbol;
    s.displacement = static_cast<long>(pc - (lookup - offset));
  } else {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(lookup), &info) && info.dli_sname) {
      s.found = true;
      s.exported = true;
      s.raw = info.dli_sname;
      s.displacement = static_cast<long>(pc - reinterpret_cast<uint64_t>(info.dli_saddr));
    }
  }
  if (!s.found) return s;
  int status = 0;
  char* demangled = abi::__cxa_demangle(s.raw.c_str(), nullptr, nullptr, &status);
  s.declaration = status == 0 && demangled ? demangled : s.raw;
  std::free(demangled);
  s.name = NameOnly(s.declaration);
  return s;
}

// The address addr2line takes for this module: the run-time address less the load bias.
uint64_t FileAddress(uint64_t pc) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map) {
    return pc - static_cast<uint64_t>(map->l_addr);
  }
  const ModuleEntry* m = FindModule(pc);
  return m ? pc - m->base : pc;
}

std::string ModulePath(uint64_t pc) {
  if (const ModuleEntry* m = FindModule(pc)) return m->imagePath;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_fname && info.dli_fname[0]) return info.dli_fname;
  return "??";
}

void WriteFrame(FILE* out, unsigned long counter, int index, unw_cursor_t* cursor, uint64_t ip, bool returnAddress) {
  const bool verbose = g_walker.mode == kStackVerbose;
  if (verbose) std::fprintf(out, "\n%lu: %3d", counter, index);
  if (ip == 0) {
    if (verbose) std::fputs("   (-nosymbols- PC == 0)\n", out);
    else std::fprintf(out, "%lu: (-nosymbols- PC == 0)\n", counter);
    return;
  }
  // A return address points after its call: the call itself is one byte before.
  const uint64_t pc = returnAddress ? ip - 1 : ip;
  const FrameSymbol sym = Symbolise(cursor, pc, ip);
  const std::string module = ModulePath(pc);
  const uint64_t fileAddress = FileAddress(pc);
  if (verbose) {
    if (sym.found) {
      if (sym.name.empty()) std::fprintf(out, "     Sig:  %s %+ld bytes\n", sym.raw.c_str(), sym.displacement);
      else std::fprintf(out, "     %s %+ld bytes\n", sym.name.c_str(), sym.displacement);
      std::fprintf(out, "%lu:     Decl: %s\n", counter, sym.declaration.c_str());
    } else {
      std::fputc('\n', out);
    }
    std::fprintf(out, "%lu:     Line: %s(0x%16.16llX) %+ld bytes\n", counter, module.c_str(),
                 static_cast<unsigned long long>(fileAddress), sym.displacement);
    if (const ModuleEntry* m = FindModule(pc)) {
      std::fprintf(out, "%lu:     Mod:  %s, base: %16.16llxh\n", counter, m->moduleName.c_str(),
                   static_cast<unsigned long long>(m->base));
      if (!sym.found) {
        std::fprintf(out, "%lu:     Offset: 0x%16.16llx\n", counter, static_cast<unsigned long long>(pc));
        std::fprintf(out, "%lu:     Sym:  type: %s, file: %s\n", counter, "-nosymbols-", m->imagePath.c_str());
      } else {
        std::fprintf(out, "%lu:     Sym:  type: %s, file: %s\n", counter, sym.exported ? "-exported-" : "SYM",
                     m->imagePath.c_str());
      }
    } else {
      std::fprintf(out, "%lu: SymGetModuleInfo): GetLastError = %d\n", counter, ENOENT);
    }
    return;
  }
  std::fprintf(out, "%lu: %s(0x%16.16llX) %+ld bytes (%s)\n", counter, module.c_str(),
               static_cast<unsigned long long>(fileAddress), sym.displacement, sym.found ? sym.name.c_str() : "??");
}

// Kept out of line: with a null context the walk skips this frame and ShowStack's.
__attribute__((noinline)) void Walk(FILE* out, unsigned long counter, const CrashContext* context) {
  unw_context_t machine;
  unw_cursor_t cursor;
  int started;
  int skip = 0;
  if (context) {
    std::memcpy(&machine, &context->machine, sizeof machine);
    started = unw_init_local2(&cursor, &machine, UNW_INIT_SIGNAL_FRAME);
  } else {
    unw_getcontext(&machine);
    started = unw_init_local(&cursor, &machine);
    skip = 2;
  }
  int error = started < 0 ? -started : 0;
  bool returnAddress = !context;
  for (; error == 0 && skip > 0; --skip) {
    const int step = unw_step(&cursor);
    if (step < 0) error = -step;
    if (step <= 0) break;
  }
  if (error == 0 && skip == 0) {
    for (int index = 0; index < kMaxStackFrames; ++index) {
      unw_word_t ip = 0;
      unw_get_reg(&cursor, UNW_REG_IP, &ip);
      WriteFrame(out, counter, index, &cursor, ip, returnAddress);
      if (ip == 0) break;
      // A frame interrupted by a signal was stopped at its instruction, not after a call.
      returnAddress = unw_is_signal_frame(&cursor) <= 0;
      const int step = unw_step(&cursor);
      if (step < 0) error = -step;
      if (step <= 0) break;
    }
  }
  if (error) std::fprintf(out, "\n%lu: StackWalk(): GetLastError = %d\n", counter, error);
}

}  // namespace

CrashThread CurrentCrashThread() { return static_cast<CrashThread>(syscall(SYS_gettid)); }

// libunwind is linked in: there is nothing to load, so this cannot fail.
int InitStackWalker() {
  g_walker.initialised = true;
  return 0;
}

int InitStackWalkerWithOptions(int mode, const char* symbolPath) {
  if (g_walker.initialised) return 2;
  g_walker.mode = mode == kStackVerbose ? kStackVerbose : kStackBrief;
  std::free(g_walker.symbolPath);
  g_walker.symbolPath = symbolPath ? strdup(symbolPath) : nullptr;
  return InitStackWalker();
}

bool IsStackWalkerInitialised() { return g_walker.initialised; }

void ShutdownStackWalker() {
  if (g_walker.initialised) {
    LockWalks();
    std::free(g_walker.symbolPath);
    g_walker.symbolPath = nullptr;
    g_walker.modules.clear();
    g_walker.symbolsPending = true;
    g_walker.initialised = false;
    UnlockWalks();
  }
  RemoveCrashSignalHandlers();
}

std::vector<ModuleEntry> ParseModuleMaps(const char* text) {
  std::vector<ModuleEntry> modules;
  if (!text) return modules;
  const char* line = text;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    // "start-end perms offset dev inode path"
    std::string row(line, length);
    line = end ? end + 1 : line + length;
    unsigned long long start = 0, stop = 0;
    int pathAt = -1;
    if (std::sscanf(row.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &stop, &pathAt) < 2 || pathAt < 0) continue;
    if (stop <= start || static_cast<size_t>(pathAt) >= row.size() || row[static_cast<size_t>(pathAt)] != '/') continue;
    const std::string path = row.substr(static_cast<size_t>(pathAt));
    ModuleEntry* found = nullptr;
    for (ModuleEntry& m : modules) {
      if (m.imagePath == path) found = &m;
    }
    if (!found) {
      ModuleEntry m;
      m.imagePath = path;
      const size_t slash = path.rfind('/');
      m.moduleName = path.substr(slash + 1);
      m.base = start;
      m.size = stop - start;
      modules.push_back(m);
      continue;
    }
    const uint64_t top = std::max<uint64_t>(found->base + found->size, stop);
    found->base = std::min<uint64_t>(found->base, start);
    found->size = top - found->base;
  }
  return modules;
}

const std::vector<ModuleEntry>& LoadedModules() { return g_walker.modules; }

void ShowStack(FILE* out, CrashThread /*thread*/, const CrashContext* context) {
  if (!out) out = stdout;
  if (!g_walker.initialised && (!g_walker.symbolsPending || InitStackWalker() != 0)) {
    std::fprintf(out, "%lu: Stackwalker not initialized (or was not able to initialize)!\n", g_walkCounter.load());
    return;
  }
  LockWalks();
  const unsigned long counter = ++g_walkCounter;
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char date[16];
  char clock[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::fprintf(out, "%lu: %s %s\n", counter, date, clock);
  if (g_walker.symbolsPending) {
    g_walker.modules = ParseModuleMaps(ReadProcFile("/proc/self/maps").c_str());
    g_walker.symbolsPending = false;
  }
  Walk(out, counter, context);
  std::fputs("\n\n", out);
  if (counter % 1000 != 0) std::fflush(out);
  UnlockWalks();
}

void ShowThreadStack(CrashThread thread, const CrashContext* context, FILE* out) { ShowStack(out, thread, context); }

void AppendThreadStack(CrashThread thread, const CrashContext* context, const char* path) {
  FILE* file = path ? std::fopen(path, "a") : nullptr;
  ShowStack(file ? file : stdout, thread, context);
  if (file) std::fclose(file);
}

void ResetStackWalkerAfterFork() { g_walkLock.clear(std::memory_order_release); }

}  // namespace tln
