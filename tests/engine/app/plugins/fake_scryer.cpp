// "scryer.dll": a script debugger that records its calls. Built once more without
// DebuggerRelease (FAKE_NO_RELEASE).
#include "tests/engine/app/plugins/FakePlugins.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
fakeplug::DebuggerControl g_control;
}

FAKE_EXPORT int DebuggerInit(lua_State* state) {
  g_control.state = state;
  g_control.Note('I');
  return g_control.initResult;
}

#ifndef FAKE_NO_RELEASE
FAKE_EXPORT int DebuggerRelease() {
  g_control.Note('R');
  return g_control.releaseResult;
}
#endif

FAKE_EXPORT fakeplug::DebuggerControl* fakeDebuggerControl() { return &g_control; }
