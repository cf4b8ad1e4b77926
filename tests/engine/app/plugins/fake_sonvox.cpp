// "Sonvox.dll": a sound object whose initialisation and music support the test chooses.
#include <new>

#include "core/Kernel.h"
#include "tests/engine/app/plugins/FakePlugins.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
fakeplug::SoundControl g_control;
}

FAKE_EXPORT snd::ISound* createISound(tln::Kernel* kernel) {
  g_Kernel = kernel;
  if (g_control.factoryReturnsNull) return nullptr;
  return new (std::nothrow) fakeplug::FakeSound(g_control);
}

FAKE_EXPORT fakeplug::SoundControl* fakeSoundControl() { return &g_control; }
