#pragma once
// The engine's post-mortem facility: on a fatal signal it writes a text report (the fault,
// a stack walk and the registers) into the "exceptions" folder, copies the engine log beside
// it and packs both into one zip archive, then tells the user on the standard error stream.
//
// The signal handler itself only copies the fault's context and forks: the child writes the
// report, the handler waits for it and then lets the signal's default action end the process.
// The child is alone in a copy of the process, where every lock another thread held at the
// fault stays held: it uses raw system calls, fixed or freshly mapped buffers, and the zone
// offset prepared at install, never the heap, stdio, a lock or the zone data.
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "engine/core/StackWalker.h"

namespace tln {

// Fault codes of the reports, one per kind of fatal signal.
enum CrashCode : uint32_t {
  kCodeAccessViolation = 0xC0000005u,   // SIGSEGV
  kCodeInPageError = 0xC0000006u,       // SIGBUS
  kCodeIllegalInstruction = 0xC000001Du,
  kCodePrivInstruction = 0xC0000096u,
  kCodeIntDivideByZero = 0xC0000094u,
  kCodeIntOverflow = 0xC0000095u,
  kCodeFltDivideByZero = 0xC000008Eu,
  kCodeFltOverflow = 0xC0000091u,
  kCodeFltUnderflow = 0xC0000093u,
  kCodeFltInexact = 0xC000008Fu,
  kCodeFltInvalid = 0xC0000090u,
  kCodeArrayBounds = 0xC000008Cu,
  kCodeStackOverflow = 0xC00000FDu,
  kCodeAbort = 0x40000015u,  // SIGABRT: a deliberate end, named by no entry of the table
};

// What faulted. For an access violation the parameters are the access (0 read, 1 write,
// 8 execute) and the address touched.
struct ExceptionRecord {
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;  // the faulting instruction
  uint32_t parameterCount = 0;
  uint64_t parameters[2] = {0, 0};
};

struct ExceptionPointers {
  ExceptionRecord* record = nullptr;
  CrashContext* context = nullptr;
};

// A short text held by value, so the reporter can build it without allocating.
struct CrashText {
  char text[96] = {};
  const char* c_str() const { return text; }
};

// The build text of the report header.
extern const char* const kCrashBuildText;
// What "miniDump" tells the console and the log.
extern const char* const kNoMiniDumpText;

// Keeps the name of the next free report beside the executable, prepares the reporter (the
// zone offset, the stack walker) and, when installFilter is set, installs the fatal-signal
// handler with an alternate stack for this thread. 2 when the stack walker was already
// initialised.
int InstallCrashHandler(int mode, bool installFilter);
// The report, the log copy and the archive of one fault; always 1 (the process ends).
int CrashExceptionFilter(ExceptionPointers* pointers);
// The report into file (standard output when null or when it cannot be opened); returns result.
int WriteExceptionLog(ExceptionPointers* pointers, int result, const char* file);
// No minidump writer exists on this platform: nothing is written and the result is 0. Outside
// the crash reporter it says so (kNoMiniDumpText) in the log and on the console.
int WriteMiniDumpFile(const char* file, ExceptionPointers* pointers);

const char* ExceptionCodeName(uint32_t code);
// " read attempt to address 0x... " / " write attempt ... " for an access violation; else "".
CrashText AccessViolationDetail(const ExceptionRecord* record);

// The fault a signal stands for (code, faulting instruction and, for an access violation,
// the access and address); `context` is the handler's ucontext (may be null).
ExceptionRecord RecordForSignal(int signal, const siginfo_t* info, const ucontext_t* context);

// The first N from 0 whose "<directory>/exceptions/<name>NNNN.log" does not exist.
unsigned NextCrashReportNumber(const char* directory, const char* name);
// The report name InstallCrashHandler keeps ("" before it).
const char* GetCrashReportName();
const char* GetCrashDumpName();

// Packs the files (by their names without folders) into a zip archive: written to
// "<archive>.tmp" and renamed, so a failure leaves no partial archive. False when a file
// cannot be read, is too large for the format, or the archive cannot be written.
bool WriteCrashArchive(const char* archive, const char* const* files, int count);

// Whether this unit's signal handlers are in place.
bool CrashSignalHandlersInstalled();
// Puts back the signal actions and the alternate stack the handler replaced, each only while
// it is still the one installed here.
void RemoveCrashSignalHandlers();

}  // namespace tln
