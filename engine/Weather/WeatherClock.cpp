/*
 * Supplies the weather's time and frame length in milliseconds, each from its installed function
 * or, where that is null, from the kernel's timer; with neither a function nor a timer it reads 0.
 */
#include "engine/Weather/WeatherClock.h"

#include "core/Kernel.h"
#include "engine/core/Timer.h"

namespace tln {
namespace {

WeatherClockFn g_now = nullptr;
WeatherClockFn g_frame = nullptr;

cmn::Timer* KernelTimer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

}  // namespace

void SetWeatherClock(WeatherClockFn now, WeatherClockFn frame) {
  g_now = now;
  g_frame = frame;
}

double WeatherNowMs() {
  if (g_now) return g_now();
  cmn::Timer* timer = KernelTimer();
  return timer ? timer->_GetCurTime() : 0.0;
}

double WeatherFrameMs() {
  if (g_frame) return g_frame();
  cmn::Timer* timer = KernelTimer();
  return timer ? timer->GetLastFrameTime() : 0.0;
}

}  // namespace tln
