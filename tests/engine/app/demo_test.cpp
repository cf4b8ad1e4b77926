// Demo recording and playback through the frame loop: the file's bytes, the replayed events
// and time steps, Escape, truncated files and records a demo cannot hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/Demo.h"
#include "engine/core/Timer.h"
#include "engine/file/FileStream.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/null_input.h"
#include "tests/support/temp_folder.h"

namespace tln {
namespace {

// Live keys of the input plug-in.
class KeyInput : public tln_test::NullInput {
 public:
  // Hands out one queued key per call and reports it as pressed, and false leaves the outputs
  // untouched. The fixed time 1234.5 lets a test predict the time field of a recorded event.
  bool GetKey(uint16_t& code, uint8_t& scan, uint8_t& pressed, double& time, bool) override {
    if (keys.empty()) return false;
    code = keys.front().code;
    scan = keys.front().scan;
    pressed = 1;
    time = 1234.5;
    keys.pop_front();
    return true;
  }
  struct Key {
    uint16_t code;
    uint8_t scan;
  };
  // Front is the next key out. The tests keep this object on the stack and hand its address to the
  // application, so they set m_input back to null before the test body ends; the application
  // outlives it.
  std::deque<Key> keys;
};

// What reaches the game, frame by frame.
class DemoApp : public Application {
 public:
  struct Seen {
    int frame;
    int type;
    int p1;
    bool operator==(const Seen&) const = default;
  };
  // Answers 1 without calling Application::OnEvent, so the base handler does nothing with what is
  // noted here.
  int OnEvent(const AppEvent& event) override {
    seen.push_back({frame, event.type, static_cast<int>(event.p1)});
    return 1;
  }
  // Counts before running, so events of the first call carry frame 1. A direct UpdateFrame() does
  // not advance the number.
  void Frame() {
    ++frame;
    OneFrame();
  }
  std::vector<Seen> seen;
  int frame = 0;
};

// The little-endian bytes of a demo file.
struct DemoBytes {
  std::string bytes;
  // Shifting the unsigned value puts the low byte first whatever the host's byte order: Int(3)
  // appends 03 00 00 00, and Int(-1) four FF bytes.
  DemoBytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  // Copies the bit pattern instead of converting the number: 8.0f is 0x41000000 and is appended as
  // 00 00 00 41.
  DemoBytes& Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
  DemoBytes& Text(const std::string& s) {
    bytes += s;
    return *this;
  }
  // One event record is 72 bytes: the time in 8, the type in 4, 40 zero bytes, then p1 and four
  // zero integers in 20. The size matters below, where short files are built from 72 and 71 filler
  // bytes.
  DemoBytes& Record(double time, int type, int32_t p1) {
    uint64_t t;
    std::memcpy(&t, &time, 8);
    Int(static_cast<int32_t>(t & 0xFFFFFFFFu)).Int(static_cast<int32_t>(t >> 32)).Int(type);
    bytes += std::string(40, '\0');
    return Int(p1).Int(0).Int(0).Int(0).Int(0);
  }
};

const int32_t kKeyW = static_cast<int32_t>(AppEvent::PackKey('w', 17));

class Demos : public ::testing::Test {
 protected:
  void SetUp() override {
    // An application an earlier test destroyed left its window's quit message in the thread's
    // queue: these frames are not to read it.
    win::ClearMessages();
    Reset();
  }
  void TearDown() override {
    app.StopDemo();
    Reset();
  }
  // The timer belongs to the kernel and outlives the application, so a fixed step or held clock
  // left by one test would carry over into the next. Playback that reaches its end does leave its
  // last step set.
  static void Reset() {
    Timer()->SetFixedFrameTime(0);
    Timer()->SetNoRedundantNotch(false);
  }
  static cmn::Timer* Timer() { return g_Kernel->GetTimer(); }
  // Whether the timer holds its time between updates.
  static bool Holds() {
    // A fixed frame time stops the clock by itself, so it is set to 0 for the measurement; what is
    // left to see is whether the demo holds the time. The clock must then stand still over a 3 ms
    // sleep. The old value is put back as the double it was read as, which keeps steps such as
    // 0.25.
    const double fixed = Timer()->GetFixedFrameTime();
    Timer()->SetFixedFrameTime(0);
    const double before = Timer()->GetCurTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const bool held = Timer()->GetCurTime() == before;
    Timer()->SetFixedFrameTimeMs(fixed);
    return held;
  }
  // The file is written under the plain path, but the returned name has a leading ':', the form
  // the demo functions are given here. The log messages quote the name with that colon.
  std::string Put(const std::string& name, const std::string& bytes) {
    tln_test::WriteFile(folder / name, bytes);
    return ":" + (folder / name);
  }
  bool Play(const std::string& name, CStr* map = nullptr) {
    CStr ignored;
    return StartDemoPlayback(app, CStr(name.c_str()), map ? map : &ignored);
  }

  DemoApp app;
  tln_test::TempFolder folder{"TlnDemos_"};
};

TEST_F(Demos, StandingStillRecordsEmptyFrames) {
  const std::string file = folder / "still.dem";
  app.StartDemoRecording(CStr((":" + file).c_str()), CStr("map"));
  EXPECT_EQ(app.GetDemoMode(), 1);
  EXPECT_TRUE(Holds());
  app.UpdateFrame();  // the frame in which recording began
  for (int i = 0; i < 3; ++i) app.Frame();
  app.StopDemo();
  EXPECT_FALSE(Holds());
  const std::string bytes = tln_test::ReadFile(file);
  // The length 3, the text "map", the step written by the lone UpdateFrame(), then 8 bytes for
  // each of the three frames: an event count and a step, 35 bytes in total.
  ASSERT_EQ(bytes.size(), 4u + 3u + 4u + 3u * 8u);
  EXPECT_EQ(bytes.substr(0, 7), DemoBytes().Int(3).Text("map").bytes);
  for (int i = 0; i < 3; ++i) {
    // The frames begin at 4 + 3 + 4 = 11, so frame i has its count at 11 + 8i and its step at 15 +
    // 8i.
    EXPECT_EQ(bytes.substr(11 + 8 * i, 4), DemoBytes().Int(0).bytes) << i;
    float step;
    std::memcpy(&step, bytes.data() + 15 + 8 * i, 4);
    // The real clock runs here, so the length of a step cannot be predicted, only its sign.
    EXPECT_GE(step, 0.0f);
  }
}

TEST_F(Demos, TheFileHoldsEachFieldInPlace) {
  KeyInput input;
  app.m_input = &input;
  // With a fixed 8 ms step both recorded steps are exactly 8.0f, and the whole file can be
  // compared byte for byte.
  Timer()->SetFixedFrameTime(8);
  const std::string file = folder / "keys.dem";
  app.StartDemoRecording(CStr((":" + file).c_str()), CStr());  // no map: N = 0
  app.UpdateFrame();
  input.keys.push_back({'w', 17});
  app.Frame();
  app.StopDemo();
  app.m_input = nullptr;
  EXPECT_EQ(tln_test::ReadFile(file),
            DemoBytes().Int(0).Float(8.0f).Int(1).Record(1234.5, kEventKeyDown, kKeyW).Float(8.0f).bytes);
  // The recorded key reached the game as well.
  EXPECT_EQ(app.seen, (std::vector<DemoApp::Seen>{{1, kEventKeyDown, kKeyW}}));
}

// The 5 ms step after the map name belongs to the first UpdateFrame(); the frames that follow hold
// a count, their events and a step. The middle frame has no events, so the game sees keys in
// frames 1 and 3 only.
TEST_F(Demos, PlaybackReplaysKeysAndStepsWhileLiveKeysStayOut) {
  const std::string name = Put("play.dem", DemoBytes()
                                               .Int(6).Text("level1").Float(5.0f)
                                               .Int(1).Record(1.0, kEventKeyDown, kKeyW).Float(10.0f)
                                               .Int(0).Float(2.5f)
                                               .Int(1).Record(2.0, kEventKeyUp, kKeyW).Float(0.25f)
                                               .bytes);
  KeyInput input;
  app.m_input = &input;
  CStr map;
  ASSERT_TRUE(Play(name, &map));
  EXPECT_STREQ(map.c_str(), "level1");
  EXPECT_EQ(app.GetDemoMode(), 2);
  EXPECT_TRUE(Holds());
  // Playback already holds the clock, so nothing but the file's steps can move it from here and
  // exact comparison works. The steps are binary fractions, which lose nothing when stored as
  // floats.
  const double start = Timer()->GetCurTime();
  app.UpdateFrame();
  EXPECT_EQ(Timer()->GetCurTime(), start + 5.0);
  const double steps[] = {10.0, 2.5, 0.25};
  double expected = start + 5.0;
  for (double step : steps) {
    input.keys.push_back({'a', 30});  // live: never reaches the game
    app.Frame();
    expected += step;
    EXPECT_EQ(Timer()->GetCurTime(), expected);
    EXPECT_EQ(app.GetDemoMode(), 2);
  }
  app.Frame();  // the end of the file
  EXPECT_EQ(app.GetDemoMode(), 0);
  EXPECT_EQ(app.m_demoStream, nullptr);
  EXPECT_EQ(Timer()->GetFixedFrameTime(), 0.25);  // the last step stays
  // The fixed step of 0.25 is still set, but Holds() puts it aside while measuring; false means
  // that the demo's own hold is gone.
  EXPECT_FALSE(Holds());
  EXPECT_EQ(app.seen, (std::vector<DemoApp::Seen>{{1, kEventKeyDown, kKeyW}, {3, kEventKeyUp, kKeyW}}));
  app.m_input = nullptr;
}

TEST_F(Demos, EscapeEndsPlayback) {
  const std::string name =
      Put("esc.dem", DemoBytes().Int(0).Float(1.0f).Int(1).Record(1.0, kEventKeyDown, kKeyW).Float(1.0f).bytes);
  KeyInput input;
  app.m_input = &input;
  ASSERT_TRUE(Play(name));
  // The ordinary key is queued ahead of Escape, so it must be taken and dropped before Escape is
  // found. The file's own key-down must not be delivered in that frame either.
  input.keys.push_back({'a', 30});
  input.keys.push_back({static_cast<uint16_t>(keys::kEscape), 1});
  app.Frame();
  EXPECT_EQ(app.GetDemoMode(), 0);
  EXPECT_FALSE(Holds());
  EXPECT_TRUE(app.seen.empty());  // neither the live keys nor the file's
  app.m_input = nullptr;
}

TEST_F(Demos, ATruncatedFileEndsAtItsFirstIncompleteStep) {
  const std::string bytes = tln_test::ReadFile(tln_test::DataPath("impulses/truncated.dem"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(Play(Put("truncated.dem", bytes)));
  app.UpdateFrame();
  app.Frame();
  EXPECT_EQ(app.GetDemoMode(), 2);
  // A frame's events are delivered before its step is read, so the key-up still reaches the game
  // in frame 2 although playback ends there.
  app.Frame();  // its events come, its step is cut
  EXPECT_EQ(app.GetDemoMode(), 0);
  EXPECT_EQ(app.seen, (std::vector<DemoApp::Seen>{{1, kEventKeyDown, kKeyW}, {2, kEventKeyUp, kKeyW}}));
}

TEST_F(Demos, RecordsADemoCannotHoldStopPlayback) {
  // An empty map name and a first step of 1 ms: enough for playback to start, so that the bad data
  // is met in the first frame.
  const DemoBytes head = DemoBytes().Int(0).Float(1.0f);
  const struct {
    const char* what;
    std::string bytes;
    // False for a bad map name, which is refused when playback starts, before a frame has run. The
    // 5000-event case holds data for two records only, yet the expected message is about the
    // count, so the count must be refused before records are read. 0x7FC00000 is the bit pattern
    // of a float NaN.
    bool starts;
    const char* log;
  } cases[] = {
      {"a pointer event", DemoBytes(head).Int(1).Record(1.0, kEventWindowNotify, 0x1234).Float(1.0f).bytes, true,
       "an event of type 44"},
      {"a modal result", DemoBytes(head).Int(1).Record(1.0, kEventModalResult, 0x1234).Float(1.0f).bytes, true,
       "an event of type 43"},
      {"a mouse move", DemoBytes(head).Int(1).Record(1.0, kEventMouseMove, 0).Float(1.0f).bytes, true,
       "an event of type 9"},
      {"too many events", DemoBytes(head).Int(5000).bytes + std::string(72 * 2, '\0'), true, "a frame of 5000 events"},
      {"a negative count", DemoBytes(head).Int(-1).Float(1.0f).bytes, true, "a frame of -1 events"},
      {"a short record", DemoBytes(head).Int(2).Record(1.0, kEventKeyDown, kKeyW).bytes + std::string(71, '\0'), true,
       "a short event record"},
      {"a name past the end", DemoBytes().Int(7).Text("level").bytes, false, "the map name does not fit the file"},
      {"a negative name", DemoBytes().Int(-5).Float(1.0f).bytes, false, "the map name does not fit the file"},
      {"a step that is no time", DemoBytes(head).Int(0).Int(0x7FC00000).bytes, true, "a frame step that is no time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.seen.clear();
    tln_test::LogTail log;
    const std::string name = Put("bad.dem", c.bytes);
    ASSERT_EQ(Play(name), c.starts);
    if (c.starts) {
      app.UpdateFrame();
      app.Frame();
    }
    EXPECT_EQ(app.GetDemoMode(), 0);
    EXPECT_TRUE(log.Has("Demo: playback of " + name + " stopped: " + c.log)) << log.Text();
    // In the short-record case a valid key-down precedes the cut record and may have been
    // delivered. Events of the refused types must never get this far.
    for (const auto& s : app.seen) EXPECT_EQ(s.type, kEventKeyDown);
  }
}

TEST_F(Demos, FilesThatCannotBeOpenedEndTheDemo) {
  tln_test::LogTail log;
  tln::KernelLog(".\\elsewhere\\unit", 7, "a line of another unit", tln::kLogInfo);
  ASSERT_FALSE(Play(":" + (folder / "missing.dem")));
  // Its line names its own source, not that of the line written before it.
  EXPECT_NE(log.LineWith("Demo: cannot open").find("demo[0000]"), std::string::npos) << log.Text();
  EXPECT_EQ(app.GetDemoMode(), 0);
  EXPECT_FALSE(Holds());
  ::mkdir((folder / "taken.dem").c_str(), 0700);
  // The path is a directory by now, so it cannot be opened for writing. Recording must then leave
  // no mode, stream or held clock behind.
  app.StartDemoRecording(CStr((":" + (folder / "taken.dem")).c_str()), CStr("map"));
  EXPECT_EQ(app.GetDemoMode(), 0);
  EXPECT_EQ(app.m_demoStream, nullptr);
  EXPECT_FALSE(Holds());
}

}  // namespace
}  // namespace tln
