// Any bytes as an Ogg Theora video: opened, then every frame decoded in each of the three
// conversion modes, and played on a clock that runs ever faster. Opening either fails or gives a
// picture of at most 8192 x 8192 with a finite frame rate; every frame has the picture's size;
// decoding ends by itself (each frame takes at least one packet of the input); nothing reads
// outside a plane. The checksums of whole Ogg pages in the input are set right first, so that
// changed bytes reach the Theora headers and packets instead of stopping at the page check.
#include <ogg/ogg.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Sets the checksum of every whole page ("OggS", header, lacing values, body) in place.
void FixChecksums(std::vector<unsigned char>& bytes) {
  size_t pos = 0;
  while (pos + 27 <= bytes.size()) {
    if (std::memcmp(bytes.data() + pos, "OggS", 4) != 0) {
      ++pos;
      continue;
    }
    const size_t segments = bytes[pos + 26];
    const size_t headerLength = 27 + segments;
    if (pos + headerLength > bytes.size()) break;
    size_t bodyLength = 0;
    for (size_t i = 0; i < segments; ++i) bodyLength += bytes[pos + 27 + i];
    if (pos + headerLength + bodyLength > bytes.size()) break;
    ogg_page page;
    page.header = bytes.data() + pos;
    page.header_len = static_cast<long>(headerLength);
    page.body = bytes.data() + pos + headerLength;
    page.body_len = static_cast<long>(bodyLength);
    ogg_page_checksum_set(&page);
    pos += headerLength + bodyLength;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string path = fuzz_support::ScratchPath("fuzz_video", "input.ogv");
  {
    std::vector<unsigned char> bytes(data, data + size);
    FixChecksums(bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(bytes.data(), 1, size, f) == size;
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
  // Playback ends with the stream. The clock's steps grow (40 ms more each time), so that frames
  // as far apart as a frame time can put them (2^31 ms) are reached in some ten thousand steps.
  tln::VideoFile video;
  if (video.Open(name)) {
    g_now = 1000;
    Check(video.Play(g_now));
    size_t steps = 0;
    while (video.IsPlaying()) {
      Check(++steps <= 20000);
      g_now += 40 * static_cast<unsigned>(steps);
      video.Prefetch(g_now, 3);
      video.GetFrame(g_now);
    }
    Check(video.GetFrame(g_now + 40) == nullptr);
  }
  tln::SetVideoClock(nullptr);
  std::remove(path.c_str());
  return 0;
}
