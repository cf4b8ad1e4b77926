/*
 * Synthesises a sine tone and encodes it without touching the disk. ToneFile gives libsndfile five
 * callbacks with a Memory as their user pointer; the library moves through that growing buffer as
 * if it were a file, and the buffer's bytes are the result.
 */
#pragma once
// Sound files of tones made in memory through libsndfile: WAV (16-bit PCM) or Ogg Vorbis.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tln_test {

struct ToneSpec {
  double hz = 440.0;
  double seconds = 0.5;
  // Peak level, where 1.0 is full scale for the float samples handed to libsndfile.
  double amplitude = 0.5;
  int channels = 1;
  int rate = 44100;
  bool ogg = false;
  // Stereo only: the right channel's amplitude relative to the left's.
  double rightScale = 1.0;
};

namespace tone_detail {
struct Memory {
  std::string bytes;
  sf_count_t position = 0;
};
inline sf_count_t Length(void* p) { return static_cast<sf_count_t>(static_cast<Memory*>(p)->bytes.size()); }
inline sf_count_t Seek(sf_count_t offset, int whence, void* p) {
  auto* m = static_cast<Memory*>(p);
  const sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? Length(p) : 0;
  // Only the lower end is clamped: a position past the end is kept, and Read then yields 0 bytes.
  m->position = std::max<sf_count_t>(0, base + offset);
  return m->position;
}
inline sf_count_t Read(void* out, sf_count_t count, void* p) {
  auto* m = static_cast<Memory*>(p);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, Length(p) - m->position));
  std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}
inline sf_count_t Write(const void* in, sf_count_t count, void* p) {
  auto* m = static_cast<Memory*>(p);
  const size_t end = static_cast<size_t>(m->position + count);
  // Grows only when the write passes the end, so going back to rewrite a header field keeps what
  // follows: 4 bytes at position 4 of a 44-byte buffer end at 8 and resize nothing.
  if (m->bytes.size() < end) m->bytes.resize(end);
  std::memcpy(m->bytes.data() + m->position, in, static_cast<size_t>(count));
  m->position += count;
  return count;
}
inline sf_count_t Tell(void* p) { return static_cast<Memory*>(p)->position; }
}  // namespace tone_detail

// The file's bytes; empty when libsndfile refuses.
inline std::string ToneFile(const ToneSpec& spec) {
  using namespace tone_detail;
  Memory memory;
  SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
  SF_INFO info{};
  info.samplerate = spec.rate;
  info.channels = spec.channels;
  info.format = spec.ogg ? (SF_FORMAT_OGG | SF_FORMAT_VORBIS) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!file) return {};
  // The fraction of a frame is dropped; the defaults give 0.5 * 44100 = 22050 frames.
  const size_t frames = static_cast<size_t>(spec.seconds * spec.rate);
  std::vector<float> data(frames * static_cast<size_t>(spec.channels));
  for (size_t f = 0; f < frames; ++f) {
    const float v = static_cast<float>(spec.amplitude * std::sin(2.0 * M_PI * spec.hz * static_cast<double>(f) / spec.rate));
    for (int c = 0; c < spec.channels; ++c) {
      // Samples are interleaved by frame: in stereo, frame 3 has its left sample at index 6 and
      // its right at 7.
      data[f * static_cast<size_t>(spec.channels) + static_cast<size_t>(c)] =
          c == 1 ? static_cast<float>(v * spec.rightScale) : v;
    }
  }
  sf_writef_float(file, data.data(), static_cast<sf_count_t>(frames));
  // Closing finishes the encoding and the header through the callbacks, so the bytes are complete
  // only after it.
  sf_close(file);
  return memory.bytes;
}

}  // namespace tln_test
