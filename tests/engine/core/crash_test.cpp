// Crash reports: names of fault codes, signals turned into faults, the report number, the
// stack walk (checked against addr2line), the archive (read back with unzip), the handler's
// install and removal, and a real fault in a forked child.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "platform/base/Thread.h"
#include "tests/support/child_run.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define TLN_CRASH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TLN_CRASH_TEST_ASAN 1
#endif
#endif

// The functions the reports must name. Out of line and not tail calls, so each keeps a frame.
namespace crash_probe {
int* volatile g_nowhere = nullptr;
volatile int g_sink = 0;
std::FILE* g_walkOut = nullptr;

[[gnu::noinline]] int ReadNull() { return *g_nowhere + g_sink; }
[[gnu::noinline]] int Middle() { return ReadNull() + g_sink + 1; }
[[gnu::noinline]] int Outer() { return Middle() + g_sink + 2; }

// Ends the process with an illegal instruction: a fault the address sanitizer leaves alone.
[[gnu::noinline]] void Trap() {
  g_sink = g_sink + 1;
  __builtin_trap();
}

// Recurses until the stack is gone (g_sink is never negative). Each frame holds a page whose
// address escapes, so no compiler can shrink it: with small frames the thread sanitizer's own
// call stack of each thread (a fixed number of entries) can run out first, and the fault then
// lands inside its run time instead of below the stack pointer.
char* volatile g_frame = nullptr;
[[gnu::noinline]] int Overflow(int depth) {
  char pad[4096];
  pad[0] = static_cast<char>(depth);
  g_frame = pad;
  if (g_sink < 0) return pad[0];
  return Overflow(depth + 1) + pad[0];
}

[[gnu::noinline]] int Recurse(int depth) {
  if (depth == 0) {
    tln::ShowStack(g_walkOut, tln::CurrentCrashThread(), nullptr);
    return g_sink;
  }
  return Recurse(depth - 1) + g_sink + 1;
}
}  // namespace crash_probe

namespace {

namespace fs = std::filesystem;

using tln_test::ReadFile;
using tln_test::SplitLines;
using tln_test::RunInChild;

struct ToolResult {
  int status = -1;
  std::string output;
};

// Runs a program by argument vector (no shell) and collects its standard output.
ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  if (spawned != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

// Whether text has the shape: '#' stands for a decimal digit, '%' for an upper-case hex
// digit, '*' (last only) for any rest; every other character stands for itself.
bool HasShape(const std::string& text, const char* shape) {
  size_t i = 0;
  for (const char* s = shape; *s; ++s, ++i) {
    if (*s == '*' && s[1] == '\0') return true;
    if (i >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (*s == '#' ? !std::isdigit(c) : *s == '%' ? !(std::isdigit(c) || (c >= 'A' && c <= 'F')) : c != static_cast<unsigned char>(*s)) {
      return false;
    }
  }
  return i == text.size();
}

// One frame line of a brief walk: counter, module(file address), displacement, name.
struct Frame {
  std::string module;
  unsigned long long address = 0;
  long displacement = 0;
  std::string name;
};

std::vector<Frame> FramesOf(const std::string& report) {
  // "<counter>: <module>(0x<16 hex digits>) <+displacement> bytes (<name>)"
  std::vector<Frame> frames;
  for (const std::string& line : SplitLines(report)) {
    const size_t colon = line.find(": ");
    const size_t open = line.find("(0x");
    if (colon == std::string::npos || colon == 0 || open == std::string::npos || open < colon + 3) continue;
    if (line.find_first_not_of("0123456789") != colon) continue;
    const std::string rest = line.substr(open);
    if (!HasShape(rest.substr(0, 20), "(0x%%%%%%%%%%%%%%%%)") || rest.size() < 31 || rest.back() != ')') continue;
    const size_t bytes = rest.find(" bytes (", 21);
    if (bytes == std::string::npos || (rest[21] != '+' && rest[21] != '-')) continue;
    Frame f;
    f.module = line.substr(colon + 2, open - colon - 2);
    f.address = std::stoull(rest.substr(3, 16), nullptr, 16);
    f.displacement = std::stol(rest.substr(21, bytes - 21));
    f.name = rest.substr(bytes + 8, rest.size() - bytes - 9);
    frames.push_back(f);
  }
  return frames;
}

// The function addr2line finds at the frame's address, in the frame's module.
std::string Addr2LineName(const Frame& f) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", f.address);
  const ToolResult r = RunTool({"addr2line", "-f", "-C", "-e", f.module, address});
  if (r.status != 0) return "";
  return r.output.substr(0, r.output.find('\n'));
}

// Index of the first frame with that name, or -1.
int FindFrame(const std::vector<Frame>& frames, const std::string& name, int from = 0) {
  for (int i = from; i < static_cast<int>(frames.size()); ++i) {
    if (frames[static_cast<size_t>(i)].name == name) return i;
  }
  return -1;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CrashNames, CodesAndAccessDetails) {
  const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {0xC0000005u, "ACCESS VIOLATION"}, {0xE06D7363u, "<unkown exception>"}, {0x40010005u, "DBG CONTROL C "},
      {0xC00000FDu, "STACK OVERFLOW"},   {0xC0000094u, "INT DIVIDE BY ZERO"}, {0u, "<unkown exception>"},
  };
  for (const auto& c : kNames) EXPECT_STREQ(tln::ExceptionCodeName(c.code), c.name) << std::hex << c.code;

  const struct {
    uint32_t code;
    uint32_t count;
    uint64_t access;
    uint64_t address;
    const char* detail;
  } kDetails[] = {
      {0xC0000005u, 2, 0, 0, " read attempt to address 0x0000000000000000 "},
      {0xC0000005u, 2, 1, 0x7FFFDEADBEEFull, " write attempt to address 0x00007FFFDEADBEEF "},
      {0xC0000005u, 2, 8, 0x1000, ""},  // an instruction fetch
      {0xC0000005u, 1, 0, 0, ""},
      {0xC0000094u, 2, 0, 0, ""},
  };
  for (const auto& c : kDetails) {
    tln::ExceptionRecord r;
    r.code = c.code;
    r.parameterCount = c.count;
    r.parameters[0] = c.access;
    r.parameters[1] = c.address;
    EXPECT_STREQ(tln::AccessViolationDetail(&r).c_str(), c.detail) << c.access;
  }
  EXPECT_STREQ(tln::AccessViolationDetail(nullptr).c_str(), "");
}

TEST(CrashNames, SignalsBecomeFaultCodes) {
  const uint64_t kRip = 0x401234, kRsp = 0x7FFC00010000ull;
  const struct {
    int signal;
    int siCode;
    uint64_t touched;
    uint64_t errorBits;
    uint32_t code;
    uint32_t parameterCount;
    uint64_t access;
    uint64_t address;
  } kCases[] = {
      {SIGSEGV, SEGV_MAPERR, 0, 4, 0xC0000005u, 2, 0, 0},                 // read of address 0
      {SIGSEGV, SEGV_ACCERR, 0x5000, 6, 0xC0000005u, 2, 1, 0x5000},      // write
      {SIGSEGV, SI_KERNEL, 0, 0, 0xC0000005u, 2, 0, ~0ull},               // general protection
      {SIGSEGV, SEGV_MAPERR, kRsp - 8, 6, 0xC00000FDu, 0, 0, 0},          // just below the stack
      {SIGFPE, FPE_INTDIV, kRip, 0, 0xC0000094u, 0, 0, 0},
      {SIGFPE, FPE_FLTDIV, kRip, 0, 0xC000008Eu, 0, 0, 0},
      {SIGILL, ILL_ILLOPN, kRip, 0, 0xC000001Du, 0, 0, 0},
      {SIGILL, ILL_PRVOPC, kRip, 0, 0xC0000096u, 0, 0, 0},
      {SIGBUS, BUS_ADRERR, 0x9000, 0, 0xC0000006u, 0, 0, 0},
      {SIGABRT, SI_TKILL, 0, 0, tln::kCodeAbort, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.siCode;
    info.si_addr = reinterpret_cast<void*>(c.touched);
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(kRip);
    context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(kRsp);
    context.uc_mcontext.gregs[REG_ERR] = static_cast<greg_t>(c.errorBits);
    const tln::ExceptionRecord r = tln::RecordForSignal(c.signal, &info, &context);
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " code " << c.siCode);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.address, kRip);
    EXPECT_EQ(r.parameterCount, c.parameterCount);
    if (c.parameterCount == 2) {
      EXPECT_EQ(r.parameters[0], c.access);
      EXPECT_EQ(r.parameters[1], c.address);
    }
  }
  // No context, no information: a record all the same.
  EXPECT_EQ(tln::RecordForSignal(SIGSEGV, nullptr, nullptr).code, 0xC0000005u);
}

TEST(CrashReportNumber, FirstFreeNumber) {
  const struct {
    std::vector<const char*> present;
    unsigned expected;
  } kCases[] = {
      {{}, 0},
      {{"game0000.log", "game0001.log"}, 2},
      {{"game0000.log", "game0002.log"}, 1},
      {{"game0000.dmp", "other0000.log"}, 0},  // only this program's reports count
  };
  for (const auto& c : kCases) {
    const tln_test::TempFolder temp("tln_crash_");
    const fs::path dir = temp.path();
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir / "exceptions");
    for (const char* name : c.present) std::ofstream(dir / "exceptions" / name) << "x";
    EXPECT_EQ(tln::NextCrashReportNumber(dir.c_str(), "game"), c.expected);
  }
}

TEST(CrashStackWalk, FramesMatchAddr2lineAndStopAtTheLimit) {
  if (!HaveTool("/usr/bin/addr2line")) GTEST_SKIP() << "addr2line is not installed";
  const struct {
    int depth;
    size_t frames;  // 0: fewer than the limit
  } kCases[] = {{3, 0}, {150, tln::kMaxStackFrames}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depth);
    const tln_test::TempFolder temp("tln_crash_");
    const fs::path dir = temp.path();
    const fs::path out = dir / "walk.txt";
    crash_probe::g_walkOut = std::fopen(out.c_str(), "w");
    ASSERT_NE(crash_probe::g_walkOut, nullptr);
    crash_probe::Recurse(c.depth);
    std::fclose(crash_probe::g_walkOut);
    crash_probe::g_walkOut = nullptr;

    const std::string text = ReadFile(out);
    const std::vector<Frame> frames = FramesOf(text);
    ASSERT_FALSE(frames.empty()) << text;
    if (c.frames) {
      EXPECT_EQ(frames.size(), c.frames);
    } else {
      EXPECT_LT(frames.size(), static_cast<size_t>(tln::kMaxStackFrames));
    }
    // The walk starts at ShowStack's caller; the recursion's frames follow one another.
    for (int i = 0; i <= std::min(c.depth, 10); ++i) EXPECT_EQ(frames[static_cast<size_t>(i)].name, "crash_probe::Recurse");
    EXPECT_EQ(Addr2LineName(frames[0]), "crash_probe::Recurse(int)");
    if (!c.frames) {
      EXPECT_GE(FindFrame(frames, "(anonymous namespace)::CrashStackWalk_FramesMatchAddr2lineAndStopAtTheLimit_Test::TestBody"), 4);
    }
    // Every line of the walk carries the same counter.
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_FALSE(lines.empty());
    const std::string counter = lines[0].substr(0, lines[0].find(':') + 1);
    for (const std::string& line : lines) {
      if (!line.empty()) {
        EXPECT_EQ(line.compare(0, counter.size(), counter), 0) << line;
      }
    }
  }
}

TEST(CrashStackWalk, VerboseModeNamesDeclarationAndModule) {
  tln::ShutdownStackWalker();
  ASSERT_EQ(tln::InitStackWalkerWithOptions(tln::kStackVerbose, nullptr), 0);
  EXPECT_EQ(tln::InitStackWalkerWithOptions(tln::kStackBrief, nullptr), 2);
  const tln_test::TempFolder temp("tln_crash_");
  const fs::path dir = temp.path();
  // One walk from a shallow recursion, as written to a file; empty when the file cannot be made.
  const auto walk = [&dir](const char* name) {
    const fs::path out = dir / name;
    crash_probe::g_walkOut = std::fopen(out.c_str(), "w");
    if (!crash_probe::g_walkOut) return std::string();
    crash_probe::Recurse(1);
    std::fclose(crash_probe::g_walkOut);
    crash_probe::g_walkOut = nullptr;
    return ReadFile(out);
  };
  const std::string text = walk("walk.txt");
  ASSERT_FALSE(text.empty());
  tln::ShutdownStackWalker();
  ASSERT_EQ(tln::InitStackWalker(), 0);  // brief again for the other cases

  // The shutdown forgot the mode: a walk after the plain start is brief.
  const std::string again = walk("again.txt");
  EXPECT_FALSE(FramesOf(again).empty()) << again;

  const std::vector<std::string> lines = SplitLines(text);
  const auto has = [&](const std::string& wanted) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); };
  const std::string counter = lines.empty() ? "" : lines[0].substr(0, lines[0].find(':'));
  EXPECT_TRUE(has(counter + ":     Decl: crash_probe::Recurse(int)")) << text;
  EXPECT_NE(text.find("\n" + counter + ":   0     crash_probe::Recurse +"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + counter + ":   1     crash_probe::Recurse +"), std::string::npos) << text;
  const std::string module = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_NE(text.find(counter + ":     Mod:  " + module + ", base: "), std::string::npos) << text;
  EXPECT_TRUE(FramesOf(text).empty());  // no brief lines
}

TEST(CrashStackWalk, ModuleMapsMergeMappingsAndSkipTheRest) {
  const char* maps =
      "555500000000-555500001000 r--p 00000000 08:01 42 /opt/game/corvex\n"
      "555500001000-555500005000 r-xp 00001000 08:01 42 /opt/game/corvex\n"
      "555500100000-555500200000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000002000 r-xp 00000000 08:01 7 /lib/libm.so.6\n"
      "7f0000010000-7f0000011000 rw-p 00000000 00:00 0\n"
      "garbage line without numbers /x\n"
      "7f0000020000-7f0000010000 r-xp 00000000 08:01 9 /backwards\n"
      "7f0000030000-7f0000031000 r-xp 00000000 08:01 9 /no/line/end";
  const std::vector<tln::ModuleEntry> modules = tln::ParseModuleMaps(maps);
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].imagePath, "/opt/game/corvex");
  EXPECT_EQ(modules[0].moduleName, "corvex");
  EXPECT_EQ(modules[0].base, 0x555500000000ull);
  EXPECT_EQ(modules[0].size, 0x5000ull);
  EXPECT_EQ(modules[1].moduleName, "libm.so.6");
  EXPECT_EQ(modules[2].imagePath, "/no/line/end");
  EXPECT_TRUE(tln::ParseModuleMaps(nullptr).empty());
  EXPECT_TRUE(tln::ParseModuleMaps("").empty());
}

TEST(CrashArchive, PacksFilesWithoutFoldersAndFailsCleanly) {
  if (!HaveTool("/usr/bin/unzip")) GTEST_SKIP() << "unzip is not installed";
  const tln_test::TempFolder temp("tln_crash_");
  const fs::path dir = temp.path();
  fs::create_directory(dir / "in");
  const std::string big(200000, 'q');
  std::ofstream(dir / "in" / "report.log") << "line one\nline two\n" << big;
  std::ofstream(dir / "in" / "empty.log");
  const std::string report = (dir / "in" / "report.log").string();
  const std::string empty = (dir / "in" / "empty.log").string();
  const std::string archive = (dir / "a.zip").string();

  const char* files[] = {report.c_str(), empty.c_str()};
  ASSERT_TRUE(tln::WriteCrashArchive(archive.c_str(), files, 2));
  EXPECT_EQ(RunTool({"unzip", "-tq", archive}).status, 0);
  const ToolResult list = RunTool({"unzip", "-Z1", archive});
  EXPECT_EQ(list.output, "report.log\nempty.log\n");
  EXPECT_EQ(RunTool({"unzip", "-p", archive, "report.log"}).output, ReadFile(report));
  EXPECT_LT(fs::file_size(archive), 2000u);  // packed, not stored

  // A missing member: no archive, no temporary left behind.
  const std::string missing = (dir / "in" / "missing.log").string();
  const char* withMissing[] = {report.c_str(), missing.c_str()};
  const std::string second = (dir / "b.zip").string();
  EXPECT_FALSE(tln::WriteCrashArchive(second.c_str(), withMissing, 2));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(second + ".tmp"));
  EXPECT_FALSE(tln::WriteCrashArchive(nullptr, files, 2));
  EXPECT_FALSE(tln::WriteCrashArchive(second.c_str(), nullptr, 1));
  // An unwritable place.
  EXPECT_FALSE(tln::WriteCrashArchive((dir / "no" / "c.zip").c_str(), files, 2));
}

// Why the report tests of a real fault cannot run here, or null. A segmentation fault is the
// address sanitizer's own in its build.
const char* MissingForReports(bool segmentationFault) {
#if defined(TLN_CRASH_TEST_ASAN)
  if (segmentationFault) return "the address sanitizer owns SIGSEGV in this build";
#else
  (void)segmentationFault;
#endif
  if (!HaveTool("/usr/bin/addr2line") || !HaveTool("/usr/bin/unzip")) return "addr2line or unzip missing";
  return nullptr;
}

void MarkerHandler(int) {}
void LaterHandler(int) {}

TEST(CrashHandlerInstall, ShutdownPutsBackOnlyWhatItReplaced) {
  struct sigaction before[3];
  const int kSignals[3] = {SIGSEGV, SIGBUS, SIGFPE};
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &before[i]);
  stack_t stackBefore{};
  sigaltstack(nullptr, &stackBefore);

  // Someone else's handler and alternate stack come first.
  struct sigaction marker {};
  marker.sa_handler = MarkerHandler;
  sigaction(SIGSEGV, &marker, nullptr);
  sigaction(SIGFPE, &marker, nullptr);
  std::vector<char> ownStack(1 << 16);
  stack_t own{};
  own.ss_sp = ownStack.data();
  own.ss_size = ownStack.size();
  ASSERT_EQ(sigaltstack(&own, nullptr), 0);

  // Without an installed handler shutdown touches nothing.
  tln::ShutdownStackWalker();
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(now.sa_handler, MarkerHandler);

  tln::InstallCrashHandler(0, true);
  EXPECT_TRUE(tln::CrashSignalHandlersInstalled());
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_NE(now.sa_handler, MarkerHandler);
  EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
  stack_t current{};
  sigaltstack(nullptr, &current);
  EXPECT_NE(current.ss_sp, own.ss_sp);
  // A handler put in after ours is not ours to take away.
  struct sigaction later {};
  later.sa_handler = LaterHandler;
  sigaction(SIGFPE, &later, nullptr);

  tln::ShutdownStackWalker();
  EXPECT_FALSE(tln::CrashSignalHandlersInstalled());
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(now.sa_handler, MarkerHandler);
  sigaction(SIGFPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, LaterHandler);
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before[1].sa_handler);
  sigaltstack(nullptr, &current);
  EXPECT_EQ(current.ss_sp, own.ss_sp);
  EXPECT_EQ(current.ss_size, own.ss_size);

  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &before[i], nullptr);
  if (stackBefore.ss_flags & SS_DISABLE) stackBefore = stack_t{nullptr, SS_DISABLE, 0};
  sigaltstack(&stackBefore, nullptr);
}

// The report of a read of address 0 in a forked child: header, walk, registers, the log
// copy and one archive of both.
TEST(CrashReport, ReadOfAddressZeroInAChild) {
  if (const char* missing = MissingForReports(true)) GTEST_SKIP() << missing;
  const tln_test::TempFolder temp("tln_crash_");
  const fs::path dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const std::string logText = "the log before the fault";

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(2);
    tln::Log* log = new tln::Log();
    if (!log->Start("probe_run.log", true)) _exit(2);
    log->Write(CStr(logText.c_str()), tln::kLogInfo);
    g_Kernel->m_Log = log;
    tln::InstallCrashHandler(0, true);
    crash_probe::Outer();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const fs::path folder = dir / "exceptions";
  const std::vector<std::string> names = FilesIn(folder);
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  std::string reportName, archiveName;
  for (const std::string& n : names) {
    if (n.rfind("exception", 0) == 0) reportName = n;
    if (n.rfind("dump", 0) == 0) archiveName = n;
  }
  ASSERT_TRUE(HasShape(reportName, "exception####.##.##_##.##.##.log")) << reportName;
  ASSERT_EQ(archiveName, "dump" + reportName.substr(9, 19) + ".zip");
  ASSERT_TRUE(fs::exists(folder / "probe_run.log"));

  // The real log, copied whole.
  const std::string log = ReadFile(dir / "probe_run.log");
  EXPECT_NE(log.find(logText), std::string::npos);
  EXPECT_EQ(ReadFile(folder / "probe_run.log"), log);

  const std::string report = ReadFile(folder / reportName);
  const std::vector<std::string> lines = SplitLines(report);
  ASSERT_GE(lines.size(), 12u) << report;
  const std::string row = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-";
  EXPECT_EQ(lines[0], row);
  EXPECT_EQ(lines[1], "-==");
  EXPECT_EQ(lines[2], "-== Log category   : Unhandled exception info");
  EXPECT_EQ(lines[3], "-== Build          : Corvex.  release build v1.000 (Mar  2 2010 19:50:11)");
  EXPECT_EQ(lines[4], "-==");
  EXPECT_TRUE(HasShape(lines[5], "-== Exception      : 0xC0000005 at address 0x%%%%%%%%%%%%%%%%")) << lines[5];
  EXPECT_EQ(lines[6], "-== Exception type : ACCESS VIOLATION  read attempt to address 0x0000000000000000 ");
  EXPECT_EQ(lines[7], "-==");
  EXPECT_EQ(lines[8], row);
  EXPECT_EQ(lines[9], "");
  EXPECT_TRUE(HasShape(lines[10].substr(std::min(lines[10].find(':'), lines[10].size())), ": ##/##/## ##:##:##")) << lines[10];

  // The walk names the faulting function first, then its callers, as addr2line does.
  const std::vector<Frame> frames = FramesOf(report);
  ASSERT_GE(frames.size(), 4u) << report;
  EXPECT_EQ(frames[0].name, "crash_probe::ReadNull");
  const int middle = FindFrame(frames, "crash_probe::Middle");
  const int outer = FindFrame(frames, "crash_probe::Outer");
  EXPECT_EQ(middle, 1);
  EXPECT_EQ(outer, 2);
  for (int i : {0, middle, outer}) {
    if (i < 0) continue;
    const Frame& f = frames[static_cast<size_t>(i)];
    EXPECT_EQ(Addr2LineName(f), f.name + "()") << f.module << " " << std::hex << f.address;
    EXPECT_GE(f.displacement, 0);
  }
  EXPECT_GE(FindFrame(frames, "(anonymous namespace)::CrashReport_ReadOfAddressZeroInAChild_Test::TestBody"), 3);

  // The register block: the instruction pointer is the faulting one, the address in the header.
  const auto at = std::find(lines.begin(), lines.end(), "Registers:");
  ASSERT_NE(at, lines.end());
  ASSERT_LT(static_cast<size_t>(at - lines.begin()) + 1, lines.size());
  ASSERT_TRUE(HasShape(*(at + 1), "\tCS:RIP 0x%%%%:%%%%%%%%%%%%%%%%")) << *(at + 1);
  const std::string rip = (at + 1)->substr(15);
  EXPECT_EQ(lines[5].substr(lines[5].size() - 16), rip);
  Dl_info info{};
  link_map* map = nullptr;
  ASSERT_TRUE(dladdr1(reinterpret_cast<void*>(&crash_probe::ReadNull), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP));
  EXPECT_EQ(std::stoull(rip, nullptr, 16) - map->l_addr, frames[0].address);
  const char* kRegisters[] = {"\tSS:RSP 0x%%%%:%%%%%%%%%%%%%%%%", "\tDS:RDI 0x%%%%:%%%%%%%%%%%%%%%%",
                              "\tES:RSI 0x%%%%:%%%%%%%%%%%%%%%%", "\t   RAX        %%%%%%%%%%%%%%%%",
                              "\t   RBX        %%%%%%%%%%%%%%%%", "\t   RCX        %%%%%%%%%%%%%%%%",
                              "\t   RDX        %%%%%%%%%%%%%%%%"};
  for (size_t i = 0; i < std::size(kRegisters); ++i) {
    ASSERT_LT(static_cast<size_t>(at - lines.begin()) + 2 + i, lines.size());
    EXPECT_TRUE(HasShape(*(at + 2 + static_cast<long>(i)), kRegisters[i])) << *(at + 2 + static_cast<long>(i));
  }

  // One archive of the report and the log copy, without folder names.
  const std::string archive = (folder / archiveName).string();
  EXPECT_EQ(RunTool({"unzip", "-tq", archive}).status, 0);
  EXPECT_EQ(RunTool({"unzip", "-Z1", archive}).output, reportName + "\nprobe_run.log\n");
  EXPECT_EQ(RunTool({"unzip", "-p", archive, reportName}).output, report);
  EXPECT_EQ(RunTool({"unzip", "-p", archive, "probe_run.log"}).output, log);

  // The message on the standard error stream.
  const std::string message = ReadFile(dir / "stderr.txt");
  EXPECT_NE(message.find("*** Unhandled Exception!\n   ExpCode: 0xC0000005\n   ExpFlags: 0\n   ExpAddress: 0x"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("   Please report!"), std::string::npos);
}

// A report is complete when every part of it is there: the header, a walk that names
// `faulting`, all registers, then the archive of the report and the log, and the message.
::testing::AssertionResult ReportIsComplete(const fs::path& dir, const char* type, const char* faulting) {
  const fs::path folder = dir / "exceptions";
  std::string reportName, archiveName;
  for (const std::string& n : FilesIn(folder)) {
    if (n.rfind("exception", 0) == 0) reportName = n;
    if (n.rfind("dump", 0) == 0) archiveName = n;
  }
  if (reportName.empty()) return ::testing::AssertionFailure() << "no report";
  const std::string report = ReadFile(folder / reportName);
  const std::vector<std::string> lines = SplitLines(report);
  if (lines.size() < 12 || lines[2] != "-== Log category   : Unhandled exception info" ||
      lines[6].rfind(std::string("-== Exception type : ") + type, 0) != 0) {
    return ::testing::AssertionFailure() << "header:\n" << report;
  }
  const std::vector<Frame> frames = FramesOf(report);
  if (FindFrame(frames, faulting) < 0) return ::testing::AssertionFailure() << "no frame " << faulting << ":\n" << report;
  const auto at = std::find(lines.begin(), lines.end(), "Registers:");
  if (at == lines.end() || lines.end() - at < 20 || !HasShape(*(at + 18), "\t   EFL        %%%%%%%%%%%%%%%%") ||
      !(at + 19)->empty() || at + 20 != lines.end()) {
    return ::testing::AssertionFailure() << "registers:\n" << report;
  }
  if (archiveName.empty()) return ::testing::AssertionFailure() << "no archive";
  const ToolResult list = RunTool({"unzip", "-Z1", (folder / archiveName).string()});
  if (list.output != reportName + "\nprobe_run.log\n") return ::testing::AssertionFailure() << "archive: " << list.output;
  const std::string message = ReadFile(dir / "stderr.txt");
  if (message.find("   Please report!") == std::string::npos) return ::testing::AssertionFailure() << "message: " << message;
  return ::testing::AssertionSuccess();
}

// The child ended by the signal, after a complete report.
::testing::AssertionResult EndedReported(int status, int signal, const fs::path& dir, const char* type,
                                         const char* faulting) {
  if (status == -1) return ::testing::AssertionFailure() << "the reporter hung";
  if (!WIFSIGNALED(status) || WTERMSIG(status) != signal) return ::testing::AssertionFailure() << "status " << status;
  return ReportIsComplete(dir, type, faulting);
}

// The child's set-up before a fault: the engine log and the handler.
void StartLogAndHandler() {
  tln::Log* log = new tln::Log();
  if (!log->Start("probe_run.log", true)) _exit(2);
  log->Write(CStr("the log before the fault"), tln::kLogInfo);
  g_Kernel->m_Log = log;
  tln::InstallCrashHandler(0, true);
}

// While the fault happens another thread keeps allocating from the engine's allocator and
// the C library's, through stdio and the zone functions: none of their locks may stop the
// report, run after run.
TEST(CrashReport, CompleteWhileAnotherThreadAllocates) {
  if (const char* missing = MissingForReports(false)) GTEST_SKIP() << missing;
  constexpr int kRuns = 6;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const tln_test::TempFolder temp("tln_crash_");
    const fs::path dir = temp.path();
    ASSERT_FALSE(dir.empty());
    const int status = RunInChild(dir, [] {
      StartLogAndHandler();
      std::atomic<long> loops{0};
      tln::Thread busy;
      busy.Start([&](tln::Thread& self) {
        // Moving a large block copies it under the allocator's lock: the lock is held
        // nearly all the time.
        void* moving = nullptr;
        while (!self.StopRequested()) {
          void* moved = g_Kernel->m_fnRealloc(moving, (loops.load() % 2 + 1) << 22, nullptr, 0);
          if (moved) moving = moved;
          std::string text(100, 't');
          if (std::FILE* f = std::fopen("/dev/null", "w")) {
            std::fprintf(f, "%s %ld\n", text.c_str(), loops.load());
            std::fclose(f);
          }
          const time_t now = std::time(nullptr);
          struct tm local {};
          localtime_r(&now, &local);
          ++loops;
        }
        g_Kernel->m_fnFree(moving, nullptr, 0);
      });
      while (loops.load() < 20) sched_yield();
      crash_probe::Trap();
    }, 20);
    ASSERT_TRUE(EndedReported(status, SIGILL, dir, "ILLEGAL INSTRUCTION", "crash_probe::Trap"));
  }
}

// A stack overflow on a thread of the platform layer is handled on that thread's own
// alternate stack and reported.
TEST(CrashReport, StackOverflowOnAPlatformThread) {
  if (const char* missing = MissingForReports(true)) GTEST_SKIP() << missing;
  const tln_test::TempFolder temp("tln_crash_");
  const fs::path dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const int status = RunInChild(dir, [] {
    StartLogAndHandler();
    tln::Thread deep;
    deep.Start([](tln::Thread&) { crash_probe::g_sink = crash_probe::Overflow(0); });
    deep.Join();
  }, 20);
  EXPECT_TRUE(EndedReported(status, SIGSEGV, dir, "STACK OVERFLOW", "crash_probe::Overflow"));
}

TEST(CrashMiniDump, NoWriterHereNoFile) {
  const tln_test::TempFolder temp("tln_crash_");
  const fs::path dir = temp.path();
  const std::string file = (dir / "game.dmp").string();
  EXPECT_EQ(tln::WriteMiniDumpFile(file.c_str(), nullptr), 0);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
