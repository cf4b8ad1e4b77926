// The renderer benchmark over the renderer plug-in, with the clock and the sleep of the test:
// every sleep moves the clock 500 ms, so each measurement draws 4 frames of 20 in 2000 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/Benchmark.h"
#include "engine/core/Timer.h"
#include "platform/base/Clock.h"
#include "platform/base/Library.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_plugin.h"

namespace tln {
namespace {

std::atomic<uint64_t> g_micros{5000000000};
uint64_t Now() { return g_micros.load(); }
std::atomic<unsigned> g_sleepMs{500};
void FakeSleep(unsigned) { g_micros += g_sleepMs.load() * 1000u; }

class BenchmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = tln_test::LoadRendererPlugin(m_library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<IRendererControl*>(renderer->QueryInterface(kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->Init(nullptr, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
    app.SetRenderer(renderer);
    m_oldClock = SetClockSource(&Now);
    m_oldSleep = SetSleepSource(&FakeSleep);
    g_sleepMs = 500;
  }
  void TearDown() override {
    SetSleepSource(m_oldSleep);
    SetClockSource(m_oldClock);
    app.SetRenderer(nullptr);
    renderer->Release();
  }
  // The result lines of one run, in order.
  std::vector<std::string> Results(const std::string& text, const std::string& unit) {
    std::vector<std::string> out;
    const std::regex line(" (\\d+\\.\\d{3})" + unit);
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }

  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
  Application app;

 private:
  Library m_library;
  ClockFn m_oldClock = nullptr;
  SleepFn m_oldSleep = nullptr;
};

TEST(BenchmarkMesh, RibbonOfRingsAndItsTriangleList) {
  std::vector<BenchmarkVertex> vertices;
  std::vector<uint16_t> indices;
  BuildBenchmarkMesh(vertices, indices);
  ASSERT_EQ(vertices.size(), 7206u);
  ASSERT_EQ(indices.size(), 39597u);
  EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), (std::vector<uint16_t>{0, 6, 1, 1, 6, 7}));
  // The last ring pair is odd: its strip runs back down to 6r + 0 and 6r + 6.
  EXPECT_EQ(indices.back(), 6 * 1199 + 6);
  uint16_t largest = 0;
  for (uint16_t i : indices) largest = std::max(largest, i);
  EXPECT_EQ(largest, 7205);
  EXPECT_FLOAT_EQ(vertices[0].position.x, -1.625f);
  EXPECT_FLOAT_EQ(vertices[5].position.x, -1.625f + 0.04f);
  EXPECT_FLOAT_EQ(vertices[7205].position.x, 1.625f + 0.04f);
  EXPECT_FLOAT_EQ(vertices[0].position.y, 0.05f);
  EXPECT_FLOAT_EQ(vertices[0].normal.y, 1.0f);
  EXPECT_FLOAT_EQ(vertices[5].u, 1.0f);
  EXPECT_FLOAT_EQ(vertices[7205].v, 1.0f);
}

TEST_F(BenchmarkTest, FiguresFromRealMillisecondsWhateverTheTimeScale) {
  cmn::Timer* timer = g_Kernel->GetTimer();
  // A scaled clock would end each measurement after a quarter of the frames.
  timer->SetTimeScale(4.0f);
  tln_test::LogTail log;
  EXPECT_EQ(RunBenchmark(), 0);
  timer->SetTimeScale(1.0f);
  const std::string text = log.Text();
  EXPECT_NE(text.find("\n---------------------------------------------------------\nFillrate (800x600)\n"
                      "---------------------------------------------------------"),
            std::string::npos);
  EXPECT_NE(text.find("TnL (scene has 7206 vertices and 13199 triangles), vertex size 32\n"), std::string::npos);
  // 80 draws in 2000 ms: 40 a second; a 32-bit frame of 800 x 600 is 1.831 MB.
  EXPECT_EQ(Results(text, " MB/sec"), std::vector<std::string>(8, "73.242"));
  EXPECT_EQ(Results(text, " MTris/sec"), std::vector<std::string>(4, "0.528"));
  for (const char* label : {"No texture, no zbuffer, no blend: 73.242 MB/sec",
                            "Two textures, zbuffer accepts 100%, color blend: 73.242 MB/sec",
                            "Optimized vb (default), lighting on, tex on (texgen) 0.528 MTris/sec"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label;
  }
}

TEST_F(BenchmarkTest, SixteenBitDisplaysCountTwoBytesAPixel) {
  control->SetDisplayBits(16);
  tln_test::LogTail log;
  RunBenchmark();
  control->SetDisplayBits(32);
  EXPECT_EQ(Results(log.Text(), " MB/sec"), std::vector<std::string>(8, "36.621"));
}

TEST_F(BenchmarkTest, AnOpenSceneIsEndedAndReopenedAndEveryStackEndsAsItBegan) {
  ASSERT_TRUE(renderer->BeginScene());
  int depths[static_cast<int>(RendererStack::Count)];
  for (int s = 0; s < static_cast<int>(RendererStack::Count); ++s) depths[s] = control->StackDepth(RendererStack(s));
  control->EnableCallLog(true);
  RunBenchmark();
  control->EnableCallLog(false);
  EXPECT_TRUE(renderer->IsInScene());
  for (int s = 0; s < static_cast<int>(RendererStack::Count); ++s) EXPECT_EQ(control->StackDepth(RendererStack(s)), depths[s]) << s;
  EXPECT_EQ(control->EmptyRestores(), 0);
  EXPECT_EQ(control->LiveVertexBuffers(), 1);  // the dynamic buffer of the quad format
  EXPECT_EQ(control->LiveIndexBuffers(), 0);
  std::vector<std::string> calls;
  for (int i = 0; i < control->CallCount(); ++i) calls.emplace_back(control->Call(i));
  ASSERT_GE(calls.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{"PushViewMatrix()", "PushProjectionMatrix()", "SaveBlendMode()", "SaveStateA()",
                                      "IsInScene()", "EndScene()"}));
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
            (std::vector<std::string>{"BeginScene()", "RestoreStateA()", "RestoreBlendMode()", "PopViewMatrix(0)",
                                      "PopProjectionMatrix()"}));
  int draws = 0;
  int meshDraws = 0;
  int denies = 0;
  for (const std::string& c : calls) {
    draws += c.rfind("DrawPrimitive(4, ", 0) == 0;
    meshDraws += c == "DrawIndexedPrimitive(3, 0, 7206, 0, 13199)";
    denies += c == "SetDepthFunc(1, 0)";
  }
  // Twelve measurements of four frames of twenty draws: eight of the quad's strip, four of the
  // mesh's triangle list; the "denies" test draws the same.
  EXPECT_EQ(draws, 8 * 4 * 20);
  EXPECT_EQ(meshDraws, 4 * 4 * 20);
  EXPECT_EQ(denies, 1);
  renderer->EndScene();
}

TEST_F(BenchmarkTest, TheMeshIsDrawnAsItsIndexedTriangleListInsideItsBuffers) {
  control->EnableCallLog(true);
  RunBenchmark();
  control->EnableCallLog(false);
  for (int i = 0; i < control->LogCount(); ++i) {
    EXPECT_EQ(std::string(control->LogLine(i)).find("not drawn"), std::string::npos) << control->LogLine(i);
  }
  // The last frame is the last mesh measurement's: twenty draws of every triangle.
  RendererFrameStats stats;
  renderer->GetFrameStats(&stats);
  EXPECT_EQ(stats.draws, 0u);
  EXPECT_EQ(stats.indexedDraws, 20u);
  EXPECT_EQ(stats.triangles, 20u * kBenchmarkTriangles);
}

TEST_F(BenchmarkTest, AMeasurementEndsAtTwoSecondsOfItsOwn) {
  g_sleepMs = 1;
  EXPECT_FLOAT_EQ(MeasurePasses(renderer, 0, 2), 20000.0f);  // 2000 frames of 1 ms
  g_sleepMs = 3000;
  EXPECT_FLOAT_EQ(MeasurePasses(renderer, 0, 2), 20.0f * 1000.0f / 3000.0f);  // one frame
}

}  // namespace
}  // namespace tln
