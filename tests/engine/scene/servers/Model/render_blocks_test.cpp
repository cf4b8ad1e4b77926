// Render-state blocks: grouping by each kind's key, the balanced key trees and their walk,
// the pools running out, and what the leaves draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"
#include "tests/support/block_chain.h"
#include "tests/support/model_blocks.h"

namespace {

using tln::IRenderBlock;
using tln::ModelDrawRecord;
using tln::RenderBlockNode;
using tln_test::ChainRender;
using tln_test::NoteLeaf;

class RenderBlocksTest : public tln_test::MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    Fresh();
    PutEffect("fx.fx", "technique t 0 0 6 28 29 53\ntechnique u 0 0 6\n");
    effect = renderer->CreateEffect("fx.fx", 0);
    ASSERT_NE(effect, nullptr);
    // A plain mesh whose box centre is (1, 2, 3).
    tln_test::MeshBlockSpec spec;
    spec.type = 0;
    spec.vertices.resize(4);
    spec.weights.resize(4);
    spec.triangles = {{0, 1, 2}};
    spec.views = {{0, Aabb(CVector(0, 0, 0), CVector(2, 4, 6))}};
    meshBytes = tln_test::WriteMeshBlock(spec);
    ASSERT_TRUE(mesh.Attach(meshBytes.data(), meshBytes.size()));
  }
  void TearDown() override {
    effect->Release();
    Fresh();
    MaterialTest::TearDown();
  }
  static void Fresh() {
    tln::ResetModelRenderCounters();
    tln::SetFixedFunctionFrame(false);
  }

  ModelDrawRecord Record() {
    ModelDrawRecord r;
    r.effect = effect;
    r.mesh = &mesh;
    r.instance = &instance;
    return r;
  }
  int Count(const char* prefix) {
    int n = 0;
    for (const std::string& c : plugin.Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  tln::IEffect* effect = nullptr;
  tln_test::Bytes meshBytes;
  tln::Mesh mesh;
  tln::ModelInstance instance;
};

// Nodes of a subtree, checking its shape on the way: order against less, parent links, and
// balance = height(right) - height(left) within -1..1. Returns the height.
template <class Less>
int CheckTree(const RenderBlockNode* n, const RenderBlockNode* parent, Less less, std::vector<const RenderBlockNode*>& preorder) {
  if (!n) return 0;
  EXPECT_EQ(n->parent, parent);
  preorder.push_back(n);
  if (n->left) { EXPECT_TRUE(less(n->left->key, n->key)); }
  if (n->right) { EXPECT_TRUE(less(n->key, n->right->key)); }
  const int l = CheckTree(n->left, n, less, preorder);
  const int r = CheckTree(n->right, n, less, preorder);
  EXPECT_EQ(n->balance, r - l);
  EXPECT_LE(std::abs(r - l), 1);
  return 1 + std::max(l, r);
}

// Rendering the block visits the keys' leaves (notes of render) in the tree's pre-order, each
// once, and the first record filed under a key stays its key.
void ExpectWalkInPreOrder(ChainRender& render, IRenderBlock& block, const std::vector<const RenderBlockNode*>& preorder) {
  render.rendered.clear();
  block.Render();
  ASSERT_EQ(render.rendered.size(), preorder.size());
  for (size_t k = 0; k < preorder.size(); ++k) {
    ASSERT_EQ(render.rendered[k], preorder[k]->child) << k;
    ASSERT_EQ(static_cast<const NoteLeaf*>(preorder[k]->child)->records[0], preorder[k]->key) << k;
  }
}

TEST_F(RenderBlocksTest, EqualRecordsShareEveryBlockAndThePassLoopRunsOnce) {
  ChainRender render;
  render.Then<tln::TRenderBlock<tln::EffectBlock>>()
      .Then<tln::TRenderBlock<tln::VbIbBlock>>()
      .Then<tln::TRenderBlock<tln::MaterialBlock>>()
      .Then<tln::TRenderBlock<tln::PerObjectBlock>>()
      .Then<tln::RenderBlock>();
  instance.meshMaterials = {-1};
  std::vector<ModelDrawRecord> records(2, Record());
  for (ModelDrawRecord& r : records) {
    r.vertexBuffer = 3;
    r.indexBuffer = 4;
    r.primitiveCount = 1;
    ASSERT_TRUE(render.File(&r));
  }
  // One key per template level.
  EXPECT_EQ(tln::UsedRenderBlockNodes(), 4u);
  Control(effect)->SetPassCount(2);
  control->EnableCallLog(true);
  render.Render();
  EXPECT_EQ(Count("Effect.Begin("), 1);
  EXPECT_EQ(Count("Effect.BeginPass("), 2);
  EXPECT_EQ(Count("Effect.End()"), 1);
  EXPECT_EQ(Count("SetIndices(4, 0)"), 2);
  EXPECT_EQ(Count("DrawIndexed("), 4);

  // Reset empties every level: nothing is drawn, and an empty tree resets and renders as nothing.
  render.Reset();
  control->ClearCalls();
  render.File(&records[0]);
  render.Reset();
  render.Render();
  EXPECT_EQ(control->CallCount(), 0);
  tln::RenderBlock leaf;
  tln::TRenderBlock<tln::EffectBlock> empty;
  empty.Reset();
  empty.Render();
  leaf.Render();
  EXPECT_EQ(control->CallCount(), 0);
}

TEST_F(RenderBlocksTest, EachKindGroupsOnlyEqualKeysAndKeepsTheFirstRecord) {
  tln::IEffect* other = renderer->CreateEffect("fx.fx", 0);
  ASSERT_NE(other, nullptr);
  int nodeA = 0, nodeB = 0;
  Matrix44 negativeZero;
  negativeZero._12 = -0.0f;
  instance.meshMaterials = {3, 3, 4};
  using Make = std::function<void(ChainRender&)>;
  using Change = std::function<void(ModelDrawRecord&)>;
  const Make effectKind = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::EffectBlock>>(); };
  const Make buffers = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::VbIbBlock>>(); };
  const Make material = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::MaterialBlock>>(); };
  const Make object = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::PerObjectBlock>>(); };
  const Make diffuse = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::DiffuseTextureBlock>>(); };
  const Make shadow = [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::ShadowMapBlock>>(); };
  const struct {
    const char* name;
    Make make;
    Change second;
    bool shared;
  } cases[] = {
      {"same effect and technique", effectKind, [](ModelDrawRecord&) {}, true},
      {"other technique", effectKind, [](ModelDrawRecord& r) { r.technique = 1; }, false},
      {"other effect", effectKind, [&](ModelDrawRecord& r) { r.effect = other; }, false},
      {"same buffers, other node", buffers, [&](ModelDrawRecord& r) { r.node = reinterpret_cast<tln::SgModelNode*>(&nodeB); }, true},
      {"other index buffer", buffers, [](ModelDrawRecord& r) { r.indexBuffer = 9; }, false},
      {"another mesh of the same material", material, [](ModelDrawRecord& r) { r.meshIndex = 1; }, true},
      {"same material, other time", material, [](ModelDrawRecord& r) { r.materialTime = 0.25f; }, false},
      {"other material, same time", material, [](ModelDrawRecord& r) { r.meshIndex = 2; }, false},
      {"other node", object, [&](ModelDrawRecord& r) { r.node = reinterpret_cast<tln::SgModelNode*>(&nodeB); }, false},
      {"same texture", diffuse, [](ModelDrawRecord& r) { r.technique = 5; }, true},
      {"other texture", diffuse, [](ModelDrawRecord& r) { r.textureKey = 6; }, false},
      {"byte-equal matrices", shadow, [](ModelDrawRecord& r) { r.effect = nullptr; }, true},
      {"equal values, other bytes", shadow, [&](ModelDrawRecord& r) { r.world = negativeZero; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ChainRender render;
    c.make(render);
    ModelDrawRecord first = Record();
    first.node = reinterpret_cast<tln::SgModelNode*>(&nodeA);
    first.textureKey = 5;
    first.materialTime = 0.5f;
    ModelDrawRecord second = first;
    c.second(second);
    ASSERT_TRUE(render.File(&first));
    ASSERT_TRUE(render.File(&second));
    ASSERT_EQ(render.leaves.size(), c.shared ? 1u : 2u);
    if (c.shared) { EXPECT_EQ(render.leaves[0]->records, (std::vector<ModelDrawRecord*>{&first, &second})); }
  }
  other->Release();
}

TEST_F(RenderBlocksTest, KeyTreesStayBalancedAndWalkEveryKeyOnceInPreOrder) {
  ChainRender render;
  render.Then<tln::TRenderBlock<tln::DiffuseTextureBlock>>();
  std::mt19937 random(35);
  std::vector<ModelDrawRecord> records(3000, Record());
  std::multiset<int> keys;
  const auto less = [](const ModelDrawRecord* a, const ModelDrawRecord* b) { return a->textureKey < b->textureKey; };
  for (size_t i = 0; i < records.size(); ++i) {
    // Ascending runs first (the rotations' worst case), then random keys with repeats.
    records[i].textureKey = i < 500 ? int(i) : int(random() % 1500) - 200;
    ASSERT_TRUE(render.File(&records[i]));
    keys.insert(records[i].textureKey);
    if (i % 97 != 0 && i + 1 != records.size()) continue;
    std::vector<const RenderBlockNode*> preorder;
    const auto* root = static_cast<const tln::TRenderBlock<tln::DiffuseTextureBlock>*>(render.root);
    CheckTree(root->Root(), nullptr, less, preorder);
    const std::set<int> distinct(keys.begin(), keys.end());
    std::set<int> inTree;
    for (const RenderBlockNode* n : preorder) inTree.insert(n->key->textureKey);
    ASSERT_EQ(inTree, distinct);
    ASSERT_EQ(preorder.size(), distinct.size());
    ASSERT_NO_FATAL_FAILURE(ExpectWalkInPreOrder(render, *render.root, preorder));
  }
  // Each leaf holds its key's records, first filed first.
  for (const auto& leaf : render.leaves) {
    EXPECT_EQ(leaf->records.size(), keys.count(leaf->records[0]->textureKey));
  }
  render.Reset();
  for (const auto& leaf : render.leaves) EXPECT_EQ(leaf->resets, 1);
}

// One block of the kind filed past the keys it keeps in itself, emptied and filed again: the
// tree stays balanced and ordered, its walk is its pre-order, and a key keeps its first record.
// key(r, k) gives r the kind's k-th key, in the order of less.
template <class Kind, class SetKey, class Less>
void FileEmptyAndFileAgain(ModelDrawRecord prototype, SetKey key, Less less) {
  ChainRender render;
  render.Then<tln::TRenderBlock<Kind>>();
  tln::TRenderBlock<Kind> block;
  std::mt19937 random(113);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<ModelDrawRecord> records(300, prototype);
    std::set<int> keys;
    for (size_t i = 0; i < records.size(); ++i) {
      // Falling keys first (every one a new least), then keys drawn with repeats; the second
      // round's keys are none of the first's.
      const int k = i < 12 ? 100 - int(i) : int(random() % 80) + round * 1000;
      key(records[i], k);
      ASSERT_TRUE(block.Insert(&records[i], &render, 1));
      keys.insert(k);
      if (i > 12 && i % 29 != 0 && i + 1 != records.size()) continue;
      std::vector<const RenderBlockNode*> preorder;
      CheckTree(block.Root(), nullptr, less, preorder);
      ASSERT_EQ(preorder.size(), keys.size()) << i;
      ASSERT_NO_FATAL_FAILURE(ExpectWalkInPreOrder(render, block, preorder));
      // Each key's leaf holds its records, first filed first.
      for (const RenderBlockNode* n : preorder) {
        for (const ModelDrawRecord* r : static_cast<const NoteLeaf*>(n->child)->records) {
          ASSERT_FALSE(less(r, n->key) || less(n->key, r));
        }
      }
    }
    // Emptied with the block, the leaves are not drawn again.
    const size_t leaves = render.leaves.size();
    block.Reset();
    for (size_t k = leaves - keys.size(); k < leaves; ++k) EXPECT_EQ(render.leaves[k]->resets, 1);
    EXPECT_EQ(block.Root(), nullptr);
    render.rendered.clear();
    block.Render();
    EXPECT_TRUE(render.rendered.empty());
  }
}

TEST_F(RenderBlocksTest, BlocksGrowPastTheKeysTheyKeepInThemselvesAndStartAfreshAfterAReset) {
  {
    SCOPED_TRACE("materials and times");
    FileEmptyAndFileAgain<tln::MaterialBlock>(
        Record(),
        [](ModelDrawRecord& r, int k) {
          r.material = k / 2;
          r.materialTime = float(k % 2) * 0.5f;
        },
        [](const ModelDrawRecord* a, const ModelDrawRecord* b) {
          return a->material != b->material ? a->material < b->material : a->materialTime < b->materialTime;
        });
  }
  {
    SCOPED_TRACE("buffers");
    FileEmptyAndFileAgain<tln::VbIbBlock>(
        Record(),
        [](ModelDrawRecord& r, int k) {
          r.vertexBuffer = k / 3;
          r.indexBuffer = k % 3 - 1;
        },
        [](const ModelDrawRecord* a, const ModelDrawRecord* b) {
          return a->vertexBuffer != b->vertexBuffer ? a->vertexBuffer < b->vertexBuffer : a->indexBuffer < b->indexBuffer;
        });
  }
  {
    // Keys apart only in their second word; the effect's calls are left out.
    SCOPED_TRACE("techniques of one effect");
    tln::SetFixedFunctionFrame(true);
    FileEmptyAndFileAgain<tln::EffectBlock>(
        Record(), [](ModelDrawRecord& r, int k) { r.technique = k * 7 - 300; },
        [](const ModelDrawRecord* a, const ModelDrawRecord* b) { return a->technique < b->technique; });
    tln::SetFixedFunctionFrame(false);
  }
  {
    SCOPED_TRACE("glow textures");
    FileEmptyAndFileAgain<tln::GlowTextureBlock>(
        Record(), [](ModelDrawRecord& r, int k) { r.textureKey = k - 50; },
        [](const ModelDrawRecord* a, const ModelDrawRecord* b) { return a->textureKey < b->textureKey; });
  }
}

// A block emptied and filed again with the same keys files every record of the new round under
// the new round's leaves, none under a leaf of the old one (kinds that find a key they have
// again without a descent; more keys than any kind lists).
template <class Kind, class SetKey>
void RefileTheSameKeys(ModelDrawRecord prototype, SetKey key) {
  ChainRender render;
  render.Then<tln::TRenderBlock<Kind>>();
  tln::TRenderBlock<Kind> block;
  constexpr int kKeys = 40;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ModelDrawRecord> records(size_t(kKeys) * 3, prototype);
    const size_t before = render.leaves.size();
    for (size_t i = 0; i < records.size(); ++i) {
      key(records[i], int(i) % kKeys);
      ASSERT_TRUE(block.Insert(&records[i], &render, 1));
    }
    ASSERT_EQ(render.leaves.size(), before + kKeys);
    for (size_t k = 0; k < size_t(kKeys); ++k) {
      const std::vector<ModelDrawRecord*>& got = render.leaves[before + k]->records;
      ASSERT_EQ(got.size(), 3u) << k;
      for (size_t j = 0; j < got.size(); ++j) EXPECT_EQ(got[j], &records[k + j * kKeys]) << k;
    }
    for (size_t k = 0; k < before; ++k) EXPECT_TRUE(render.leaves[k]->records.empty()) << k;
    block.Reset();
  }
}

TEST_F(RenderBlocksTest, ABlockFiledAgainWithTheSameKeysFilesUnderItsNewChildren) {
  {
    SCOPED_TRACE("techniques");
    RefileTheSameKeys<tln::EffectBlock>(Record(), [](ModelDrawRecord& r, int k) { r.technique = k; });
  }
  {
    SCOPED_TRACE("buffers");
    RefileTheSameKeys<tln::VbIbBlock>(Record(), [](ModelDrawRecord& r, int k) { r.vertexBuffer = k; });
  }
  {
    SCOPED_TRACE("diffuse textures");
    RefileTheSameKeys<tln::DiffuseTextureBlock>(Record(), [](ModelDrawRecord& r, int k) { r.textureKey = k; });
  }
  {
    SCOPED_TRACE("glow textures");
    RefileTheSameKeys<tln::GlowTextureBlock>(Record(), [](ModelDrawRecord& r, int k) { r.textureKey = k; });
  }
}

// The keys of a tree in pre-order, each as its index in the filing order's table of keys, with
// its balance and whether its record is the first filed under it.
struct ShapeEntry {
  int rank;
  int balance;
  bool firstRecord;
  bool operator==(const ShapeEntry&) const = default;
};
void ShapeOf(const RenderBlockNode* n, const std::vector<ModelDrawRecord>& records, const std::vector<int>& ranks,
             std::vector<ShapeEntry>& out) {
  if (!n) return;
  const size_t i = size_t(n->key - records.data());
  const int rank = ranks[i];
  const bool first = std::find(ranks.begin(), ranks.end(), rank) - ranks.begin() == std::ptrdiff_t(i);
  out.push_back({rank, n->balance, first});
  ShapeOf(n->left, records, ranks, out);
  ShapeOf(n->right, records, ranks, out);
}

TEST_F(RenderBlocksTest, MaterialTreesTakeTheShapeOfTheBalancingWhateverTheFilingOrder) {
  // Material keys in rising order, from the least that packs (a material of the least number
  // the records carry, the negative NaN time) to the greatest (the greatest material, the
  // positive NaN time), which packs to the greatest word of all.
  const float lowNaN = std::bit_cast<float>(0xFFFFFFFFu);
  const float highNaN = std::bit_cast<float>(0x7FFFFFFFu);
  const std::vector<std::pair<int, float>> materials = {
      {INT32_MIN + 1, lowNaN}, {-7, -2.0f}, {-7, 0.0f}, {0, 1.0f}, {3, 0.5f},
      {3, 0.75f}, {200, 0.0f}, {201, 0.0f}, {INT32_MAX, 1e30f}, {INT32_MAX, highNaN}};
  // Filing orders by rank: every order of six keys spread over the table, then longer runs
  // with repeats that pass the keys a block keeps in itself.
  std::vector<std::vector<int>> orders;
  std::vector<int> six = {0, 2, 4, 6, 8, 9};
  do orders.push_back(six);
  while (std::next_permutation(six.begin(), six.end()));
  std::mt19937 random(8);
  for (int n = 0; n < 300; ++n) {
    std::vector<int> order(size_t(4 + n % 13));
    for (int& rank : order) rank = int(random() % materials.size());
    orders.push_back(order);
  }
  ChainRender render;
  render.Then<tln::TRenderBlock<tln::MaterialBlock>>();
  for (const std::vector<int>& order : orders) {
    Fresh();
    // The same ranks as buffers, a kind that finds its keys in a list instead of in nodes it
    // keeps in itself: both trees are the ones the balancing makes.
    std::vector<ModelDrawRecord> asMaterials(order.size(), Record()), asBuffers(order.size(), Record());
    tln::TRenderBlock<tln::MaterialBlock> materialBlock;
    tln::TRenderBlock<tln::VbIbBlock> bufferBlock;
    for (size_t i = 0; i < order.size(); ++i) {
      asMaterials[i].material = materials[size_t(order[i])].first;
      asMaterials[i].materialTime = materials[size_t(order[i])].second;
      asBuffers[i].vertexBuffer = order[i];
      ASSERT_TRUE(materialBlock.Insert(&asMaterials[i], &render, 1));
      ASSERT_TRUE(bufferBlock.Insert(&asBuffers[i], &render, 1));
      std::vector<ShapeEntry> got, want;
      ShapeOf(materialBlock.Root(), asMaterials, order, got);
      ShapeOf(bufferBlock.Root(), asBuffers, order, want);
      ASSERT_EQ(got, want) << "filing " << ::testing::PrintToString(order) << " up to " << i;
    }
    materialBlock.Reset();
    bufferBlock.Reset();
  }
}

TEST_F(RenderBlocksTest, EmptyingATreeEmptiesTheFurLeavesBelowItsStoreBlocks) {
  // Fur leaves keep their lists until emptied: a tree of pool blocks over them, emptied, leaves
  // them empty for their next hand-out.
  ChainRender render(ChainRender::Leaves::None);
  render.Then<tln::TRenderBlock<tln::EffectBlock>>().Then<tln::TRenderBlock<tln::VbIbBlock>>().Then<tln::RenderFurBlock>();
  std::vector<ModelDrawRecord> records(4, Record());
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].vertexBuffer = int(i % 3);
    ASSERT_TRUE(render.File(&records[i]));
  }
  render.Reset();
  tln::ResetModelRenderCounters();
  tln::RenderFurBlock prototype;
  for (int i = 0; i < 3; ++i) {
    auto* leaf = static_cast<tln::RenderFurBlock*>(prototype.AllocNode());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->Count(), 0u) << i;
  }
}

TEST_F(RenderBlocksTest, ExhaustedPoolsGiveNoBlockAndNothingIsFiled) {
  // A kind's pool hands out its elements once per reset.
  tln::TRenderBlock<tln::GlowTextureBlock> prototype;
  std::set<IRenderBlock*> handed;
  for (size_t i = 0; i < tln::kRenderBlockPoolSize; ++i) handed.insert(prototype.AllocNode());
  EXPECT_EQ(handed.size(), tln::kRenderBlockPoolSize);
  EXPECT_EQ(handed.count(nullptr), 0u);
  EXPECT_EQ(prototype.AllocNode(), nullptr);
  // A level whose block cannot be had fails the insert; the key stays without a child.
  {
    ChainRender render(ChainRender::Leaves::None);
    render.Then<tln::TRenderBlock<tln::EffectBlock>>();
    ModelDrawRecord r = Record();
    EXPECT_FALSE(render.File(&r));
    render.Render();
    EXPECT_TRUE(render.rendered.empty());
  }
  tln::ResetModelRenderCounters();
  EXPECT_NE(prototype.AllocNode(), nullptr);

  // The tree-node pool: the key past its end is not filed, the tree keeps its keys.
  Fresh();
  ChainRender render(ChainRender::Leaves::Shared);
  render.Then<tln::TRenderBlock<tln::DiffuseTextureBlock>>();
  std::vector<ModelDrawRecord> records(tln::kRenderBlockNodePoolSize + 1, Record());
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].textureKey = int(i);
    const bool filed = render.File(&records[i]);
    if (i < tln::kRenderBlockNodePoolSize && !filed) FAIL() << i;
    if (i == tln::kRenderBlockNodePoolSize) { EXPECT_FALSE(filed); }
  }
  EXPECT_EQ(tln::UsedRenderBlockNodes(), tln::kRenderBlockNodePoolSize);
  EXPECT_EQ(render.shared.records.size(), tln::kRenderBlockNodePoolSize);
  // An equal key needs no node and is still filed.
  EXPECT_TRUE(render.File(&records[7]));
}

// Filing records where the chain's top draw-state levels led the record: the block below the
// last of them, with the level to file into it. A kind keyed otherwise (a node, a matrix) ends
// what is recorded, whatever lies below it.
TEST_F(RenderBlocksTest, FilingRecordsTheBlockBelowTheTopDrawStateLevels) {
  struct Case {
    const char* what;
    std::function<void(ChainRender&)> chain;
    bool toLeaf;
    int level;
  };
  const Case cases[] = {
      {"draw-state kinds only",
       [](ChainRender& c) {
         c.Then<tln::TRenderBlock<tln::EffectBlock>>().Then<tln::TRenderBlock<tln::VbIbBlock>>().Then<tln::TRenderBlock<tln::MaterialBlock>>();
       },
       true, 4},
      {"a node's kind between them",
       [](ChainRender& c) {
         c.Then<tln::TRenderBlock<tln::EffectBlock>>().Then<tln::TRenderBlock<tln::PerObjectBlock>>().Then<tln::TRenderBlock<tln::MaterialBlock>>();
       },
       false, 2},
      {"a matrix kind first",
       [](ChainRender& c) { c.Then<tln::TRenderBlock<tln::ShadowMapBlock>>().Then<tln::TRenderBlock<tln::GlowTextureBlock>>(); },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    ChainRender render(ChainRender::Leaves::Shared);
    c.chain(render);
    ModelDrawRecord r = Record();
    tln::LastFiledPath() = tln::FiledPath();
    ASSERT_TRUE(render.File(&r));
    const tln::FiledPath& path = tln::LastFiledPath();
    EXPECT_EQ(path.block == &render.shared, c.toLeaf);
    EXPECT_EQ(path.block != nullptr, c.level > 0);
    EXPECT_EQ(path.level, c.level);
    render.Reset();
  }
}

TEST_F(RenderBlocksTest, PoolElementsComeOutEmptyAfterACounterReset) {
  // A holder that never emptied its blocks leaves nothing for the next one to draw or file
  // after: the element handed out again holds no records and keeps its room.
  tln::RenderBlock prototype;
  IRenderBlock* leaf = prototype.AllocNode();
  ASSERT_NE(leaf, nullptr);
  std::vector<ModelDrawRecord> records(5, Record());
  for (ModelDrawRecord& r : records) ASSERT_TRUE(leaf->Insert(&r, nullptr, 0));
  tln::ResetModelRenderCounters();
  IRenderBlock* again = prototype.AllocNode();
  ASSERT_EQ(again, leaf);
  auto* block = static_cast<tln::RenderBlock*>(again);
  EXPECT_EQ(block->Count(), 0u);
  EXPECT_GE(block->Capacity(), records.size());
  control->EnableCallLog(true);
  block->Render();
  EXPECT_EQ(control->CallCount(), 0);
  // Filed past its first records, it holds only the new ones.
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(again->Insert(&records[i], nullptr, 0));
  EXPECT_EQ(block->Count(), 4u);
  block->Render();
  EXPECT_EQ(Count("DrawIndexed("), 4);
  again->Reset();
}

// A leaf's room is what its place in the pool has held: the whole pool handed out, one record
// each, holds a few words per leaf, not room for a frame's records at every one.
TEST_F(RenderBlocksTest, LeafRoomFollowsWhatItsPlaceHeld) {
  tln::ResetModelRenderCounters();
  tln::RenderBlock prototype;
  ModelDrawRecord r = Record();
  size_t room = 0, leaves = 0;
  while (IRenderBlock* leaf = prototype.AllocNode()) {
    ASSERT_TRUE(leaf->Insert(&r, nullptr, 0));
    room += static_cast<tln::RenderBlock*>(leaf)->Capacity();
    ++leaves;
  }
  EXPECT_EQ(leaves, tln::kRenderBlockPoolSize);
  // Places grown by other cases of this run are allowed for.
  EXPECT_LT(room, leaves * 16);
  // A place filed past its first records keeps the room it grew to.
  tln::ResetModelRenderCounters();
  IRenderBlock* leaf = prototype.AllocNode();
  std::vector<ModelDrawRecord> many(40, Record());
  for (ModelDrawRecord& m : many) ASSERT_TRUE(leaf->Insert(&m, nullptr, 0));
  leaf->Reset();
  tln::ResetModelRenderCounters();
  EXPECT_GE(static_cast<tln::RenderBlock*>(prototype.AllocNode())->Capacity(), many.size());
  tln::ResetModelRenderCounters();
}

TEST_F(RenderBlocksTest, LeafDrawsWithTheLightMapStreamTexturesAndBoxCentre) {
  const int vb = renderer->CreateVertexBuffer(6, 64, 0);
  const int uv = renderer->CreateVertexBuffer(6, 64, 0);
  int texB = -1;
  ASSERT_TRUE(renderer->CreateTexture(&texB, CStr("lightmap_b"), 4, 4, tln::IRenderer::kFormatArgb32, 1));
  tln::RenderBlock prototype;
  IRenderBlock* leaf = prototype.AllocNode();
  ASSERT_NE(leaf, nullptr);

  instance.lightMapStreams.resize(1);
  instance.lightMapStreams[0].handle = uv;
  instance.lightMapStreams[0].baseVertex = 5;
  instance.lightMapStreams[0].stride = 8;
  instance.lightMapTexturesA = {-1};
  instance.lightMapTexturesB = {texB};
  ModelDrawRecord r = Record();
  r.vertexBuffer = vb;
  r.baseVertex = 10;
  r.vertexStride = 32;
  r.minIndex = 2;
  r.vertexCount = 4;
  r.startIndex = 6;
  r.primitiveCount = 1;
  r.alphaRef = 128;
  r.lightUvSet = 0;
  r.world._41 = 7.0f;
  ASSERT_TRUE(leaf->Insert(&r, nullptr, 0));
  tln::IEffectControl* store = Control(effect);
  const std::string v = std::to_string(vb), u = std::to_string(uv);
  const struct {
    const char* name;
    bool fixedFunction;
    int lightUvSet;
    std::vector<std::string> calls;
  } cases[] = {
      {"light-mapped", false, 0,
       {"PushWorldMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1)", "SetAlphaRef(128)",
        "SetStreamSource(0, " + v + ", 320)", "SetStreamSource(1, " + u + ", 40)", "GetDefaultTexture(0)",
        "DrawIndexed(3, 0, 2, 4, 6, 1)", "PopWorldMatrix()"}},
      {"no light-map stream", false, -1,
       {"PushWorldMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1)", "SetAlphaRef(128)",
        "SetStreamSource(0, " + v + ", 320)", "GetDefaultTexture(0)", "DrawIndexed(3, 0, 2, 4, 6, 1)",
        "PopWorldMatrix()"}},
      {"fixed-function", true, 0,
       {"PushWorldMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1)", "SetAlphaRef(128)",
        "SetStreamSource(0, " + v + ", 320)", "SetStreamSource(1, " + u + ", 40)", "DrawIndexed(3, 0, 2, 4, 6, 1)",
        "PopWorldMatrix()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tln::SetFixedFunctionFrame(c.fixedFunction);
    r.lightUvSet = c.lightUvSet;
    store->ClearParameters();
    control->EnableCallLog(true);
    control->ClearCalls();
    leaf->Render();
    control->EnableCallLog(false);
    EXPECT_EQ(plugin.Calls(), c.calls);
    if (c.fixedFunction) {
      for (int p : {28, 29, 53}) EXPECT_EQ(store->Parameter(p)->sets, 0) << p;
      continue;
    }
    EXPECT_EQ(store->Parameter(28)->texture, renderer->GetDefaultTexture(tln::IRenderer::kDefaultDiffuse));
    EXPECT_EQ(store->Parameter(29)->texture, texB);
    const float* centre = store->Parameter(53)->value;
    EXPECT_EQ(std::vector<float>(centre, centre + 3), (std::vector<float>{1, 2, 3}));
  }
  leaf->Reset();
  EXPECT_EQ(static_cast<tln::RenderBlock*>(leaf)->Count(), 0u);
  // The instance would give them back again when it goes.
  instance.lightMapStreams.clear();
  instance.lightMapTexturesA.clear();
  instance.lightMapTexturesB.clear();
  renderer->ReleaseTexture(&texB);
  renderer->ReleaseVertexBuffer(vb);
  renderer->ReleaseVertexBuffer(uv);
}

// Each effect key's draws set the leaf parameters their own effect has, whichever key drew
// before them: an effect without them gets none, one with them gets them on every draw.
TEST_F(RenderBlocksTest, EachEffectKeysDrawsSetTheLeafParametersOfTheirOwnEffect) {
  PutEffect("plain.fx", "technique t 0 0 6\n");
  tln::IEffect* plain = renderer->CreateEffect("plain.fx", 0);
  ASSERT_NE(plain, nullptr);
  ChainRender render;
  render.Then<tln::TRenderBlock<tln::EffectBlock>>().Then<tln::RenderBlock>();
  // Three keys, so that the effect with the parameters draws both before and after the other.
  std::vector<ModelDrawRecord> records(4, Record());
  records[1].effect = plain;
  records[2].technique = 1;
  records[3].effect = plain;
  for (ModelDrawRecord& r : records) {
    r.primitiveCount = 1;
    ASSERT_TRUE(render.File(&r));
  }
  Control(effect)->SetPassCount(2);
  Control(effect)->ClearParameters();
  Control(plain)->ClearParameters();
  render.Render();
  for (int p : {28, 29, 53}) {
    EXPECT_EQ(Control(effect)->Parameter(p)->sets, 4) << p;
    EXPECT_EQ(Control(plain)->Parameter(p)->sets, 0) << p;
  }
  render.Reset();
  plain->Release();
}

TEST_F(RenderBlocksTest, FixedFunctionSkipsThePassLoopAndShadowBlocksSetWorldTimesLight) {
  ChainRender render;
  render.Then<tln::TRenderBlock<tln::EffectBlock>>().Then<tln::TRenderBlock<tln::ShadowMapBlock>>();
  ModelDrawRecord r = Record();
  r.world._42 = 2.0f;
  Matrix44 lightViewProj;
  r.lightViewProj = &lightViewProj;
  ASSERT_TRUE(render.File(&r));
  D3DXMatrixScaling(&lightViewProj, 3.0f, 3.0f, 3.0f);
  control->EnableCallLog(true);
  tln::SetFixedFunctionFrame(true);
  render.Render();
  EXPECT_EQ(Count("Effect."), 0);
  EXPECT_EQ(render.rendered.size(), 1u);
  tln::SetFixedFunctionFrame(false);
  render.Render();
  EXPECT_EQ(Count("Effect.Begin(0)"), 1);
  EXPECT_EQ(render.rendered.size(), 2u);
  const tln::EffectParameter* p = Control(effect)->Parameter(6);
  ASSERT_EQ(p->matrices.size(), 1u);
  EXPECT_EQ(p->matrices[0]._42, 6.0f);
  EXPECT_EQ(p->matrices[0]._11, 3.0f);
}

}  // namespace

namespace {

TEST_F(RenderBlocksTest, FurLeavesDrawOneLayerAtATimeAndNoneWithoutLayers) {
  PutAll();
  ASSERT_EQ(manager.Init(), 0);
  PutEffect("furfx.fx", "technique f 0 0 50 51 52\n");
  tln::IEffect* furEffect = renderer->CreateEffect("furfx.fx", 0);
  ASSERT_NE(furEffect, nullptr);
  tln::RenderFurBlock prototype;
  const std::string push = "PushWorldMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)";
  const std::string draw = "DrawIndexed(3, 0, 0, 3, 0, 1)";
  for (int layers : {2, 0, -1}) {
    SCOPED_TRACE(layers);
    Fresh();
    const std::string name = "fur" + std::to_string(layers + 1) + ".mat";
    instance.meshMaterials = {Make(name, "diffuse", "",
                                   "<Fur fur=\"1\" furNumLayers=\"" + std::to_string(layers) +
                                       "\"><FurAlpha><Stage time=\"0\" fValue=\"0.8\"/></FurAlpha>"
                                       "<FurLength><Stage time=\"0\" fValue=\"2\"/></FurLength>"
                                       "<FurGravity><Stage time=\"0\" fValue=\"0 -1 0\"/></FurGravity></Fur>")};
    ModelDrawRecord r = Record();
    r.effect = furEffect;
    r.vertexBuffer = 5;
    r.vertexCount = 3;
    r.primitiveCount = 1;
    IRenderBlock* leaf = prototype.AllocNode();
    ASSERT_NE(leaf, nullptr);
    ASSERT_TRUE(leaf->Insert(&r, nullptr, 0));
    Control(furEffect)->ClearParameters();
    control->EnableCallLog(true);
    control->ClearCalls();
    leaf->Render();
    control->EnableCallLog(false);
    std::vector<std::string> between;
    bool in = false;
    for (const std::string& c : plugin.Calls()) {
      if (c == "PopWorldMatrix()") in = false;
      if (in) between.push_back(c);
      if (c == push) in = true;
    }
    if (layers <= 0) {
      EXPECT_TRUE(between.empty());
      EXPECT_EQ(Count("PopWorldMatrix()"), 1);
    } else {
      EXPECT_EQ(between, (std::vector<std::string>{"SetStreamSource(0, 5, 0)", draw, "SetStreamSource(0, 5, 0)", draw}));
      // The last layer of the box's largest extent (6): half way out, half the alpha.
      const tln::EffectParameter* layer = Control(furEffect)->Parameter(51);
      EXPECT_EQ(std::vector<float>(layer->value, layer->value + 4), (std::vector<float>{6, 0.5f, 0, 0}));
      EXPECT_FLOAT_EQ(Control(furEffect)->Parameter(52)->value[0], 0.4f);
      const tln::EffectParameter* gravity = Control(furEffect)->Parameter(50);
      EXPECT_FLOAT_EQ(gravity->value[1], -6.0f);
    }
    leaf->Reset();
    EXPECT_EQ(static_cast<tln::RenderFurBlock*>(leaf)->Count(), 0u);
  }
  furEffect->Release();
}

}  // namespace
