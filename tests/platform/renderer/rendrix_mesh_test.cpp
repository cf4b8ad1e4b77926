// The renderer plug-in's operations of mesh drawing: vertex format descriptions, dynamic index
// room, indexed draws from a base vertex, the base transform and bone matrix tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/technique_list_effect.h"
#include "tests/support/temp_folder.h"

namespace {

class RendrixMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(control, nullptr);
  }
  // Must stay declared before the two pointers below: members are initialised in the order of
  // declaration, and both are read from it.
  tln_test::PluginRenderer plugin;
  tln::IRenderer* renderer = plugin.renderer;
  tln::IRendererControl* control = plugin.control;
  tln_test::TempFolder dir;
};

TEST_F(RendrixMeshTest, VertexFormatsDescribeTheirAttributes) {
  struct Case {
    int format;
    unsigned must;   // bits that must be set
    unsigned never;  // bits that must not be
    // A value of -1 leaves the exact stride unchecked; only the sums further down then apply.
    int stride;
  };
  const Case cases[] = {
      {6, 0x1 | 0x4, 0x400 | 0x800, -1},  // position and normal first: the queries read them there
      {8, 0x1 | 0x4 | 0x40, 0x100 | 0x400, 32},
      {15, 0x1 | 0x4 | 0x40 | 0x100, 0x400, 48},
      {19, 0x1 | 0x40 | 0x80, 0x400, -1},
      {20, 0x1, 0x400, -1},
      {22, 0x40, 0x1 | 0x4, 8},
      {24, 0x800, 0x400, 56},
      {25, 0x1 | 0x400, 0x800, -1},
      {26, 0x1 | 0x100 | 0x400, 0x800, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    unsigned flags = 0;
    int stride = 0;
    ASSERT_TRUE(renderer->GetVertexFormatInfo(c.format, &flags, &stride));
    EXPECT_EQ(flags & c.must, c.must);
    EXPECT_EQ(flags & c.never, 0u);
    if (c.stride > 0) {
      EXPECT_EQ(stride, c.stride);
    }
    // The skinned formats end in the 20-byte tail: their stride is 20 more than the
    // attributes before it.
    int attributes = 0;
    const std::pair<unsigned, int> sizes[] = {{0x1, 12}, {0x4, 12}, {0x10, 4}, {0x40, 8}, {0x80, 8}, {0x100, 16}};
    // Adds up the bytes of the attributes whose bits are set. Position, normal and one coordinate
    // pair give 12 + 12 + 8 = 32, as format 8 expects; the 16 bytes of bit 0x100 make it 48 for
    // format 15.
    for (const auto& [bit, bytes] : sizes) attributes += (flags & bit) ? bytes : 0;
    if (flags & 0x400) {
      EXPECT_EQ(stride, attributes + 20);
    } else if (!(flags & 0x800)) {
      // Formats with bit 0x800 skip both sums and are held only to the stride in their case.
      EXPECT_GE(stride, attributes);
    }
  }
  // The 7 is a marker: an unknown format must return false and leave the flags as they were.
  unsigned flags = 7;
  int stride = 7;
  EXPECT_FALSE(renderer->GetVertexFormatInfo(99, &flags, &stride));
  EXPECT_EQ(flags, 7u);
}

TEST_F(RendrixMeshTest, DynamicIndicesWrapAndDrawsCountFromTheBaseVertex) {
  // Room for 12 indices. The first lock takes 0 to 7, the second takes 8 to 11 and fills the
  // buffer exactly, and the third, of 6, has to start again at 0.
  const int buffer = renderer->CreateIndexBuffer(12, 1);
  ASSERT_GE(buffer, 0);
  int first = -1;
  uint16_t* a = renderer->LockDynamicIndices(buffer, 8, &first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(first, 0);
  a[7] = 77;
  renderer->UnlockIndexBuffer(buffer);
  uint16_t* b = renderer->LockDynamicIndices(buffer, 4, &first);
  EXPECT_EQ(first, 8);
  // Comparing pointers across locks holds only while the buffer's memory stays at one address.
  EXPECT_EQ(b, a + 8);
  renderer->UnlockIndexBuffer(buffer);
  EXPECT_EQ(renderer->LockDynamicIndices(buffer, 6, &first), a) << "no room left: back to the start";
  EXPECT_EQ(first, 0);
  renderer->UnlockIndexBuffer(buffer);
  // 13 indices would not fit even in the empty buffer, so starting again cannot help and the
  // result is null, as it is for a handle that does not exist.
  EXPECT_EQ(renderer->LockDynamicIndices(buffer, 13, &first), nullptr);
  EXPECT_EQ(renderer->LockDynamicIndices(-5, 1, &first), nullptr);

  // Switched on only now, so the log holds just the two calls that follow and the draw is entry 1.
  control->EnableCallLog(true);
  renderer->SetIndices(buffer, 0);
  renderer->DrawIndexed(3, 40, 0, 6, 3, 1);
  ASSERT_EQ(control->CallCount(), 2);
  EXPECT_STREQ(control->Call(1), "DrawIndexed(3, 40, 0, 6, 3, 1)");
  renderer->ReleaseIndexBuffer(buffer);
}

TEST_F(RendrixMeshTest, TheBaseTransformIsTheCurrentWorldMatrix) {
  CMatrix out;
  // Spoils the identity, so that the 1 expected below can only come from GetBaseTransform having
  // written it.
  out._11 = 5.0f;
  renderer->GetBaseTransform(&out);
  EXPECT_EQ(out._11, 1.0f);
  CMatrix world;
  world._42 = 6.0f;
  renderer->PushWorldMatrix(&world);
  renderer->GetBaseTransform(&out);
  EXPECT_EQ(out._42, 6.0f);
  renderer->PopWorldMatrix();
  renderer->GetBaseTransform(&out);
  EXPECT_EQ(out._42, 0.0f);
}

TEST_F(RendrixMeshTest, EffectsKeepCopiesOfBoneMatrices) {
  dir.Put("skin.fx", tln_test::TechniqueListContainer("rendrix effect\ntechnique skinned 0x1 0 7\n"));
  tln::IEffect* effect = renderer->CreateEffect((dir / "skin.fx").c_str(), 1);
  ASSERT_NE(effect, nullptr);
  auto* ec = static_cast<tln::IEffectControl*>(effect->QueryInterface(tln::kEffectControlId));
  ASSERT_NE(ec, nullptr);
  Matrix44 bones[2];
  bones[0]._41 = 1.0f;
  bones[1]._41 = 2.0f;
  // The pointers are in the reverse order of the array, so the effect must follow each pointer: it
  // ends up with 2 and then 1.
  const Matrix44* table[2] = {&bones[1], &bones[0]};
  effect->SetMatrixPointerArray(7, table, 2);
  bones[1]._41 = 9.0f;  // changed after the call: the effect holds what it was given
  const tln::EffectParameter* p = ec->Parameter(7);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->matrices.size(), 2u);
  EXPECT_EQ(p->matrices[0]._41, 2.0f);
  EXPECT_EQ(p->matrices[1]._41, 1.0f);
  // The count is of calls, not matrices: one call that brought two matrices counts once.
  EXPECT_EQ(p->sets, 1);
  effect->SetMatrixPointerArray(64, table, 2);  // outside the parameters: ignored
  effect->Release();
}

}  // namespace
