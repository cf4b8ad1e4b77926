// Video frames at 640 x 480 and 1280 x 720: the player's decode plus the blue-green-red
// conversion of each frame (BM_VideoDecodeConvert) beside libtheora's own decode of the same
// packets without any conversion (BM_TheoraRawDecode), in the same run. "time_per_frame" is the
// figure to compare: the player's at most twice the raw decode's, and under 40 ms at 1280 x 720.
// The videos are made by ffmpeg at the first run (tests/data/video/make_fixtures.sh).
// A shown frame of the sample's 640 x 360 intro at 1024 x 768 off-screen, as the game shows a
// full-screen video (BM_VideoFrameShown: decode and convert, copy into the locked texture, a
// black quad over the screen and the letterboxed picture, present, glFinish), beside the
// decode and conversion of the same clip alone (BM_VideoClipDecode); "ms/frame" of the shown
// frame is to stay within the 16.7 ms of a frame at 60 Hz.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theora.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "bench/gl_baseline.h"
#include "bench/support/frame_pair.h"
#include "engine/app/VideoManager.h"
#include "render/IRenderer.h"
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

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
const std::string kClip = std::string(TLN_SAMPLE_VIDEO_DIR) + "/intro.ogv";

// The clip's frames one after another, opened again after its last.
class ClipFrames {
 public:
  // Reopening the clip is left out of the time when pausable (a state inside its loop) is given.
  bool Next(benchmark::State* pausable, tln::VideoFrame* out) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (m_open) {
        if (auto frame = m_video->DecodeFrame()) {
          *out = std::move(*frame);
          return true;
        }
      }
      if (pausable) pausable->PauseTiming();
      m_video = std::make_unique<tln::VideoFile>();
      m_open = m_video->Open(CStr((":" + kClip).c_str()));
      if (m_open) {
        m_video->SetConversion(1);
        m_video->GetInfo(&m_info);
      }
      if (pausable) pausable->ResumeTiming();
    }
    return false;
  }
  const tln::VideoInfo& Info() const { return m_info; }

 private:
  std::unique_ptr<tln::VideoFile> m_video;
  bool m_open = false;
  tln::VideoInfo m_info{};
};

void BM_VideoClipDecode(benchmark::State& state) {
  ClipFrames clip;
  tln::VideoFrame frame;
  // Timed as the shown frame is, the reopening included.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!clip.Next(&state, &frame)) return state.SkipWithError("the sample's intro does not decode");
    benchmark::DoNotOptimize(frame.pixels.get());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) state.counters["ms/frame"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VideoClipDecode)->Unit(benchmark::kMillisecond);

void BM_VideoFrameShown(benchmark::State& state) {
  tln_bench::FramePair pair(kScreenWidth, kScreenHeight);
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* r = pair.OpenPlugin(state, plugin);
  if (!r) return;
  ClipFrames clip;
  tln::VideoFrame frame;
  if (!clip.Next(nullptr, &frame)) {
    r->Release();
    return state.SkipWithError("the sample's intro does not decode");
  }
  const tln::VideoInfo info = clip.Info();
  int texture = -1;
  const int side = static_cast<int>(info.width);
  if (!r->CreateTexture(&texture, CStr(), side, side, tln::IRenderer::kFormatArgb32, 0)) {
    r->Release();
    return state.SkipWithError("no video texture");
  }
  int texWidth = 0, texHeight = 0;
  r->GetTextureSize(&texture, &texWidth, &texHeight);
  const size_t row = static_cast<size_t>(info.width) * 4;
  const unsigned rows = std::min<unsigned>(info.height, static_cast<unsigned>(std::max(texHeight, 0)));
  // The 16:9 picture on the 4:3 screen, between its black bars.
  const float top = (768.0f - 768.0f * (4.0f / 3.0f) / (16.0f / 9.0f)) / 2.0f;
  const float u = texWidth > 0 ? static_cast<float>(info.width) / static_cast<float>(texWidth) : 1.0f;
  const float v = texHeight > 0 ? static_cast<float>(info.height) / static_cast<float>(texHeight) : 1.0f;
  const int stock = r->GetDefaultTexture(1);
  auto quad = [&](float y0, float y1, float u1, float v1) {
    float left = 0.0f, upper = y0, right = 1024.0f, lower = y1;
    r->UIToScreen(&left, &upper);
    r->UIToScreen(&right, &lower);
    const tln::RendererVertex2D corners[4] = {
        {left, upper, 0.0f, 0.0f}, {right, upper, u1, 0.0f}, {left, lower, 0.0f, v1}, {right, lower, u1, v1}};
    r->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
  };
  bool decoded = true;
  // The first frame TimePlugin draws is untimed, before the state's loop.
  bool inLoop = false;
  auto show = [&] {
    const bool next = clip.Next(inLoop ? &state : nullptr, &frame);
    inLoop = true;
    if (!next) {
      decoded = false;
      return;
    }
    int pitch = 0;
    if (auto* texels = static_cast<uint8_t*>(r->LockTexture(&texture, 0, &pitch))) {
      if (pitch <= 0) pitch = static_cast<int>(row);
      for (unsigned y = 0; y < rows; ++y) {
        std::memcpy(texels + static_cast<size_t>(y) * static_cast<size_t>(pitch), frame.pixels.get() + y * row,
                    std::min(row, static_cast<size_t>(pitch)));
      }
      r->UnlockTexture(&texture);
    }
    r->BeginScene();
    r->SetTexture(0, &stock, -1.0);
    quad(0.0f, 768.0f, 1.0f, 1.0f);
    r->SetTexture(0, &texture, -1.0);
    quad(top, 768.0f - top, u, v);
    r->SetTexture(0, nullptr, -1.0);
    r->EndScene();
    r->Present();
  };
  pair.TimePlugin(state, r, show);
  if (!decoded) state.SkipWithError("the sample's intro stopped decoding");
  r->ReleaseTexture(&texture);
  r->Release();
}
BENCHMARK(BM_VideoFrameShown)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
