// The model node's block of "scenegraph.sav": the fixed part after the scene node's block, the
// model state's block, the three link lists, the reserve the record holds beyond them, and how
// a block (also a bad one) is read back into a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/log_read.h"

namespace {

using tln::SgModelNode;
using tln_test::Link;
using tln_test::ModelNodeTest;
using tln_test::PoseCar;
using tln_test::Sound;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUnwritten = 0xCD;

// The node's record: GetSaveSize bytes, those the save does not write left at kUnwritten.
Bytes Save(const SgModelNode& node) {
  Bytes b(size_t(node.GetSaveSize()), kUnwritten);
  node.SaveToMemory(b.data());
  return b;
}
int32_t I32(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32(const Bytes& b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutI32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Where the model-node part starts.
size_t PartAt(const SgModelNode& node) { return size_t(node.tln::SgNode::GetSaveSize()); }

class ModelNodeSaveTest : public ModelNodeTest {
 protected:
  // A node whose every saved field holds a value of its own.
  void Fill(SgModelNode& node) {
    node.SetName(CStr("filled"));
    node.SetOriginAbs(CVector(1, 2, 3));
    node.UpdateEngineProperties(LuaTable("{ShearAmplitude = 0.25}"));
    for (unsigned id = SgModelNode::kParamRenderFirst; id <= SgModelNode::kParamRenderLast; ++id) {
      const int32_t w = int32_t(id * 7 + 1);
      if (id != SgModelNode::kParamShearAmplitude) node.SetParam(id, &w);
    }
    node.GetShearMatrix() = Matrix44(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    float* alpha = node.GetAlphaFade();
    for (int i = 0; i < 4; ++i) alpha[i] = 0.1f * float(i + 1);
    node.SetAlphaFaded(true);
    node.SetOutlineRender(true);
    node.SetResetAims(false);
    node.GetSoundLinks().push_back(Sound(&linkA, 5));
    tln::AttachLink bone = Link(&linkB, 2, -1);
    bone.offset = CVector(0.5f, 1.5f, 2.5f);
    bone.rotation = Quaternion(0, 0, 1, 0);
    bone.enabled = 0;
    node.GetBoneLinks().push_back(bone);
    tln::AttachLink mesh = Link(nullptr, -1, 1, 99);
    mesh.geometry = 4;
    node.GetMeshLinks().push_back(mesh);
  }
  void SetUp() override {
    ModelNodeTest::SetUp();
    linkA.SetName(CStr("sound"));
    linkB.SetName(CStr("effect"));
  }
  tln::SgNode linkA, linkB;
};

TEST_F(ModelNodeSaveTest, EveryFieldComesBackByteForByte) {
  const int handle = AddBoxModel("saved", 2, 1);
  auto node = NodeOf(handle);
  Fill(*node);
  const Bytes first = Save(*node);
  const size_t at = PartAt(*node);
  ASSERT_EQ(I32(first, at), 136);
  EXPECT_EQ(I32(first, at + 4), node->GetModelState().GetSavedStateSize());
  EXPECT_GT(I32(first, at + 4), 0);
  EXPECT_EQ(I32(first, at + 124), 1);
  EXPECT_EQ(I32(first, at + 128), 1);
  EXPECT_EQ(I32(first, at + 132), 1);
  // Render words in id order; links by their nodes' ids (or the id not yet resolved).
  EXPECT_EQ(I32(first, at + 136), 8960 * 7 + 1);
  EXPECT_EQ(I32(first, at + 136 + 4 * 21), 8981 * 7 + 1);
  const size_t lists = at + 224 + size_t(I32(first, at + 4));
  EXPECT_EQ(I32(first, lists), linkA.GetSaveId());
  EXPECT_EQ(I32(first, lists + 4), 5);
  EXPECT_EQ(I32(first, lists + 8), linkB.GetSaveId());
  EXPECT_EQ(F32(first, lists + 8 + 36), 1.0f);
  EXPECT_EQ(I32(first, lists + 8 + 44), 0);
  EXPECT_EQ(I32(first, lists + 8 + 48), 99);
  EXPECT_EQ(I32(first, lists + 8 + 48 + 12), 4);

  auto back = NodeOf(-1);
  int used = -1;
  back->LoadFromMemory(first.data(), first.size(), &used);
  // What was read, without the reserve.
  EXPECT_EQ(size_t(used), lists + 8 + 2 * 48);
  EXPECT_EQ(Word(*back, SgModelNode::kParamModel), handle);
  EXPECT_TRUE(back->IsJustLoaded());
  ASSERT_EQ(back->GetBoneLinks().size(), 1u);
  EXPECT_EQ(back->GetBoneLinks()[0].node, nullptr);
  EXPECT_EQ(back->GetBoneLinks()[0].savedId, uint32_t(linkB.GetSaveId()));
  back->SetName(node->GetName());
  // The reserve differs in length only by the linked names the first node knew.
  Bytes second(first.size(), kUnwritten);
  ASSERT_LE(size_t(back->GetSaveSize()), second.size());
  back->SaveToMemory(second.data());
  const size_t base = at;
  EXPECT_TRUE(std::equal(first.begin() + long(base), first.begin() + long(used), second.begin() + long(base)));

  // Without its model a node steps over the state by its stored size to the lists.
  server.models[size_t(handle)] = nullptr;
  auto bare = NodeOf(-1);
  bare->LoadFromMemory(first.data(), first.size(), &used);
  EXPECT_EQ(size_t(used), lists + 8 + 2 * 48);
  EXPECT_TRUE(bare->GetModelState().meshMatrices.empty());
  ASSERT_EQ(bare->GetSoundLinks().size(), 1u);
  EXPECT_EQ(bare->GetSoundLinks()[0].savedId, uint32_t(linkA.GetSaveId()));
  EXPECT_EQ(bare->GetSoundLinks()[0].animationIndex, 5);
}

TEST_F(ModelNodeSaveTest, ANodeWithoutAModelStartsItsListsAt224) {
  auto node = NodeOf(-1);
  node->GetSoundLinks().push_back(Sound(&linkA, 3));
  const Bytes b = Save(*node);
  const size_t at = PartAt(*node);
  EXPECT_EQ(I32(b, at + 4), 0);
  EXPECT_EQ(I32(b, at + 224), linkA.GetSaveId());
  EXPECT_EQ(I32(b, at + 228), 3);
}

TEST_F(ModelNodeSaveTest, TheRecordReservesFourBytesAndTheNamePerLink) {
  auto node = NodeOf(-1);
  const size_t bare = size_t(node->GetSaveSize());
  node->GetBoneLinks().push_back(Link(&linkA, 0, -1));
  node->GetBoneLinks().push_back(Link(&linkB, 1, -1));
  // "sound" and "effect": 2 x (4 + name + 1) beyond the two 48-byte records.
  const Bytes b = Save(*node);
  EXPECT_EQ(b.size(), bare + 2 * 48 + (4 + 5 + 1) + (4 + 6 + 1));
  const size_t written = PartAt(*node) + 224 + 2 * 48;
  EXPECT_EQ(I32(b, written - 48), linkB.GetSaveId());
  for (size_t i = written; i < b.size(); ++i) EXPECT_EQ(b[i], kUnwritten) << i;
  // A link without a node reserves no name.
  node->GetMeshLinks().push_back(Link(nullptr, -1, 0));
  EXPECT_EQ(size_t(node->GetSaveSize()), b.size() + 52);
}

TEST_F(ModelNodeSaveTest, UnsetFieldsAndPaddingAreSavedAsZeros) {
  auto node = NodeOf(-1);
  const Bytes b = Save(*node);
  const size_t at = PartAt(*node);
  for (size_t pad : {10u, 11u, 102u, 103u, 114u, 115u}) EXPECT_EQ(b[at + pad], 0) << pad;
  // The shear phases, the outline colour and the six words without a reader.
  for (size_t offset : {76u, 80u}) EXPECT_EQ(I32(b, at + offset), 0) << offset;
  EXPECT_EQ(I32(b, at + 136 + 4 * 8), 0);
  for (size_t i = 10; i <= 15; ++i) EXPECT_EQ(I32(b, at + 136 + 4 * i), 0) << i;
  // The rest of a new node's part.
  EXPECT_EQ(b[at + 9], 1);
  EXPECT_EQ(F32(b, at + 84), 1.0f);
  EXPECT_EQ(F32(b, at + 104), -1.0f);
  EXPECT_EQ(b[at + 113], 1);
  EXPECT_EQ(I32(b, at + 116), 0);
  EXPECT_EQ(I32(b, at + 120), -1);
}

TEST_F(ModelNodeSaveTest, AnotherTagKeepsTheValuesButMovesThePhysicsObjects) {
  auto source = NodeOf(-1);
  Fill(*source);
  source->GetMeshLinks().clear();
  source->SetScale(CVector(2, 2, 2));
  Bytes b = Save(*source);
  PutI32(b, PartAt(*source), 135);

  auto node = NodeOf(-1);
  PoseCar car;
  node->GetModelState().car = &car;
  int used = -1;
  node->LoadFromMemory(b.data(), b.size(), &used);
  EXPECT_EQ(size_t(used), PartAt(*source));
  EXPECT_EQ(Word(*node, SgModelNode::kParamAlphaTest), -1);
  EXPECT_EQ(node->GetAlphaFade()[0], 1.0f);
  EXPECT_TRUE(node->GetResetAims());
  EXPECT_TRUE(node->GetSoundLinks().empty());
  EXPECT_EQ(car.calls, (std::vector<std::string>{"SetPosition(1, 2, 3)", "SetScale(2, 2, 2)",
                                                 "SetOrientation(0, 0, 0, 1)"}));
  node->GetModelState().car = nullptr;
}

TEST_F(ModelNodeSaveTest, ATracedNodeLogsEachSave) {
  auto node = NodeOf(-1);
  const std::string line = "Saving Node_0x499291f4...";
  for (const char* name : {"Node_0x499291f4", "Node_0x499291f5"}) {
    node->SetName(CStr(name));
    tln_test::LogTail log;
    const Bytes before = Save(*node);
    node->SaveToMemory(nullptr);
    const bool traced = std::string(name) == "Node_0x499291f4";
    EXPECT_EQ(log.Count(), traced ? 2 : 0) << name;
    if (traced) {
      EXPECT_NE(log.LineWith(line).find(" sgNodeModel["), std::string::npos);
    }
    // The log line changes nothing in the block.
    EXPECT_EQ(Save(*node), before);
  }
}

struct BadBlock {
  const char* name;
  // Changes a good block whose part starts at `at`; the record size left.
  std::function<size_t(Bytes&, size_t at)> spoil;
  size_t soundLinks;
  size_t boneLinks;
};

TEST_F(ModelNodeSaveTest, BadBlocksAreReadOnlyAsFarAsTheRecordGoes) {
  const BadBlock cases[] = {
      {"sound count past the end", [](Bytes& b, size_t at) { PutI32(b, at + 124, 1000000); return b.size(); }, 0, 0},
      {"negative bone count", [](Bytes& b, size_t at) { PutI32(b, at + 128, -1); return b.size(); }, 1, 0},
      {"bone count past the end", [](Bytes& b, size_t at) { PutI32(b, at + 128, 0x7fffffff); return b.size(); }, 1, 0},
      {"state size past the end", [](Bytes& b, size_t at) { PutI32(b, at + 4, 0x7fffffff); return b.size(); }, 0, 0},
      {"negative state size", [](Bytes& b, size_t at) { PutI32(b, at + 4, -8); return b.size(); }, 0, 0},
      {"record cut in the lists", [](Bytes&, size_t at) { return at + 224 + 8 + 20; }, 1, 0},
      {"record cut in the fixed part", [](Bytes&, size_t at) { return at + 100; }, 0, 0},
      {"record cut after the tag", [](Bytes&, size_t at) { return at + 4; }, 0, 0},
  };
  auto source = NodeOf(-1);
  Fill(*source);
  source->GetMeshLinks().clear();
  const Bytes good = Save(*source);
  const size_t at = PartAt(*source);
  for (const BadBlock& c : cases) {
    Bytes b = good;
    const size_t size = c.spoil(b, at);
    // An exact copy, so that a read past the record is a read past the block.
    const Bytes record(b.begin(), b.begin() + long(size));
    auto node = NodeOf(-1);
    tln_test::LogTail log;
    int used = -1;
    node->LoadFromMemory(record.data(), record.size(), &used);
    EXPECT_GE(used, int(at)) << c.name;
    EXPECT_LE(size_t(used), record.size()) << c.name;
    EXPECT_EQ(node->GetSoundLinks().size(), c.soundLinks) << c.name;
    EXPECT_EQ(node->GetBoneLinks().size(), c.boneLinks) << c.name;
    EXPECT_TRUE(log.Has("Error in SgModelNode::LoadFromMemory")) << c.name;
  }
}

}  // namespace
