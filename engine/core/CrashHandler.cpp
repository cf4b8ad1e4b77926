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
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/core/Log.h"

namespace tln {

const char* const kCrashBuildText = "Corvex.  release build v1.000 (Mar  2 2010 19:50:11)";

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCrashSignalCount = static_cast<int>(sizeof kCrashSignals / sizeof kCrashSignals[0]);
// The reporter runs on the handler's stack: room for the walk, formatting and compression.
constexpr size_t kAltStackBytes = 1u << 20;
// A reporter that hangs (a lock held by a thread that died with the fork) is ended by this.
constexpr unsigned kReporterSeconds = 30;
// A stack overflow faults just below the stack pointer.
constexpr uint64_t kStackOverflowReach = 64 * 1024;

struct HandlerState {
  bool installed = false;
  struct sigaction previous[kCrashSignalCount];
  bool stackInstalled = false;
  stack_t previousStack{};
  void* altStack = nullptr;
};
HandlerState g_handlers;

// What the handler hands to the reporter; static, so the handler allocates nothing.
struct FaultState {
  std::atomic<pid_t> owner{0};
  ExceptionRecord record;
  CrashContext context;
  ExceptionPointers pointers;
};
FaultState g_fault;

char g_reportName[PATH_MAX + 64];
char g_dumpName[PATH_MAX + 64];

bool FileExists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// The name after the last '/' or '\\'.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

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

bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  unsigned char chunk[16384];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // The archive format holds at most 4 GiB per entry.
    if (bytes.size() + static_cast<size_t>(n) > 0xFFFFFFFFu) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return ok;
}

bool CopyFile(const char* from, const char* to) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(from, bytes)) return false;
  const int fd = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAllBytes(fd, bytes.data(), bytes.size());
  return close(fd) == 0 && ok;
}

void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool Deflate(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  z_stream z{};
  // Raw deflate: the archive's entries carry no zlib header.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

#if defined(__x86_64__)
uint64_t Reg(const CrashContext* c, int index) {
  return c ? static_cast<uint64_t>(c->machine.uc_mcontext.gregs[index]) : 0;
}
#endif

void WriteRegisters(FILE* out, const CrashContext* c) {
  std::fputs("Registers:\n", out);
#if defined(__x86_64__)
  const unsigned cs = c ? static_cast<unsigned>(Reg(c, REG_CSGSFS) & 0xFFFF) : 0;
  const auto r = [&](int index) { return static_cast<unsigned long long>(Reg(c, index)); };
  std::fprintf(out, "\tCS:RIP 0x%4.4X:%16.16llX\n", cs, r(REG_RIP));
  std::fprintf(out, "\tSS:RSP 0x%4.4X:%16.16llX\n", c ? c->ss : 0u, r(REG_RSP));
  std::fprintf(out, "\tDS:RDI 0x%4.4X:%16.16llX\n", c ? c->ds : 0u, r(REG_RDI));
  std::fprintf(out, "\tES:RSI 0x%4.4X:%16.16llX\n", c ? c->es : 0u, r(REG_RSI));
  static const struct {
    const char* name;
    int index;
  } kRest[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RBP", REG_RBP},
               {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12},
               {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}, {"EFL", REG_EFL}};
  for (const auto& reg : kRest) std::fprintf(out, "\t   %-3s        %16.16llX\n", reg.name, r(reg.index));
#else
  (void)c;
#endif
  std::fputc('\n', out);
}

void ResetCrashSignalsToDefault() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kCrashSignals) sigaction(sig, &dfl, nullptr);
}

// The message box of this platform: nothing can be done when the stream is gone.
void WriteStderr(const char* text) { (void)WriteAllBytes(STDERR_FILENO, text, std::strlen(text)); }

// The reporter: a child of the faulting process, alone in a copy of its memory.
[[noreturn]] void RunReporter() {
  ResetCrashSignalsToDefault();
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(kReporterSeconds);
  ResetStackWalkerAfterFork();
  CrashExceptionFilter(&g_fault.pointers);
  _exit(0);
}

void OnCrashSignal(int sig, siginfo_t* info, void* uc) {
  const pid_t self = static_cast<pid_t>(CurrentCrashThread());
  pid_t expected = 0;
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
  __asm__ volatile("mov %%ds, %0" : "=r"(ds));
  __asm__ volatile("mov %%es, %0" : "=r"(es));
  __asm__ volatile("mov %%ss, %0" : "=r"(ss));
  g_fault.context.ds = ds;
  g_fault.context.es = es;
  g_fault.context.ss = ss;
#endif
  g_fault.pointers.record = &g_fault.record;
  g_fault.pointers.context = context ? &g_fault.context : nullptr;

  const pid_t child = _Fork();
  if (child == 0) RunReporter();
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    WriteStderr("*** Unhandled Exception! The crash reporter could not be started.\n");
  }
  // The fault is reported: end with the signal's own default action.
  ResetCrashSignalsToDefault();
  raise(sig);
}

}  // namespace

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

CrashText AccessViolationDetail(const ExceptionRecord* record) {
  CrashText detail;
  if (!record || record->code != kCodeAccessViolation || record->parameterCount != 2) return detail;
  const char* format = nullptr;
  if (record->parameters[0] == 0) format = " read attempt to address 0x%16.16llX ";
  else if (record->parameters[0] == 1) format = " write attempt to address 0x%16.16llX ";
  if (format) {
    std::snprintf(detail.text, sizeof detail.text, format, static_cast<unsigned long long>(record->parameters[1]));
  }
  return detail;
}

ExceptionRecord RecordForSignal(int signal, const siginfo_t* info, const ucontext_t* context) {
  ExceptionRecord r;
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
        default: r.code = kCodeIntDivideByZero; break;
      }
      break;
    case SIGABRT: r.code = kCodeAbort; break;
    default: r.code = 0; break;
  }
  return r;
}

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
  exe[length > 0 ? length : 0] = '\0';
  // The file system is case-sensitive here: the folder and name keep their case.
  std::string directory = exe;
  std::string name = exe;
  const size_t slash = directory.rfind('/');
  if (slash != std::string::npos) {
    directory.resize(slash);
    name = name.substr(slash + 1);
  } else {
    directory = ".";
  }
  const unsigned n = NextCrashReportNumber(directory.c_str(), name.c_str());
  std::snprintf(g_reportName, sizeof g_reportName, "%s/exceptions/%s%04u.log", directory.c_str(), name.c_str(), n);
  std::snprintf(g_dumpName, sizeof g_dumpName, "%s/exceptions/%s%04u.dmp", directory.c_str(), name.c_str(), n);

  if (installFilter && !g_handlers.installed) {
    // The handler must run even when the stack itself overflowed.
    void* stack = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
      stack_t ours{};
      ours.ss_sp = stack;
      ours.ss_size = kAltStackBytes;
      if (sigaltstack(&ours, &g_handlers.previousStack) == 0) {
        g_handlers.altStack = stack;
        g_handlers.stackInstalled = true;
      } else {
        munmap(stack, kAltStackBytes);
      }
    }
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &action, &g_handlers.previous[i]);
    g_handlers.installed = true;
  }
  if (IsStackWalkerInitialised()) return 2;
  return InitStackWalkerWithOptions(mode, exe);
}

bool CrashSignalHandlersInstalled() { return g_handlers.installed; }

void RemoveCrashSignalHandlers() {
  if (!g_handlers.installed) return;
  for (int i = 0; i < kCrashSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kCrashSignals[i], nullptr, &current) != 0) continue;
    // A handler installed after ours stays.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnCrashSignal) {
      sigaction(kCrashSignals[i], &g_handlers.previous[i], nullptr);
    }
  }
  if (g_handlers.stackInstalled) {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_handlers.altStack && !(current.ss_flags & SS_ONSTACK)) {
      stack_t previous = g_handlers.previousStack;
      if (previous.ss_flags & SS_DISABLE) {
        previous.ss_sp = nullptr;
        previous.ss_size = 0;
        previous.ss_flags = SS_DISABLE;
      }
      if (sigaltstack(&previous, nullptr) == 0) munmap(g_handlers.altStack, kAltStackBytes);
    }
    // A stack someone else put in place since keeps ours mapped: it may still run on it.
    g_handlers.stackInstalled = false;
    g_handlers.altStack = nullptr;
  }
  g_handlers.installed = false;
}

int WriteMiniDumpFile(const char* /*file*/, ExceptionPointers* /*pointers*/) { return 0; }

int WriteExceptionLog(ExceptionPointers* pointers, int result, const char* file) {
  // An existing folder is fine; without one the report goes to the standard output.
  (void)mkdir("exceptions", 0755);
  FILE* opened = file ? std::fopen(file, "w") : nullptr;
  FILE* out = opened ? opened : stdout;
  const ExceptionRecord empty;
  const ExceptionRecord* record = pointers && pointers->record ? pointers->record : &empty;
  const CrashContext* context = pointers ? pointers->context : nullptr;
  const char* row = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-\n";
  std::fputs(row, out);
  std::fputs("-==\n", out);
  std::fputs("-== Log category   : Unhandled exception info\n", out);
  std::fprintf(out, "-== Build          : %s\n", kCrashBuildText);
  std::fputs("-==\n", out);
  std::fprintf(out, "-== Exception      : 0x%8.8X at address 0x%16.16llX\n", record->code,
               static_cast<unsigned long long>(record->address));
  std::fprintf(out, "-== Exception type : %s %s\n", ExceptionCodeName(record->code), AccessViolationDetail(record).c_str());
  std::fputs("-==\n", out);
  std::fputs(row, out);
  std::fputc('\n', out);
  ShowStack(out, CurrentCrashThread(), context);
  WriteRegisters(out, context);
  if (opened) std::fclose(opened);
  else std::fflush(out);
  return result;
}

bool WriteCrashArchive(const char* archive, const char* const* files, int count) {
  if (!archive || (count > 0 && !files) || count < 0 || count > 0xFFFF) return false;
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const unsigned dosTime = static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const unsigned dosDate =
      static_cast<unsigned>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);

  std::vector<unsigned char> body;
  std::vector<unsigned char> directory;
  std::vector<unsigned char> plain;
  std::vector<unsigned char> packed;
  for (int i = 0; i < count; ++i) {
    if (!files[i] || !ReadWholeFile(files[i], plain) || !Deflate(plain, packed)) return false;
    const char* name = BaseName(files[i]);
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > 0xFFFF || body.size() + packed.size() + nameLength + 30 > 0xFFFFFFFFu) return false;
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size())));
    const uint32_t offset = static_cast<uint32_t>(body.size());
    Put32(body, 0x04034b50u);
    Put16(body, 20);  // version needed: deflate
    Put16(body, 0);
    Put16(body, 8);
    Put16(body, dosTime);
    Put16(body, dosDate);
    Put32(body, crc);
    Put32(body, static_cast<uint32_t>(packed.size()));
    Put32(body, static_cast<uint32_t>(plain.size()));
    Put16(body, static_cast<unsigned>(nameLength));
    Put16(body, 0);
    body.insert(body.end(), name, name + nameLength);
    body.insert(body.end(), packed.begin(), packed.end());

    Put32(directory, 0x02014b50u);
    Put16(directory, (3u << 8) | 20);  // made on Unix
    Put16(directory, 20);
    Put16(directory, 0);
    Put16(directory, 8);
    Put16(directory, dosTime);
    Put16(directory, dosDate);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(packed.size()));
    Put32(directory, static_cast<uint32_t>(plain.size()));
    Put16(directory, static_cast<unsigned>(nameLength));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0100644u << 16);
    Put32(directory, offset);
    directory.insert(directory.end(), name, name + nameLength);
  }
  if (body.size() + directory.size() > 0xFFFFFFFFu) return false;
  std::vector<unsigned char> end;
  Put32(end, 0x06054b50u);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<unsigned>(count));
  Put16(end, static_cast<unsigned>(count));
  Put32(end, static_cast<uint32_t>(directory.size()));
  Put32(end, static_cast<uint32_t>(body.size()));
  Put16(end, 0);

  std::string temporary(archive);
  temporary.append(".tmp");
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllBytes(fd, body.data(), body.size()) && WriteAllBytes(fd, directory.data(), directory.size()) &&
            WriteAllBytes(fd, end.data(), end.size());
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), archive) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

int CrashExceptionFilter(ExceptionPointers* pointers) {
  const time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4i.%02i.%02i_%02i.%02i.%02i", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  char report[128];
  char dump[128];
  char shot[128];
  char archive[128];
  std::snprintf(report, sizeof report, "exceptions/exception%s.log", stamp);
  std::snprintf(dump, sizeof dump, "exceptions/minidump%s.dmp", stamp);
  std::snprintf(shot, sizeof shot, "exceptions/deathscreen%s.tga", stamp);
  std::snprintf(archive, sizeof archive, "exceptions/dump%s.zip", stamp);

  const int result = WriteExceptionLog(pointers, 1, report);
  WriteMiniDumpFile(dump, pointers);
  if (g_App && g_App->GetRenderer()) g_App->GetRenderer()->SaveScreenshotAs(CStr(shot));

  // The log the kernel really writes, under its own name.
  std::string logCopy;
  const Log* log = g_Kernel ? g_Kernel->m_Log : nullptr;
  if (log && log->logStarted() && log->getLogFileName()[0]) {
    logCopy.assign("exceptions/");
    logCopy.append(BaseName(log->getLogFileName()));
    if (!CopyFile(log->getLogFileName(), logCopy.c_str())) logCopy.clear();
  }

  const char* packed[4];
  int count = 0;
  for (const char* candidate : {static_cast<const char*>(report), static_cast<const char*>(dump),
                                static_cast<const char*>(shot), logCopy.empty() ? nullptr : logCopy.c_str()}) {
    if (candidate && FileExists(candidate)) packed[count++] = candidate;
  }
  if (!WriteCrashArchive(archive, packed, count)) {
    WriteStderr("Application Error: the crash archive could not be written: ");
    WriteStderr(archive);
    WriteStderr("\n");
  }

  const ExceptionRecord empty;
  const ExceptionRecord* record = pointers && pointers->record ? pointers->record : &empty;
  char message[256];
  std::snprintf(message, sizeof message,
                "Application Error\n*** Unhandled Exception!\n   ExpCode: 0x%8.8X\n   ExpFlags: %d\n   ExpAddress: "
                "0x%16.16llX\n   Please report!\n",
                record->code, static_cast<int>(record->flags), static_cast<unsigned long long>(record->address));
  WriteStderr(message);
  return result;
}

}  // namespace tln
