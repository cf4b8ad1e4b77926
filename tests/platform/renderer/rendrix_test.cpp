// The renderer plug-in as the application meets it: "rendrix.dll" loaded from beside the
// program, its factory called with the kernel, every check made through IRenderer and the
// control face the plug-in gives tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/null_renderer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"
#include "tests/support/renderer_plugin.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;
using tln::RendererAnswer;
using tln::RendererStack;

// Every renderer operation is one a device must give: a renderer that gives only the base's
// stays abstract, and the tests' inert renderer gives them all.
struct BaseOnlyRenderer : IRenderer {
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
};
static_assert(std::is_abstract_v<BaseOnlyRenderer>);
static_assert(!std::is_abstract_v<tln_test::NullRenderer>);

std::vector<std::string> g_messages;
void CollectMessage(const CStr& text) { g_messages.emplace_back(text.c_str()); }

std::string DataFile(const char* name) { return tln_test::DataPath(std::string("textures/") + name); }

// Its left half in one colour, the right half in another.
std::string HalvesTga(int width, int height, uint32_t left, uint32_t right) {
  return tln_test::MakeTga(width, height, [&](int x, int) { return x < width / 2 ? left : right; });
}
using tln_test::SolidTga;


class RendrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    renderer = tln_test::LoadRendererPlugin(library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    g_messages.clear();
    ASSERT_TRUE(renderer->Init(&CollectMessage, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
  }
  void TearDown() override {
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }

  // A presented 40 x 30 frame cleared to background, with a 20 x 15 quad of that colour at
  // its top left.
  void DrawTestFrame(uint32_t background, uint32_t quad) {
    ASSERT_TRUE(renderer->ResetDevice(nullptr, 40, 30, false));
    ASSERT_TRUE(renderer->BeginScene());
    renderer->Clear(IRenderer::kClearTarget, background);
    const int none = -1;
    renderer->SetTexture(0, &none, -1.0);
    const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {20, 0, 1, 0}, {0, 15, 0, 1}, {20, 15, 1, 1}};
    renderer->DrawQuad2D(corners, 0.0f, quad);
    renderer->EndScene();
    renderer->Present();
  }
  // A pixel of that frame's TGA file.
  static uint32_t TestFramePixel(const std::string& bytes, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + 18 + (size_t(y) * 40 + size_t(x)) * 4, 4);
    return v;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) out.emplace_back(control->Call(i));
    return out;
  }
  int Load(const std::string& path, unsigned flags = 4) {
    int handle = -7;
    const int result = renderer->LoadTexture(&handle, CStr(path.c_str()), flags);
    EXPECT_EQ(result, handle);
    return handle;
  }

  // A texture of one colour, written as a TGA into the folder and loaded.
  int LoadSolid(const tln_test::TempFolder& dir, const std::string& name, int width, int height, uint32_t argb) {
    dir.Put(name, SolidTga(width, height, argb));
    return Load(dir / name);
  }

  tln::Library library;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
};

TEST_F(RendrixTest, TexturesLoadThroughTheFileServerWithRealSizesAndPixels) {
  const struct Case {
    const char* file;
    int width, height;
    int x, y;
    uint32_t argb;  // 0: no pixels to read
  } cases[] = {
      {"rgb24.tga", 3, 2, 2, 0, 0xFF0000FF},
      {"rgba32_rle.tga", 4, 2, 2, 1, 0x00000000},
      {"rgba.png", 3, 2, 1, 0, 0x8000FF00},
      {"dxt1.dds", 8, 4, 2, 0, 0xFFAA0055},
      {"size_only.dds", 16, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int h = Load(DataFile(c.file));
    ASSERT_GE(h, 0);
    int w = -1, ht = -1;
    renderer->GetTextureSize(&h, &w, &ht);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(ht, c.height);
    CStr name;
    renderer->GetTextureName(&h, name);
    EXPECT_STREQ(name.c_str(), DataFile(c.file).c_str());
    int pitch = 0;
    const auto* pixels = static_cast<const uint32_t*>(renderer->LockTexture(&h, IRenderer::kLockRead, &pitch));
    if (c.argb == 0 && std::strstr(c.file, "size_only")) {
      EXPECT_EQ(pixels, nullptr);
    } else {
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(pitch, c.width * 4);
      EXPECT_EQ(pixels[c.y * c.width + c.x], c.argb);
      renderer->UnlockTexture(&h);
    }
    EXPECT_EQ(renderer->ReleaseTexture(&h), 0);
  }
  EXPECT_EQ(control->LiveTextures(), 0);
}

TEST_F(RendrixTest, TextureHandlesAreCountedAndSharedByName) {
  const int a = Load(DataFile("rgb24.tga"));
  ASSERT_GE(a, 0);
  // The same file (in another case and with backslashes) is the same texture, one more reference.
  std::string other = DataFile("RGB24.TGA");
  other.replace(other.rfind('/'), 1, "\\");
  const int dup = Load(other);
  EXPECT_EQ(dup, a);
  EXPECT_EQ(renderer->AddRefTexture(&a), 3);
  EXPECT_EQ(control->TextureRefs(a), 3);
  EXPECT_EQ(renderer->ReleaseTexture(&a), 2);
  EXPECT_EQ(renderer->ReleaseTexture(&a), 1);
  EXPECT_EQ(control->LiveTextures(), 1);
  EXPECT_EQ(renderer->ReleaseTexture(&a), 0);
  EXPECT_EQ(control->LiveTextures(), 0);

  // A released handle is forgotten: queries leave their outputs alone, releases do nothing.
  int w = 11, h = 12;
  CStr name("kept");
  renderer->GetTextureSize(&a, &w, &h);
  renderer->GetTextureName(&a, name);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 12);
  EXPECT_STREQ(name.c_str(), "kept");
  EXPECT_EQ(renderer->ReleaseTexture(&a), 0);
  EXPECT_EQ(renderer->AddRefTexture(nullptr), 0);
  const int none = -1;
  EXPECT_EQ(renderer->LockTexture(&none, IRenderer::kLockRead, nullptr), nullptr);

  // A new load after the last release gets a new handle.
  const int again = Load(DataFile("rgb24.tga"));
  EXPECT_NE(again, a);
  renderer->ReleaseTexture(&again);
}

TEST_F(RendrixTest, BadTextureFilesGiveANegativeHandleAndALogLine) {
  const tln_test::TempFolder dir("rendrix_test_");
  ASSERT_FALSE(dir.path().empty());
  const std::string truncated = dir / "truncated.tga";
  const std::string bytes = tln_test::ReadFile(DataFile("rgb24.tga"));
  tln_test::WriteFile(truncated, bytes.substr(0, bytes.size() - 3));
  const std::string text = dir / "notes.png";
  tln_test::WriteFile(text, "not a picture");

  const struct Case {
    std::string file;
    const char* reason;
  } cases[] = {
      {truncated, "TGA pixel data is truncated"},
      {text, "not a TGA, PNG or DDS file"},
      {dir / "missing.tga", "cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    g_messages.clear();
    EXPECT_LT(Load(c.file), 0);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "ERROR! rendrix::LoadTexture -- cannot load " + c.file + ": " + c.reason);
  }
  EXPECT_EQ(control->LiveTextures(), 0);
}

TEST_F(RendrixTest, StateGroupsAreStacksAndEmptyRestoresAreLogged) {
  control->EnableCallLog(true);  // the log lines are kept while it is on
  // The interface pass: set three groups, restore in reverse order.
  renderer->SetStateA(0);
  renderer->SetStateB(0);
  renderer->SaveBlendMode();
  renderer->SetBlendMode(2);
  renderer->SetAlphaBlend(2, 0);
  EXPECT_EQ(control->StackDepth(RendererStack::Blend), 2);
  EXPECT_EQ(control->CurrentValue(RendererStack::Blend), 2);
  renderer->SetStateA(5);
  EXPECT_EQ(control->StackDepth(RendererStack::StateA), 2);
  EXPECT_EQ(control->CurrentValue(RendererStack::StateA), 5);
  renderer->RestoreStateA();
  EXPECT_EQ(control->CurrentValue(RendererStack::StateA), 0);
  renderer->RestoreBlendMode();
  renderer->RestoreBlendMode();
  renderer->RestoreStateB();
  renderer->RestoreStateA();
  renderer->PushViewMatrix();
  renderer->PushProjectionMatrix();
  EXPECT_EQ(control->StackDepth(RendererStack::View), 1);
  renderer->PopViewMatrix(0);
  renderer->PopProjectionMatrix();
  for (RendererStack s : {RendererStack::Blend, RendererStack::StateA, RendererStack::StateB, RendererStack::View,
                          RendererStack::Projection, RendererStack::RenderTarget}) {
    EXPECT_EQ(control->StackDepth(s), 0) << int(s);
  }
  EXPECT_EQ(control->EmptyRestores(), 0);
  EXPECT_TRUE(g_messages.empty());

  // One restore too many per group: logged, counted, the value unchanged.
  renderer->SetStateA(3);
  renderer->RestoreStateA();
  renderer->RestoreStateA();
  renderer->RestoreBlendMode();
  renderer->PopViewMatrix(0);
  renderer->RestoreRenderTarget();
  EXPECT_EQ(control->CurrentValue(RendererStack::StateA), 0);
  EXPECT_EQ(control->EmptyRestores(), 4);
  ASSERT_EQ(g_messages.size(), 4u);
  EXPECT_EQ(g_messages[0], "ERROR! rendrix::RestoreStateA -- nothing saved to restore");
  EXPECT_EQ(g_messages[3], "ERROR! rendrix::RestoreRenderTarget -- nothing saved to restore");
  EXPECT_EQ(control->LogCount(), 4);

  // A render target is a group too; the back buffer is -1.
  int target = -1;
  ASSERT_TRUE(renderer->CreateRenderTexture(&target, 16, 16, 0, 0));
  const int loaded = Load(DataFile("grey8.tga"));
  EXPECT_FALSE(renderer->SetRenderTarget(&loaded, 2));  // not a render texture
  EXPECT_TRUE(renderer->SetRenderTarget(&target, 2));
  EXPECT_EQ(control->CurrentValue(RendererStack::RenderTarget), target);
  renderer->RestoreRenderTarget();
  EXPECT_EQ(control->CurrentValue(RendererStack::RenderTarget), -1);
  renderer->ReleaseTexture(&target);
  renderer->ReleaseTexture(&loaded);
}

TEST_F(RendrixTest, TheWorldMatrixIsAStackOfItsOwn) {
  control->EnableCallLog(true);
  CMatrix world;
  world._41 = 4.0f;
  world._43 = -2.5f;
  renderer->PushWorldMatrix(&world);
  renderer->PushWorldMatrix(nullptr);  // keeps the current one
  EXPECT_EQ(control->StackDepth(RendererStack::World), 2);
  EXPECT_EQ(control->StackDepth(RendererStack::View), 0);
  renderer->PopWorldMatrix();
  renderer->PopWorldMatrix();
  EXPECT_EQ(control->StackDepth(RendererStack::World), 0);
  ASSERT_EQ(control->CallCount(), 4);
  EXPECT_STREQ(control->Call(0), "PushWorldMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, -2.5, 1)");
  EXPECT_STREQ(control->Call(1), "PushWorldMatrix(null)");
  EXPECT_STREQ(control->Call(3), "PopWorldMatrix()");
  EXPECT_EQ(control->EmptyRestores(), 0);
  renderer->PopWorldMatrix();
  EXPECT_EQ(control->EmptyRestores(), 1);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "ERROR! rendrix::PopWorldMatrix -- nothing saved to restore");
}

TEST_F(RendrixTest, CallLogRecordsWhatWasPassed) {
  // Off: nothing recorded.
  renderer->Clear(3, 0xFF000000);
  EXPECT_EQ(control->CallCount(), 0);
  control->EnableCallLog(true);
  const int tex = 4;
  renderer->Clear(3, 0xFF000000);
  renderer->SetTexture(0, &tex, -1.0);
  renderer->SetTexture(1, nullptr, -1.0);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  renderer->LoadTexture(nullptr, CStr(""), 4);
  control->EnableCallLog(false);
  renderer->Present();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Clear(3, 0xFF000000)", "SetTexture(0, 4, -1)", "SetTexture(1, null, -1)",
                                               "SetTextureStageOp(0, 2, 4)", "LoadTexture(\"\", 0x00000004)"}));
  EXPECT_EQ(control->Call(5), nullptr);
  EXPECT_EQ(control->Call(-1), nullptr);
  control->ClearCalls();
  EXPECT_EQ(control->CallCount(), 0);
}

TEST_F(RendrixTest, RecordsAreKeptOnlyWhenAskedAndThenTheNewestWithinTheLimit) {
  // Off, as shipped: calls and log lines are not kept; the log callback still hears.
  renderer->Clear(3, 0);
  renderer->RestoreStateA();
  EXPECT_EQ(control->CallCount(), 0);
  EXPECT_EQ(control->LogCount(), 0);
  EXPECT_EQ(g_messages.size(), 1u);

  control->EnableCallLog(true);
  constexpr int kOver = 5;
  for (int i = 0; i < tln::kRendererRecordLimit + kOver; ++i) {
    renderer->Clear(3, unsigned(i));
    renderer->RestoreStateA();  // logs a line each time
  }
  // Two calls a round: of 2 * (limit + kOver) calls the newest limit stay.
  EXPECT_EQ(control->CallCount(), tln::kRendererRecordLimit);
  EXPECT_EQ(control->DroppedCalls(), tln::kRendererRecordLimit + 2 * kOver);
  EXPECT_STREQ(control->Call(control->CallCount() - 1), "RestoreStateA()");
  EXPECT_STREQ(control->Call(control->CallCount() - 2), "Clear(3, 0x00001004)");
  EXPECT_EQ(control->Call(tln::kRendererRecordLimit), nullptr);
  EXPECT_EQ(control->LogCount(), tln::kRendererRecordLimit);
  EXPECT_EQ(control->DroppedLogLines(), kOver);
  EXPECT_STREQ(control->LogLine(0), "ERROR! rendrix::RestoreStateA -- nothing saved to restore");
  EXPECT_EQ(g_messages.size(), size_t(1 + tln::kRendererRecordLimit + kOver));

  control->ClearCalls();
  EXPECT_EQ(control->CallCount(), 0);
  EXPECT_EQ(control->DroppedCalls(), 0);
  control->EnableCallLog(false);
}

TEST_F(RendrixTest, DeviceAnswersFollowTheScriptThenTheDevice) {
  // Natural behaviour: ready after CreateDevice; a scene cannot be begun twice; a reset makes the
  // next query say "restored" once.
  EXPECT_EQ(renderer->IsDeviceReady(), IRenderer::kDeviceReady);
  EXPECT_TRUE(renderer->BeginScene());
  EXPECT_TRUE(renderer->IsInScene());
  EXPECT_FALSE(renderer->BeginScene());
  renderer->EndScene();
  EXPECT_FALSE(renderer->IsInScene());
  EXPECT_TRUE(renderer->ResetDevice(nullptr, 1280, 1024, true));
  EXPECT_EQ(renderer->IsDeviceReady(), IRenderer::kDeviceRestored);
  EXPECT_EQ(renderer->IsDeviceReady(), IRenderer::kDeviceReady);
  int w = 0, h = 0;
  renderer->GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 1024);
  tln::RendererViewport vp;
  renderer->GetViewport(&vp);
  EXPECT_EQ(vp.width, 1280);
  EXPECT_EQ(vp.height, 1024);
  EXPECT_FALSE(renderer->ResetDevice(nullptr, 0, 600, false));

  // Queued answers come first, then the fixed one.
  control->QueueAnswer(RendererAnswer::IsDeviceReady, 0);
  control->QueueAnswer(RendererAnswer::IsDeviceReady, 2);
  control->SetAnswer(RendererAnswer::IsDeviceReady, 0);
  EXPECT_EQ(renderer->IsDeviceReady(), 0);
  EXPECT_EQ(renderer->IsDeviceReady(), 2);
  EXPECT_EQ(renderer->IsDeviceReady(), 0);
  EXPECT_EQ(renderer->IsDeviceReady(), 0);
  control->QueueAnswer(RendererAnswer::BeginScene, 0);
  EXPECT_FALSE(renderer->BeginScene());
  EXPECT_FALSE(renderer->IsInScene());
  control->SetAnswer(RendererAnswer::ResetDevice, 0);
  EXPECT_FALSE(renderer->ResetDevice(nullptr, 800, 600, false));
  renderer->GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 1280);  // a failed reset keeps the mode
  control->ClearAnswers();
  EXPECT_EQ(renderer->IsDeviceReady(), IRenderer::kDeviceReady);

  // Display modes: as scripted, cut to the caller's room.
  const uint32_t modes[] = {640u << 16 | 480u, 1024u << 16 | 768u, 1920u << 16 | 1080u};
  control->SetDisplayModes(modes, 3);
  control->SetDisplayBits(16);
  uint32_t got[4] = {};
  EXPECT_EQ(renderer->GetDisplayModes(got, 4), 3);
  EXPECT_EQ(got[2], 1920u * 65536u + 1080u);
  EXPECT_EQ(renderer->GetDisplayModes(got, 2), 2);
  EXPECT_EQ(renderer->GetDisplayModes(nullptr, 2), 0);
  tln::RendererDisplayMode mode;
  EXPECT_EQ(renderer->GetDisplayMode(&mode)->bitsPerPixel, 16);
}

TEST_F(RendrixTest, FailedStartLeavesNoDevice) {
  // A fresh renderer whose Init and CreateDevice are scripted to fail.
  auto factory = reinterpret_cast<IRenderer* (*)(tln::Kernel*)>(library.GetSymbol("createIRenderer"));
  IRenderer* other = factory(g_Kernel);
  auto* ctl = static_cast<IRendererControl*>(other->QueryInterface(tln::kRendererControlId));
  EXPECT_EQ(other->QueryInterface(12345), nullptr);
  ctl->QueueAnswer(RendererAnswer::Init, 0);
  ctl->QueueAnswer(RendererAnswer::CreateDevice, 0);
  EXPECT_FALSE(other->Init(&CollectMessage, g_Kernel));
  EXPECT_FALSE(other->CreateDevice());
  EXPECT_EQ(other->IsDeviceReady(), IRenderer::kDeviceNone);
  EXPECT_FALSE(other->BeginScene());
  EXPECT_EQ(other->AddRef(), 2);
  EXPECT_EQ(other->Release(), 1);
  EXPECT_EQ(other->Release(), 0);
  EXPECT_EQ(factory(nullptr), nullptr);
}

TEST_F(RendrixTest, BuffersKeepTheirBytesAndCountReferences) {
  const int vb = renderer->CreateVertexBuffer(8, 6, 0);
  const int ib = renderer->CreateIndexBuffer(6, 0);
  ASSERT_GE(vb, 0);
  ASSERT_GE(ib, 0);
  EXPECT_EQ(control->LiveVertexBuffers(), 1);
  EXPECT_EQ(control->LiveIndexBuffers(), 1);
  // A vertex buffer is not an index buffer.
  EXPECT_EQ(renderer->LockIndexBuffer(vb, 0, 0, 0), nullptr);
  auto* v = static_cast<float*>(renderer->LockVertexBuffer(vb, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 6 * 8; ++i) v[i] = float(i);  // 32 bytes per vertex of format 8
  renderer->UnlockVertexBuffer(vb);
  auto* idx = static_cast<uint16_t*>(renderer->LockIndexBuffer(ib, 0, 6, 0));
  ASSERT_NE(idx, nullptr);
  for (int i = 0; i < 6; ++i) idx[i] = uint16_t(5 - i);
  renderer->UnlockIndexBuffer(ib);
  // Locked again: the bytes are still there; ranges are checked against the size.
  const auto* again = static_cast<const float*>(renderer->LockVertexBuffer(vb, 5, 1, 0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[7], 47.0f);
  renderer->UnlockVertexBuffer(vb);
  EXPECT_EQ(static_cast<const uint16_t*>(renderer->LockIndexBuffer(ib, 4, 2, 0))[1], 0);
  renderer->UnlockIndexBuffer(ib);
  EXPECT_EQ(renderer->LockVertexBuffer(vb, 5, 2, 0), nullptr);
  EXPECT_EQ(renderer->LockVertexBuffer(vb, -1, 1, 0), nullptr);
  EXPECT_EQ(renderer->LockIndexBuffer(ib, 7, 0, 0), nullptr);
  EXPECT_EQ(renderer->CreateVertexBuffer(8, 0, 0), -1);
  EXPECT_EQ(renderer->CreateIndexBuffer(-5, 0), -1);

  // The transient buffer of a format is shared; each taker holds one reference.
  const int dyn = renderer->GetDynamicVertexBuffer(7);
  EXPECT_EQ(renderer->GetDynamicVertexBuffer(7), dyn);
  EXPECT_EQ(control->BufferRefs(dyn), 2);
  int first = -1;
  ASSERT_NE(renderer->LockDynamicVertices(dyn, 4, 0, &first), nullptr);
  EXPECT_EQ(first, 0);
  renderer->UnlockVertexBuffer(dyn);
  ASSERT_NE(renderer->LockDynamicVertices(dyn, 4, 0, &first), nullptr);
  EXPECT_EQ(first, 4);
  renderer->UnlockVertexBuffer(dyn);
  EXPECT_EQ(renderer->LockDynamicVertices(dyn, 1 << 20, 0, &first), nullptr);

  // Draw counts reach the statistics of the finished frame.
  renderer->SetStreamSource(vb);
  renderer->SetIndices(ib, 0);
  renderer->DrawIndexedPrimitive(4, 0, 6, 0, 2);
  renderer->DrawPrimitive(4, 2, 2);  // the last four of the six vertices
  renderer->Present();
  tln::RendererFrameStats stats;
  renderer->GetFrameStats(&stats);
  EXPECT_EQ(stats.indexedDraws, 1u);
  EXPECT_EQ(stats.draws, 1u);
  EXPECT_EQ(stats.triangles, 4u);
  const tln::RendererMemoryStats* mem = renderer->GetMemoryStats();
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->indexBytes, 12u);

  EXPECT_EQ(renderer->ReleaseVertexBuffer(dyn), 1);
  EXPECT_EQ(renderer->ReleaseVertexBuffer(dyn), 0);
  EXPECT_EQ(renderer->ReleaseVertexBuffer(vb), 0);
  EXPECT_EQ(renderer->ReleaseIndexBuffer(vb), 0);  // wrong kind: not released
  EXPECT_EQ(renderer->ReleaseIndexBuffer(ib), 0);
  EXPECT_EQ(control->LiveVertexBuffers(), 0);
  EXPECT_EQ(control->LiveIndexBuffers(), 0);
}

TEST_F(RendrixTest, DescribedRangesCarryTheirPlaceFlagsAndRefusals) {
  // Two ranges of two formats: each has a base of its own past the buffer's start, the format's
  // flags and stride, and locks at its base; the bytes written there stay.
  tln::RendererVertexBufferDesc skinned, plain;
  ASSERT_TRUE(renderer->CreateVertexBuffer(&skinned, 25, 3));
  ASSERT_TRUE(renderer->CreateVertexBuffer(&plain, 24, 2));
  unsigned flags = 0;
  int stride = 0;
  ASSERT_TRUE(renderer->GetVertexFormatInfo(25, &flags, &stride));
  EXPECT_EQ(skinned.flags, flags);
  EXPECT_EQ(skinned.stride, stride);
  EXPECT_EQ(skinned.flags & 0x400u, 0x400u);
  EXPECT_EQ(plain.flags & 0x800u, 0x800u);
  EXPECT_EQ(skinned.count, 3);
  EXPECT_EQ(skinned.format, 25);
  EXPECT_GT(skinned.baseVertex, 0);
  EXPECT_GT(plain.baseVertex, 0);
  EXPECT_NE(skinned.baseVertex, plain.baseVertex);
  auto* v = static_cast<uint8_t*>(renderer->LockVertexBuffer(&skinned));
  ASSERT_NE(v, nullptr);
  std::memset(v, 0xAB, size_t(3 * stride));
  renderer->UnlockVertexBuffer(&skinned);
  const auto* whole = static_cast<const uint8_t*>(renderer->LockVertexBuffer(skinned.handle, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole[size_t(skinned.baseVertex * stride) - 1], 0);
  EXPECT_EQ(whole[size_t(skinned.baseVertex * stride)], 0xAB);
  EXPECT_EQ(whole[size_t((skinned.baseVertex + 3) * stride) - 1], 0xAB);
  renderer->UnlockVertexBuffer(skinned.handle);

  tln::RendererIndexBufferDesc indices;
  ASSERT_TRUE(renderer->CreateIndexBuffer(&indices, 6));
  EXPECT_GT(indices.baseIndex, 0);
  EXPECT_EQ(static_cast<uint16_t*>(renderer->LockIndexBuffer(&indices)),
            static_cast<uint16_t*>(renderer->LockIndexBuffer(indices.handle, 0, 0, 0)) + indices.baseIndex);
  renderer->UnlockIndexBuffer(&indices);
  EXPECT_EQ(control->LiveVertexBuffers(), 2);
  EXPECT_EQ(control->LiveIndexBuffers(), 1);

  // Scripted refusals, and the ones the renderer makes itself: an empty range or an unknown
  // format gets no handle; a refused lock gives null.
  tln::RendererVertexBufferDesc refused;
  control->QueueAnswer(RendererAnswer::CreateVertexRange, 0);
  EXPECT_FALSE(renderer->CreateVertexBuffer(&refused, 19, 4));
  EXPECT_EQ(refused.handle, -1);
  EXPECT_FALSE(renderer->CreateVertexBuffer(&refused, 19, 0));
  EXPECT_FALSE(renderer->CreateVertexBuffer(&refused, 12345, 4));
  tln::RendererIndexBufferDesc refusedIndices;
  control->QueueAnswer(RendererAnswer::CreateIndexRange, 0);
  EXPECT_FALSE(renderer->CreateIndexBuffer(&refusedIndices, 6));
  EXPECT_EQ(refusedIndices.handle, -1);
  control->QueueAnswer(RendererAnswer::LockVertexRange, 0);
  control->QueueAnswer(RendererAnswer::LockIndexRange, 0);
  EXPECT_EQ(renderer->LockVertexBuffer(&plain), nullptr);
  EXPECT_EQ(renderer->LockIndexBuffer(&indices), nullptr);
  EXPECT_NE(renderer->LockVertexBuffer(&plain), nullptr);
  renderer->UnlockVertexBuffer(&plain);

  // Each range goes with its one release; releasing a failed one does nothing.
  renderer->ReleaseVertexBuffer(&refused);
  renderer->ReleaseVertexBuffer(&skinned);
  renderer->ReleaseVertexBuffer(&plain);
  renderer->ReleaseIndexBuffer(&indices);
  EXPECT_EQ(control->LiveVertexBuffers(), 0);
  EXPECT_EQ(control->LiveIndexBuffers(), 0);
}

TEST_F(RendrixTest, SpacesConvertBetweenInterfaceScreenAndWorld) {
  ASSERT_TRUE(renderer->ResetDevice(nullptr, 1280, 960, false));
  float x = 1024, y = 768;
  renderer->UIToScreen(&x, &y);
  EXPECT_FLOAT_EQ(x, 1280);
  EXPECT_FLOAT_EQ(y, 960);
  renderer->ScreenToUI(&x, &y);
  EXPECT_FLOAT_EQ(x, 1024);
  EXPECT_FLOAT_EQ(y, 768);
  EXPECT_DOUBLE_EQ(renderer->GetAutoAspect(), 1280.0 / 960.0);
  int rect[4] = {};
  renderer->GetViewRect(rect);
  EXPECT_EQ(rect[2], 1280);
  EXPECT_EQ(rect[3], 960);

  // A camera at (1, 2, 3) turned a quarter about y: it looks along +x.
  CMatrix rot;
  rot.SetRotationY(float(M_PI / 2));
  CMatrix view = rot;
  const CVector eye(1, 2, 3);
  // Row-vector view: translation by -eye, then the rotation's inverse (its transpose).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) view.m[r][c] = rot.m[c][r];
  view._41 = -(eye.x * view._11 + eye.y * view._21 + eye.z * view._31);
  view._42 = -(eye.x * view._12 + eye.y * view._22 + eye.z * view._32);
  view._43 = -(eye.x * view._13 + eye.y * view._23 + eye.z * view._33);
  renderer->SetCameraViewMatrix(view);
  CMatrix projection;
  projection.SetPerspectiveFovLH(float(M_PI / 2), 1280.0f / 960.0f, 0.1f, 100.0f);
  renderer->SetProjectionMatrix(projection);

  const CVector p = renderer->GetCameraPosition();
  EXPECT_NEAR(p.x, 1, 1e-5);
  EXPECT_NEAR(p.y, 2, 1e-5);
  EXPECT_NEAR(p.z, 3, 1e-5);
  CVector right, up, forward;
  renderer->GetCameraFrame(&right, &up, &forward);
  EXPECT_NEAR(forward.x, 1, 1e-5);
  EXPECT_NEAR(up.y, 1, 1e-5);
  // Straight ahead projects to the centre; the centre unprojects to straight ahead.
  const CVector centre = renderer->ProjectPoint(forward * 10.0f);
  EXPECT_NEAR(centre.x, 640, 1e-3);
  EXPECT_NEAR(centre.y, 480, 1e-3);
  CVector dir;
  renderer->UnprojectToDirection(&dir, 640, 480);
  EXPECT_NEAR(dir.x, 1, 1e-5);
  // Any pixel goes out and comes back.
  renderer->UnprojectToDirection(&dir, 100, 700);
  const CVector back = renderer->ProjectPoint(dir * 5.0f);
  EXPECT_NEAR(back.x, 100, 1e-2);
  EXPECT_NEAR(back.y, 700, 1e-2);

  // The camera's world matrix undoes the view; view times projection takes a point in front
  // to the middle of the clip square.
  CMatrix camera, proj, viewProj;
  renderer->GetCameraMatrix(&camera);
  renderer->GetProjectionMatrix(&proj);
  renderer->GetViewProjMatrix(&viewProj);
  EXPECT_NEAR(camera._41, 1, 1e-5);
  EXPECT_NEAR(camera._43, 3, 1e-5);
  EXPECT_NEAR(camera._31, 1, 1e-5);  // row 2: forward
  EXPECT_FLOAT_EQ(proj._11, projection._11);
  const float q[4] = {11, 2, 3, 1};  // 10 ahead
  float c[4] = {};
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) c[j] += q[k] * viewProj.m[k][j];
  EXPECT_NEAR(c[0] / c[3], 0, 1e-5);
  EXPECT_NEAR(c[1] / c[3], 0, 1e-5);
  EXPECT_NEAR(c[3], 10, 1e-4);
}

}  // namespace

namespace tln {
namespace {

TEST_F(RendrixTest, ScreenshotsAndSavedTexturesAreTgaFiles) {
  const tln_test::TempFolder dir("rendrix_shots_");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(renderer->ResetDevice(nullptr, 40, 30, false));
  // A TGA header of width x height at 32 bits, and the pixels.
  const auto check = [](const std::string& file, int width, int height) {
    const std::string bytes = tln_test::ReadFile(file);
    ASSERT_EQ(bytes.size(), 18u + size_t(width) * size_t(height) * 4u) << file;
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(uint8_t(bytes[12]) | uint8_t(bytes[13]) << 8, width);
    EXPECT_EQ(uint8_t(bytes[14]) | uint8_t(bytes[15]) << 8, height);
    EXPECT_EQ(bytes[16], 32);
  };
  const auto literal = [&](const char* name) { return CStr((":" + dir / name).c_str()); };
  renderer->SaveScreenshotAs(literal("named.tga"));
  int target = -1;
  ASSERT_TRUE(renderer->CreateRenderTexture(&target, 8, 4, 0, 0));
  EXPECT_TRUE(renderer->SaveTexture(&target, literal("shadow_map.tga")));
  renderer->ReleaseTexture(&target);
  check(dir / "named.tga", 40, 30);
  check(dir / "shadow_map.tga", 8, 4);
  // Screenshots name themselves: the first free "screenshot%03d.tga" of the file server.
  renderer->TakeScreenshot(nullptr, -1, -1);
  renderer->TakeScreenshot(nullptr, -1, -1);
  for (const char* name : {"screenshot000.tga", "screenshot001.tga"}) {
    CStr disk;
    EXPECT_TRUE(g_Kernel->GetFileServer()->GetDiskPath(CStr(name), disk)) << name;
    check(disk.c_str(), 40, 30);
    std::filesystem::remove(disk.c_str());
  }
  g_messages.clear();
  renderer->SaveScreenshotAs(literal("named.tga/x.tga"));  // below a file
  // A file that cannot be written: a log line, nothing else.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("cannot write"), std::string::npos);
}

// A loaded picture copied into a created texture of another size and a widened pitch: the copy
// scales by the nearest texel, and both the lock and the saved file walk rows at the pitch.
TEST_F(RendrixTest, CopiedTexturesScaleAndSaveAtTheirPitch) {
  const tln_test::TempFolder dir("rendrix_copy_");
  ASSERT_FALSE(dir.path().empty());
  const uint32_t red = 0xFFFF0000u, green = 0x8000FF00u;
  dir.Put("halves.tga", HalvesTga(4, 2, red, green));
  const int source = Load(dir / "halves.tga");
  ASSERT_GE(source, 0);
  control->SetLockPitchPadding(12);
  int target = -1;
  ASSERT_TRUE(renderer->CreateTexture(&target, CStr(""), 8, 4, IRenderer::kFormatArgb32, 0));
  control->SetLockPitchPadding(0);
  EXPECT_TRUE(renderer->CopyTexture(&target, &source));
  const auto expected = [&](int x) { return x < 4 ? red : green; };
  int pitch = 0;
  const auto* bits = static_cast<const uint8_t*>(renderer->LockTexture(&target, IRenderer::kLockRead, &pitch));
  ASSERT_NE(bits, nullptr);
  ASSERT_EQ(pitch, 8 * 4 + 12);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t texel = 0;
      std::memcpy(&texel, bits + y * pitch + x * 4, 4);
      EXPECT_EQ(texel, expected(x)) << x << "," << y;
    }
  renderer->UnlockTexture(&target);
  ASSERT_TRUE(renderer->SaveTexture(&target, CStr((":" + dir / "copy.tga").c_str())));
  const std::string file = tln_test::ReadFile(dir / "copy.tga");
  ASSERT_EQ(file.size(), 18u + 8u * 4u * 4u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const size_t at = 18 + size_t(y * 8 + x) * 4;
      const uint32_t texel = uint8_t(file[at]) | uint8_t(file[at + 1]) << 8 | uint8_t(file[at + 2]) << 16 |
                             uint32_t(uint8_t(file[at + 3])) << 24;
      EXPECT_EQ(texel, expected(x)) << x << "," << y;
    }
  // Sampler states are taken and recorded; an unknown handle copies nothing and says so.
  control->EnableCallLog(true);
  renderer->SetTextureState(&target, 3, 3);
  EXPECT_EQ(Calls().back(), "SetTextureState(" + std::to_string(target) + ", 3, 3)");
  g_messages.clear();
  const int unknown = 9999;
  EXPECT_FALSE(renderer->CopyTexture(&unknown, &source));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("cannot copy"), std::string::npos);
  renderer->ReleaseTexture(&target);
  renderer->ReleaseTexture(&source);
}

// The drawing back end: each case draws into a cleared 64 x 48 frame, and the back buffer's
// pixels at the probes must have the colours given (each channel within 2).
TEST_F(RendrixTest, DrawingReachesTheBackBuffer) {
  const tln_test::TempFolder dir("rendrix_draw_");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(renderer->ResetDevice(nullptr, 64, 48, false));
  const int green = LoadSolid(dir, "green.tga", 2, 2, 0xFF00FF00);
  dir.Put("halves.tga", HalvesTga(16, 16, 0xFFFF0000, 0xFF00FF00));
  const int halves = Load(dir / "halves.tga");
  ASSERT_GE(green, 0);
  const int none = -1;

  // The quad (10, 10) - (30, 30) in a colour.
  const auto quad = [this](unsigned argb) {
    const tln::RendererVertex2D corners[4] = {{10, 10, 0, 0}, {30, 10, 1, 0}, {10, 30, 0, 1}, {30, 30, 1, 1}};
    renderer->DrawQuad2D(corners, 0.0f, argb);
  };
  // Screen-space vertices (x, y, z, rhw, colour, u, v) of that quad.
  const auto fillScreenVertices = [](uint8_t* p, unsigned argb) {
    const float xy[4][2] = {{10, 10}, {30, 10}, {10, 30}, {30, 30}};
    for (int i = 0; i < 4; ++i, p += 28) {
      const float f[4] = {xy[i][0], xy[i][1], 0.0f, 1.0f};
      std::memcpy(p, f, 16);
      std::memcpy(p + 16, &argb, 4);
    }
  };
  // A vertex buffer of those vertices in a colour and an index buffer of the quad's two
  // triangles.
  const auto quadBuffers = [&](unsigned argb) {
    const int vb = renderer->CreateVertexBuffer(4, 4, 0);
    const int ib = renderer->CreateIndexBuffer(6, 0);
    fillScreenVertices(static_cast<uint8_t*>(renderer->LockVertexBuffer(vb, 0, 0, 0)), argb);
    renderer->UnlockVertexBuffer(vb);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(renderer->LockIndexBuffer(ib, 0, 6, 0), indices, sizeof indices);
    renderer->UnlockIndexBuffer(ib);
    return std::pair{vb, ib};
  };
  struct Probe {
    int x, y;
    uint32_t argb;
  };
  const struct Case {
    const char* name;
    uint32_t clear;
    std::function<void()> draw;
    std::vector<Probe> probes;
  } cases[] = {
      {"clear", 0xFF102030, [] {}, {{0, 0, 0xFF102030}, {63, 47, 0xFF102030}}},
      {"alpha-blended colour quad", 0xFF000000,
       [&] {
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetBlendMode(2);
         quad(0x80FF0000);
       },
       {{20, 20, 0xFF800000}, {5, 5, 0xFF000000}, {35, 20, 0xFF000000}}},
      {"additive", 0xFF404040,
       [&] {
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetBlendMode(1);
         quad(0xFF202020);
       },
       {{20, 20, 0xFF606060}}},
      {"no blending", 0xFF0000FF,
       [&] {
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetAlphaBlend(0, 0);
         quad(0x40FF0000);
       },
       {{20, 20, 0x40FF0000}}},
      {"texture times colour", 0xFF000000,
       [&] {
         renderer->SetTexture(0, &green, -1.0);
         quad(0xFF808080);
       },
       {{20, 20, 0xFF008000}}},
      {"texture only", 0xFF000000,
       [&] {
         renderer->SetTexture(0, &green, -1.0);
         renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 2);
         renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 2);
         quad(0x10000000);
       },
       {{20, 20, 0xFF00FF00}}},
      // Twice across: the software renderer takes coordinates in 0..1 only.
      {"a texture repeated", 0xFF000000,
       [&] {
         renderer->SetTexture(0, &halves, -1.0);
         const tln::RendererVertex2D corners[4] = {{10, 10, 0, 0}, {30, 10, 2, 0}, {10, 30, 0, 1}, {30, 30, 2, 1}};
         renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFF);
       },
       {{12, 20, 0xFFFF0000}, {17, 20, 0xFF00FF00}, {22, 20, 0xFFFF0000}, {27, 20, 0xFF00FF00}}},
      // Clamped on both axes, the coordinates past the texture take its edge.
      {"a texture clamped", 0xFF000000,
       [&] {
         renderer->SetTextureAddress(&halves, IRenderer::kAxisU, IRenderer::kAddressClamp);
         renderer->SetTextureAddress(&halves, IRenderer::kAxisV, IRenderer::kAddressClamp);
         renderer->SetTexture(0, &halves, -1.0);
         const tln::RendererVertex2D corners[4] = {{10, 10, 0, 0}, {30, 10, 2, 0}, {10, 30, 0, 1}, {30, 30, 2, 1}};
         renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFF);
         renderer->SetTextureAddress(&halves, IRenderer::kAxisU, IRenderer::kAddressWrap);
         renderer->SetTextureAddress(&halves, IRenderer::kAxisV, IRenderer::kAddressWrap);
       },
       {{12, 20, 0xFFFF0000}, {17, 20, 0xFF00FF00}, {22, 20, 0xFF00FF00}, {28, 20, 0xFF00FF00}}},
      {"indexed screen-space triangle list", 0xFF000000,
       [&] {
         const auto [vb, ib] = quadBuffers(0xFF0000FF);
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetStreamSource(vb);
         renderer->SetIndices(ib, 0);
         renderer->DrawIndexedPrimitive(3, 0, 4, 0, 2);
         // Indices past the stream draw nothing of their call.
         const uint16_t wild[6] = {0, 1, 900, 2, 1, 3};
         std::memcpy(renderer->LockIndexBuffer(ib, 0, 6, 0), wild, sizeof wild);
         renderer->UnlockIndexBuffer(ib);
         renderer->SetBlendMode(1);
         renderer->DrawIndexedPrimitive(3, 0, 4, 0, 2);
         renderer->DrawIndexedPrimitive(3, 0, 4, 0, 40000);
         renderer->ReleaseVertexBuffer(vb);
         renderer->ReleaseIndexBuffer(ib);
       },
       {{20, 20, 0xFF0000FF}, {35, 35, 0xFF000000}}},
      // The renderer keeps the buffers it last found: released, they are not found again.
      {"released buffers draw nothing", 0xFF000000,
       [&] {
         const auto [vb, ib] = quadBuffers(0xFF0000FF);
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetStreamSource(0, &vb, 0);
         renderer->SetIndices(ib, 0);
         renderer->ReleaseVertexBuffer(vb);
         renderer->ReleaseIndexBuffer(ib);
         renderer->SetStreamSource(0, &vb, 0);
         renderer->SetIndices(ib, 0);
         renderer->DrawIndexed(3, 0, 0, 4, 0, 2);
       },
       {{20, 20, 0xFF000000}}},
      {"strip of the dynamic buffer", 0xFF000000,
       [&] {
         const int vb = renderer->GetDynamicVertexBuffer(4);
         int first = -1;
         fillScreenVertices(static_cast<uint8_t*>(renderer->LockDynamicVertices(vb, 4, 0, &first)), 0xFFFFFF00);
         renderer->UnlockDynamicVertices(vb);
         renderer->SetTexture(0, &none, -1.0);
         renderer->SetStreamSource(vb);
         renderer->DrawPrimitive(4, first, 2);
         renderer->ReleaseVertexBuffer(vb);
       },
       {{20, 20, 0xFFFFFF00}, {5, 5, 0xFF000000}}},
      {"render target shown by a screen quad", 0xFF000000,
       [&] {
         int target = -1;
         ASSERT_TRUE(renderer->CreateRenderTexture(&target, 8, 8, 0, 0));
         ASSERT_TRUE(renderer->SetRenderTarget(&target, 0));
         renderer->Clear(IRenderer::kClearTarget, 0xFFFF00FF);
         renderer->RestoreRenderTarget();
         renderer->SetTexture(0, &target, -1.0);
         renderer->SetAlphaBlend(0, 0);
         renderer->DrawScreenQuad(0);
         renderer->ReleaseTexture(&target);
       },
       {{0, 0, 0xFFFF00FF}, {63, 47, 0xFFFF00FF}}},
  };
  std::vector<uint32_t> frame(64 * 48);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(renderer->BeginScene());
    renderer->SaveBlendMode();
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
    renderer->Clear(IRenderer::kClearTarget, c.clear);
    c.draw();
    renderer->RestoreBlendMode();
    renderer->EndScene();
    renderer->Present();
    ASSERT_TRUE(control->ReadBackBuffer(frame.data(), 64, 48));
    for (const Probe& p : c.probes) {
      const uint32_t got = frame[size_t(p.y) * 64 + size_t(p.x)];
      EXPECT_LE(tln_test::ChannelDistance(got, p.argb), 2)
          << "at (" << p.x << ", " << p.y << "): " << std::hex << got << ", wanted " << p.argb;
    }
  }
  EXPECT_FALSE(control->ReadBackBuffer(frame.data(), 32, 48));
  renderer->ReleaseTexture(&green);
  renderer->ReleaseTexture(&halves);
}

TEST_F(RendrixTest, TexturesLeaveTheDrawingBackEndWithTheirLastReference) {
  const tln_test::TempFolder dir("rendrix_live_");
  ASSERT_FALSE(dir.path().empty());
  const int a = LoadSolid(dir, "a.tga", 4, 4, 0xFFFFFFFF);
  ASSERT_GE(a, 0);
  EXPECT_EQ(control->LiveDrawTextures(), 1);
  EXPECT_EQ(renderer->AddRefTexture(&a), 2);
  EXPECT_EQ(renderer->ReleaseTexture(&a), 1);
  EXPECT_EQ(control->LiveDrawTextures(), 1);
  EXPECT_EQ(renderer->ReleaseTexture(&a), 0);
  EXPECT_EQ(control->LiveDrawTextures(), 0);
  EXPECT_EQ(control->LiveTextures(), 0);
  // Render targets too, also while bound as the target.
  int target = -1;
  ASSERT_TRUE(renderer->CreateRenderTexture(&target, 16, 16, 0, 0));
  ASSERT_TRUE(renderer->SetRenderTarget(&target, 0));
  EXPECT_EQ(control->LiveDrawTextures(), 1);
  EXPECT_EQ(renderer->ReleaseTexture(&target), 0);
  EXPECT_EQ(control->LiveDrawTextures(), 0);
  renderer->Clear(IRenderer::kClearTarget, 0xFF00FF00);
}

// Reloading reads every file texture again: the next frame draws what the file holds now, and a
// file that no longer decodes keeps the texture as it was and says so.
TEST_F(RendrixTest, ReloadedTexturesDrawWhatTheirFilesHoldNow) {
  const tln_test::TempFolder dir("rendrix_reload_");
  ASSERT_FALSE(dir.path().empty());
  const int a = LoadSolid(dir, "a.tga", 4, 4, 0xFFFF0000);
  const int b = LoadSolid(dir, "b.tga", 4, 4, 0xFF0000FF);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, 16, 8, false));
  const auto draw = [&] {
    EXPECT_TRUE(renderer->BeginScene());
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 2);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 2);
    for (const int handle : {a, b}) {
      const float x = handle == a ? 0.0f : 8.0f;
      renderer->SetTexture(0, &handle, -1.0);
      const tln::RendererVertex2D corners[4] = {{x, 0, 0, 0}, {x + 8, 0, 1, 0}, {x, 8, 0, 1}, {x + 8, 8, 1, 1}};
      renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFF);
    }
    renderer->EndScene();
    renderer->Present();
    std::vector<uint32_t> frame(16 * 8);
    EXPECT_TRUE(control->ReadBackBuffer(frame.data(), 16, 8));
    return std::vector<uint32_t>{frame[4 * 16 + 4] | 0xFF000000u, frame[4 * 16 + 12] | 0xFF000000u};
  };
  EXPECT_EQ(draw(), (std::vector<uint32_t>{0xFFFF0000u, 0xFF0000FFu}));
  dir.Put("a.tga", SolidTga(4, 4, 0xFF00FF00));
  dir.Put("b.tga", "not a texture");
  g_messages.clear();
  EXPECT_FALSE(renderer->ReloadTextures());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].rfind("ERROR! rendrix::ReloadTextures -- cannot reload " + (dir / "b.tga"), 0), 0u)
      << g_messages[0];
  EXPECT_EQ(draw(), (std::vector<uint32_t>{0xFF00FF00u, 0xFF0000FFu}));
  renderer->ReleaseTexture(&a);
  renderer->ReleaseTexture(&b);
}

TEST_F(RendrixTest, TexturesTheRendererCannotCreateAreRefused) {
  const tln_test::TempFolder dir("rendrix_big_");
  ASSERT_FALSE(dir.path().empty());
  // Beyond what the device makes, within what the file may declare.
  control->LimitTextureSide(8192);
  dir.Put("wide.tga", SolidTga(9000, 1, 0xFFFFFFFF));
  dir.Put("tall.tga", SolidTga(1, 9000, 0xFFFFFFFF));
  dir.Put("empty.tga", SolidTga(0, 4, 0xFFFFFFFF));
  const struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"wide.tga", "the renderer cannot create a texture of 9000x1"},
      {"tall.tga", "the renderer cannot create a texture of 1x9000"},
      {"empty.tga", "not a TGA, PNG or DDS file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    g_messages.clear();
    EXPECT_EQ(Load(dir / c.file), -1);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "ERROR! rendrix::LoadTexture -- cannot load " + (dir / c.file) + ": " + c.reason);
  }
  EXPECT_EQ(control->LiveTextures(), 0);
  EXPECT_EQ(control->LiveDrawTextures(), 0);
  control->LimitTextureSide(0);
}

// The screenshot is the frame as drawn, a TGA that an image library opens at the back
// buffer's size.
TEST_F(RendrixTest, ScreenshotsHoldTheDrawnFrame) {
  const tln_test::TempFolder dir("rendrix_frame_");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_NO_FATAL_FAILURE(DrawTestFrame(0xFF0000FF, 0xFFFF0000));
  const std::string file = dir / "frame.tga";
  renderer->SaveScreenshotAs(CStr((":" + file).c_str()));
  const std::string bytes = tln_test::ReadFile(file);
  ASSERT_EQ(bytes.size(), 18u + 40u * 30u * 4u);
  EXPECT_EQ(TestFramePixel(bytes, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(TestFramePixel(bytes, 30, 20), 0xFF0000FFu);
  EXPECT_FALSE(tln_test::Exists(file + ".tmp"));
  // The crash report's screenshot names its file: the same frame.
  const std::string named = dir / "deathscreen.tga";
  renderer->TakeScreenshot((":" + named).c_str(), -1, -1);
  EXPECT_EQ(tln_test::ReadFile(named), bytes);

  // What an image viewer sees of it.
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                              "print(im.size[0], im.size[1], *im.getpixel((5, 5)), *im.getpixel((30, 20)))\" " + file;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  ASSERT_TRUE(read) << "Debian's python3 with PIL (python3-pil) must be installed";
  EXPECT_STREQ(line, "40 30 255 0 0 255 0 0 255 255\n");
}

// The frame on screen has no alpha of its own: whatever the drawing left in the back buffer's
// alpha, the screenshot is opaque, with the colours as drawn.
TEST_F(RendrixTest, ScreenshotsAreOpaque) {
  const tln_test::TempFolder dir("rendrix_opaque_");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_NO_FATAL_FAILURE(DrawTestFrame(0x000000FF, 0x40FF0000));
  for (const char* name : {"saved.tga", "taken.tga"}) {
    SCOPED_TRACE(name);
    const std::string file = dir / name;
    if (std::string(name) == "saved.tga") {
      renderer->SaveScreenshotAs(CStr((":" + file).c_str()));
    } else {
      renderer->TakeScreenshot((":" + file).c_str(), -1, -1);
    }
    const std::string bytes = tln_test::ReadFile(file);
    ASSERT_EQ(bytes.size(), 18u + 40u * 30u * 4u);
    EXPECT_EQ(TestFramePixel(bytes, 30, 20), 0xFF0000FFu);
    EXPECT_EQ(TestFramePixel(bytes, 5, 5) >> 24, 0xFFu);
  }
}

// A write cut short (here by the file-size limit) reports failure and leaves the picture that
// was there.
TEST_F(RendrixTest, AScreenshotCutShortKeepsTheOldPicture) {
  const tln_test::TempFolder dir("rendrix_cut_");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(renderer->ResetDevice(nullptr, 40, 30, false));
  const std::string file = dir / "shot.tga";
  tln_test::WriteFile(file, "the old picture");
  struct rlimit was = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  g_messages.clear();
  renderer->SaveScreenshotAs(CStr((":" + file).c_str()));
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(tln_test::ReadFile(file), "the old picture");
  EXPECT_FALSE(tln_test::Exists(file + ".tmp"));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "ERROR! rendrix::SaveScreenshotAs -- cannot write :" + file);
}

// With a desktop window (here on SDL's dummy video driver) the frame goes to the window:
// fullscreen takes only the display's modes, and the back buffer follows the window's size.
TEST_F(RendrixTest, DrawsIntoTheDesktopWindowAtItsSize) {
  // SDL's off-screen driver makes windows a GL context draws into without a display.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_TRUE(tln::win::UseWindowBackend(tln::win::WindowBackend::kDesktop));
  tln::win::Handle window = tln::win::CreateMainWindow("rendrix", 320, 240, nullptr);
  const auto size = [this] {
    int w = 0, h = 0;
    renderer->GetBackBufferSize(&w, &h);
    return std::vector<int>{w, h};
  };
  // Off-screen the cursor is the interface's to draw; a desktop window shows the system's.
  EXPECT_FALSE(renderer->SupportsHardwareCursor());
  ASSERT_TRUE(renderer->ResetDevice(window, 320, 240, false));
  EXPECT_EQ(size(), (std::vector<int>{320, 240}));
  EXPECT_TRUE(renderer->SupportsHardwareCursor());

  uint32_t modes[64] = {};
  const int count = renderer->GetDisplayModes(modes, 64);
  ASSERT_GE(count, 1);
  const int modeWidth = int(modes[0] >> 16), modeHeight = int(modes[0] & 0xFFFF);
  EXPECT_GT(modeWidth, 0);
  EXPECT_GT(modeHeight, 0);
  // A mode the display does not offer fails, and the mode stays.
  EXPECT_FALSE(renderer->ResetDevice(window, 1234, 777, true));
  EXPECT_EQ(size(), (std::vector<int>{320, 240}));
  EXPECT_TRUE(renderer->ResetDevice(window, modeWidth, modeHeight, true));
  EXPECT_EQ(size(), (std::vector<int>{modeWidth, modeHeight}));
  EXPECT_TRUE(renderer->ResetDevice(window, 320, 240, false));
  // A windowed reset sizes the window too: the next frame keeps the size asked for.
  EXPECT_TRUE(renderer->ResetDevice(window, 360, 270, false));
  ASSERT_TRUE(renderer->BeginScene());
  EXPECT_EQ(size(), (std::vector<int>{360, 270}));
  renderer->EndScene();

  // The user makes the window larger: the next frame is drawn at its size, and the interface
  // space scales with it.
  tln::win::SetClientSize(window, 400, 300);
  ASSERT_TRUE(renderer->BeginScene());
  EXPECT_EQ(size(), (std::vector<int>{400, 300}));
  float x = 1024, y = 768;
  renderer->UIToScreen(&x, &y);
  EXPECT_EQ(x, 400.0f);
  EXPECT_EQ(y, 300.0f);
  renderer->Clear(IRenderer::kClearTarget, 0xFF336699);
  renderer->EndScene();
  renderer->Present();
  std::vector<uint32_t> frame(400 * 300);
  ASSERT_TRUE(control->ReadBackBuffer(frame.data(), 400, 300));
  EXPECT_EQ(frame[150 * 400 + 200], 0xFF336699u);

  // A texture drawn into the window, then the window goes (its close button): the renderer
  // goes on off-screen, and the texture is still there to draw and to release.
  const tln_test::TempFolder dir("rendrix_gone_");
  ASSERT_FALSE(dir.path().empty());
  const int white = LoadSolid(dir, "white.tga", 2, 2, 0xFFFFFFFF);
  ASSERT_GE(white, 0);
  EXPECT_EQ(control->LiveDrawTextures(), 1);
  tln::win::DestroyWindow(window);
  ASSERT_TRUE(renderer->BeginScene());
  renderer->Clear(IRenderer::kClearTarget, 0xFF000000);
  renderer->SetTexture(0, &white, -1.0);
  const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 1}, {8, 8, 1, 1}};
  renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFF);
  renderer->EndScene();
  renderer->Present();
  EXPECT_EQ(size(), (std::vector<int>{400, 300}));
  ASSERT_TRUE(control->ReadBackBuffer(frame.data(), 400, 300));
  EXPECT_EQ(frame[4 * 400 + 4], 0xFFFFFFFFu);
  EXPECT_FALSE(renderer->SupportsHardwareCursor());
  EXPECT_EQ(renderer->ReleaseTexture(&white), 0);
  EXPECT_EQ(control->LiveDrawTextures(), 0);
  tln::win::UseWindowBackend(tln::win::WindowBackend::kHeadless);
  tln::win::ClearMessages();
}

// A texture saved under a ".dds" name is an A8R8G8B8 DDS: the renderer loads it back texel for
// texel, at its pitch, and the header is the one the loader checks.
TEST_F(RendrixTest, TexturesSavedAsDdsLoadBackTexelForTexel) {
  const tln_test::TempFolder dir("rendrix_dds_");
  ASSERT_FALSE(dir.path().empty());
  control->SetLockPitchPadding(8);
  int texture = -1;
  ASSERT_TRUE(renderer->CreateTexture(&texture, CStr(""), 3, 2, IRenderer::kFormatArgb32, 0));
  control->SetLockPitchPadding(0);
  const uint32_t texels[6] = {0xFF000000u, 0x40807F80u, 0xFFFF7F3Fu, 0x00000000u, 0x80FFFFFFu, 0x12345678u};
  int pitch = 0;
  auto* bits = static_cast<uint8_t*>(renderer->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(bits, nullptr);
  for (int y = 0; y < 2; ++y) std::memcpy(bits + y * pitch, texels + 3 * y, 12);
  renderer->UnlockTexture(&texture);
  ASSERT_TRUE(renderer->SaveTexture(&texture, CStr((":" + dir / "ls_cm5_lm0.dds").c_str())));
  const std::string file = tln_test::ReadFile(dir / "ls_cm5_lm0.dds");
  ASSERT_EQ(128u + 6u * 4u, file.size());
  EXPECT_EQ("DDS ", file.substr(0, 4));
  EXPECT_FALSE(std::filesystem::exists(dir / "ls_cm5_lm0.dds.tmp"));
  const int loaded = Load(dir / "ls_cm5_lm0.dds");
  ASSERT_GE(loaded, 0);
  int w = 0, h = 0;
  renderer->GetTextureSize(&loaded, &w, &h);
  EXPECT_EQ(3, w);
  EXPECT_EQ(2, h);
  int readPitch = 0;
  const auto* back = static_cast<const uint8_t*>(renderer->LockTexture(&loaded, IRenderer::kLockRead, &readPitch));
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 6; ++i) {
    uint32_t texel = 0;
    std::memcpy(&texel, back + (i / 3) * readPitch + (i % 3) * 4, 4);
    EXPECT_EQ(texels[i], texel) << i;
  }
  renderer->UnlockTexture(&loaded);
  renderer->ReleaseTexture(&loaded);
  renderer->ReleaseTexture(&texture);
}

}  // namespace
}  // namespace tln
