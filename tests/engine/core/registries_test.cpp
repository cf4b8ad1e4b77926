/*
 * Checks the name registry, the default button texts, the processor clock and the copying of
 * exported types against fixed expected values. The registry tests hand out indices, then refuse
 * single allocations and compare what is left with the state before. The clock tests first try the
 * arithmetic alone, then run the whole measurement on a fake machine that answers from a script,
 * logs a letter per call and keeps the scheduling state, so both call order and restoration can be
 * compared. The last group copies a log, a reference-counted interface and a timer, and checks
 * which state goes along and which stays behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/IBase.h"
#include "core/Kernel.h"
#include "engine/core/CpuClock.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/Timer.h"
#include "tests/support/file_read.h"
#include "tests/support/refused_alloc.h"

namespace {

using tln::CpuClockPlatform;
using tln::CpuSchedulingState;
using tln::NameRegistry;

// ---- the name registry -------------------------------------------------------------------

TEST(NameRegistry, NamesAreLookedUpByteForByte) {
  NameRegistry registry;
  EXPECT_EQ(registry.GetIndex("Visible nodes"), 0u);
  EXPECT_EQ(registry.GetIndex("PhysicObjs in cells"), 1u);
  EXPECT_EQ(registry.GetIndex("Visible nodes"), 0u);  // same name, same record
  EXPECT_EQ(registry.GetCount(), 2);
  EXPECT_EQ(registry.GetIndex("visible nodes"), 2u);  // other letter case: a record of its own
  EXPECT_EQ(registry.GetCount(), 3);

  EXPECT_STREQ(registry.GetName(2), "visible nodes");  // count - 1: the last name
  EXPECT_EQ(registry.GetName(3), nullptr);             // count: none
  EXPECT_EQ(registry.GetName(0xFFFFFFFFu), nullptr);

  tln::NamedRecord* record = registry.Find("PhysicObjs in cells");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, registry.GetRecord(1));
  EXPECT_EQ(record->data, nullptr);
  EXPECT_EQ(record->value, 0);
  EXPECT_TRUE(record->text.empty());
  // Find must not add on a miss: the next new name below still gets index 3.
  EXPECT_EQ(registry.Find("physicobjs in cells"), nullptr);
  EXPECT_EQ(registry.Lookup("Visible nodes"), registry.GetRecord(0));

  // A null name is the empty name.
  EXPECT_EQ(registry.GetIndex(nullptr), 3u);
  EXPECT_EQ(registry.GetIndex(""), 3u);

  // Beyond the first block of slots the records stay where they were.
  std::vector<tln::NamedRecord*> kept;
  // The four records so far and these 40 make 44, well past the 16 slots of the first block. Each
  // pointer taken on the way must match what Find returns at the end, so growth may move the slots
  // but not the records.
  for (int i = 0; i < 40; ++i) kept.push_back(registry.Lookup(("r" + std::to_string(i)).c_str()));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(registry.Find(("r" + std::to_string(i)).c_str()), kept[i]);

  registry.Clear();
  EXPECT_EQ(registry.GetCount(), 0);
  EXPECT_EQ(registry.GetName(0), nullptr);
  EXPECT_EQ(registry.GetIndex("Visible nodes"), 0u);
}


TEST(NameRegistry, ARecordThatCannotBeMadeIsNotAdded) {
  struct Case {
    const char* what;
    int existing;  // records before the refused one (16 fill the first block of slots)
    // Counts from 1. A new name needs its record first and then, if the slots are full, a larger
    // block: with 16 records allocation 2 is the growth, while with 3 records there is room and
    // the record itself is refused.
    int failAt;    // which allocation of GetIndex is refused
  };
  const Case cases[] = {
      {"the record itself", 0, 1},
      {"the first slots", 0, 2},
      {"the record, slots to spare", 3, 1},
      {"growing the slots", 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameRegistry registry;
    for (int i = 0; i < c.existing; ++i) registry.GetIndex(("r" + std::to_string(i)).c_str());
    unsigned index = 0;
    {
      // The refusal is confined to this block, so the checks after it, which may allocate
      // themselves, run with memory available.
      tln_test::RefusedAllocation refuse(c.failAt);
      index = registry.GetIndex("new");
    }
    // A failed call returns the count, an index no record has yet. With 3 records that is 3, which
    // GetRecord and GetName answer with null; the retry then creates record 3, so index becomes
    // valid.
    EXPECT_EQ(index, static_cast<unsigned>(c.existing));  // the count
    EXPECT_EQ(registry.GetCount(), c.existing);
    EXPECT_EQ(registry.GetRecord(index), nullptr);  // the lookup gives null
    EXPECT_EQ(registry.GetName(index), nullptr);
    EXPECT_EQ(registry.Find("new"), nullptr);
    // Memory back: the same name is added normally.
    EXPECT_EQ(registry.GetIndex("new"), static_cast<unsigned>(c.existing));
    EXPECT_STREQ(registry.GetName(index), "new");
    if (c.existing) {
      EXPECT_STREQ(registry.GetName(0), "r0");
    }
  }
}

TEST(NameRegistry, AFrameHoldsFiftyTextLines) {
  NameRegistry registry;
  EXPECT_EQ(registry.GetTextLineCount(), 0);
  // Fills indices 0 to 49, so the refused line must leave the count at 50 and index 49 as the last
  // readable one.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(registry.AddTextLine(("grass dips = " + std::to_string(i)).c_str()));
  EXPECT_FALSE(registry.AddTextLine("grass polys = 51"));
  EXPECT_EQ(registry.GetTextLineCount(), 50);
  EXPECT_STREQ(registry.GetTextLine(49), "grass dips = 49");
  EXPECT_EQ(registry.GetTextLine(50), nullptr);
  EXPECT_EQ(registry.GetTextLine(-1), nullptr);

  // The overlay has shown them: the next frame's lines start at the first.
  registry.ResetTextLines();
  EXPECT_EQ(registry.GetTextLine(0), nullptr);
  EXPECT_TRUE(registry.AddTextLine(nullptr));
  EXPECT_STREQ(registry.GetTextLine(0), "");
}

TEST(DefaultButtonTexts, OverwriteWhatTheTableHeld) {
  tln::LocalisationTable table;
  // A button key with another text gets replaced, while a key outside the defaults keeps its text.
  table[CStr("no")] = CStr("Nein");
  table[CStr("menu_title")] = CStr("Corvex");
  tln::WriteDefaultButtonTexts(table);
  // Listed in the table's iteration order, sorted by key, because comparing vectors also compares
  // positions.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"cancel", "Cancel"}, {"error", "Error"}, {"menu_title", "Corvex"}, {"no", "No"}, {"ok", "Ok"}, {"yes", "Yes"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& [key, text] : table) got.emplace_back(key.c_str(), text.c_str());
  EXPECT_EQ(got, expected);
}

// ---- the processor clock -----------------------------------------------------------------

TEST(CpuClock, MegahertzFromTheTwoDifferences) {
  struct Case {
    uint64_t stamps;
    int64_t counter;
    int64_t frequency;
    int64_t mhz;
  };
  // The result is stamps * frequency / counter / 1000000: in the first row 200000000 stamps in 0.1
  // s are 2000000000 per second, or 2000 MHz. The second row gives 1999.999999, cut to 1999. Zero
  // is also the answer when no speed can be computed, as with a zero divisor or a result too large
  // for the type.
  const Case cases[] = {
      {200000000ull, 100000000, 1000000000, 2000},  // 2 GHz over 100 ms of a nanosecond counter
      {1999999999ull, 3579545, 3579545, 1999},      // truncated, not rounded
      {3000000000ull, 100000, 1000000, 30000},
      {0, 100, 1000, 0},
      {1000, 0, 1000, 0},       // the counter did not move
      {1000, 100, 0, 0},        // no frequency
      {~0ull, 1, 1000000000, 0},  // beyond 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tln::CpuClockMhz(c.stamps, c.counter, c.frequency), c.mhz) << c.stamps << " " << c.counter;
  }
}

// A machine that scripts each reading and keeps the scheduling state the calls leave.
class FakeMachine : public CpuClockPlatform {
 public:
  bool HasTimestampCounter() override {
    calls += "T";
    return hasTsc;
  }
  bool GetCounterFrequency(int64_t* f) override {
    calls += "F";
    *f = frequency;
    return hasCounter;
  }
  int64_t ReadCounter() override {
    calls += "c";
    // Readings alternate between the two scripted values, starting with the first. One measurement
    // takes two of each kind: 100000000 counter ticks at 1000000000 per second and 200000000
    // stamps, hence 2000 MHz.
    return counters[counterReads++ % 2];
  }
  uint64_t ReadTimestamp() override {
    calls += "t";
    return stamps[stampReads++ % 2];
  }
  void SleepMs(int ms) override {
    calls += "S";
    slept = ms;
  }
  CpuSchedulingState SaveScheduling() override {
    calls += "V";
    // Returned by value, so a later raise changes the machine's state but not the saved one.
    return state;
  }
  void RaiseForMeasurement(const CpuSchedulingState& saved) override {
    calls += "R";
    if (!allowRaise) return;
    if (saved.hasNice) state.nice = -20;
    if (saved.hasPolicy) {
      state.policy = 1;
      state.priority = 99;
    }
    // Binds to the first processor of the saved set, so {2, 3} becomes {2}; processor 0 may not be
    // in the set.
    if (!saved.cpus.empty()) state.cpus = {saved.cpus.front()};
  }
  void RestoreScheduling(const CpuSchedulingState& saved) override {
    calls += "X";
    state = saved;
  }

  bool hasTsc = true;
  bool hasCounter = true;
  bool allowRaise = true;
  int64_t frequency = 1000000000;
  int64_t counters[2] = {5000000000, 5100000000};
  uint64_t stamps[2] = {1000, 1000 + 200000000ull};
  int counterReads = 0;
  int stampReads = 0;
  int slept = -1;
  std::string calls;
  CpuSchedulingState state;
};

TEST(CpuClock, MeasuresAndPutsTheSchedulingBack) {
  struct Case {
    const char* what;
    void (*setup)(FakeMachine&);
    int64_t mhz;
    const char* calls;
  };
  // The letters give the required order: check both counters, save, raise, read counter and stamp,
  // sleep, read both again in the same order, restore. Without one of the counters the call ends
  // before the save, so there is nothing to restore; with useless readings the X must still come.
  // For the stamps that go back, 10 - 1000 in unsigned arithmetic wraps to a huge number, which
  // must not come out as a speed.
  const Case cases[] = {
      {"2 GHz", [](FakeMachine&) {}, 2000, "TFVRctSctX"},
      // Bound to processors 2 and 3 only: the first processor is not among them, and the
      // binding afterwards is the one before, not a mask cut down to processor 0.
      {"processors 2 and 3", [](FakeMachine& m) { m.state.cpus = {2, 3}; }, 2000, "TFVRctSctX"},
      {"raising refused", [](FakeMachine& m) { m.allowRaise = false; }, 2000, "TFVRctSctX"},
      {"unknown parts", [](FakeMachine& m) { m.state = CpuSchedulingState(); }, 2000, "TFVRctSctX"},
      {"counter stood still", [](FakeMachine& m) { m.counters[1] = m.counters[0]; }, 0, "TFVRctSctX"},
      {"stamps went back", [](FakeMachine& m) { m.stamps[1] = 10; }, 0, "TFVRctSctX"},
      {"no time-stamp counter", [](FakeMachine& m) { m.hasTsc = false; }, 0, "T"},
      {"no performance counter", [](FakeMachine& m) { m.hasCounter = false; }, 0, "TF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine;
    machine.state.hasNice = true;
    machine.state.nice = 5;
    machine.state.hasPolicy = true;
    machine.state.policy = 0;
    machine.state.priority = 0;
    machine.state.cpus = {0, 1, 2, 3};
    c.setup(machine);
    // Taken after setup, so the comparison is with the state this case really starts from.
    const CpuSchedulingState before = machine.state;
    EXPECT_EQ(tln::MeasureCpuClock(100, machine), c.mhz);
    EXPECT_EQ(machine.calls, c.calls);
    EXPECT_TRUE(machine.state == before);
    if (std::string(c.calls).find('S') != std::string::npos) {
      EXPECT_EQ(machine.slept, 100);
    }
  }
}

TEST(CpuClock, TheRealMachineKeepsItsScheduling) {
  CpuClockPlatform& machine = tln::DefaultCpuClockPlatform();
  const CpuSchedulingState before = machine.SaveScheduling();
  const int64_t mhz = tln::MeasureCpuClock(5);
  EXPECT_TRUE(machine.SaveScheduling() == before);
  if (machine.HasTimestampCounter()) {
    EXPECT_GT(mhz, 0);
  }
}

// ---- exported members --------------------------------------------------------------------

using tln_test::Exists;
using tln_test::ReadFile;

TEST(ExportedMembers, ALogCopyOpensNothing) {
  const std::string path = ::testing::TempDir() + "registries_copy_" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  {
    // Not started: copying makes no file.
    tln::Log idle;
    tln::Log copy(idle);
    tln::Log assigned;
    assigned = idle;
    EXPECT_FALSE(copy.logStarted());
    EXPECT_FALSE(assigned.logStarted());
  }
  EXPECT_FALSE(Exists(path));

  tln::Log log;
  ASSERT_TRUE(log.Start(path.c_str(), true));
  log.logMask() = 0x12u;
  log.Write(CStr("first line"), tln::kLogInfo);
  // Taken before the copies of the started log are made: a truncation or an extra banner would
  // make the later read differ.
  const std::string written = ReadFile(path);
  {
    // A copy neither truncates the file nor writes a banner; it keeps the settings.
    tln::Log copy(log);
    tln::Log assigned;
    assigned = log;
    EXPECT_EQ(ReadFile(path), written);
    EXPECT_EQ(copy.logMask(), 0x12u);
    EXPECT_EQ(assigned.logMask(), 0x12u);
    EXPECT_STREQ(copy.getLogFileName(), path.c_str());
    EXPECT_EQ(copy.indentStep(), log.indentStep());
    EXPECT_EQ(copy.flushFlag(), log.flushFlag());
    const unsigned& mask = static_cast<const tln::Log&>(copy).logMask();
    EXPECT_EQ(mask, 0x12u);
  }
  // Both copies are destroyed by now, and that must not have stopped the original.
  EXPECT_TRUE(log.logStarted());
  log.Stop();
  std::remove(path.c_str());
}

// An implementation with its own count and owner, as every exported interface has.
class Counted : public IBase {
 public:
  Counted() = default;
  // Only the base part is passed on; refs falls back to its initialiser, so a copy of an object
  // with count 2 starts at 0.
  Counted(const Counted& other) : IBase(other) {}
  Counted& operator=(const Counted& other) {
    IBase::operator=(other);
    return *this;
  }
  ~Counted() override = default;
  // Does not delete at zero, which lets the test keep these objects on the stack.
  int Release() override { return --refs; }
  int AddRef() override { return ++refs; }
  void* QueryInterface(int) override { return this; }
  int refs = 0;
};

TEST(ExportedMembers, AnIBaseCopyKeepsTheCount) {
  Counted a;
  a.AddRef();
  a.AddRef();
  Counted b(a);  // a new object: count 0, its own dispatch
  EXPECT_EQ(b.refs, 0);
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(static_cast<IBase&>(b).AddRef(), 1);
  EXPECT_EQ(a.refs, 2);

  Counted c;
  c.AddRef();
  static_cast<IBase&>(c) = static_cast<IBase&>(a);  // the interface's assignment does nothing
  // Copying the count would have made this 2, the value in a.
  EXPECT_EQ(c.refs, 1);
  EXPECT_EQ(&(static_cast<IBase&>(c) = a), static_cast<IBase*>(&c));
  EXPECT_EQ(static_cast<IBase&>(c).QueryInterface(0), &c);
}

TEST(ExportedMembers, TimerFrameCounterAndAssignment) {
  tln::cmn::Timer timer;
  timer.SetFixedFrameTime(40);
  for (int i = 0; i < 10; ++i) timer.NextFrame();
  ASSERT_EQ(timer.GetCurFrame(), 10);
  // The argument is subtracted: 10 - 3 = 7, and below 7 - (-5) = 12.
  timer.CompensateFrame(3);
  EXPECT_EQ(timer.GetCurFrame(), 7);
  timer.CompensateFrame(-5);
  EXPECT_EQ(timer.GetCurFrame(), 12);
  EXPECT_EQ(timer.GetFixedFrameTime(), 40.0);

  tln::cmn::Timer other;
  other = timer;  // the whole timer
  EXPECT_EQ(other.GetCurFrame(), 12);
  EXPECT_EQ(other.GetFixedFrameTime(), 40.0);
  EXPECT_EQ(other._GetCurTimeUnscaled(), timer._GetCurTimeUnscaled());
  EXPECT_EQ(other.GetLastFrameTime(), timer.GetLastFrameTime());
  // Stepping both once and getting equal times shows that the state behind the next step was
  // copied too, not just the values read above.
  other.NextFrame();
  timer.NextFrame();
  EXPECT_EQ(other._GetCurTimeUnscaled(), timer._GetCurTimeUnscaled());
}

}  // namespace
