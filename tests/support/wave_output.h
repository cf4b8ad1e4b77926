#pragma once
// What would be heard: OpenAL Soft's "wave" output writes the mix, stereo 44.1 kHz 16-bit
// without HRTF, into a WAV file of this process's own, which the cases read back once the
// device is closed. OpenAL Soft reads its configuration once per process, at its first call,
// so UseWaveOutput must run before anything opens a device.
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_read.h"

namespace tln_test {

struct WaveOutput {
  std::string folder;
  std::string file;
};

// The driver list names no back end when driver is "none"; "null" mixes into nothing.
inline const WaveOutput& UseWaveOutput(const char* driver = "wave") {
  static WaveOutput output = [driver] {
    WaveOutput o;
    o.folder = (std::filesystem::temp_directory_path() / ("tln_wave_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(o.folder);
    o.file = o.folder + "/out.wav";
    const std::string conf = o.folder + "/alsoft.conf";
    std::ofstream(conf) << "[general]\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n"
                           "hrtf = false\nstereo-mode = speakers\nstereo-encoding = panpot\ndither = false\n"
                           "output-limiter = false\nperiod_size = 512\n[wave]\nfile = "
                        << o.file << "\n";
    ::setenv("ALSOFT_CONF", conf.c_str(), 1);
    ::setenv("ALSOFT_DRIVERS", driver, 1);
    ::setenv("ALSOFT_LOGLEVEL", "0", 1);
    // Removed when the process ends; a forked child leaves it to its parent.
    static std::string folder;
    static pid_t owner;
    folder = o.folder;
    owner = ::getpid();
    std::atexit([] {
      std::error_code ec;
      if (::getpid() == owner) std::filesystem::remove_all(folder, ec);
    });
    return o;
  }();
  return output;
}

// A WAV file's 16-bit frames as floats in -1 .. 1, left and right.
struct Capture {
  int rate = 0;
  std::vector<float> left, right;

  size_t Frames() const { return left.size(); }
  size_t At(double seconds) const {
    return std::min(Frames(), static_cast<size_t>(std::max(0.0, seconds) * rate));
  }
  // Root mean square of a channel (0 left, 1 right, 2 both) over [from, to) seconds.
  double Rms(double from, double to, int channel = 2) const {
    const size_t a = At(from), b = At(to);
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = a; i < b; ++i) {
      if (channel != 1) sum += static_cast<double>(left[i]) * left[i], ++n;
      if (channel != 0) sum += static_cast<double>(right[i]) * right[i], ++n;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  }
  // The first time (s) from which a window of 5 ms holds sound above the threshold, or -1.
  double Onset(double from = 0.0, double threshold = 0.01) const {
    const size_t step = static_cast<size_t>(rate / 200);
    for (size_t i = At(from); i + step <= Frames(); i += step) {
      if (Rms(static_cast<double>(i) / rate, static_cast<double>(i + step) / rate) > threshold) {
        return static_cast<double>(i) / rate;
      }
    }
    return -1.0;
  }
  // The frequency of the left channel over [from, to) from its rising zero crossings.
  double Frequency(double from, double to) const {
    const size_t a = At(from), b = At(to);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i) {
      if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
        const double t = static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
        if (first < 0.0) first = t; else ++crossings;
        last = t;
      }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
  }
};

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Reads the mix; empty when the file is missing or not a 16-bit stereo WAV.
inline Capture ReadCapture(const std::string& path) {
  Capture c;
  const std::string bytes = ReadFile(path);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    if (at + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return c;
  int channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    uint64_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = u16(at + 10);
      c.rate = static_cast<int>(u32(at + 12));
      bits = u16(at + 22);
    } else if (id == "data") {
      // A file whose writer was not closed yet gives no size: the rest is data.
      if (size == 0 || at + 8 + size > bytes.size()) size = bytes.size() - at - 8;
      if (channels != 2 || bits != 16) return c;
      const size_t frames = size / 4;
      c.left.resize(frames);
      c.right.resize(frames);
      for (size_t f = 0; f < frames; ++f) {
        c.left[f] = static_cast<int16_t>(u16(at + 8 + f * 4)) / 32768.0f;
        c.right[f] = static_cast<int16_t>(u16(at + 8 + f * 4 + 2)) / 32768.0f;
      }
      return c;
    }
    at += 8 + size + (size & 1);
  }
  return c;
}

}  // namespace tln_test
