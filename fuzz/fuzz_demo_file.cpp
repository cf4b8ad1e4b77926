// Any bytes as a demo file played back: the playback start reads the map name, then each frame
// the input fetch's demo block reads the frame's events into the ring and the timer update
// reads the frame's step, until playback ends. It must end by itself (every frame reads at
// least the 4 bytes of a step or stops), never crash or read outside a record, and only the
// event types the input fetch makes may reach the ring.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/app/Demo.h"
#include "engine/core/Timer.h"
#include "fuzz/support/temp_input.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string path = fuzz_support::ScratchPath("fuzz_demo_file", "input");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
  }
  static tln::Application* app = new tln::Application();
  tln::cmn::Timer timer;
  CStr map;
  const bool started = tln::StartDemoPlayback(*app, CStr((":" + path).c_str()), &map);
  Check(started == (app->GetDemoMode() == 2));
  Check(map.Length() <= static_cast<int>(size));
  // Every frame takes at least one step's 4 bytes, or ends playback.
  size_t frames = 0;
  while (app->GetDemoMode() == 2) {
    Check(++frames <= size / 4 + 2);
    app->FetchInput();
    tln::AppEvent event;
    while (app->PeekEvent(event, true)) Check(tln::IsDemoEventType(event.type) && event.text.IsEmpty());
    app->DemoTimerUpdate(&timer);
    const double step = timer.GetFixedFrameTime();
    Check(step >= 0.0 && step == step);
  }
  Check(app->m_demoStream == nullptr);
  std::remove(path.c_str());
  return 0;
}
