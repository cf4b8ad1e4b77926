// Any bytes as a sound file decoded from memory by the sound library layer: the load gives a
// sample or 0 with "unsupported file format" (or "unsupported sample format", or out of memory
// for a file that claims more than the layer takes), never a crash, a hang or a read outside
// the bytes; a loaded sample plays and frees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/bass/bass.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Open() {
  // No sound card: OpenAL Soft's null output mixes into nothing.
  ::setenv("ALSOFT_DRIVERS", "null", 1);
  ::setenv("ALSOFT_LOGLEVEL", "0", 1);
  return BASS_Init(-1, 44100, BASS_DEVICE_3D, nullptr, nullptr);
}

}  // namespace

// libvorbis, under libsndfile, leaks its stream description when a damaged Ogg Vorbis header
// ends the open: not the layer's block.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool open = Open();
  Check(open);
  if (size > (1u << 20)) return 0;
  for (uint32_t flags : {0u, BASS_SAMPLE_3D | BASS_SAMPLE_LOOP}) {
    const HSAMPLE sample = BASS_SampleLoad(true, data, 0, static_cast<uint32_t>(size), 8, flags);
    if (!sample) {
      const int code = BASS_ErrorGetCode();
      Check(code == BASS_ERROR_FILEFORM || code == BASS_ERROR_FORMAT || code == BASS_ERROR_MEM);
      continue;
    }
    const HCHANNEL channel = BASS_SampleGetChannel(sample, false);
    Check(channel != 0 && channel < 0x80000000u);
    Check(BASS_ChannelPlay(channel, false));
    Check(BASS_SampleFree(sample));
    Check(BASS_ChannelIsActive(channel) == BASS_ACTIVE_STOPPED);
  }
  return 0;
}
