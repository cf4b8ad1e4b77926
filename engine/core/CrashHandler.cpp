/*
 * Turns a fatal signal into a text report, a copy of the engine log and a zip archive of both.
 * OnCrashSignal claims the fault for one thread, stores the context in the static g_fault and
 * forks. The child passes g_fault's pointers to CrashExceptionFilter, which writes the report,
 * copies the log and calls WriteCrashArchive. The parent waits for the child, then restores the
 * default actions and raises the signal again so that the process ends by it. InstallCrashHandler
 * must run beforehand, since it prepares the report clock, the alternate stack and the stack
 * walker that the child relies on.
 */
#include "engine/core/CrashHandler.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <tuple>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "platform/base/Thread.h"

namespace tln {

const char* const kCrashBuildText = "Corvex.  release build v1.000 (Mar  2 2010 19:50:11)";
const char* const kNoMiniDumpText = "miniDump: this platform writes no minidump; the text report and its archive are kept";

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCrashSignalCount = static_cast<int>(sizeof kCrashSignals / sizeof kCrashSignals[0]);
// A reporter that hangs all the same is ended by this.
constexpr unsigned kReporterSeconds = 30;
// A stack overflow faults just below the stack pointer.
constexpr uint64_t kStackOverflowReach = 64 * 1024;
// The packer's working memory: deflate's window and tables at the default level need ~270 KiB.
constexpr size_t kDeflateArenaBytes = size_t{1} << 20;

// The state that InstallCrashHandler fills and RemoveCrashSignalHandlers undoes. previous[i]
// belongs to kCrashSignals[i], so both functions must walk the two arrays with the same index.
struct HandlerState {
  bool installed = false;
  struct sigaction previous[kCrashSignalCount];
  // The installing thread's; the platform layer's threads bring their own.
  SignalStack stack;
};
HandlerState g_handlers;

// What the handler hands to the reporter; static, so the handler allocates nothing.
struct FaultState {
  // The id of the thread that reports, 0 while there is no fault. It is not set back to 0, so one
  // process reports at most one fault.
  std::atomic<pid_t> owner{0};
  ExceptionRecord record;
  CrashContext context;
  ExceptionPointers pointers;
};
FaultState g_fault;

// Filled by InstallCrashHandler and handed out by the two getters. CrashExceptionFilter does not
// use them: it builds its own names from the time of the fault.
char g_reportName[PATH_MAX + 64];
char g_dumpName[PATH_MAX + 64];

// Everything from here to the reporter's end runs after a fault: raw system calls and fixed
// or freshly mapped buffers only, never the heap, stdio, a lock or the zone data.

bool FileExists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// The name after the last '/' or '\\'.
const char* BaseName(const char* path) {
  // For "a/b.log" this gives "b.log"; a path without a separator comes back whole, and one that
  // ends in a separator gives "", which WriteCrashArchive rejects. The result points into path, so
  // it lives only as long as path does.
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken and retries after
// an interruption. A result of 0 counts as failure, since retrying it could loop for ever. Size 0
// succeeds without a call.
bool WriteAllBytes(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Anonymous memory straight from the kernel; null when refused.
void* MapBytes(size_t size) {
  // mmap refuses a length of 0, so null stands for "nothing asked" as well as "refused". Callers
  // that may pass 0 have to tell the two apart, as WriteCrashArchive does with count == 0.
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void UnmapBytes(void* p, size_t size) {
  if (p) munmap(p, size);
}

// A whole file in freshly mapped memory (at most 4 GiB, what one archive entry holds).
struct FileBytes {
  // size is what was read and mapped is what was reserved. The destructor must unmap by mapped,
  // because size can be smaller. A copy of this struct would unmap the same block twice, so it is
  // passed by reference.
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t mapped = 0;
  ~FileBytes() { UnmapBytes(data, mapped); }
};

// An empty file succeeds with null data and size 0. On failure the caller's FileBytes still owns
// whatever was mapped and frees it in its destructor.
bool ReadWholeFile(const char* path, FileBytes& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The limit keeps the size within the archive's 32-bit fields and zlib's uInt counts. The
  // unsigned cast also turns a negative size into a huge one, which is refused.
  bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= 0xFFFFFFFFu;
  if (ok && st.st_size > 0) {
    bytes.mapped = static_cast<size_t>(st.st_size);
    bytes.data = static_cast<unsigned char*>(MapBytes(bytes.mapped));
    ok = bytes.data != nullptr;
    // What the file holds now; a file that shrank meanwhile gives fewer bytes.
    while (ok && bytes.size < bytes.mapped) {
      const ssize_t n = read(fd, bytes.data + bytes.size, bytes.mapped - bytes.size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.size += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// The target is created or emptied first, so a failed copy can leave a partial file behind; the
// caller then drops the name. If the target cannot be opened, the loop is skipped and the source
// is still closed.
bool CopyFile(const char* from, const char* to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char chunk[16384];
  while (ok) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAllBytes(out, chunk, static_cast<size_t>(n));
  }
  close(in);
  // A delayed write error may surface only at close, so its result counts towards success.
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// Little-endian fields of the archive's records, into a fixed buffer.
struct Record {
  // The largest record built here is the central header of 46 bytes; the local one takes 30 and
  // the end record 22. The Put methods do not check the bound, so a longer record needs a larger
  // array.
  unsigned char bytes[64];
  size_t used = 0;
  void Put16(unsigned v) {
    bytes[used++] = static_cast<unsigned char>(v & 0xFF);
    bytes[used++] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  void Put32(uint32_t v) {
    Put16(v & 0xFFFF);
    Put16(v >> 16);
  }
  // The fields the local and the central header share: version needed (deflate), no flags,
  // deflated, time, date, checksum, sizes, name length, no extra field.
  void PutEntry(uint32_t crc, uint32_t packed, uint32_t plain, unsigned dosTime, unsigned dosDate, size_t nameLength) {
    Put16(20);
    Put16(0);
    Put16(8);
    Put16(dosTime);
    Put16(dosDate);
    Put32(crc);
    Put32(packed);
    Put32(plain);
    Put16(static_cast<unsigned>(nameLength));
    Put16(0);
  }
};

// deflate's working memory from one mapped block; it is all given back at once.
struct Arena {
  unsigned char* base = nullptr;
  size_t size = 0;
  size_t used = 0;
};
// Hands out the next piece of the block, rounded up to 16 bytes so that each piece stays aligned:
// 3 items of 7 bytes are 21 and take 32. When the rest is too small it returns Z_NULL, which makes
// deflateInit2 fail instead of writing past the block.
voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  Arena* arena = static_cast<Arena*>(opaque);
  const size_t bytes = (static_cast<size_t>(items) * size + 15) & ~size_t{15};
  if (bytes > arena->size - arena->used) return Z_NULL;
  void* p = arena->base + arena->used;
  arena->used += bytes;
  return p;
}
// Freeing does nothing because the whole block is unmapped at the end. This works since the stream
// is initialised once and merely reset for each file, which allocates nothing more.
void ArenaFree(voidpf, voidpf) {}

// Packs one file in a single call. The caller unmaps out with outMapped even after a failure, so
// both are set before the later checks can return.
bool Deflate(z_stream& z, const FileBytes& in, unsigned char*& out, size_t& outMapped, size_t& packed) {
  if (deflateReset(&z) != Z_OK) return false;
  // deflateBound gives the worst-case size for this input, so one deflate call with Z_FINISH has
  // room to complete. Any result but Z_STREAM_END means the output is incomplete and is treated as
  // failure.
  outMapped = static_cast<size_t>(deflateBound(&z, static_cast<uLong>(in.size)));
  out = static_cast<unsigned char*>(MapBytes(outMapped));
  if (!out) return false;
  z.next_in = in.data;
  z.avail_in = static_cast<uInt>(in.size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outMapped);
  const int rc = deflate(&z, Z_FINISH);
  packed = z.total_out;
  return rc == Z_STREAM_END;
}

#if defined(__x86_64__)
// A missing context reads as 0, so the register table keeps its full layout.
uint64_t Reg(const CrashContext* c, int index) {
  return c ? static_cast<uint64_t>(c->machine.uc_mcontext.gregs[index]) : 0;
}
#endif

void WriteRegisters(ReportText& out, const CrashContext* c) {
  out.Put("Registers:\n");
#if defined(__x86_64__)
  // The saved field packs several selectors; the code segment is its low 16 bits.
  const unsigned cs = c ? static_cast<unsigned>(Reg(c, REG_CSGSFS) & 0xFFFF) : 0;
  const struct {
    const char* name;
    unsigned segment;
    int index;
  } kPairs[] = {{"CS:RIP", cs, REG_RIP},
                {"SS:RSP", c ? c->ss : 0u, REG_RSP},
                {"DS:RDI", c ? c->ds : 0u, REG_RDI},
                {"ES:RSI", c ? c->es : 0u, REG_RSI}};
  for (const auto& pair : kPairs) {
    out.Put('\t').Put(pair.name).Put(" 0x").Hex(pair.segment, 4).Put(':').Hex(Reg(c, pair.index), 16).Put('\n');
  }
  static const struct {
    const char* name;
    int index;
  } kRest[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RBP", REG_RBP},
               {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12},
               {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}, {"EFL", REG_EFL}};
  for (const auto& reg : kRest) {
    out.Put("\t   ").Put(reg.name);
    // Pads the names to three characters so that the values line up: "R8" gets one space, "RAX"
    // none.
    for (size_t i = std::strlen(reg.name); i < 3; ++i) out.Put(' ');
    out.Put("        ").Hex(Reg(c, reg.index), 16).Put('\n');
  }
#else
  (void)c;
#endif
  out.Put('\n');
}

// Used in the parent before it raises the signal again, and in the child so that a fault in the
// reporter ends it instead of forking another reporter.
void ResetCrashSignalsToDefault() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kCrashSignals) sigaction(sig, &dfl, nullptr);
}

// The message box of this platform: nothing can be done when the stream is gone.
void WriteStderr(const char* text) { (void)WriteAllBytes(STDERR_FILENO, text, std::strlen(text)); }

// prefix, stamp and suffix into out.
void StampedName(char* out, size_t size, const char* prefix, const char* stamp, const char* suffix) {
  ReportText name(out, size);
  name.Put(prefix).Put(stamp).Put(suffix);
}

// The reporter: a child of the faulting process, alone in a copy of its memory. Locks that
// other threads held at the fault stay held here for ever, so it takes none.
[[noreturn]] void RunReporter() {
  // The child starts with state copied from the faulting process, so the stack walker is reset
  // before anything can walk a stack.
  ResetStackWalkerAfterFork();
  ResetCrashSignalsToDefault();
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  // The child inherits the faulting thread's signal mask. If SIGALRM were blocked there, the alarm
  // would stay pending and could not end a reporter that hangs.
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(kReporterSeconds);
  CrashExceptionFilter(&g_fault.pointers);
  // _exit skips the exit handlers and the flushing of stdio buffers, which could block on an
  // inherited lock or write the parent's buffered output a second time.
  _exit(0);
}

// Runs on the thread that received the signal. It does just what needs the live process: claim,
// copy, fork, wait. The rest happens in the child.
void OnCrashSignal(int sig, siginfo_t* info, void* uc) {
  const pid_t self = static_cast<pid_t>(CurrentCrashThread());
  pid_t expected = 0;
  // One thread swaps 0 for its own id and goes on. For the others the exchange fails and leaves
  // the owner's id in expected, which tells a second fault on the same thread from a fault on
  // another one.
  if (!g_fault.owner.compare_exchange_strong(expected, self)) {
    if (expected == self) {
      // A fault while reporting: the default action ends the process now.
      ResetCrashSignalsToDefault();
      raise(sig);
      return;
    }
    // Another thread is reporting and will end the process.
    for (;;) pause();
  }
  const ucontext_t* context = static_cast<const ucontext_t*>(uc);
  g_fault.record = RecordForSignal(sig, info, context);
  if (context) std::memcpy(&g_fault.context.machine, context, sizeof(ucontext_t));
#if defined(__x86_64__)
  uint16_t ds = 0, es = 0, ss = 0;
  // Read from the processor here because the saved general registers have no entries for ds and
  // es. This must happen before the fork so that the child finds the values in g_fault.
  __asm__ volatile("mov %%ds, %0" : "=r"(ds));
  __asm__ volatile("mov %%es, %0" : "=r"(es));
  __asm__ volatile("mov %%ss, %0" : "=r"(ss));
  g_fault.context.ds = ds;
  g_fault.context.es = es;
  g_fault.context.ss = ss;
#endif
  g_fault.pointers.record = &g_fault.record;
  g_fault.pointers.context = context ? &g_fault.context : nullptr;

  // _Fork runs no pthread_atfork handlers and may be called from a signal handler; fork's handlers
  // could wait for a lock held elsewhere at the time of the fault.
  const pid_t child = _Fork();
  if (child == 0) RunReporter();
  if (child > 0) {
    int status = 0;
    // Another signal may interrupt the wait, so it is repeated. The child's status is not looked
    // at: the process ends the same way whether or not the report succeeded.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    WriteStderr("*** Unhandled Exception! The crash reporter could not be started.\n");
  }
  // The fault is reported: end with the signal's own default action.
  ResetCrashSignalsToDefault();
  // The signal is blocked while its handler runs, so this one stays pending until the handler
  // returns; then the default action set just above takes effect. Without the reset it would enter
  // this handler again.
  raise(sig);
}

}  // namespace

// Returns string literals, so it can be used in the reporter without allocating or freeing. The
// table knows more codes than RecordForSignal produces.
const char* ExceptionCodeName(uint32_t code) {
  switch (code) {
    case 0x40010005u: return "DBG CONTROL C ";
    case 0x80000002u: return "DATATYPE MISALIGNMENT";
    case 0x80000003u: return "BREAKPOINT";
    case 0x80000004u: return "SINGLE STEP";
    case 0xC0000005u: return "ACCESS VIOLATION";
    case 0xC0000006u: return "IN PAGE ERROR";
    case 0xC000001Du: return "ILLEGAL INSTRUCTION";
    case 0xC0000025u: return "NONCONTINUABLE EXCEPTION";
    case 0xC0000026u: return "INVALID DISPOSITION";
    case 0xC000008Cu: return "ARRAY BOUNDS EXCEEDED";
    case 0xC000008Du: return "FLT DENORMAL OPERAND";
    case 0xC000008Eu: return "FLT DIVIDE BY ZERO";
    case 0xC000008Fu: return "FLT INEXACT RESULT";
    case 0xC0000090u: return "FLT INVALID OPERATION";
    case 0xC0000091u: return "FLT OVERFLOW";
    case 0xC0000092u: return "FLT STACK CHECK";
    case 0xC0000093u: return "FLT UNDERFLOW";
    case 0xC0000094u: return "INT DIVIDE BY ZERO";
    case 0xC0000095u: return "INT OVERFLOW";
    case 0xC0000096u: return "PRIV INSTRUCTION";
    case 0xC00000FDu: return "STACK OVERFLOW";
    default: return "<unkown exception>";
  }
}

// Gives text for reads (0) and writes (1); an execute access (8) and a stack overflow, which is
// recorded without parameters, give "". The result is held by value, so the reporter needs no
// heap.
CrashText AccessViolationDetail(const ExceptionRecord* record) {
  CrashText detail;
  if (!record || record->code != kCodeAccessViolation || record->parameterCount != 2) return detail;
  const char* access = nullptr;
  if (record->parameters[0] == 0) access = " read attempt to address 0x";
  else if (record->parameters[0] == 1) access = " write attempt to address 0x";
  if (access) {
    ReportText text(detail.text, sizeof detail.text);
    text.Put(access).Hex(record->parameters[1], 16).Put(' ');
  }
  return detail;
}

ExceptionRecord RecordForSignal(int signal, const siginfo_t* info, const ucontext_t* context) {
  ExceptionRecord r;
  // Without a context the address from the signal information stands in for the instruction
  // pointer. sp then stays 0, which also turns off the stack overflow test below.
  uint64_t ip = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  uint64_t sp = 0;
  uint64_t pageFault = 0;
#if defined(__x86_64__)
  if (context) {
    ip = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
    pageFault = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
  }
#endif
  r.address = ip;
  const int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV: {
      // A general-protection fault names no address.
      const uint64_t touched = !info || code == SI_KERNEL ? ~0ull : reinterpret_cast<uint64_t>(info->si_addr);
      // An access from 64 KiB below the stack pointer to just under 4 KiB above it counts as a
      // stack overflow. With sp at 0x20000 that is 0x10000 to 0x20FFF; an access to 0x21000 or to
      // null stays an access violation.
      if (sp && touched != ~0ull && touched < sp + 4096 && touched + kStackOverflowReach >= sp) {
        r.code = kCodeStackOverflow;
        break;
      }
      r.code = kCodeAccessViolation;
      r.parameterCount = 2;
      // Page-fault error bits: 2 a write, 16 an instruction fetch.
      r.parameters[0] = (pageFault & 16) ? 8 : (pageFault & 2) ? 1 : 0;
      r.parameters[1] = touched;
      break;
    }
    case SIGBUS: r.code = code == BUS_ADRALN ? 0x80000002u : kCodeInPageError; break;
    case SIGILL: r.code = (code == ILL_PRVOPC || code == ILL_PRVREG) ? kCodePrivInstruction : kCodeIllegalInstruction; break;
    case SIGFPE:
      switch (code) {
        case FPE_INTOVF: r.code = kCodeIntOverflow; break;
        case FPE_FLTDIV: r.code = kCodeFltDivideByZero; break;
        case FPE_FLTOVF: r.code = kCodeFltOverflow; break;
        case FPE_FLTUND: r.code = kCodeFltUnderflow; break;
        case FPE_FLTRES: r.code = kCodeFltInexact; break;
        case FPE_FLTINV: r.code = kCodeFltInvalid; break;
        case FPE_FLTSUB: r.code = kCodeArrayBounds; break;
        // FPE_INTDIV lands here together with any code not listed above.
        default: r.code = kCodeIntDivideByZero; break;
      }
      break;
    case SIGABRT: r.code = kCodeAbort; break;
    default: r.code = 0; break;
  }
  return r;
}

// With "run0000.log" and "run0001.log" present and no "run0002.log", it returns 2. The search ends
// at 9999 even if that name is taken, and a path too long for the buffer returns the current
// number at once, so a returned number is not proof of a free name.
unsigned NextCrashReportNumber(const char* directory, const char* name) {
  char path[PATH_MAX + 64];
  for (unsigned n = 0;; ++n) {
    const int length = std::snprintf(path, sizeof path, "%s/exceptions/%s%04u.log", directory ? directory : ".",
                                     name ? name : "", n);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path || !FileExists(path) || n == 9999) return n;
  }
}

const char* GetCrashReportName() { return g_reportName; }
const char* GetCrashDumpName() { return g_dumpName; }

int InstallCrashHandler(int mode, bool installFilter) {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink does not terminate its result, hence the byte kept free above. On failure the path
  // becomes "", which leads to directory "." and an empty name.
  exe[length > 0 ? length : 0] = '\0';
  // The file system is case-sensitive here: the folder and name keep their case.
  char directory[PATH_MAX];
  const char* slash = std::strrchr(exe, '/');
  const char* name = slash ? slash + 1 : exe;
  // Cuts the path before its last slash: "/opt/game/run" gives directory "/opt/game" and name
  // "run", so the first report name is "/opt/game/exceptions/run0000.log". Without a slash the
  // precision of 1 prints the ".".
  std::snprintf(directory, sizeof directory, "%.*s", slash ? static_cast<int>(slash - exe) : 1, slash ? exe : ".");
  const unsigned n = NextCrashReportNumber(directory, name);
  for (const auto& [out, size, suffix] : {std::tuple{g_reportName, sizeof g_reportName, ".log"},
                                          std::tuple{g_dumpName, sizeof g_dumpName, ".dmp"}}) {
    ReportText text(out, size);
    text.Put(directory).Put("/exceptions/").Put(name).Dec(n, 4, '0').Put(suffix);
  }
  // The reporter cannot ask for the zone after a fault.
  PrepareReportClock();

  // A second installation would save OnCrashSignal itself as the previous action, and removal
  // could then no longer bring back the original one. The names above are renewed on each call all
  // the same.
  if (installFilter && !g_handlers.installed) {
    // The handler must run even when the stack itself overflowed.
    g_handlers.stack.Install();
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocks all the crash signals while the handler runs. A processor fault whose signal is
    // blocked makes the kernel end the process, so a fault inside the handler cannot start it
    // again.
    for (int sig : kCrashSignals) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &action, &g_handlers.previous[i]);
    g_handlers.installed = true;
  }
  // The handlers are in place by now, so a result of 2 or a failure of the stack walker does not
  // mean that faults go unhandled.
  if (IsStackWalkerInitialised()) return 2;
  return InitStackWalkerWithOptions(mode, exe);
}

bool CrashSignalHandlersInstalled() { return g_handlers.installed; }

void RemoveCrashSignalHandlers() {
  if (!g_handlers.installed) return;
  for (int i = 0; i < kCrashSignalCount; ++i) {
    struct sigaction current {};
    // Asks for the current action without changing it. Writing the saved one back blindly would
    // throw out a handler that other code set later.
    if (sigaction(kCrashSignals[i], nullptr, &current) != 0) continue;
    // A handler installed after ours stays.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnCrashSignal) {
      sigaction(kCrashSignals[i], &g_handlers.previous[i], nullptr);
    }
  }
  // The alternate stack goes last, because a fault during the loop above may still need it.
  g_handlers.stack.Remove();
  g_handlers.installed = false;
}

int WriteMiniDumpFile(const char* /*file*/, ExceptionPointers* /*pointers*/) {
  // After a fault neither the log nor the console may be used; the report stands alone.
  if (InCrashReporter()) return 0;
  Log* log = g_Kernel ? g_Kernel->m_Log : nullptr;
  bool echoed = false;
  if (log && log->logStarted()) {
    log->WriteAt(".\\core\\CrashHandler", __LINE__, kNoMiniDumpText, kLogWarning);
    echoed = Log::EchoIsOn();
  }
  // When the log echoes to the console the message is already there, so it is printed here only if
  // that did not happen.
  if (!echoed) Log::PrintToConsole(kNoMiniDumpText);
  return 0;
}

int WriteExceptionLog(ExceptionPointers* pointers, int result, const char* file) {
  // An existing folder is fine; without one the report goes to the standard output.
  (void)mkdir("exceptions", 0755);
  const int opened = file ? open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  const int fd = opened >= 0 ? opened : STDOUT_FILENO;
  // Stands in for a missing record, so the report is still written, with code 0 and address 0.
  const ExceptionRecord empty;
  const ExceptionRecord* record = pointers && pointers->record ? pointers->record : &empty;
  const CrashContext* context = pointers ? pointers->context : nullptr;
  char buffer[2048];
  {
    // The inner scope ends this writer before WriteStackTrace writes to the same descriptor and
    // before the buffer serves the register table. Keep the scopes, or the parts could mix or
    // appear out of order.
    ReportText out(buffer, sizeof buffer, fd);
    const char* row = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-\n";
    out.Put(row).Put("-==\n").Put("-== Log category   : Unhandled exception info\n");
    out.Put("-== Build          : ").Put(kCrashBuildText).Put("\n").Put("-==\n");
    out.Put("-== Exception      : 0x").Hex(record->code, 8).Put(" at address 0x").Hex(record->address, 16).Put("\n");
    out.Put("-== Exception type : ").Put(ExceptionCodeName(record->code)).Put(' ');
    out.Put(AccessViolationDetail(record).c_str()).Put("\n");
    out.Put("-==\n").Put(row).Put('\n');
  }
  WriteStackTrace(fd, context);
  {
    ReportText out(buffer, sizeof buffer, fd);
    WriteRegisters(out, context);
  }
  // Closes only a file opened here; the standard output stays open for the caller.
  if (opened >= 0) close(opened);
  return result;
}

bool WriteCrashArchive(const char* archive, const char* const* files, int count) {
  if (!archive || (count > 0 && !files) || count < 0 || count > 0xFFFF) return false;
  // The reporter must not load zone data after a fault and uses what was prepared at installation.
  // Other callers prepare the clock here.
  if (!InCrashReporter()) PrepareReportClock();
  const ReportTime t = ReportLocalTime(std::time(nullptr));
  // Packs hours, minutes and half seconds into 11, 5 and 0 bits of shift: 19:50:11 becomes 38912 +
  // 1600 + 5 = 40517. Odd seconds lose one. The date below counts its years from 1980.
  const unsigned dosTime = static_cast<unsigned>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  const unsigned dosDate = static_cast<unsigned>(((t.year - 1980) << 9) | (t.month << 5) | t.day);

  char temporary[PATH_MAX + 8];
  ReportText temporaryName(temporary, sizeof temporary);
  temporaryName.Put(archive).Put(".tmp");
  // Any length but the archive name plus the four characters of ".tmp" means that the path did not
  // fit, and a cut name could hit some other file.
  if (temporaryName.size() != std::strlen(archive) + 4) return false;

  // What the central directory repeats of each entry.
  struct Entry {
    uint32_t crc, packed, plain, offset;
  };
  const size_t entryBytes = static_cast<size_t>(count) * sizeof(Entry);
  // Null is right for count 0; the check below accepts it only then. An archive of no files
  // consists of the end record alone.
  Entry* entries = static_cast<Entry*>(MapBytes(entryBytes));
  Arena arena;
  arena.size = kDeflateArenaBytes;
  arena.base = static_cast<unsigned char*>(MapBytes(arena.size));
  z_stream z{};
  z.zalloc = ArenaAlloc;
  z.zfree = ArenaFree;
  z.opaque = &arena;
  // Raw deflate: the archive's entries carry no zlib header.
  bool ok = (count == 0 || entries) && arena.base &&
            deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // Kept apart from ok, which may turn false later, so that deflateEnd runs exactly when
  // deflateInit2 succeeded.
  const bool zlibStarted = ok;
  const int fd = ok ? open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  ok = ok && fd >= 0;

  uint64_t offset = 0;
  for (int i = 0; ok && i < count; ++i) {
    FileBytes plain;
    unsigned char* packed = nullptr;
    size_t packedMapped = 0, packedSize = 0;
    const char* name = files[i] ? BaseName(files[i]) : "";
    const size_t nameLength = std::strlen(name);
    // The order matters: the name and size checks come before the reading, and the packing needs
    // the bytes read. The 30 is the length of the local header. The sum must fit in 32 bits
    // because the next entry's offset is stored in such a field.
    ok = files[i] && nameLength > 0 && nameLength <= 0xFFFF && ReadWholeFile(files[i], plain) &&
         Deflate(z, plain, packed, packedMapped, packedSize) && offset + 30 + nameLength + packedSize <= 0xFFFFFFFFu;
    if (ok) {
      Entry& e = entries[i];
      // The checksum covers the unpacked bytes, as the format demands. An empty file gives 0.
      e.crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), plain.data, static_cast<uInt>(plain.size)));
      e.packed = static_cast<uint32_t>(packedSize);
      e.plain = static_cast<uint32_t>(plain.size);
      e.offset = static_cast<uint32_t>(offset);
      Record local;
      local.Put32(0x04034b50u);
      local.PutEntry(e.crc, e.packed, e.plain, dosTime, dosDate, nameLength);
      ok = WriteAllBytes(fd, local.bytes, local.used) && WriteAllBytes(fd, name, nameLength) &&
           WriteAllBytes(fd, packed, packedSize);
      offset += local.used + nameLength + packedSize;
    }
    // Runs after failures too; packed is null if nothing was mapped. The plain bytes are released
    // by their destructor at the end of each pass.
    UnmapBytes(packed, packedMapped);
  }
  uint64_t directorySize = 0;
  for (int i = 0; ok && i < count; ++i) {
    const Entry& e = entries[i];
    const char* name = BaseName(files[i]);
    const size_t nameLength = std::strlen(name);
    Record central;
    // The central header repeats the local fields and adds where the entry starts. Both loops
    // derive the name in the same way, so the two copies agree.
    central.Put32(0x02014b50u);
    central.Put16((3u << 8) | 20);  // made on Unix
    central.PutEntry(e.crc, e.packed, e.plain, dosTime, dosDate, nameLength);
    central.Put16(0);
    central.Put16(0);
    central.Put16(0);
    // The upper half holds the Unix mode: a regular file, readable by all and writable by its
    // owner.
    central.Put32(0100644u << 16);
    central.Put32(e.offset);
    ok = WriteAllBytes(fd, central.bytes, central.used) && WriteAllBytes(fd, name, nameLength);
    directorySize += central.used + nameLength;
  }
  // offset is now where the central directory starts. Its sum with the directory's size is checked
  // before both are narrowed to 32 bits for the end record.
  ok = ok && offset + directorySize <= 0xFFFFFFFFu;
  if (ok) {
    Record end;
    end.Put32(0x06054b50u);
    end.Put16(0);
    end.Put16(0);
    end.Put16(static_cast<unsigned>(count));
    end.Put16(static_cast<unsigned>(count));
    end.Put32(static_cast<uint32_t>(directorySize));
    end.Put32(static_cast<uint32_t>(offset));
    end.Put16(0);
    ok = WriteAllBytes(fd, end.bytes, end.used);
  }
  // deflate's state lies inside the arena, so the stream must be ended before the arena is
  // unmapped.
  if (zlibStarted) deflateEnd(&z);
  UnmapBytes(arena.base, arena.size);
  UnmapBytes(entries, entryBytes);
  if (fd >= 0) {
    // close stands first so that the descriptor is closed even when ok is already false. Only a
    // complete, closed file is renamed; otherwise the temporary file is deleted.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary, archive) == 0) return true;
    unlink(temporary);
  }
  return false;
}

// Normally runs in the forked child, on g_fault. A failed step does not stop the later ones, so
// the user still gets the message when the archive could not be written.
int CrashExceptionFilter(ExceptionPointers* pointers) {
  const ReportTime t = ReportLocalTime(std::time(nullptr));
  char stamp[64];
  {
    // Builds the stamp that the report, dump and archive names share, with fixed-width fields from
    // year to second, so that names sort by time. It has no character that a file name could not
    // hold.
    ReportText text(stamp, sizeof stamp);
    text.Signed(t.year, false, 4).Put('.').Dec(static_cast<uint64_t>(t.month), 2, '0').Put('.');
    text.Dec(static_cast<uint64_t>(t.day), 2, '0').Put('_').Dec(static_cast<uint64_t>(t.hour), 2, '0').Put('.');
    text.Dec(static_cast<uint64_t>(t.minute), 2, '0').Put('.').Dec(static_cast<uint64_t>(t.second), 2, '0');
  }
  char report[128];
  char dump[128];
  char archive[128];
  StampedName(report, sizeof report, "exceptions/exception", stamp, ".log");
  StampedName(dump, sizeof dump, "exceptions/minidump", stamp, ".dmp");
  StampedName(archive, sizeof archive, "exceptions/dump", stamp, ".zip");

  // Must come first: it creates the "exceptions" folder that the log copy and the archive go into,
  // and it closes the report before the archive reads it.
  const int result = WriteExceptionLog(pointers, 1, report);
  WriteMiniDumpFile(dump, pointers);
  // No screenshot: the renderer's screenshot allocates and takes the renderer's locks, which
  // other threads may have held at the fault.

  // The log the kernel really writes, under its own name.
  char logCopy[PATH_MAX + 16];
  logCopy[0] = '\0';
  const Log* log = g_Kernel ? g_Kernel->m_Log : nullptr;
  if (log && log->logStarted() && log->getLogFileName()[0]) {
    StampedName(logCopy, sizeof logCopy, "exceptions/", BaseName(log->getLogFileName()), "");
    // An empty name marks a copy that failed or was never tried, and the candidate loop skips it.
    if (!CopyFile(log->getLogFileName(), logCopy)) logCopy[0] = '\0';
  }

  const char* packed[3];
  int count = 0;
  for (const char* candidate : {static_cast<const char*>(report), static_cast<const char*>(dump),
                                static_cast<const char*>(logCopy)}) {
    // Takes only files that exist, since one unreadable file makes WriteCrashArchive fail as a
    // whole. The dump is usually absent because WriteMiniDumpFile writes none, and so is the
    // report when it went to the standard output.
    if (candidate[0] && FileExists(candidate)) packed[count++] = candidate;
  }
  if (!WriteCrashArchive(archive, packed, count)) {
    WriteStderr("Application Error: the crash archive could not be written: ");
    WriteStderr(archive);
    WriteStderr("\n");
  }

  const ExceptionRecord empty;
  const ExceptionRecord* record = pointers && pointers->record ? pointers->record : &empty;
  char message[256];
  {
    ReportText text(message, sizeof message);
    text.Put("Application Error\n*** Unhandled Exception!\n   ExpCode: 0x").Hex(record->code, 8);
    text.Put("\n   ExpFlags: ").Signed(static_cast<int>(record->flags));
    text.Put("\n   ExpAddress: 0x").Hex(record->address, 16).Put("\n   Please report!\n");
  }
  WriteStderr(message);
  return result;
}

}  // namespace tln
