#pragma once
// Demos: a file of a run's input events and game-time steps, so that the run can be replayed
// with the same input and timing. The frame loop records or plays them (the application's demo
// members live in Demo.cpp); the file, all little-endian without padding:
//   name length N (int32), the map name (N bytes), the first frame step (float32 ms), then per
//   frame an event block (count M as int32, M records of 72 bytes) and the frame's step.
// A record: time (float64) at 0, type (int32) at 8, 40 zero bytes, p1..p4 (int32) at 52, zero
// at 68.
#include <cstdint>

#include "core/stringtln.h"
#include "engine/core/AppEvent.h"

namespace tln {

class Application;

inline constexpr int kDemoRecordSize = 72;
// A frame holds at most what the ring can: 4999 events.
inline constexpr int kMaxDemoEvents = 4999;

// The types the input fetch makes, the only ones a demo holds: keys, mouse buttons, the wheel,
// joystick buttons and axes.
bool IsDemoEventType(int type);

// The record's 72 bytes of an event.
void EncodeDemoEvent(const AppEvent& event, uint8_t out[kDemoRecordSize]);
// The event of a record (empty text); false when its type is not one a demo holds.
bool DecodeDemoEvent(const uint8_t in[kDemoRecordSize], AppEvent& out);

// The longest map name a demo header may hold.
inline constexpr int kMaxDemoMapName = 1024;

// The playback start that the game's PlayDemo runs before it loads the map: closes any demo,
// sets demo mode 2 and the timer's hold flag, opens the file and reads the map name. A file that
// cannot be opened, or a name longer than kMaxDemoMapName or than the bytes left, stops the demo
// (Application::StopDemo). False when playback did not start.
bool StartDemoPlayback(Application& app, const CStr& fileName, CStr* mapName);

}  // namespace tln
