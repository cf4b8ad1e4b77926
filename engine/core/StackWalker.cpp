#include "engine/core/StackWalker.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// The general form of libunwind: the walk reads memory and registers through accessors of
// its own, so that finding the unwind tables takes no loader lock.
#include <libunwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/CrashHandler.h"

// libunwind's search of one unwind table (exported for callers that find the tables themselves).
extern "C" int _Ux86_64_dwarf_search_unwind_table(unw_addr_space_t, unw_word_t, unw_dyn_info_t*, unw_proc_info_t*,
                                                  int, void*);
// libstdc++'s demangler in its callback form: the text comes in pieces, nothing is allocated.
extern "C" int __gcclibcxx_demangle_callback(const char*, void (*)(const char*, size_t, void*), void*);

namespace tln {
namespace {

struct WalkerState {
  bool initialised = false;
  bool symbolsPending = true;  // the module list is read on the first walk
  int mode = kStackBrief;
  char* symbolPath = nullptr;
  std::vector<ModuleEntry> modules;
  unw_addr_space_t space = nullptr;
};

WalkerState g_walker;
std::atomic<unsigned long> g_walkCounter{0};
// A plain flag rather than a mutex: the forked reporter must be able to let it go.
std::atomic_flag g_walkLock = ATOMIC_FLAG_INIT;
bool g_inReporter = false;
// The main program's link-map entry has no name: its path, read when the walker is prepared.
char g_exePath[PATH_MAX];
// Seconds east of UTC, taken by PrepareReportClock.
std::atomic<long> g_zoneOffset{0};

// Room for a symbol name of 1024 characters; the walk lock guards these.
constexpr size_t kSymbolBuffer = 1048;
char g_symbol[kSymbolBuffer];
char g_declaration[4096];
char g_name[4096];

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

// ---------------------------------------------------------------------------------------------
// The unwinder's view of this process.

// One word of memory, or false where nothing is mapped: a damaged stack may point anywhere,
// and a fault inside the reporter would lose the rest of the report.
bool ReadWord(unw_word_t address, unw_word_t* value) {
  iovec local{value, sizeof *value};
  iovec remote{reinterpret_cast<void*>(address), sizeof *value};
  static std::atomic<int> direct{0};  // 1 when this system does not let a process read itself
  if (!direct.load(std::memory_order_relaxed)) {
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(sizeof *value)) return true;
    if (n >= 0 || errno == EFAULT || errno == ESRCH) return false;
    direct.store(1, std::memory_order_relaxed);
  }
  std::memcpy(value, reinterpret_cast<const void*>(address), sizeof *value);
  return true;
}

int AccessMem(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void*) {
  if (write) return -UNW_EINVAL;
  return ReadWord(address, value) ? 0 : -UNW_EINVAL;
}

// libunwind's register numbers, in order, as indices of the context's general registers.
constexpr int kContextRegister[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};

int AccessReg(unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EREADONLYREG;
  if (reg < 0 || reg >= static_cast<int>(std::size(kContextRegister))) return -UNW_EBADREG;
  const ucontext_t* context = static_cast<const ucontext_t*>(arg);
  *value = static_cast<unw_word_t>(context->uc_mcontext.gregs[kContextRegister[reg]]);
  return 0;
}

int AccessFpReg(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int Resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }
int NoDynamicInfo(unw_addr_space_t, unw_word_t*, void*) { return -UNW_ENOINFO; }
void PutUnwindInfo(unw_addr_space_t, unw_proc_info_t*, void*) {}

// The frame's unwind entry from the object's table of frame entries: the loader names the
// table without a lock (dl_iterate_phdr, which libunwind itself would use, takes one).
int FindProcInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int needUnwindInfo, void* arg) {
  dl_find_object found{};
  if (_dl_find_object(reinterpret_cast<void*>(ip), &found) != 0 || !found.dlfo_eh_frame) return -UNW_ENOINFO;
  const unsigned char* header = static_cast<const unsigned char*>(found.dlfo_eh_frame);
  // Version 1, the frame-section pointer pc-relative and the table data-relative, both
  // signed 4-byte, and a 4-byte count: what the GNU linkers write.
  if (header[0] != 1 || header[1] != 0x1b || header[2] != 0x03 || header[3] != 0x3b) return -UNW_ENOINFO;
  uint32_t count = 0;
  std::memcpy(&count, header + 8, sizeof count);
  unw_dyn_info_t table{};
  table.format = UNW_INFO_FORMAT_REMOTE_TABLE;
  table.start_ip = reinterpret_cast<unw_word_t>(found.dlfo_map_start);
  table.end_ip = reinterpret_cast<unw_word_t>(found.dlfo_map_end);
  table.u.rti.segbase = reinterpret_cast<unw_word_t>(header);
  table.u.rti.table_data = reinterpret_cast<unw_word_t>(header + 12);
  table.u.rti.table_len = static_cast<unw_word_t>(count) * 8 / sizeof(unw_word_t);
  return _Ux86_64_dwarf_search_unwind_table(space, ip, &table, info, needUnwindInfo, arg);
}

// Symbol names from the ELF files themselves, as libunwind reads them for this process.
int GetProcName(unw_addr_space_t, unw_word_t ip, char* buffer, size_t length, unw_word_t* offset, void*) {
  unw_accessors_t* local = unw_get_accessors(unw_local_addr_space);
  if (!local || !local->get_proc_name) return -UNW_ENOINFO;
  return local->get_proc_name(unw_local_addr_space, ip, buffer, length, offset, nullptr);
}

unw_accessors_t g_accessors = {FindProcInfo, PutUnwindInfo, NoDynamicInfo, AccessMem,
                               AccessReg,    AccessFpReg,   Resume,        GetProcName};

// Everything a walk after a fault needs, made while other threads may still allocate freely.
void PrepareWalk() {
  if (g_inReporter) return;
  if (!g_walker.space) {
    g_walker.space = unw_create_addr_space(&g_accessors, 0);
    if (g_walker.space) {
      // The caches of an address space are guarded by a lock.
      unw_set_caching_policy(g_walker.space, UNW_CACHE_NONE);
      // One step here, so that libunwind sets itself up now rather than after a fault.
      ucontext_t here;
      unw_cursor_t cursor;
      if (getcontext(&here) == 0 && unw_init_remote(&cursor, g_walker.space, &here) == 0) unw_step(&cursor);
    }
  }
  if (!g_exePath[0]) {
    const ssize_t n = readlink("/proc/self/exe", g_exePath, sizeof g_exePath - 1);
    g_exePath[n > 0 ? n : 0] = '\0';
  }
  PrepareReportClock();
}

// ---------------------------------------------------------------------------------------------
// Modules and symbols.

const ModuleEntry* FindModule(uint64_t address) {
  for (const ModuleEntry& m : g_walker.modules) {
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The module of an address: its path, name, lowest address and the address addr2line takes.
struct FrameModule {
  bool found = false;
  const char* path = "??";
  const char* name = "??";
  uint64_t base = 0;
  uint64_t fileAddress = 0;
};

FrameModule ModuleOf(uint64_t pc) {
  FrameModule m;
  m.fileAddress = pc;
  dl_find_object found{};
  if (_dl_find_object(reinterpret_cast<void*>(pc), &found) == 0 && found.dlfo_link_map) {
    const link_map* map = found.dlfo_link_map;
    m.found = true;
    m.path = map->l_name && map->l_name[0] ? map->l_name : (g_exePath[0] ? g_exePath : "??");
    m.name = BaseName(m.path);
    m.base = reinterpret_cast<uint64_t>(found.dlfo_map_start);
    m.fileAddress = pc - static_cast<uint64_t>(map->l_addr);
    return m;
  }
  // Code the loader does not know (the module list is not safe to read in the reporter).
  if (g_inReporter) return m;
  if (const ModuleEntry* entry = FindModule(pc)) {
    m.found = true;
    m.path = entry->imagePath.c_str();
    m.name = entry->moduleName.c_str();
    m.base = entry->base;
    m.fileAddress = pc - entry->base;
  }
  return m;
}

struct TextSink {
  char* buffer;
  size_t capacity;
  size_t used;
};

void AppendPiece(const char* piece, size_t length, void* opaque) {
  TextSink* sink = static_cast<TextSink*>(opaque);
  const size_t room = sink->capacity - 1 - sink->used;
  const size_t n = length < room ? length : room;
  std::memcpy(sink->buffer + sink->used, piece, n);
  sink->used += n;
}

// The demangled declaration into out; the raw name where it does not demangle.
void Demangle(const char* raw, char* out, size_t capacity) {
  TextSink sink{out, capacity, 0};
  if (__gcclibcxx_demangle_callback(raw, AppendPiece, &sink) != 0) {
    sink.used = 0;
    AppendPiece(raw, std::strlen(raw), &sink);
  }
  out[sink.used] = '\0';
}

// The declaration without its parameter list (and what follows it) into out.
void NameOnly(const char* declaration, char* out, size_t capacity) {
  const size_t length = std::strlen(declaration);
  size_t cut = length;
  const char* close = std::strrchr(declaration, ')');
  if (close) {
    int depth = 0;
    for (size_t i = static_cast<size_t>(close - declaration) + 1; i-- > 0;) {
      if (declaration[i] == ')') {
        ++depth;
      } else if (declaration[i] == '(' && --depth == 0) {
        if (i > 0) cut = i;
        break;
      }
    }
  }
  const size_t n = std::min(cut, capacity - 1);
  std::memcpy(out, declaration, n);
  out[n] = '\0';
}

struct FrameSymbol {
  bool found = false;
  const char* name = "";         // name only
  const char* declaration = "";  // full declaration
  const char* raw = "";          // as in the symbol table
  long displacement = 0;
};

FrameSymbol Symbolise(unw_cursor_t* cursor, uint64_t pc, uint64_t lookup) {
  FrameSymbol s;
  unw_word_t offset = 0;
  if (unw_get_proc_name(cursor, g_symbol, kSymbolBuffer, &offset) != 0 || !g_symbol[0]) return s;
  s.found = true;
  s.raw = g_symbol;
  s.displacement = static_cast<long>(pc - (lookup - offset));
  Demangle(g_symbol, g_declaration, sizeof g_declaration);
  NameOnly(g_declaration, g_name, sizeof g_name);
  s.declaration = g_declaration;
  s.name = g_name;
  return s;
}

// ---------------------------------------------------------------------------------------------
// The walk.

void WriteFrame(ReportText& out, unsigned long counter, int index, unw_cursor_t* cursor, uint64_t ip,
                bool returnAddress) {
  const bool verbose = g_walker.mode == kStackVerbose;
  if (verbose) out.Put("\n").Dec(counter).Put(": ").Signed(index, false, 3);
  if (ip == 0) {
    if (verbose) out.Put("   (-nosymbols- PC == 0)\n");
    else out.Dec(counter).Put(": (-nosymbols- PC == 0)\n");
    return;
  }
  // A return address points after its call: the call itself is one byte before.
  const uint64_t pc = returnAddress ? ip - 1 : ip;
  const FrameSymbol sym = Symbolise(cursor, pc, ip);
  const FrameModule module = ModuleOf(pc);
  if (verbose) {
    if (sym.found) {
      if (!sym.name[0]) out.Put("     Sig:  ").Put(sym.raw);
      else out.Put("     ").Put(sym.name);
      out.Put(" ").Signed(sym.displacement, true).Put(" bytes\n");
      out.Dec(counter).Put(":     Decl: ").Put(sym.declaration).Put("\n");
    } else {
      out.Put("\n");
    }
    out.Dec(counter).Put(":     Line: ").Put(module.path).Put("(0x").Hex(module.fileAddress, 16).Put(") ");
    out.Signed(sym.displacement, true).Put(" bytes\n");
    if (module.found) {
      out.Dec(counter).Put(":     Mod:  ").Put(module.name).Put(", base: ").Hex(module.base, 16, false).Put("h\n");
      if (!sym.found) out.Dec(counter).Put(":     Offset: 0x").Hex(pc, 16, false).Put("\n");
      out.Dec(counter).Put(":     Sym:  type: ").Put(sym.found ? "SYM" : "-nosymbols-").Put(", file: ");
      out.Put(module.path).Put("\n");
    } else {
      out.Dec(counter).Put(": SymGetModuleInfo): GetLastError = ").Dec(ENOENT).Put("\n");
    }
    return;
  }
  out.Dec(counter).Put(": ").Put(module.path).Put("(0x").Hex(module.fileAddress, 16).Put(") ");
  out.Signed(sym.displacement, true).Put(" bytes (").Put(sym.found ? sym.name : "??").Put(")\n");
}

// The frames of the context; frames whose stack pointer is at or below `skipTo` (those of the
// walk itself) are left out.
void Walk(ReportText& out, unsigned long counter, const ucontext_t* machine, bool startsAtCall, uint64_t skipTo) {
  unw_cursor_t cursor;
  const int started = unw_init_remote(&cursor, g_walker.space, const_cast<ucontext_t*>(machine));
  int error = started < 0 ? -started : 0;
  bool returnAddress = startsAtCall;
  while (error == 0 && skipTo) {
    unw_word_t sp = 0;
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    if (sp > skipTo) break;
    const int step = unw_step(&cursor);
    if (step < 0) error = -step;
    if (step <= 0) break;
    returnAddress = unw_is_signal_frame(&cursor) <= 0;
  }
  if (error == 0) {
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
  if (error) out.Put("\n").Dec(counter).Put(": StackWalk(): GetLastError = ").Signed(error).Put("\n");
}

// One trace: its counter and time line, the frames and two line ends. A null context walks
// the calling thread from the frame above `skipTo`.
void Trace(int fd, const CrashContext* context, uint64_t skipTo) {
  char buffer[8192];
  ReportText out(buffer, sizeof buffer, fd);
  if (!g_walker.initialised && (!g_walker.symbolsPending || InitStackWalker() != 0)) {
    out.Dec(g_walkCounter.load()).Put(": Stackwalker not initialized (or was not able to initialize)!\n");
    return;
  }
  if (!g_inReporter) PrepareWalk();
  LockWalks();
  const unsigned long counter = ++g_walkCounter;
  const ReportTime t = ReportLocalTime(std::time(nullptr));
  out.Dec(counter).Put(": ");
  out.Dec(static_cast<uint64_t>(t.month), 2, '0').Put('/').Dec(static_cast<uint64_t>(t.day), 2, '0').Put('/');
  out.Dec(static_cast<uint64_t>(t.year % 100), 2, '0').Put(' ');
  out.Dec(static_cast<uint64_t>(t.hour), 2, '0').Put(':').Dec(static_cast<uint64_t>(t.minute), 2, '0').Put(':');
  out.Dec(static_cast<uint64_t>(t.second), 2, '0').Put('\n');
  if (g_walker.symbolsPending && !g_inReporter) {
    g_walker.modules = ParseModuleMaps(ReadProcFile("/proc/self/maps").c_str());
    g_walker.symbolsPending = false;
  }
  if (!g_walker.space) {
    out.Put("\n").Dec(counter).Put(": StackWalk(): GetLastError = ").Dec(ENOMEM).Put("\n");
  } else if (context) {
    Walk(out, counter, &context->machine, false, 0);
  } else {
    ucontext_t here;
    getcontext(&here);
    Walk(out, counter, &here, true, skipTo);
  }
  out.Put("\n\n");
  out.Flush();
  UnlockWalks();
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, ReportTime& t) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  t.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  t.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
}

}  // namespace

ReportText::ReportText(char* buffer, size_t capacity, int fd) : m_buffer(buffer), m_capacity(capacity), m_fd(fd) {
  if (m_capacity) m_buffer[0] = '\0';
}

ReportText& ReportText::Put(const char* text, size_t length) {
  if (!m_capacity) return *this;
  while (length > 0) {
    // Without a descriptor the last byte stays for the terminator.
    const size_t room = m_capacity - m_used - (m_fd < 0 ? 1 : 0);
    if (room == 0) {
      if (m_fd < 0 || !Flush()) break;
      continue;
    }
    const size_t n = length < room ? length : room;
    std::memcpy(m_buffer + m_used, text, n);
    m_used += n;
    text += n;
    length -= n;
  }
  if (m_fd < 0) m_buffer[m_used] = '\0';
  return *this;
}

ReportText& ReportText::Put(const char* text) { return text ? Put(text, std::strlen(text)) : *this; }

ReportText& ReportText::Put(char c) { return Put(&c, 1); }

ReportText& ReportText::Digits(uint64_t value, unsigned base, const char* set, int width, char pad) {
  // Least significant first, then written out the other way round.
  char text[64];
  int n = 0;
  for (; n == 0 || value; value /= base) text[n++] = set[value % base];
  for (int i = n; i < width; ++i) Put(pad);
  while (n > 0) Put(text[--n]);
  return *this;
}

ReportText& ReportText::Dec(uint64_t value, int width, char pad) { return Digits(value, 10, "0123456789", width, pad); }

ReportText& ReportText::Signed(int64_t value, bool plus, int width) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int digits = 1;
  for (uint64_t v = magnitude; v >= 10; v /= 10) ++digits;
  const int length = digits + ((negative || plus) ? 1 : 0);
  for (int i = length; i < width; ++i) Put(' ');
  if (negative) Put('-');
  else if (plus) Put('+');
  return Dec(magnitude);
}

ReportText& ReportText::Hex(uint64_t value, int digits, bool upper) {
  return Digits(value, 16, upper ? "0123456789ABCDEF" : "0123456789abcdef", digits, '0');
}

bool ReportText::Flush() {
  if (m_fd < 0) return m_ok;
  const char* p = m_buffer;
  size_t left = m_used;
  while (left > 0 && m_ok) {
    const ssize_t n = write(m_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  m_used = 0;
  return m_ok;
}

void PrepareReportClock() {
  const time_t now = std::time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local)) g_zoneOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

ReportTime ReportLocalTime(time_t when) {
  const int64_t seconds = static_cast<int64_t>(when) + g_zoneOffset.load(std::memory_order_relaxed);
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  ReportTime t;
  CivilFromDays(days, t);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

CrashThread CurrentCrashThread() { return static_cast<CrashThread>(syscall(SYS_gettid)); }

int InitStackWalker() {
  PrepareWalk();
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
    g_walker.mode = kStackBrief;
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

__attribute__((noinline)) void ShowStack(FILE* out, CrashThread /*thread*/, const CrashContext* context) {
  if (!out) out = stdout;
  std::fflush(out);
  // This frame and the walk's own lie below it.
  const uint64_t here = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  Trace(fileno(out), context, here);
}

void ShowThreadStack(CrashThread thread, const CrashContext* context, FILE* out) { ShowStack(out, thread, context); }

void AppendThreadStack(CrashThread thread, const CrashContext* context, const char* path) {
  FILE* file = path ? std::fopen(path, "a") : nullptr;
  ShowStack(file ? file : stdout, thread, context);
  if (file) std::fclose(file);
}

__attribute__((noinline)) void WriteStackTrace(int fd, const CrashContext* context) {
  const uint64_t here = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  Trace(fd, context, here);
}

void ResetStackWalkerAfterFork() {
  g_inReporter = true;
  g_walkLock.clear(std::memory_order_release);
}

bool InCrashReporter() { return g_inReporter; }

}  // namespace tln
