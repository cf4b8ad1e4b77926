/*
 * Exercises the one process-wide kernel behind g_Kernel: its services before main, the class and
 * object registries, the virtual table layout, logging, assertion reports and the allocation
 * hooks. The cases share that kernel and a log file per process, so what one case registers, sets
 * or writes can be seen by later ones. Cases that look for log text call EnsureLog before the
 * action and then search the file through ReadLog or LineWith. Where an assertion report is
 * expected or ruled out, a RecordedReports object takes over the handler for the length of the
 * case.
 */
#include "core/Kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ClassManager.h"
#include "core/stringtln.h"
#include "ai/ObjContainer.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Assertion.h"
#include "engine/core/Log.h"
#include "engine/core/Trace.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/Scriptable.h"
#include "tests/support/file_read.h"
#include "tests/support/vtable_slot.h"

namespace {

// One log file per test process: CTest runs the cases of this program side by side.
std::string LogPath() { return "kernel_test_" + std::to_string(getpid()) + ".log"; }

// Reads the file afresh on each call and returns lines from earlier cases too, so callers search
// for their own text instead of comparing the whole.
std::string ReadLog() { return tln_test::ReadFile(LogPath()); }

// The log goes with its process, so runs do not pile their logs up in the build folder.
class RemoveLogAtExit : public ::testing::Environment {
 public:
  // A process whose cases never opened the log has no file here; remove then merely fails, and its
  // result is ignored.
  void TearDown() override { std::remove(LogPath().c_str()); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to make the registration run during static initialisation, before the tests start.
[[maybe_unused]] ::testing::Environment* const g_removeLog =
    ::testing::AddGlobalTestEnvironment(new RemoveLogAtExit);

// The whole line of the log that holds the text (empty when none does).
std::string LineWith(const std::string& text) {
  // The first match wins, so the text asked for must not occur in a line written earlier in the
  // same process.
  for (const std::string& line : tln_test::SplitLines(ReadLog())) {
    if (line.find(text) != std::string::npos) return line;
  }
  return std::string();
}

// Opens the log only when there is none, because a second CreateLog raises an assertion report,
// which would upset cases that count reports. The ASSERT macro returns without a value, so this
// helper has to return void.
void EnsureLog() {
  if (!g_Kernel->m_Log) {
    ASSERT_TRUE(g_Kernel->CreateLog(CStr(LogPath().c_str())));
  }
}

struct Report {
  std::string location, expression;
};
// The handler is a plain function with no context argument, so this pointer leads it to the live
// recorder. While it is null, reports are dropped.
std::vector<Report>* g_reports = nullptr;
void RecordReport(const CStr& location, const CStr& expression) {
  if (g_reports) g_reports->push_back({location.c_str(), expression.c_str()});
}

// Installs a recording assertion handler for the test's duration.
class RecordedReports {
 public:
  // Use one recorder at a time: the destructor clears g_reports instead of restoring an earlier
  // value, so an outer recorder would stop receiving reports after an inner one ends.
  RecordedReports() : m_old(tln::SetAssertionHandler(&RecordReport)) { g_reports = &reports; }
  ~RecordedReports() {
    tln::SetAssertionHandler(m_old);
    g_reports = nullptr;
  }
  std::vector<Report> reports;

 private:
  tln::AssertionHandler m_old;
};

using tln_test::VtableOffset;

TEST(Kernel, ExistsBeforeMainWithItsServices) {
  ASSERT_NE(g_Kernel, nullptr);
  EXPECT_NE(g_Kernel->m_memory, nullptr);
  EXPECT_NE(g_Kernel->m_fnAlloc, nullptr);
  EXPECT_NE(g_Kernel->m_fnRealloc, nullptr);
  EXPECT_NE(g_Kernel->m_fnFree, nullptr);
  EXPECT_NE(g_Kernel->GetTimer(), nullptr);
  EXPECT_NE(g_Kernel->GetFileServer(), nullptr);
  // The cast brings the pointer to the base type FindObject returns, so both sides are compared as
  // the same subobject.
  EXPECT_EQ(static_cast<tln::IScriptable*>(g_Kernel->GetScriptServer()), g_Kernel->FindObject("script server"));
  EXPECT_TRUE(g_Kernel->GetScriptServer()->IsInitialised());
  EXPECT_EQ(g_Kernel->GetScriptServer()->GetRefCount(), 1);
  tln::IScriptable* console = g_Kernel->FindObject("console");
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console->IsKindOf(&tln::IConsole::StaticClass()));
}

// The engine's composition lets the configuration decide whether packages come first.
TEST(Kernel, PackagesFirstFollowsUseGdpBeforeNativeFiles) {
  // The setter returns the previous query, so setting null and putting the result straight back
  // reads the installed function without changing it.
  const tln::fs::FileServer::PackagesFirstQuery query = tln::fs::FileServer::SetPackagesFirstQuery(nullptr);
  tln::fs::FileServer::SetPackagesFirstQuery(query);
  ASSERT_NE(query, nullptr);
  tln::CVar& option = g_Kernel->GetEngineCfg().UseGdpBeforeNativeFiles;
  const bool was = option.GetBool();
  option.SetFromText("true", true);
  EXPECT_TRUE(query());
  option.SetFromText("false", true);
  EXPECT_FALSE(query());
  // The option belongs to the shared configuration, so its former value goes back for the cases
  // that follow.
  option.SetFromText(was ? "true" : "false", true);
}

TEST(ObjectTest, TheFirstObjectsOfTheProcessAreObject0AndObject1) {
  // The kernel makes the console (through the engine configuration), then the script server.
  tln::Object* console = dynamic_cast<tln::Object*>(g_Kernel->FindObject("console"));
  // The cast gives null both when no console is registered and when it is not a tln::Object, so
  // one check covers both.
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(console->GetName(), "Object0");
  EXPECT_EQ(g_Kernel->GetScriptServer()->GetName(), "Object1");
}

// The engine's composition tells the game logic of every variable the console sets.
TEST(Kernel, TheGameLogicHearsOfConsoleVariables) {
  const tln::ConsoleImp::VariableListener listener = tln::ConsoleImp::SetVariableListener(nullptr);
  tln::ConsoleImp::SetVariableListener(listener);
  EXPECT_EQ(listener, &ai::ObjContainer::ChangeConsoleVar);
}

// The order matters because index and id follow from it: Landscape, eighth in the list, has index
// 7 and id 0x2000007. Adding or moving a registration shifts the ids of the classes behind it.
TEST(Kernel, RegistersElevenClassesInOrder) {
  const char* expected[] = {"SgNode",      "SgSpriteNode", "SgParticlesNode", "SgSoundSourceNode",
                            "SgLightNode", "SgCubeMapNode", "SgModelNode",    "Landscape",
                            "Object",      "IConsole",      "ScriptServer"};
  const auto& classes = g_Kernel->m_classManager->GetClasses();
  // Fatal on a mismatch, since the loop below indexes eleven entries.
  ASSERT_EQ(classes.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    ASSERT_NE(classes[i], nullptr);
    EXPECT_STREQ(classes[i]->m_name, expected[i]);
    EXPECT_EQ(classes[i]->m_index, i);
    EXPECT_EQ(classes[i]->m_id, i | 0x2000000);
  }
}

TEST(Kernel, VirtualOperationsStandInSlotOrder) {
  using K = tln::Kernel;
  // Slot 0 is the destructor, which takes two table entries; slot n >= 1 is entry n + 1.
  auto entry = [](int slot) { return static_cast<std::ptrdiff_t>((slot + 1) * sizeof(void*)); };
  // With 8-byte pointers slot 1 lies at byte 16 and slot 22 at byte 184. A virtual function
  // inserted among these moves the later ones and fails their lines.
  EXPECT_EQ(VtableOffset(&K::InitFileServer), entry(1));
  EXPECT_EQ(VtableOffset(&K::CreateObject), entry(2));
  EXPECT_EQ(VtableOffset(&K::New), entry(3));
  EXPECT_EQ(VtableOffset(&K::RegisterObject), entry(4));
  EXPECT_EQ(VtableOffset(&K::FindObject), entry(5));
  EXPECT_EQ(VtableOffset(&K::UnregisterObject), entry(6));
  EXPECT_EQ(VtableOffset(&K::Reserved7), entry(7));
  EXPECT_EQ(VtableOffset(&K::DumpMemoryFootprint), entry(8));
  EXPECT_EQ(VtableOffset(&K::Reserved9), entry(9));
  EXPECT_EQ(VtableOffset(&K::Reserved10), entry(10));
  EXPECT_EQ(VtableOffset(&K::GetUsedBytes), entry(11));
  EXPECT_EQ(VtableOffset(&K::GetReservedBytes), entry(12));
  EXPECT_EQ(VtableOffset(&K::GetOverheadBytes), entry(13));
  EXPECT_EQ(VtableOffset(&K::ReportAssertion), entry(14));
  EXPECT_EQ(VtableOffset(&K::CreateXmlFile), entry(15));
  EXPECT_EQ(VtableOffset(&K::GetTimer), entry(16));
  EXPECT_EQ(VtableOffset(&K::GetFileServer), entry(17));
  EXPECT_EQ(VtableOffset(&K::GetScriptServer), entry(18));
  EXPECT_EQ(VtableOffset(&K::GetEngineCfg), entry(19));
  EXPECT_EQ(VtableOffset(&K::GetClipboardText), entry(20));
  EXPECT_EQ(VtableOffset(&K::SetClipboardText), entry(21));
  EXPECT_EQ(VtableOffset(&K::LogPrintf), entry(22));
}

TEST(Kernel, NewRefusesUnknownNamesWithItsLine) {
  EnsureLog();
  RecordedReports recorded;
  struct Case {
    const char* name;
  } cases[] = {{"NoSuchClass"}, {""}, {"sgnode"}, {"OBJECT"}};
  // The last two names differ from registered ones only in case, so the lookup must be exact. The
  // empty name leaves two spaces in a row in the expected line.
  for (const Case& c : cases) {
    EXPECT_EQ(g_Kernel->New(c.name), nullptr) << c.name;
    EXPECT_NE(ReadLog().find(std::string("Kernel::New -- class ") + c.name + " is not registered \n"),
              std::string::npos)
        << c.name;
  }
  EXPECT_TRUE(recorded.reports.empty());
}

TEST(Kernel, NewOfAnAbstractClassIsAPlainError) {
  EnsureLog();
  RecordedReports recorded;
  EXPECT_EQ(g_Kernel->New("IConsole"), nullptr);
  // IScriptable is not among the eleven registered classes, so only the null result is checked for
  // it; the "is abstract" line is looked for with IConsole.
  EXPECT_EQ(g_Kernel->New("IScriptable"), nullptr);
  EXPECT_TRUE(recorded.reports.empty());
  EXPECT_NE(ReadLog().find("Kernel::New -- class IConsole is abstract "), std::string::npos);
}

TEST(Kernel, NewCreatesAnUnregisteredObject) {
  tln::IScriptable* obj = g_Kernel->New("Object");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetClass(), &tln::Object::StaticClass());
  EXPECT_EQ(static_cast<tln::Object*>(obj)->GetRefCount(), 0);
  EXPECT_EQ(g_Kernel->FindObject("Object"), nullptr);
  // The count is zero and no name leads to the object, so the test owns it and deletes it
  // directly.
  delete obj;
}

TEST(Kernel, CreateObjectWithoutFactoryReportsAndGivesNull) {
  RecordedReports recorded;
  // New answers the same class with a log line, whereas CreateObject called directly raises an
  // assertion report. Its location is matched as exact text, number included.
  EXPECT_EQ(g_Kernel->CreateObject(&tln::IConsole::StaticClass()), nullptr);
  ASSERT_EQ(recorded.reports.size(), 1u);
  EXPECT_EQ(recorded.reports[0].location, ".\\core\\rtClass:23");
  EXPECT_EQ(recorded.reports[0].expression, "m_fnCreateObject");
}

TEST(Kernel, NamedObjectsKeepTheirFirstObject) {
  tln::Object a, b;
  EXPECT_EQ(g_Kernel->RegisterObject(&a, "test object"), &a);
  // A taken name keeps its first object, and the call returns that one, so a caller learns from
  // the result whether its own object was registered.
  EXPECT_EQ(g_Kernel->RegisterObject(&b, "test object"), &a);
  EXPECT_EQ(g_Kernel->FindObject("test object"), &a);
  EXPECT_EQ(g_Kernel->FindObject("Test Object"), nullptr);
  g_Kernel->UnregisterObject("test object");
  EXPECT_EQ(g_Kernel->FindObject("test object"), nullptr);
  EXPECT_EQ(g_Kernel->RegisterObject(&b, "test object"), &b);
  // The objects live on the stack and registration holds no reference, so the name must be gone
  // before they go out of scope.
  g_Kernel->UnregisterObject("test object");
  g_Kernel->UnregisterObject("never registered");
  EXPECT_NE(g_Kernel->FindObject("script server"), nullptr);
  EXPECT_EQ(a.GetRefCount(), 0);  // registration takes no reference
}

TEST(Kernel, ReservedSlotsChangeNothing) {
  int used = g_Kernel->GetUsedBytes();
  for (int v : {0, -1, 12345, INT32_MIN, INT32_MAX}) {
    g_Kernel->Reserved7(v);
    g_Kernel->Reserved9(v);
    g_Kernel->Reserved10(v);
  }
  EXPECT_EQ(g_Kernel->GetUsedBytes(), used);
}

TEST(Kernel, ClipboardRoundTrip) {
  EXPECT_TRUE(g_Kernel->SetClipboardText("copied text"));
  EXPECT_TRUE(g_Kernel->GetClipboardText() == "copied text");
  // An empty text is a successful copy that replaces the former one; it does not leave "copied
  // text" behind.
  EXPECT_TRUE(g_Kernel->SetClipboardText(""));
  CStr empty = g_Kernel->GetClipboardText();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(Kernel, LogPrintfWritesOneInformationLineAndCutsLongTexts) {
  EnsureLog();
  g_Kernel->LogPrintf("value %d and %s", 42, "text");
  std::string line = LineWith("value 42 and text");
  EXPECT_EQ(line.substr(0, 2), "I ");
  EXPECT_NE(line.find("Kernel[0203]"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 17), "value 42 and text");

  std::string longText(5000, 'x');
  g_Kernel->LogPrintf("%s", longText.c_str());
  std::string log = ReadLog();
  // The first search alone would also match the tail of a longer run; the second rules that out,
  // so together they fix the cut at exactly 1999 characters.
  EXPECT_NE(log.find(std::string(1999, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(2000, 'x')), std::string::npos);
}

TEST(Kernel, LogPrintfFromSeveralThreadsKeepsLinesWhole) {
  EnsureLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t]() {
      for (int i = 0; i < 200; ++i) g_Kernel->LogPrintf("thread %d line %03d %s", t, i, std::string(60, 'a' + t).c_str());
    });
  }
  for (auto& th : threads) th.join();
  int counted = 0;
  for (const std::string& line : tln_test::SplitLines(ReadLog())) {
    size_t at = line.find("thread ");
    if (at == std::string::npos) continue;
    int t = line[at + 7] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, 4);
    EXPECT_EQ(line.substr(at + 18), std::string(60, 'a' + t)) << line;
    ++counted;
  }
  // Four threads times 200 lines. The count holds only while no other case logs text containing
  // "thread ".
  EXPECT_EQ(counted, 800);
}

TEST(Kernel, AssertionReportLogsAndKeepsEverythingAlive) {
  EnsureLog();
  g_Kernel->ReportAssertion(CStr("file.cpp:12"), CStr("x != 0"));
  EXPECT_NE(ReadLog().find("Assertion failed at file.cpp:12\nexpression x != 0\n"), std::string::npos);
  EXPECT_NE(g_Kernel->FindObject("script server"), nullptr);
  EXPECT_NE(g_Kernel->GetFileServer(), nullptr);
  EXPECT_NE(g_Kernel->m_Log, nullptr);
}

TEST(Kernel, SecondCreateLogReportsAndReplaces) {
  EnsureLog();
  RecordedReports recorded;
  tln::Log* first = g_Kernel->m_Log;
  // The report does not stop the call: once the handler returns, a log is still created and true
  // comes back. The same path is used so that ReadLog keeps finding the file.
  EXPECT_TRUE(g_Kernel->CreateLog(CStr(LogPath().c_str())));
  ASSERT_EQ(recorded.reports.size(), 1u);
  EXPECT_EQ(recorded.reports[0].location, ".\\core\\Kernel:183");
  EXPECT_EQ(recorded.reports[0].expression, "m_Log == 0");
  EXPECT_NE(g_Kernel->m_Log, nullptr);
  (void)first;
}

TEST(Kernel, ScopeTracesWriteEnterAndLeaveLines) {
  EnsureLog();
  {
    // Locals are destroyed in reverse order, so the block's exit line comes before the function's.
    tln::FunctionTrace function("LoadLevel");
    tln::BlockTrace block("terrain");
  }
  std::string log = ReadLog();
  size_t a = log.find("Enter function: LoadLevel");
  size_t b = log.find("Enter block: terrain");
  size_t c = log.find("Exit block: terrain");
  size_t d = log.find("Exit function: LoadLevel");
  ASSERT_NE(a, std::string::npos);
  // npos is the largest size_t, so a missing b or c breaks an ordering below, but a missing d
  // would satisfy c < d and needs this check.
  ASSERT_NE(d, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(LineWith("Enter block: terrain").substr(0, 2), "F ");
  EXPECT_EQ(g_Kernel->m_Log->indent(), 0);  // back where it started
}

TEST(Kernel, InitFileServerFailsWithoutConfiguration) {
  EnsureLog();
  std::string folder = "kernel_empty_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string root = std::string(cwd) + "/" + folder;
  EXPECT_FALSE(g_Kernel->InitFileServer(CStr(root.c_str())));
  // The spelling is part of the expected message; change it only together with the text the kernel
  // logs.
  EXPECT_NE(ReadLog().find("Error reading FileServer initalization file \"data/FileServer.cfg\""), std::string::npos);
  g_Kernel->GetFileServer()->Reset();
  rmdir(folder.c_str());
}

// The counting constructor makes it visible whether array new went on to construct elements in a
// block it never got.
struct Constructed {
  static int count;
  int value;
  Constructed() : value(7) { ++count; }
};
int Constructed::count = 0;

TEST(Kernel, RefusedAllocationReachesTheCallerAsNull) {
  // Far more than any heap gives; the hooks refuse and the caller sees null.
  volatile size_t shift = 58;  // a run-time size: no compiler refuses it up front
  // 2^58 elements of 4 bytes are 2^60 bytes, and huge * 16 is 2^62. Both still fit a signed 64-bit
  // size, so the request reaches the allocator instead of failing as an invalid array length.
  const size_t huge = size_t(1) << shift;
#if !defined(__clang__)
  // g++ keeps the null test before construction (-fcheck-new); clang has no such option,
  // so there only the non-throwing forms give null and the others stop the program.
  char* bytes = new char[huge * 16];
  EXPECT_EQ(bytes, nullptr);
  Constructed::count = 0;
  Constructed* objects = new Constructed[huge];
  EXPECT_EQ(objects, nullptr);
  EXPECT_EQ(Constructed::count, 0);  // no constructor ran on the refused block
#endif
  void* raw = ::operator new(huge * 16, std::nothrow);
  EXPECT_EQ(raw, nullptr);
  Constructed* one = new (std::nothrow) Constructed[huge];
  EXPECT_EQ(one, nullptr);
}

#if defined(__clang__)
TEST(KernelDeathTest, RefusedThrowingNewStopsTheProgramUnderClang) {
  volatile size_t shift = 62;
  // The statement runs in a child process, so its end does not stop the test program; the text is
  // matched against the child's error output.
  EXPECT_DEATH(
      {
        void* p = ::operator new(size_t(1) << shift);  // a call, which the compiler cannot elide
        std::printf("%p\n", p);
      },
      "out of memory");
}
#endif

TEST(Kernel, OverAlignedBlocksAreAligned) {
  struct alignas(64) Wide {
    char bytes[100];
  };
  // All sixteen blocks stay alive together, because a single block could land on a 64-byte
  // boundary by chance.
  std::vector<Wide*> blocks;
  for (int i = 0; i < 16; ++i) {
    Wide* w = new Wide();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    blocks.push_back(w);
  }
  for (Wide* w : blocks) delete w;
}

#if !defined(TLN_HOOKS_TO_LIBC)
TEST(Kernel, EveryContainerBlockGoesThroughTheHooks) {
  int before = g_Kernel->GetUsedBytes();
  {
    std::vector<int> v(100);
    std::string s(200, 'x');
    // Keep the compiler from eliding the unused blocks (clang drops new/delete pairs).
    asm volatile("" : : "g"(v.data()), "g"(s.data()) : "memory");
    const int during = g_Kernel->GetUsedBytes();
    // 100 ints take 400 bytes and the string 200 characters, too long to be stored inside the
    // string object. The bound is a minimum because blocks may be larger than the contents.
    EXPECT_GE(during, before + 400 + 200);
  }
  EXPECT_EQ(g_Kernel->GetUsedBytes(), before);
}
#endif

}  // namespace
