// The 2D particle server over the Pyro stand-in: which effect files load, the
// emitters it hands out, and the adaptors' device, vertex buffers, textures and
// file reading.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "engine/pyroParticles/PyroD3D9.h"
#include "engine/scene/servers/serverParticles2d.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::Model;

class Particles2dTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr((":" + DataPath("servers/FileServer.cfg")).c_str()),
                                                      CStr(DataPath("servers").c_str())));
  }
  void TearDown() override {
    g_Kernel->GetFileServer()->Reset();
    ServerSceneTest::TearDown();
  }
  // rfind with start 0 can match only at the beginning of the string, so "ReleaseTexture(" counts
  // releases of whichever handle, while a complete call text counts calls with those arguments.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : renderer.calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// The cases share one server, but each has a fresh LogTail, so a refusal logged for an earlier
// file cannot satisfy a later case. The log is checked both ways: a file that loads must not leave
// the message. bad.pyro and missing.pyro show that the right extension alone is not enough.
TEST_F(Particles2dTest, OnlyPyroFilesInAnyCaseLoad) {
  tln::Particles2dServer server;
  const struct {
    const char* file;
    bool loads;
  } cases[] = {
      {"fx/spark.pyro", true}, {"fx/SPARK2.PyRo", true}, {"fx/spark.txt", false},
      {"fx/noext", false},     {"fx/.pyro", true},  // the only '.' of the name is not its first character
      {".pyro", false},        {"fx/bad.pyro", false},   {"fx/missing.pyro", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LogTail log;
    const int handle = server.AcquireItem(CStr(c.file));
    EXPECT_EQ(handle >= 0, c.loads);
    EXPECT_EQ(log.Has(std::string("Particle2dServer: cannot add emitter file ") + c.file), !c.loads) << log.Text();
  }
}

// A failed item keeps its place: the count stays 3 and index 2 is still valid, only in state
// kFailed. Indices of the items after a failure therefore do not shift.
TEST_F(Particles2dTest, ItemsOfAServerFileLoadAsTheyAreReadAndStayWhenTheyFail) {
  tln::Particles2dServer server;
  CStr error;
  ref_ptr<tln::cmn::XmlFile> xml(ReadXmlFile(CStr("data/srv/effects.xml"), &error, true));
  ASSERT_TRUE(xml) << error.c_str();
  LogTail log;
  EXPECT_TRUE(server.Load(xml.get()));
  ASSERT_EQ(server.GetItemCount(), 3);
  const int states[] = {Model::kLoaded, Model::kLoaded, Model::kFailed};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.PeekItem(i)->state, states[i]) << i;
  // The emitter file is the attribute as written; without one, the item's name.
  EXPECT_STREQ(static_cast<tln::Particle2dModel*>(server.PeekItem(0))->emitterFile.c_str(), "FX/Spark.PYRO");
  EXPECT_STREQ(static_cast<tln::Particle2dModel*>(server.PeekItem(1))->emitterFile.c_str(), "fx/SPARK2.PyRo");
  EXPECT_TRUE(log.Has("Particle2dServer: cannot add emitter file fx/spark.txt")) << log.Text();
  EXPECT_TRUE(log.Has("Particle2dServer: Adding emitter file FX/Spark.PYRO"));
  // Index 2 exists but its file did not load, so asking it for an emitter gives null.
  EXPECT_EQ(server.CreateEmitter(2, CStr("spark")), nullptr);
}

// The inner block matters: the server is destroyed at its end, and the last check then shows that
// the destructor did not release the texture a second time.
TEST_F(Particles2dTest, EmittersByItemAndNameAndTheEffectReleasedOnce) {
  int before = 0;
  {
    tln::Particles2dServer server;
    // The first item gets handle 0, and its texture is created during the load, before an emitter
    // is asked for.
    ASSERT_EQ(server.AcquireItem(CStr("fx/spark.pyro")), 0);
    EXPECT_EQ(Count("CreateTexture(2, 2, 5, 0)"), 1);
    std::unique_ptr<PyroParticles::IPyroParticleEmitter> glow(server.CreateEmitter(0, CStr("glow")));
    ASSERT_NE(glow, nullptr);
    EXPECT_STREQ(glow->GetName(), "glow");
    EXPECT_EQ(server.CreateEmitter(0, CStr("none")), nullptr);
    EXPECT_EQ(server.CreateEmitter(3, CStr("glow")), nullptr);
    // The file holds both glow and spark; without an emitter name the server gives the first of
    // them, spark.
    std::unique_ptr<PyroParticles::IPyroParticleEmitter> first(server.CreateFirstEmitter(CStr("fx/spark.pyro")));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "spark");
    std::unique_ptr<PyroParticles::IPyroParticleEmitter> named(
        server.CreateEmitterByName(CStr("fx/spark.pyro"), CStr("spark")));
    EXPECT_NE(named, nullptr);
    EXPECT_EQ(server.CreateEmitterByName(CStr("FX/spark.pyro"), CStr("spark")),
              nullptr);  // exact names only
    // The emitter draws through the device: its blend, its texture, its quads.
    renderer.calls.clear();
    first->Render();
    // The device remembers 56 after the draw, although the renderer's own blend mode has been
    // popped. The three quads drawn make 12 vertices and 6 triangles.
    EXPECT_EQ(server.GetDevice()->GetBlendCode(), 56);
    EXPECT_EQ(renderer.calls.back(), "PopBlendMode()");
    EXPECT_EQ(Count("DrawIndexed(3, 0, 12, 0, 6)"), 1);
    EXPECT_EQ(Count("PushBlendMode(56)"), 1);
    // The emitters go before UnloadAll, since left to the end of the block they would outlive the
    // effect they came from.
    first.reset();
    named.reset();
    glow.reset();
    // Unloading releases the texture; destroying the server afterwards releases
    // nothing more.
    before = Count("ReleaseTexture(");
    server.UnloadAll();
    EXPECT_EQ(Count("ReleaseTexture("), before + 1);
  }
  EXPECT_EQ(Count("ReleaseTexture("), before + 1);
}

// The first five pairs are accepted and give the renderer's code. The last two each hold a factor
// out of range, 9 or -1, and give -1; 8 is still accepted on both sides.
TEST(PyroBlend, TheRendererCodeOfEachFactorPair) {
  const struct {
    int s, d, code;
  } cases[] = {{0, 0, 3}, {1, 1, 16}, {2, 0, 99}, {8, 8, 133}, {4, 5, 56}, {9, 0, -1}, {0, -1, -1}};
  for (const auto& c : cases) EXPECT_EQ(tln::PyroBlendCode(c.s, c.d), c.code) << c.s << " " << c.d;
}

TEST_F(Particles2dTest, TheDeviceKeepsItsBlendAndRefusesIndexBuffers) {
  LogTail log;
  tln::CGraphics_Corvex device;
  EXPECT_TRUE(log.Has("Pyro: CGraphics_Corvex() Constructor"));
  device.SetBlendFunc(8, 8);
  EXPECT_EQ(device.GetBlendCode(), 133);
  device.SetBlendFunc(9, 1);  // not a factor pair: unchanged
  EXPECT_EQ(device.GetBlendCode(), 133);
  // Starts as a non-null pointer so that the null check below proves the refused call cleared it.
  // The refusal itself is the return value 1.
  void* buffer = &device;
  EXPECT_EQ(device.CreateIndexBuffer(&buffer, 6), 1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(log.Has("Pyro: CreateIndexBuffer()"));
}

// Three quads of 28-byte vertices take 12 vertices and 18 indices. Quad q uses 4q, 4q+1, 4q+2,
// 4q+2, 4q+3, 4q, so quad 2 gives 8, 9, 10, 10, 11, 8.
TEST_F(Particles2dTest, VertexBuffersBringTheirQuadIndicesAndRefuseWhatCannotBeIndexed) {
  tln::CGraphics_Corvex device;
  PyroParticles::PyroGraphics::IVertexBuffer* buffer = nullptr;
  device.CreateVertexBuffer(&buffer, 3, 28, 0, 4);
  ASSERT_NE(buffer, nullptr);
  auto* b = static_cast<tln::CVertexBuffer_Corvex*>(buffer);
  EXPECT_EQ(renderer.indexBuffers[b->GetIndexBuffer()],
            (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}));
  EXPECT_NE(b->GetData(), nullptr);
  EXPECT_EQ(b->Lock(), 0);
  // Between Lock and Unlock the data pointer is the renderer's dynamic vertex memory, so what is
  // written there needs no copy.
  EXPECT_EQ(b->GetData(), renderer.vertices.data());
  EXPECT_EQ(b->Unlock(), 0);
  renderer.calls.clear();
  device.SetBlendFunc(1, 1);
  // Starts at quad 1 and draws two, which just fits since 1 + 2 = 3. Two quads are 8 vertices and
  // 4 triangles; 77 and 40 are the buffer and first vertex the test renderer hands out.
  device.RenderQuads(buffer, 1, 2);
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"PushBlendMode(16)", "SetVertexStream(77)",
                                                      "SetIndices(" + std::to_string(b->GetIndexBuffer()) + ", 40)",
                                                      "DrawIndexed(3, 0, 8, 4, 4)", "PopBlendMode()"}));
  // A range beyond the buffer draws nothing.
  renderer.calls.clear();
  // 2 + 2 = 4 is more than the three quads held, and the whole call is dropped, blend push
  // included, rather than cut down to the one quad that fits.
  device.RenderQuads(buffer, 2, 2);
  EXPECT_TRUE(renderer.calls.empty());
  // Read before the delete, because b points to the same object as buffer.
  const int indices = b->GetIndexBuffer();
  delete buffer;
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"ReleaseVertexBuffer(77)",
                                                      "ReleaseIndexBuffer(" + std::to_string(indices) + ")"}));

  LogTail log;
  // The limit comes from 16-bit indices: 16384 quads have 65536 vertices, numbered 0 to 65535, and
  // one quad more could not be indexed. 16384 quads at a stride of 1 << 20 pass that limit but
  // need 2^36 bytes, more than a 32-bit size holds.
  for (const auto& [count, stride] :
       std::vector<std::pair<int, int>>{{0, 28}, {-1, 28}, {16385, 28}, {16384, 1 << 20}, {4, 0}}) {
    SCOPED_TRACE(std::to_string(count) + " x " + std::to_string(stride));
    // On the first round this still holds the deleted pointer, which would make the null check
    // meaningless.
    buffer = nullptr;
    device.CreateVertexBuffer(&buffer, count, stride, 0, 4);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.Has("Pyro: CreateVertexBuffer() refused " + std::to_string(count))) << log.Text();
  }
  // The largest count that is accepted, exactly at the index limit.
  device.CreateVertexBuffer(&buffer, 16384, 28, 0, 4);
  EXPECT_NE(buffer, nullptr);
  delete buffer;
}

TEST_F(Particles2dTest, TexturesTakeTheBitmapRowsAtTheLocksPitch) {
  const uint32_t pixels[6] = {1, 2, 3, 4, 5, 6};
  PyroParticles::PyroGraphics::CBitmap bitmap(pixels, 3, 2, 0);
  // Set before the texture is created, because the pitch is fixed at creation: 3 pixels of 4 bytes
  // plus 8 give 20.
  renderer.pitchPadding = 8;
  {
    tln::CTexture_Corvex texture(&bitmap);
    ASSERT_GE(texture.GetHandle(), 0);
    const ServerRenderer::Texture& t = renderer.textures[texture.GetHandle()];
    ASSERT_EQ(t.pitch, 20);
    uint32_t second[3];
    // Row 1 must begin at byte 20 and hold 4, 5, 6. A copy that ignored the pitch would have put
    // it at byte 12, in the padding.
    std::memcpy(second, t.bytes.data() + 20, sizeof second);
    EXPECT_EQ(second[0], 4u);
    EXPECT_EQ(second[2], 6u);
    EXPECT_EQ(t.bytes[12], 0xAB);  // the padding is left alone
  }
  // The texture was the last thing to take a handle, so next - 1 is its number; leaving the block
  // released it.
  EXPECT_EQ(renderer.calls.back(), "ReleaseTexture(" + std::to_string(renderer.next - 1) + ")");
  // No size, no pixels or no lock: no texture.
  PyroParticles::PyroGraphics::CBitmap empty(pixels, 0, 2, 0);
  PyroParticles::PyroGraphics::CBitmap none(nullptr, 3, 2, 0);
  EXPECT_EQ(tln::CTexture_Corvex(&empty).GetHandle(), -1);
  EXPECT_EQ(tln::CTexture_Corvex(&none).GetHandle(), -1);
  // Creation still succeeds in the renderer here and only the lock fails, yet the texture must end
  // up without a handle.
  renderer.failLocks = true;
  EXPECT_EQ(tln::CTexture_Corvex(&bitmap).GetHandle(), -1);
}

// Seeking -2 from origin 2, the end, leaves two bytes, so a request for 8 gets 2 and the next gets
// 0. Short reads are reported by count and are not errors.
TEST_F(Particles2dTest, TheFileReaderReadsTheStreamAndNothingPastIt) {
  tln::CPyroFileIO_Corvex reader(CStr("fx/spark.pyro"));
  ASSERT_TRUE(reader.IsOpen());
  char head[4];
  EXPECT_EQ(reader.Read(head, 4), 4u);
  EXPECT_EQ(std::string(head, 4), "PYRO");
  EXPECT_EQ(reader.Tell(), 4);
  EXPECT_EQ(reader.Seek(-2, 2), 0);
  char tail[8];
  EXPECT_EQ(reader.Read(tail, 8), 2u);
  EXPECT_EQ(reader.Read(tail, 8), 0u);
  LogTail log;
  EXPECT_EQ(reader.Write("x", 1), 0u);
  EXPECT_TRUE(log.Has("Pyro: Writing to file. NOT SUPPORTED!!"));
  // A reader whose file did not open stays usable: reads give 0 bytes, and Seek and Tell answer 0.
  tln::CPyroFileIO_Corvex missing(CStr("fx/none.pyro"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Read(tail, 8), 0u);
  EXPECT_EQ(missing.Seek(1, 0), 0);
  EXPECT_EQ(missing.Tell(), 0);
}

}  // namespace
}  // namespace tln_test
