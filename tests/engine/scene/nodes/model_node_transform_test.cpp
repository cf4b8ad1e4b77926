// The model node's transforms: what its setters hand the physics objects and the static
// geometry, the model state's matrices, the shape box, bone and mesh queries, bone overrides,
// nodes carried by meshes, the time a killed node stays and the meshes it submits to draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/engine/scene/servers/Model/model_meshes.h"
#include "tests/support/recording_templates.h"

namespace {

using tln::SgModelNode;
using tln_test::Link;
using tln_test::ModelFileSpec;
using tln_test::ModelNodeTest;
using tln_test::Moved;
using tln_test::PoseCar;

// Compares each component on its own within an absolute 1e-4, so float error from matrix products
// passes. A mismatch is non-fatal and the test carries on.
void ExpectNear(const CVector& a, const CVector& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// One row of the setter table. "same" ends by setting the value the node already has and must
// return 0; "changed" sets a new one and must return 1. "calls" is the exact, ordered list the car
// must have recorded for the change.
struct SetterCase {
  const char* name;
  std::function<int(SgModelNode&)> same;
  std::function<int(SgModelNode&)> changed;
  std::vector<std::string> calls;
};

// Shows that a setter returns 0 and calls nothing on the car when the value is unchanged, and
// returns 1 with its calls in order when it differs. The relative origin is the one setter here
// that moves the physics position without asking for a ground update.
TEST_F(ModelNodeTest, SettersTellThePhysicsObjectsOnlyOfAChange) {
  // The 0.5 radian turn about y gives the numbers in the rotation row: sin(0.25) = 0.247404 for y
  // and cos(0.25) = 0.968912 for w.
  const Quaternion turned = Quaternion().SetAxisAngle(CVector(0, 1, 0), 0.5f);
  const SetterCase cases[] = {
      {"scale", [](SgModelNode& n) { return n.SetScale(n.GetScale()); },
       [](SgModelNode& n) { return n.SetScale(CVector(2, 3, 4)); }, {"SetScale(2, 3, 4)", "UpdateGround(1, 0)"}},
      {"origin abs", [](SgModelNode& n) { return n.SetOriginAbs(n.GetOrigin()); },
       [](SgModelNode& n) { return n.SetOriginAbs(CVector(1, 2, 3)); }, {"SetPosition(1, 2, 3)", "UpdateGround(1, 0)"}},
      {"origin rel",
       [](SgModelNode& n) {
         // The first call brings the node to (5, 0, 0), which may be a real change; only the
         // second, whose result is returned, repeats a value.
         n.SetOriginRel(CVector(5, 0, 0));
         return n.SetOriginRel(CVector(5, 0, 0));
       },
       [](SgModelNode& n) { return n.SetOriginRel(CVector(1, 2, 3)); }, {"SetPosition(1, 2, 3)"}},
      {"rotation", [](SgModelNode& n) { return n.SetRotation(n.GetRotation()); },
       [turned](SgModelNode& n) { return n.SetRotation(turned); },
       {"SetOrientation(0, 0.247404, 0, 0.968912)", "UpdateGround(1, 0)"}},
  };
  for (const SetterCase& c : cases) {
    // A fresh node and car for each row, so that no setter starts from values left by the row
    // before.
    auto node = NodeOf(-1);
    PoseCar car;
    node->GetModelState().car = &car;
    EXPECT_EQ(c.same(*node), 0) << c.name;
    // The first run of "same" may itself have moved the node, as the relative origin row does.
    // Clearing here means the second run is judged on a node that already holds the value.
    car.calls.clear();
    EXPECT_EQ(c.same(*node), 0) << c.name;
    EXPECT_TRUE(car.calls.empty()) << c.name;
    EXPECT_EQ(c.changed(*node), 1) << c.name;
    EXPECT_EQ(car.calls, c.calls) << c.name;
    // The car is declared after the node and so is destroyed first; the pointer is dropped before
    // that.
    node->GetModelState().car = nullptr;
  }
}

// Each setter saves the old value before it stores the new one. After x = 1 and then x = 2 the
// previous origin is 1, and for scale and rotation one call is enough to leave the starting values
// behind.
TEST_F(ModelNodeTest, PreviousValuesAreKeptByEverySetter) {
  auto node = NodeOf(-1);
  node->SetOriginAbs(CVector(1, 0, 0));
  node->SetOriginAbs(CVector(2, 0, 0));
  ExpectNear(node->GetPreviousOrigin(), CVector(1, 0, 0));
  node->SetScale(CVector(2, 2, 2));
  ExpectNear(node->GetPreviousScale(), CVector(1, 1, 1));
  const Quaternion q = Quaternion().SetAxisAngle(CVector(1, 0, 0), 1.0f);
  node->SetRotation(q);
  EXPECT_TRUE(Quaternion::ApproxEqual(node->GetPreviousRotation(), Quaternion()));
}

TEST_F(ModelNodeTest, ACarInGroundModeGivesTheNodeItsGroundRotation) {
  auto node = NodeOf(-1);
  PoseCar car;
  // Deliberately not of unit length: (0, 0, 2, 2) has length sqrt(8), and 2 / sqrt(8) = sqrt(0.5).
  // The node is thus expected to store the normalized rotation.
  car.body = Quaternion(0, 0, 2, 2);
  node->GetModelState().car = &car;
  // A car out of ground mode 3 leaves the node's rotation.
  node->SetOriginAbs(CVector(1, 2, 3));
  EXPECT_TRUE(Quaternion::ApproxEqual(node->GetRotation(), Quaternion()));
  car.carMode = 3;
  // Changing the mode alone does nothing to the node; the rotation is taken over during the next
  // origin change, so a new position is needed here.
  node->SetOriginAbs(CVector(4, 5, 6));
  const float h = std::sqrt(0.5f);
  EXPECT_TRUE(Quaternion::ApproxEqual(node->GetRotation(), Quaternion(0, 0, h, h)));
  node->GetModelState().car = nullptr;
}

TEST_F(ModelNodeTest, TheStaticGeometryFollowsOriginAndRotationButNotScale) {
  tln::test::RecordingTemplateEngine engine;
  // The lambda captures nothing and reads Engine() at each call, so the engine can be set after
  // the hook and cleared at the end.
  host.physics = [] { return static_cast<tln::IPhysicEngine*>(Engine()); };
  Engine() = &engine;
  auto node = NodeOf(-1);
  node->GetModelState().staticGeometryId = 9;
  node->SetOriginAbs(CVector(1, 2, 3));
  node->SetOriginRel(CVector(4, 5, 6));
  node->SetScale(CVector(2, 2, 2));
  node->SetRotation(Quaternion(0, 1, 0, 0));
  // Four setters ran but three lines are expected: the scale leaves no trace. Both the absolute
  // and the relative origin are passed on with the geometry id 9.
  EXPECT_EQ(engine.log.lines, (std::vector<std::string>{"statics.SetObjectPosition(9, 1, 2, 3)",
                                                         "statics.SetObjectPosition(9, 4, 5, 6)",
                                                         "statics.SetObjectRotation(9, 0, 1, 0, 0)"}));
  // The node is destroyed while the hook still leads to a live engine. The hook and the pointer
  // are cleared after it, because the engine is local to this test.
  node.reset();
  host.physics = nullptr;
  Engine() = nullptr;
}

// World maps x to 2x + 10, so its inverse maps x to 0.5x - 5, which is where 0.5 and -5 come from.
// Translation sits in the fourth row of the matrices.
TEST_F(ModelNodeTest, TransformUpdatesGiveTheModelStateTheNodesMatrices) {
  const int handle = AddBoxModel("box", 1, 0);
  auto node = NodeOf(handle);
  node->SetScale(CVector(2, 2, 2));
  node->SetOriginAbs(CVector(10, 0, 0));
  EXPECT_EQ(node->UpdateXForms(false, true), 1);
  const tln::ModelInstance& state = node->GetModelState();
  ExpectNear(state.scale, CVector(2, 2, 2));
  EXPECT_FLOAT_EQ(state.world._41, 10.0f);
  EXPECT_FLOAT_EQ(state.world._11, 2.0f);
  EXPECT_FLOAT_EQ(state.inverseWorld._41, -5.0f);
  EXPECT_FLOAT_EQ(state.inverseWorld._11, 0.5f);
}

// Clearing has three outcomes: without a model the box set earlier stays, a model with no parts
// gives zeros, and otherwise the box encloses the model's meshes and geometries at their current
// matrices.
TEST_F(ModelNodeTest, TheShapeBoxIsTheModelsBoxAndZerosForAnEmptyModel) {
  auto none = NodeOf(-1);
  const Aabb kept(CVector(-3, -3, -3), CVector(3, 3, 3));
  none->SetShapeBox(kept);
  none->ClearShapeBox();
  ExpectNear(none->GetShapeBox().max, kept.max);

  const int empty = AddModel("empty", ModelFileSpec());
  auto node = NodeOf(empty);
  node->SetShapeBox(kept);
  node->ClearShapeBox();
  ExpectNear(node->GetShapeBox().min, CVector());
  ExpectNear(node->GetShapeBox().max, CVector());

  const int boxes = AddBoxModel("boxes", 1, 1);
  auto box = NodeOf(boxes);
  // The geometry's box of -1 to 1 moves to z -21 to -19 while the mesh stays at the origin, so the
  // union runs from z -21 to 1.
  box->GetModelState().geometryMatrices[0] = Moved(0, 0, -20);
  box->ClearShapeBox();
  ExpectNear(box->GetShapeBox().min, CVector(-1, -1, -21));
  ExpectNear(box->GetShapeBox().max, CVector(1, 1, 1));
}

class BoneTest : public ModelNodeTest {
 protected:
  // root - spine - hip; "arm" hangs on hip, "leg" on root, "body" is no bone mesh.
  int AddSkeletonModel() {
    ModelFileSpec bin;
    // The bones get their indices from the chain's order: root 0, spine 1, hip 2. The tests use
    // these numbers directly.
    bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root", "spine", "hip"}));
    for (auto [name, bone] : {std::pair{"arm", 2}, {"leg", 0}}) {
      tln_test::MeshBlockSpec bound = tln_test::BoxMesh(name, {0, 0, 0}, {1, 1, 1});
      // Both fields are needed to tie a mesh to a bone. The meshes are stored in the order arm 0,
      // leg 1, body 2, which the tests rely on when they index mesh state.
      bound.type = 2;
      bound.skeletonBone = bone;
      bin.meshes.push_back(tln_test::WriteMeshBlock(bound));
    }
    bin.meshes.push_back(tln_test::WriteMeshBlock(tln_test::BoxMesh("body", {0, 0, 0}, {1, 1, 1})));
    return AddModel("skeleton", bin);
  }
};

TEST_F(BoneTest, BonesOutsideTheSkeletonGiveTheOriginAndNoTurn) {
  auto node = NodeOf(AddSkeletonModel());
  ASSERT_EQ(node->GetBoneCount(), 3);
  // The nearest invalid indices on either side of the valid range 0 to 2.
  for (int bone : {-1, 3}) {
    ExpectNear(node->CalcCurBoneOriginRel(bone), CVector());
    ExpectNear(node->CalcCurBoneOriginAbs(bone), CVector());
    EXPECT_TRUE(Quaternion::ApproxEqual(node->CalcCurBoneRotationRel(bone), Quaternion())) << bone;
    EXPECT_TRUE(Quaternion::ApproxEqual(node->CalcIniBoneRotationAbs(bone), Quaternion())) << bone;
    EXPECT_EQ(node->GetBoneNameAt(bone), CStr(""));
  }
  EXPECT_EQ(node->FindBone(CStr("hip")), 2);
  EXPECT_EQ(node->GetBoneNameAt(1), CStr("spine"));
  // A bone's current place is its bind matrix moved by its current matrix, then the world's.
  node->GetModelState().boneMatrices[1] = Moved(0, 0, 5);
  node->SetOriginAbs(CVector(100, 0, 0));
  // The absolute query goes through the world matrix, so that matrix has to be brought up to date
  // with the new origin first.
  node->UpdateXForms(false, true);
  const CVector bind = node->CalcIniBoneOriginRel(1);
  ExpectNear(node->CalcCurBoneOriginRel(1), bind + CVector(0, 0, 5));
  ExpectNear(node->CalcCurBoneOriginAbs(1), bind + CVector(100, 0, 5));
  auto none = NodeOf(-1);
  // A node without a model reports -1 bones, not 0, so a caller can tell it from a model with an
  // empty skeleton only by the sign.
  EXPECT_EQ(none->GetBoneCount(), -1);
  ExpectNear(none->CalcCurBoneOriginRel(0), CVector());
}

TEST_F(BoneTest, OverridesListEachBoneOnceAndStopTheMeshesBelowIt) {
  auto node = NodeOf(AddSkeletonModel());
  const tln::ModelInstance& s = node->GetModelState();
  // Fatal on purpose, since the lines below index the three entries.
  ASSERT_EQ(s.meshEnabled.size(), 3u);
  // A copy, because s refers to the live state that the overrides are about to change.
  const std::vector<uint8_t> enabled = s.meshEnabled;
  node->SetBoneTransform(1, Moved(1, 0, 0));
  // The second call for the same bone replaces its matrix and adds no second list entry, so the
  // count stays 1 and the translation becomes 2.
  node->SetBoneTransform(1, Moved(2, 0, 0));
  EXPECT_EQ(s.overrideCount, 1);
  EXPECT_EQ(s.overrideList[0], 1);
  EXPECT_FLOAT_EQ(s.boneOverrideCurrent[1]._41, 2.0f);
  // The arm hangs below the spine; the leg and the body do not.
  EXPECT_EQ(s.meshEnabled[0], 0);
  EXPECT_EQ(s.meshEnabled[1], enabled[1]);
  EXPECT_EQ(s.meshEnabled[2], enabled[2]);
  // Indices 3 and -1 lie outside the skeleton and are ignored, leaving the list as it was.
  node->SetBoneTransform(3, Moved(3, 0, 0));
  node->SetBoneTransform(-1, Moved(3, 0, 0));
  EXPECT_EQ(s.overrideCount, 1);

  // A blend runs from the current matrix to the target with the latency steps.
  node->BlendBoneTransform(1, Moved(6, 0, 0));
  // Start is 2 and target 6, so half way gives 2 + (6 - 2) * 0.5 = 4. The start matrix keeps its 2
  // during the blend.
  node->BlendBoneTransforms(0.5f);
  EXPECT_FLOAT_EQ(s.boneOverrideCurrent[1]._41, 4.0f);
  EXPECT_FLOAT_EQ(s.boneOverrideStart[1]._41, 2.0f);
  // Finishing puts both current and start at the target, 6. The bone stays in the override list;
  // ending a blend does not end the override.
  node->FinishBoneTransforms();
  EXPECT_FLOAT_EQ(s.boneOverrideCurrent[1]._41, 6.0f);
  EXPECT_FLOAT_EQ(s.boneOverrideStart[1]._41, 6.0f);
  EXPECT_EQ(s.overrideCount, 1);
}

TEST_F(BoneTest, MeshLinksArePlacedByTheirOwnMeshAndOthersAreLeft) {
  auto node = NodeOf(AddSkeletonModel());
  node->GetModelState().meshMatrices[1] = Moved(10, 0, 0);
  tln::SgNode stray, carried;
  stray.SetOriginAbs(CVector(7, 7, 7));
  // A saved block can name a mesh the model does not have; it comes first here.
  node->GetMeshLinks().push_back(Link(&stray, -1, 1000000));
  // Index 3 is the first past the model's meshes 0 to 2. With both bad links ahead of the good
  // one, the update must step over them and go on, not stop.
  node->GetMeshLinks().push_back(Link(&stray, -1, 3));
  tln::AttachLink link = Link(&carried, -1, 1);
  link.offset = CVector(1, 0, 0);
  node->GetMeshLinks().push_back(link);
  node->UpdateAttachedNodes();
  // The mesh matrix puts the link at x = 10 and the offset adds 1.
  ExpectNear(carried.GetOrigin(), CVector(11, 0, 0));
  ExpectNear(stray.GetOrigin(), CVector(7, 7, 7));
  // The links hold bare pointers to stray and carried, which are destroyed before the node, so
  // they are removed while both still exist.
  node->GetMeshLinks().clear();
}

TEST_F(ModelNodeTest, AKilledNodeStaysForTheDisappearTimeout) {
  tln::SceneGraph& sg = Scene();
  Timeout() = 2.5f;
  auto node = NodeOf(-1);
  node->Kill();
  // The timeout of 2.5 comes out multiplied by 1000.
  EXPECT_DOUBLE_EQ(node->GetTtl(), 2500.0);
  EXPECT_TRUE(node->IsInTtlSet());
  // Taken out while the node still lives, so the scene's set keeps no pointer to it once the test
  // ends.
  sg.EraseFromTtlSet(node.get());
}

TEST_F(ModelNodeTest, TransformsByMeshMatrixTurnDirectionsOfTheModelsPartsOnly) {
  const int handle = AddBoxModel("parts", 2, 1);
  auto node = NodeOf(handle);
  const tln::cGameModel* model = node->GetModel();
  ASSERT_NE(model, nullptr);
  Matrix44 turn;
  turn.SetRotationY(float(M_PI / 2));
  // A translation that must not show in the results: directions are only turned, and a leaked 50
  // would fail the comparison.
  turn._41 = 50.0f;
  node->GetModelState().meshMatrices[1] = turn;
  const CVector v(1, 0, 0);
  CVector expected;
  turn.TransformNormal(expected, v);
  ExpectNear(node->TransformByMeshMatrix(model->MakePartId(0, 1), v), expected);
  ExpectNear(node->TransformByInverseMeshMatrix(model->MakePartId(0, 1), expected), v);
  // Kind 1 is a geometry, whose matrix was not touched, so the vector comes back as it went in.
  ExpectNear(node->TransformByMeshMatrix(model->MakePartId(1, 0), v), v);
  // Past the meshes, past the geometries, another kind, none.
  for (int bad : {2, 0x01000001, 0x02000000, 0x00ffffff, -1}) {
    ExpectNear(node->TransformByMeshMatrix(bad, v), v);
    ExpectNear(node->TransformByInverseMeshMatrix(bad, v), v);
  }
}

// A renderer that keeps the mesh index and world matrix of each mesh it is given.
class MeshRecorder final : public tln::IModelsRender {
 public:
  // Copies the two values and not the pointer, because the same batch is filled again for the next
  // mesh.
  void AddMesh(tln::ModelRenderBatch* b) override { meshes.push_back({b->meshIndex, b->world}); }
  void Render() override {}
  void Reset() override {}
  int GetDrawCount() override { return 0; }
  tln::IRenderBlock* AllocBlock(int) override { return nullptr; }
  bool AcceptNode(SgModelNode*, int) override { return true; }
  void PrepareNode(SgModelNode*, tln::ModelRenderBatch*) override {}
  std::vector<std::pair<int, Matrix44>> meshes;
};

TEST_F(ModelNodeTest, SubmittedMeshesSkipViewsZeroAndFourAndCarryTheirWorld) {
  const int handle = AddBoxModel("five", 5, 0);
  auto node = NodeOf(handle);
  // Meshes 1 and 3 have the views 0 and 4 and are left out, so 0, 2 and 4 arrive, in that order.
  node->GetModelState().meshViews = {1, 0, 2, 4, 3};
  node->GetModelState().meshMatrices[2] = Moved(0, 3, 0);
  node->SetOriginAbs(CVector(10, 0, 0));
  node->UpdateXForms(false, true);
  MeshRecorder recorder;
  tln::ModelRenderBatch batch;
  batch.kind = 4;
  node->SubmitMeshesToRender(&recorder, nullptr, &batch);
  ASSERT_EQ(recorder.meshes.size(), 3u);
  EXPECT_EQ(recorder.meshes[0].first, 0);
  EXPECT_EQ(recorder.meshes[1].first, 2);
  EXPECT_EQ(recorder.meshes[2].first, 4);
  // Mesh 2's world combines the node's x = 10 with the mesh matrix's y = 3.
  EXPECT_FLOAT_EQ(recorder.meshes[1].second._41, 10.0f);
  EXPECT_FLOAT_EQ(recorder.meshes[1].second._42, 3.0f);
  EXPECT_EQ(batch.node, node.get());
  EXPECT_EQ(batch.instance, &node->GetModelState());
  // The caller's kind survives the submit, while node and instance are filled in by it.
  EXPECT_EQ(batch.kind, 4);

  // A swaying node puts its sway matrix before the world.
  const float amplitude = 0.5f;
  // The amplitude has to be nonzero for the node to count as swaying; the matrix written next is
  // then used as it stands.
  node->SetParam(SgModelNode::kParamShearAmplitude, &amplitude);
  node->GetShearMatrix() = Moved(0, 0, 7);
  recorder.meshes.clear();
  node->SubmitMeshesToRender(&recorder, nullptr, &batch);
  ASSERT_EQ(recorder.meshes.size(), 3u);
  EXPECT_FLOAT_EQ(recorder.meshes[1].second._43, 7.0f);

  auto none = NodeOf(-1);
  recorder.meshes.clear();
  none->SubmitMeshesToRender(&recorder, nullptr, &batch);
  EXPECT_TRUE(recorder.meshes.empty());
  // Even with nothing to draw, the reused batch is pointed at this node and its model is set to
  // null, so nothing of the previous node's model remains.
  EXPECT_EQ(batch.node, none.get());
  EXPECT_EQ(batch.model, nullptr);
}

// One batch carries a whole pass over nodes of many models: more models than the pass keeps
// descriptions and mesh ranges for, so that models share the places they are kept in.
TEST_F(ModelNodeTest, APassOverManyModelsGivesEachNodeAndMeshItsOwn) {
  std::vector<int> handles;
  // The models have 1 to 10 meshes, so a description kept for the wrong model shows up as a wrong
  // mesh count.
  for (int meshes = 1; meshes <= 10; ++meshes) handles.push_back(AddBoxModel("many" + std::to_string(meshes), meshes, 0));
  std::vector<std::unique_ptr<SgModelNode>> nodes;
  // In the second round each model returns after the nine others have passed, when its kept place
  // may have been taken by another.
  for (int round = 0; round < 2; ++round) {
    for (int h : handles) nodes.push_back(NodeOf(h));
  }
  MeshRecorder recorder;
  // Declared outside the loop so that whatever it keeps carries over from node to node.
  tln::ModelRenderBatch batch;
  for (const auto& node : nodes) {
    SCOPED_TRACE(node->GetModelHandle());
    recorder.meshes.clear();
    node->SubmitMeshesToRender(&recorder, nullptr, &batch);
    EXPECT_EQ(batch.model, node->GetModel());
    EXPECT_EQ(static_cast<int>(recorder.meshes.size()), node->GetModel()->GetMeshCount());
  }

  // Each mesh's buffers and range as its model gives them, asked across the models in turn and
  // model by model.
  struct Draw {
    int vertexBuffer = -1, indexBuffer = -1, baseVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0,
        primitives = 0, stride = 0, stream = -1;
    bool operator==(const Draw&) const = default;
  };
  tln::ModelPassMemo memo;
  std::vector<int> starts;
  std::vector<std::pair<SgModelNode*, int>> asks;
  // This order changes model at nearly every ask, which makes models that share a place push each
  // other out. The second order stays on one model for a run of asks, which exercises reuse.
  for (int mesh = 0; mesh < 10; ++mesh) {
    for (const auto& node : nodes) asks.emplace_back(node.get(), mesh);
  }
  for (const auto& node : nodes) {
    for (int mesh = 0; mesh < 10; ++mesh) asks.emplace_back(node.get(), mesh);
  }
  for (const auto& [node, mesh] : asks) {
    const tln::cGameModel* model = node->GetModel();
    // The asks cover ten meshes for every node, but smaller models have fewer. Of the 400 asks,
    // 220 are compared: 1 + 2 + ... + 10 = 55, for two rounds of nodes and two orders.
    if (mesh >= model->GetMeshCount()) continue;
    SCOPED_TRACE(testing::Message() << model->GetMeshCount() << " meshes, mesh " << mesh);
    Draw own;
    model->GetMeshBuffers(mesh, &own.vertexBuffer, &own.indexBuffer);
    model->GetMeshDrawRange(mesh, &own.baseVertex, &own.minIndex, &own.vertexCount, &own.startIndex, &own.primitives,
                            &own.stride, &own.stream);
    const tln::ModelPassMemo::MeshDraw& kept = memo.Mesh(model, mesh);
    const Draw given{kept.vertexBuffer, kept.indexBuffer, kept.baseVertex,     kept.minIndex,  kept.vertexCount,
                     kept.startIndex,   kept.primitiveCount, kept.vertexStride, kept.lightUvSet};
    EXPECT_EQ(given, own);
    starts.push_back(own.startIndex);
  }
  // The meshes of a model lie at different places of its buffers.
  std::sort(starts.begin(), starts.end());
  // Counts distinct start indices, for which std::unique needs the sorted list. Without at least
  // ten different ranges, the comparisons above could pass even if the memo mixed meshes up.
  EXPECT_GE(std::unique(starts.begin(), starts.end()) - starts.begin(), 10);
}

TEST_F(ModelNodeTest, PartBoxesMeetBoxesOnlyForPartsOfTheModel) {
  const int handle = AddBoxModel("meet", 1, 1);
  auto node = NodeOf(handle);
  node->SetOriginAbs(CVector(10, 0, 0));
  node->UpdateXForms(false, true);
  tln::Obb near, far;
  // The part boxes of -1 to 1 move with the node to x 9 to 11. This box lies inside them, while
  // the one around the origin would only meet them if the world matrix were ignored.
  near.Set(CVector(9.5f, -0.5f, -0.5f), CVector(10.5f, 0.5f, 0.5f), nullptr, true);
  far.Set(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f), nullptr, true);
  EXPECT_TRUE(node->MeshIntersectsObb(0, near));
  EXPECT_FALSE(node->MeshIntersectsObb(0, far));
  EXPECT_TRUE(node->GeometryIntersectsObb(0, near));
  EXPECT_FALSE(node->GeometryIntersectsObb(0, far));
  // The box is the one that index 0 meets, so false here comes from the index alone.
  EXPECT_FALSE(node->MeshIntersectsObb(1, near));
  EXPECT_FALSE(node->MeshIntersectsObb(-1, near));
  EXPECT_FALSE(node->GeometryIntersectsObb(1, near));
}

}  // namespace
