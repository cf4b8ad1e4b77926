#pragma once
// The symbolising stack walk of the crash reports: libunwind steps the frames over the
// unwind tables the dynamic loader finds, the ELF symbol tables name them, and the modules are
// the loaded objects. Walks are serialised; a walk counter starts every line so interleaved
// reports can be told apart.
//
// A walk runs in the crash reporter after a fault, while other threads may have held any lock
// of the process: it takes no heap block, no stdio stream, no lock and no zone data. The
// output goes straight to a descriptor, symbols are demangled into fixed buffers, and the
// clock uses the zone offset prepared beforehand.
//
// A frame names its module and the address inside it (what addr2line takes with
// "-e module") in the place of a source file and line, which a release build does not carry.
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tln {

// A thread of this process, by kernel thread id. Only the frames a context describes are
// walked; the id tells the report which thread they belong to.
using CrashThread = pid_t;
CrashThread CurrentCrashThread();

// The machine state a walk starts from: the signal's context, and the segment registers the
// context does not hold.
struct CrashContext {
  ucontext_t machine;
  uint16_t ss = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
};

// One loaded module (an ELF file mapped into the process).
struct ModuleEntry {
  std::string imagePath;
  std::string moduleName;
  uint64_t base = 0;  // lowest mapped address
  uint64_t size = 0;  // bytes up to the end of its highest mapping
};

// Output modes of the walk.
enum StackWalkMode : int { kStackBrief = 0, kStackVerbose = 1 };
// A walk stops after this many frames.
constexpr int kMaxStackFrames = 100;

// Prepares what a walk after a fault needs (the unwinder's address space, the executable's
// path, the zone offset); always 0 (2 from the options form when already initialised).
int InitStackWalker();
int InitStackWalkerWithOptions(int mode, const char* symbolPath);
bool IsStackWalkerInitialised();
// Forgets the walker's state and puts back the crash handler's signal actions when it
// installed them (only those it replaced).
void ShutdownStackWalker();

// One stack trace into out (standard output when null); the stream is flushed and the trace
// written to its descriptor. With a null context the walk starts at the caller of ShowStack.
void ShowStack(FILE* out, CrashThread thread, const CrashContext* context);
void ShowThreadStack(CrashThread thread, const CrashContext* context, FILE* out);
// Appends one trace to the file (standard output when the path is null or cannot be opened).
void AppendThreadStack(CrashThread thread, const CrashContext* context, const char* path);
// One trace of the context's frames straight to a descriptor: the reporter's form (a null
// context walks from its caller).
void WriteStackTrace(int fd, const CrashContext* context);

// The modules of /proc/self/maps, read on the first walk outside the reporter (empty before it).
const std::vector<ModuleEntry>& LoadedModules();
// Reads the module list of a maps text (one mapping a line); lines that do not parse are skipped.
std::vector<ModuleEntry> ParseModuleMaps(const char* text);

// The crash reporter runs in a child forked from a signal handler: it is the only thread
// there, so a walk lock held by a thread that no longer exists is let go, and from here on
// nothing that thread may have held is used (the module list, the zone data).
void ResetStackWalkerAfterFork();
// Whether this process is the crash reporter.
bool InCrashReporter();

// Text written through a fixed buffer, without the heap, stdio or locks: to a descriptor
// (written out whenever the buffer fills and at Flush), or, without one, into the buffer
// itself (cut when full, always terminated).
class ReportText {
 public:
  ReportText(char* buffer, size_t capacity, int fd = -1);
  ~ReportText() { Flush(); }
  ReportText(const ReportText&) = delete;
  ReportText& operator=(const ReportText&) = delete;

  ReportText& Put(const char* text);
  ReportText& Put(const char* text, size_t length);
  ReportText& Put(char c);
  // Decimal, at least `width` characters, padded on the left with `pad`.
  ReportText& Dec(uint64_t value, int width = 0, char pad = ' ');
  // Signed decimal, right-aligned in `width`; `plus` signs values >= 0 too (printf's "%+ld").
  ReportText& Signed(int64_t value, bool plus = false, int width = 0);
  // Hexadecimal of at least `digits` digits, zero-padded.
  ReportText& Hex(uint64_t value, int digits, bool upper = true);

  // Writes out what the buffer holds; false once a write failed.
  bool Flush();
  // The text so far (only without a descriptor).
  const char* c_str() const { return m_buffer; }
  size_t size() const { return m_used; }

 private:
  ReportText& Digits(uint64_t value, unsigned base, const char* set, int width, char pad);

  char* m_buffer;
  size_t m_capacity;
  size_t m_used = 0;
  int m_fd;
  bool m_ok = true;
};

// Local civil time from the zone offset taken by PrepareReportClock (localtime itself takes a
// lock); UTC until it is first prepared.
struct ReportTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
void PrepareReportClock();
ReportTime ReportLocalTime(time_t when);

}  // namespace tln
