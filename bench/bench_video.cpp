// Video frames at 640 x 480 and 1280 x 720: the player's decode plus the blue-green-red
// conversion of each frame (BM_VideoDecodeConvert) beside libtheora's own decode of the same
// packets without any conversion (BM_TheoraRawDecode), in the same run. "time_per_frame" is the
// figure to compare: the player's at most twice the raw decode's, and under 40 ms at 1280 x 720.
// The videos are made by ffmpeg at the first run (tests/data/video/make_fixtures.sh).
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theora.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/app/VideoManager.h"
#include "tests/support/file_read.h"

namespace {

const std::string& BenchVideos() {
  static const std::string dir = [] {
    const std::string out = std::filesystem::absolute("bench-video-fixtures").string();
    const std::string command = std::string("sh '") + TLN_VIDEO_FIXTURES + "' '" + out + "' bench";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return dir;
}

std::string VideoPath(int width) { return BenchVideos() + "/bench" + std::to_string(width) + ".ogv"; }

void BM_VideoDecodeConvert(benchmark::State& state) {
  const std::string path = VideoPath(static_cast<int>(state.range(0)));
  if (BenchVideos().empty()) return state.SkipWithError("the benchmark's videos could not be made");
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tln::VideoFile video;
    if (!video.Open(CStr((":" + path).c_str()))) return state.SkipWithError("the video does not open");
    video.SetConversion(1);
    state.ResumeTiming();
    while (auto frame = video.DecodeFrame()) {
      benchmark::DoNotOptimize(frame->pixels.get());
      ++frames;
    }
  }
  state.counters["time_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VideoDecodeConvert)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond);

// The Theora packets of a file, read once with libogg.
struct Packets {
  std::vector<std::string> headers;
  std::vector<std::string> frames;
};

Packets ReadPackets(const std::string& bytes) {
  Packets out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      std::string body(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));
      (out.headers.size() < 3 ? out.headers : out.frames).push_back(body);
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

ogg_packet AsPacket(std::string& body, int64_t number) {
  ogg_packet p{};
  p.packet = reinterpret_cast<unsigned char*>(body.data());
  p.bytes = static_cast<long>(body.size());
  p.b_o_s = number == 0;
  p.granulepos = -1;
  p.packetno = number;
  return p;
}

void BM_TheoraRawDecode(benchmark::State& state) {
  const std::string path = VideoPath(static_cast<int>(state.range(0)));
  if (BenchVideos().empty()) return state.SkipWithError("the benchmark's videos could not be made");
  Packets packets = ReadPackets(tln_test::ReadFile(path));
  if (packets.headers.size() < 3) return state.SkipWithError("no Theora headers");
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    theora_info info;
    theora_comment comment;
    theora_info_init(&info);
    theora_comment_init(&comment);
    int64_t number = 0;
    for (std::string& h : packets.headers) {
      ogg_packet p = AsPacket(h, number++);
      theora_decode_header(&info, &comment, &p);
    }
    theora_state decoder;
    theora_decode_init(&decoder, &info);
    state.ResumeTiming();
    for (std::string& f : packets.frames) {
      ogg_packet p = AsPacket(f, number++);
      theora_decode_packetin(&decoder, &p);
      yuv_buffer image;
      theora_decode_YUVout(&decoder, &image);
      benchmark::DoNotOptimize(image.y);
      ++frames;
    }
    state.PauseTiming();
    theora_clear(&decoder);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    state.ResumeTiming();
  }
  state.counters["time_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TheoraRawDecode)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
