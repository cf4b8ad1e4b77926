#pragma once
// The clocks the weather reads: the kernel timer's current time and last frame length, in
// milliseconds. Tests put their own in place so a run repeats.

namespace tln {

using WeatherClockFn = double (*)();
// Null restores the kernel timer's.
void SetWeatherClock(WeatherClockFn now, WeatherClockFn frame);
double WeatherNowMs();
double WeatherFrameMs();

}  // namespace tln
