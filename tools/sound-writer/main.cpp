// sound-writer sample SAMPLE | seeds FOLDER
//   sample: writes the sample's sounds into SAMPLE/data/sounds/ through libsndfile: a 1 kHz
//           click and a 660 Hz tick (the interface's), a 440 Hz hum that loops without a seam
//           (whole periods) and an Ogg Vorbis loop (the streaming bank's).
//   seeds:  writes the sound file fuzz target's seeds: short WAV, Ogg Vorbis and FLAC files,
//           mono and stereo, and a cut and an empty file.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Tone {
  const char* file;
  int format;
  int channels;
  double hz;
  double seconds;
  double amplitude;
  double fadeMs;  // raised and lowered at the ends, so that a short sound does not crack
};

bool Write(const std::string& path, const Tone& t) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = t.channels;
  info.format = t.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "sound-writer: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const size_t frames = static_cast<size_t>(t.seconds * info.samplerate);
  const double fade = t.fadeMs * 0.001 * info.samplerate;
  std::vector<float> data(frames * static_cast<size_t>(t.channels));
  for (size_t f = 0; f < frames; ++f) {
    double gain = t.amplitude;
    if (fade > 0.0) gain *= std::min({1.0, static_cast<double>(f) / fade, static_cast<double>(frames - f) / fade});
    const float v = static_cast<float>(gain * std::sin(2.0 * M_PI * t.hz * static_cast<double>(f) / info.samplerate));
    for (int c = 0; c < t.channels; ++c) data[f * static_cast<size_t>(t.channels) + static_cast<size_t>(c)] = v;
  }
  const bool ok = sf_writef_float(file, data.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
  return sf_close(file) == 0 && ok;
}

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sound-writer sample SAMPLE | seeds FOLDER\n");
    return 2;
  }
  const std::string what = argv[1];
  std::string folder = argv[2];
  std::vector<Tone> tones;
  if (what == "sample") {
    folder += "/data/sounds";
    tones = {{"click.wav", kWav, 1, 1000.0, 0.08, 0.5, 5.0},
             {"tick.wav", kWav, 1, 660.0, 0.08, 0.5, 5.0},
             {"hum.wav", kWav, 1, 440.0, 1.0, 0.4, 0.0},
             {"loop.ogg", kOgg, 2, 330.0, 2.0, 0.3, 0.0}};
  } else if (what == "seeds") {
    tones = {{"mono.wav", kWav, 1, 440.0, 0.01, 0.5, 0.0},
             {"stereo.wav", kWav, 2, 440.0, 0.01, 0.5, 0.0},
             {"mono.ogg", kOgg, 1, 440.0, 0.05, 0.5, 0.0},
             {"stereo.flac", kFlac, 2, 440.0, 0.01, 0.5, 0.0}};
  } else {
    std::fprintf(stderr, "sound-writer: unknown command %s\n", what.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const Tone& t : tones) {
    if (!Write(folder + "/" + t.file, t)) return 1;
  }
  if (what == "seeds") {
    // A file cut inside its header, and an empty one.
    std::filesystem::copy_file(folder + "/mono.wav", folder + "/cut.wav", std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::resize_file(folder + "/cut.wav", 30, ec);
    std::FILE* empty = std::fopen((folder + "/empty.wav").c_str(), "wb");
    if (!empty || std::fclose(empty) != 0) return 1;
  }
  return 0;
}
