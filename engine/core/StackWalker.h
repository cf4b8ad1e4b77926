#pragma once
// The symbolising stack walk of the crash reports: libunwind steps the frames, the ELF symbol
// tables name them, and the loaded modules come from /proc/self/maps. Walks are serialised;
// a walk counter starts every line so interleaved reports can be told apart.
//
// A frame names its module and the address inside it (what addr2line takes with
// "-e module") in the place of a source file and line, which a release build does not carry.
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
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

// Nothing has to be loaded here: always 0 (2 from the options form when already initialised).
int InitStackWalker();
int InitStackWalkerWithOptions(int mode, const char* symbolPath);
bool IsStackWalkerInitialised();
// Forgets the walker's state and puts back the crash handler's signal actions when it
// installed them (only those it replaced).
void ShutdownStackWalker();

// One stack trace into out (standard output when null). With a null context the walk starts
// at the caller of ShowStack.
void ShowStack(FILE* out, CrashThread thread, const CrashContext* context);
void ShowThreadStack(CrashThread thread, const CrashContext* context, FILE* out);
// Appends one trace to the file (standard output when the path is null or cannot be opened).
void AppendThreadStack(CrashThread thread, const CrashContext* context, const char* path);

// The modules of /proc/self/maps, read on the first walk (empty before it).
const std::vector<ModuleEntry>& LoadedModules();
// Reads the module list of a maps text (one mapping a line); lines that do not parse are skipped.
std::vector<ModuleEntry> ParseModuleMaps(const char* text);

// The crash reporter runs in a child forked from a signal handler: it is the only thread
// there, so a walk lock held by a thread that no longer exists is let go.
void ResetStackWalkerAfterFork();

}  // namespace tln
