/*
 * Records a run's input events and frame steps to a file and feeds them back in playback. A start
 * function handles the header and sets the mode; after that DemoInputBlock moves events and
 * DemoTimerUpdate moves steps through the same stream. The file has no markers between the two
 * kinds of data, so playback must call them in the order recording did. StopDemo is the common way
 * out, for a normal end and for failures alike.
 */
#include "engine/app/Demo.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace tln {

namespace {

constexpr int kModeNone = 0;
constexpr int kModeRecording = 1;
constexpr int kModePlaying = 2;
constexpr unsigned kOffsetType = 8;
constexpr unsigned kOffsetParams = 52;

// Named on every line: a line without a source would carry that of the last line this thread
// wrote.
constexpr const char kLogSource[] = ".\\tlnapp\\demo";

void LogInfo(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }

cmn::Timer* KernelTimer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

bool Write32(fs::FileStream& stream, uint32_t v) {
  uint8_t bytes[4];
  block::PutU32(bytes, 0, v);
  return stream.Write(bytes, 4) == 4;
}

// False when fewer than 4 bytes were there.
bool Read32(fs::FileStream& stream, uint32_t& v) {
  uint8_t bytes[4];
  if (stream.Read(bytes, 4) != 4) return false;
  v = block::GetU32(bytes);
  return true;
}

}  // namespace

bool IsDemoEventType(int type) {
  // The range tests rely on the button and axis codes being consecutive.
  return type == kEventKeyDown || type == kEventKeyUp || (type >= kEventMouseButton0 && type <= kEventMouseButton2) ||
         type == kEventMouseWheel || (type >= kEventJoystickButton0 && type <= kEventJoystickButton9) ||
         (type >= kEventJoystickXY && type <= kEventJoystickRotation);
}

void EncodeDemoEvent(const AppEvent& event, uint8_t out[kDemoRecordSize]) {
  // Clears the bytes no field covers, 12 to 51 and 68 to 71, so that no stack contents reach the
  // file.
  std::memset(out, 0, kDemoRecordSize);
  uint64_t time;
  std::memcpy(&time, &event.time, sizeof time);
  block::PutU32(out, 0, static_cast<uint32_t>(time));
  block::PutU32(out, 4, static_cast<uint32_t>(time >> 32));
  block::PutU32(out, kOffsetType, static_cast<uint32_t>(event.type));
  const intptr_t params[4] = {event.p1, event.p2, event.p3, event.p4};
  // Only the low 32 bits of a parameter are kept. Decoding goes through int32_t to restore the
  // sign: -120 is stored as 0xFFFFFF88 and comes back as -120.
  for (int i = 0; i < 4; ++i) block::PutU32(out, kOffsetParams + 4 * i, static_cast<uint32_t>(params[i]));
}

bool DecodeDemoEvent(const uint8_t in[kDemoRecordSize], AppEvent& out) {
  const int type = static_cast<int32_t>(block::GetU32(in, kOffsetType));
  // Checked before anything is written to out, which therefore stays unchanged on failure.
  if (!IsDemoEventType(type)) return false;
  const uint64_t time = static_cast<uint64_t>(block::GetU32(in)) | static_cast<uint64_t>(block::GetU32(in, 4)) << 32;
  std::memcpy(&out.time, &time, sizeof time);
  out.type = type;
  out.text = CStr();
  intptr_t* params[4] = {&out.p1, &out.p2, &out.p3, &out.p4};
  for (int i = 0; i < 4; ++i) *params[i] = static_cast<int32_t>(block::GetU32(in, kOffsetParams + 4 * i));
  return true;
}

// ---- the application's side --------------------------------------------------------------------

void Application::StartDemoRecording(const CStr& fileName, const CStr& mapName) {
  // Closes a running demo first, since the stream pointer is overwritten below.
  StopDemo();
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  m_demoStream = files ? files->CreateStream() : nullptr;
  if (!m_demoStream || !m_demoStream->Open(fileName, fs::FileStream::kModeWrite)) {
    LogInfo(CStr("Demo: cannot open ") + fileName + CStr(" for recording"));
    StopDemo();
    return;
  }
  m_demoFileName = fileName;
  const unsigned length = static_cast<unsigned>(mapName.Length());
  if (!Write32(*m_demoStream, length) || m_demoStream->Write(mapName.c_str(), length) != length) {
    LogInfo(CStr("Demo: recording stopped, cannot write to ") + fileName);
    StopDemo();
    return;
  }
  if (cmn::Timer* timer = KernelTimer()) timer->SetNoRedundantNotch(true);
  // Set last, once the header is written, so the frame functions write nothing into a file whose
  // start failed.
  m_demoMode = kModeRecording;
}

// Works from any state, including a start that failed halfway: the stream may be null or never
// opened. Events not yet written are dropped.
void Application::StopDemo() {
  if (cmn::Timer* timer = KernelTimer()) timer->SetNoRedundantNotch(false);
  m_demoMode = kModeNone;
  if (m_demoStream) m_demoStream->Close();
  delete m_demoStream;
  m_demoStream = nullptr;
  m_demoEvents.clear();
}

void Application::DemoInputBlock() {
  if (!m_demoStream) return;
  if (m_demoMode == kModeRecording) {
    bool ok = Write32(*m_demoStream, static_cast<uint32_t>(m_demoEvents.size()));
    uint8_t record[kDemoRecordSize];
    for (const AppEvent& event : m_demoEvents) {
      EncodeDemoEvent(event, record);
      // After the first failed write the remaining ones are skipped, and the failure is handled
      // once below.
      ok = ok && m_demoStream->Write(record, kDemoRecordSize) == kDemoRecordSize;
    }
    m_demoEvents.clear();
    if (!ok) {
      LogInfo(CStr("Demo: recording stopped, cannot write to ") + m_demoFileName);
      StopDemo();
    }
    return;
  }
  if (m_demoMode != kModePlaying) return;
  uint32_t count = 0;
  // A count that cannot be read counts as no events; the frame step read ends the file.
  if (!Read32(*m_demoStream, count)) count = 0;
  // Read as signed, so a damaged count such as 0xFFFFFFFF becomes -1 and is refused along with
  // counts above 4999.
  const int32_t m = static_cast<int32_t>(count);
  if (m < 0 || m > kMaxDemoEvents) {
    LogInfo(CStr("Demo: playback of ") + m_demoFileName + FormatStr(" stopped: a frame of %d events", m));
    StopDemo();
    return;
  }
  uint8_t record[kDemoRecordSize];
  AppEvent event;
  for (int32_t i = 0; i < m; ++i) {
    if (m_demoStream->Read(record, kDemoRecordSize) != kDemoRecordSize) {
      LogInfo(CStr("Demo: playback of ") + m_demoFileName + CStr(" stopped: a short event record"));
      StopDemo();
      return;
    }
    if (!DecodeDemoEvent(record, event)) {
      LogInfo(CStr("Demo: playback of ") + m_demoFileName +
              FormatStr(" stopped: an event of type %d, which input does not make", static_cast<int>(block::GetU32(record, 8))));
      StopDemo();
      return;
    }
    // Events are passed on as they are read. If the third record is bad, the first two have
    // already been appended and stay.
    AppendEvent(event);
  }
}

// With a timer given, each path calls NextFrame exactly once, so the frame advances whether a demo
// runs, ends or fails here.
void Application::DemoTimerUpdate(cmn::Timer* timer) {
  if (!timer) return;
  if (m_demoMode == kModeRecording && m_demoStream) {
    const float before = static_cast<float>(timer->GetCurTime());
    timer->NextFrame();
    const float after = static_cast<float>(timer->GetCurTime());
    // Both times are rounded to float before the subtraction, and the bits of the difference are
    // stored: 1000 to 1016.5 records 16.5.
    if (!Write32(*m_demoStream, std::bit_cast<uint32_t>(after - before))) {
      LogInfo(CStr("Demo: recording stopped, cannot write to ") + m_demoFileName);
      StopDemo();
    }
    return;
  }
  if (m_demoMode == kModePlaying && m_demoStream) {
    uint32_t bits = 0;
    if (!Read32(*m_demoStream, bits)) {
      // The usual end of playback, hence no log line. Stopping comes before NextFrame so that this
      // frame already runs with the timer's hold flag off.
      StopDemo();
      timer->NextFrame();
      return;
    }
    const float step = std::bit_cast<float>(bits);
    // A step no run makes (negative, infinite, not a number) would stop or turn back game
    // time: the file ends there.
    if (!std::isfinite(step) || step < 0.0f) {
      LogInfo(CStr("Demo: playback of ") + m_demoFileName + CStr(" stopped: a frame step that is no time"));
      StopDemo();
      timer->NextFrame();
      return;
    }
    // Must precede NextFrame for the recorded step to apply to this frame. A step of zero is
    // accepted.
    timer->SetFixedFrameTimeMs(static_cast<double>(step));
    timer->NextFrame();
    return;
  }
  timer->NextFrame();
}

bool StartDemoPlayback(Application& app, const CStr& fileName, CStr* mapName) {
  app.StopDemo();
  // Mode and timer flag are set before the file is known to be usable, so each failure below has
  // to go through StopDemo to undo them.
  app.m_demoMode = kModePlaying;
  if (cmn::Timer* timer = KernelTimer()) timer->SetNoRedundantNotch(true);
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  app.m_demoStream = files ? files->CreateStream() : nullptr;
  if (!app.m_demoStream || !app.m_demoStream->Open(fileName, fs::FileStream::kModeRead)) {
    LogInfo(CStr("Demo: cannot open ") + fileName + CStr(" for playback"));
    app.StopDemo();
    return false;
  }
  app.m_demoFileName = fileName;
  fs::FileStream& stream = *app.m_demoStream;
  uint32_t length = 0;
  const bool counted = Read32(stream, length);
  const unsigned size = stream.GetSize();
  const unsigned at = stream.Tell();
  const int32_t n = static_cast<int32_t>(length);
  // The name must lie inside the file and be no longer than a map name can be.
  if (!counted || n < 0 || n > kMaxDemoMapName || at > size || static_cast<uint32_t>(n) > size - at) {
    LogInfo(CStr("Demo: playback of ") + fileName + CStr(" stopped: the map name does not fit the file"));
    app.StopDemo();
    return false;
  }
  // The extra zero byte ends the text, so a length of 0 gives an empty name.
  std::vector<char> name(static_cast<size_t>(n) + 1, 0);
  if (stream.Read(name.data(), static_cast<unsigned>(n)) != static_cast<unsigned>(n)) {
    LogInfo(CStr("Demo: playback of ") + fileName + CStr(" stopped: the map name does not fit the file"));
    app.StopDemo();
    return false;
  }
  if (mapName) *mapName = CStr(name.data());
  // The stream now stands at the first frame step, which DemoTimerUpdate has to read before any
  // event block.
  return true;
}

}  // namespace tln
