// Any bytes as an Ogg Theora video: opened, then every frame decoded in each of the three
// conversion modes, and played on a clock that jumps ahead. Opening either fails or gives a
// picture of at most 8192 x 8192 with a finite frame rate; every frame has the picture's size;
// decoding ends by itself (each frame takes at least one packet of the input); nothing reads
// outside a plane.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/VideoManager.h"
#include "fuzz/support/temp_input.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

unsigned g_now = 0;
unsigned Clock() { return g_now; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string path = fuzz_support::ScratchPath("fuzz_video", "input.ogv");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
  }
  tln::SetVideoClock(&Clock);
  const CStr name((":" + path).c_str());
  for (int mode = 0; mode < 3; ++mode) {
    tln::VideoFile video;
    if (!video.Open(name)) {
      Check(!video.IsOpen());
      continue;
    }
    tln::VideoInfo info;
    Check(video.GetInfo(&info));
    Check(info.width <= tln::kMaxVideoSide && info.height <= tln::kMaxVideoSide);
    Check(std::isfinite(info.fps) && std::isfinite(info.secondsPerFrame));
    video.SetConversion(mode);
    size_t frames = 0;
    while (auto frame = video.DecodeFrame()) {
      Check(++frames <= size);
      Check(frame->byteCount == static_cast<size_t>(info.width) * info.height * 4);
    }
  }
  // Playback over the whole input, 40 ms a step, ends with the stream.
  tln::VideoFile video;
  if (video.Open(name)) {
    g_now = 1000;
    Check(video.Play(g_now));
    size_t steps = 0;
    while (video.IsPlaying()) {
      Check(++steps <= size + 2);
      g_now += 40;
      video.Prefetch(g_now, 3);
      video.GetFrame(g_now);
    }
    Check(video.GetFrame(g_now + 40) == nullptr);
  }
  tln::SetVideoClock(nullptr);
  std::remove(path.c_str());
  return 0;
}
