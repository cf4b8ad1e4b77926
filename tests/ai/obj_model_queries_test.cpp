// The object's nearest-point and bone-arrow rows on a model node whose queries answer what the
// case gives: the tables the rows build from the answers, what they hand the queries, and the
// empty table of a failed query. The model is a chain of bones root, spine and hand; on it the
// object also makes blend nodes and masks and effects on bones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ai/Obj.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::SgModelNode;

// The queries' answers are the test's; each call notes what it was given.
class AnsweringModel : public SgModelNode {
 public:
  bool GetNearestPointToPoint(const CVector& point, int* part, CVector* worldPoint, CVector* worldNormal,
                              CVector* partPoint, CVector* partNormal, float* distance, bool all) override {
    calls.push_back("point " + std::to_string(point.x) + (all ? " all" : " enabled") + " part " +
                    std::to_string(*part) + " distance " + std::to_string(*distance));
    if (!answer) return false;
    *part = 4;
    *worldPoint = CVector(1, 2, 3);
    *worldNormal = CVector(0, 1, 0);
    *partPoint = CVector(-1, -2, -3);
    *partNormal = CVector(0, 0, 1);
    *distance = 2.5f;
    return true;
  }
  bool GetNearestPointOnModelToSegment(const CVector&, const CVector&, SegmentHits& out, float* distance,
                                       float tolerance) override {
    return Segment("model", out, distance, tolerance, nullptr);
  }
  bool GetNearestPointOnModelToSegmentWithinRadius(const CVector&, const CVector&, SegmentHits& out, float* distance,
                                                   float tolerance, float radius) override {
    return Segment("model radius " + std::to_string(radius), out, distance, tolerance, nullptr);
  }
  bool GetNearestPointOnGeometryToSegment(const CVector&, const CVector&, SegmentHits& out, float* distance,
                                          float tolerance) override {
    return Segment("geometry", out, distance, tolerance, nullptr);
  }
  bool GetNearestPointOnGeometryToSegmentWithinRadius(const CVector&, const CVector&, SegmentHits& out,
                                                      float* distance, float tolerance, float radius,
                                                      const std::vector<int>& geometries) override {
    return Segment("geometry radius " + std::to_string(radius), out, distance, tolerance, &geometries);
  }
  bool GetNearestBoneToArrow(const CVector&, const Quaternion&, float length, float maxDistance,
                             BoneArrowHits& out) override {
    calls.push_back("arrow " + std::to_string(length) + " " + std::to_string(maxDistance));
    out = bones;
    return answer;
  }
  bool GetNearestBoneToArrowInList(const std::set<int>& stop, const CVector&, const Quaternion&, float, float,
                                   BoneArrowHits& out) override {
    std::string line = "list";
    for (int b : stop) line += " " + std::to_string(b);
    calls.push_back(line);
    out = bones;
    return answer;
  }

  bool answer = true;
  SegmentHits hits;
  float distance = 0.0f;
  BoneArrowHits bones;
  std::vector<std::string> calls;

 private:
  bool Segment(const std::string& what, SegmentHits& out, float* d, float tolerance, const std::vector<int>* ids) {
    std::string line = what + " tolerance " + std::to_string(tolerance);
    if (ids) {
      line += " ids";
      for (int id : *ids) line += " " + std::to_string(id);
    }
    calls.push_back(line);
    if (!answer) return false;
    out = hits;
    *d = distance;
    return true;
  }
};

class ObjModelQueriesTest : public ModelNodeTest {
 protected:
  void SetUp() override {
    ModelNodeTest::SetUp();
    Spawned().clear();
    host.spawnNode = [](int modelId) -> tln::SgNode* {
      Spawned().push_back(modelId);
      return new tln::SgNode();
    };
    SkeletonBlockSpec spec = SkeletonBlockSpec::Chain({"root", "spine", "hand"});
    spec.SetRestPose({{CVector(0, 0, 0), Quaternion()}, {CVector(0, 2, 0), Quaternion()}, {CVector(0, 1, 0), Quaternion()}});
    spec.animations = {{"idle", 2}};
    ModelFileSpec bin;
    bin.skeleton = WriteSkeletonBlock(spec);
    bin.meshes.push_back(WriteMeshBlock(BoxMesh("m0", {-1, -1, -1}, {1, 1, 1})));
    handle = AddModel("chain", bin);
    node.SetParam(SgModelNode::kParamModel, &handle);
    ASSERT_EQ(node.FindBone(CStr("spine")), 1);
    // The object takes the node as a loaded scene's node of that id.
    Scene().MapNodeId(7, &node);
    obj.FindLoadedNodeByPtr(7);
    ASSERT_EQ(obj.GetNode(), &node);
    SetGlobalObject(L(), "o", &obj);
  }
  void TearDown() override {
    Eval("o = nil");
    // The object's node goes through the scene, which maps its id.
    obj.DeleteNode();
    ModelNodeTest::TearDown();
  }
  static lua_State* L() { return tln::ScriptServer::GetState(); }
  // The model ids of the effects spawned.
  static std::vector<int>& Spawned() {
    static std::vector<int> ids;
    return ids;
  }
  static std::string Eval(const std::string& code) { return EvalAllOn(L(), code); }

  int handle = -1;
  // The object's until a case deletes it.
  AnsweringModel& node = *new AnsweringModel;
  ai::Obj obj;
};

// A table entry's fields as text.
const char* kEntry =
    "local function v(x) return x.x .. ' ' .. x.y .. ' ' .. x.z end "
    "local function entry(e) local s = e.meshIndex .. '|' .. v(e.nearestPoint) .. '|' .. v(e.normalAtNearestPoint) .. "
    "'|' .. v(e.nearestPointLocal) .. '|' .. v(e.normalAtNearestPointLocal) .. '|' .. e.distance "
    "if e.pointOnSegment then s = s .. '|' .. v(e.pointOnSegment) end return s end ";

TEST_F(ObjModelQueriesTest, ANearestPointIsOneTableWhateverTheFlag) {
  for (const char* flag : {"true", "false"}) {
    SCOPED_TRACE(flag);
    node.calls.clear();
    EXPECT_EQ(Eval(std::string(kEntry) + "return entry(o:GetNearestPointToPoint(CVector(5, 0, 0), " + flag + "))"),
              "4|1 2 3|0 1 0|-1 -2 -3|0 0 1|2.5");
    // The query looks at the enabled geometries, its part and distance starting at -1.
    EXPECT_EQ(node.calls, std::vector<std::string>{"point 5.000000 enabled part -1 distance -1.000000"});
  }
  node.answer = false;
  EXPECT_EQ(Eval("return next(o:GetNearestPointToPoint(CVector(5, 0, 0), true))"), "nil");
}

TEST_F(ObjModelQueriesTest, SegmentEntriesTakeThePointsInOrderAndShareTheOneDistance) {
  node.hits.parts = {3, 8};
  node.hits.worldPoints = {CVector(1, 0, 0), CVector(2, 0, 0)};
  node.hits.worldNormals = {CVector(0, 1, 0), CVector(0, -1, 0)};
  node.hits.partPoints = {CVector(0, 0, 1), CVector(0, 0, 2)};
  node.hits.partNormals = {CVector(1, 0, 0), CVector(-1, 0, 0)};
  node.hits.segmentPoints = {CVector(1, 5, 0), CVector(2, 5, 0)};
  node.distance = 5.0f;
  const std::string both =
      "2:3|1 0 0|0 1 0|0 0 1|1 0 0|5|1 5 0;8|2 0 0|0 -1 0|0 0 2|-1 0 0|5|2 5 0;";
  const std::string list = "local t = {2, 3.7, 'x', -1.2, {}} ";
  const struct Case {
    const char* call;
    const char* query;
  } cases[] = {
      {"o:GetNearestPointOnModelToSegment(CVector(0, 5, 0), CVector(9, 5, 0), 0.25)", "model tolerance 0.250000"},
      {"o:GetNearestPointOnGeometryToSegment(CVector(0, 5, 0), CVector(9, 5, 0), 0.25)", "geometry tolerance 0.250000"},
      {"o:GetNearestPointOnModelToSegmentWithinRadius(CVector(0, 5, 0), CVector(9, 5, 0), 0.25, 6, t)",
       "model radius 6.000000 tolerance 0.250000"},
      // The ids in table order: numbers truncated, anything else 0.
      {"o:GetNearestPointOnGeometryToSegmentWithinRadius(CVector(0, 5, 0), CVector(9, 5, 0), 0.25, 6, t)",
       "geometry radius 6.000000 tolerance 0.250000 ids 2 3 0 -1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    node.answer = true;
    node.calls.clear();
    EXPECT_EQ(Eval(std::string(kEntry) + list + "local r = " + c.call +
                   " local s = table.getn(r) .. ':' for i = 1, table.getn(r) do s = s .. entry(r[i]) .. ';' end "
                   "return s"),
              both);
    EXPECT_EQ(node.calls, std::vector<std::string>{c.query});
    // A failed query: an empty table.
    node.answer = false;
    EXPECT_EQ(Eval(list + "return next(" + std::string(c.call) + ")"), "nil");
  }
}

TEST_F(ObjModelQueriesTest, AnArrowTakesTheGreatestBoneAndTheListOnlyItsNames) {
  node.bones.bones = {0, 2, 1, 2};
  node.bones.offsets = {CVector(0, 0, 0), CVector(1, 2, 3), CVector(0, 0, 0), CVector(9, 9, 9)};
  node.bones.rotations = {Quaternion(), Quaternion(0, 1, 0, 0), Quaternion(), Quaternion(1, 0, 0, 0)};
  const std::string fields =
      "local function f(t) local q = t.rotationLocal return t.boneIndex .. ' ' .. t.boneName .. ' ' .. "
      "t.originLocal.x .. t.originLocal.y .. t.originLocal.z .. ' ' .. q.x .. q.y .. q.z .. q.w end ";
  // The first of the two hits of bone 2.
  EXPECT_EQ(Eval(fields + "return f(o:GetNearestBoneToArrow(CVector(0, 1, 0), Quaternion(0, 0, 0, 1), 3, 0.5))"),
            "2 hand 123 0100");
  EXPECT_EQ(node.calls, std::vector<std::string>{"arrow 3.000000 0.500000"});
  node.calls.clear();
  // The number 4 comes as a real and is skipped, as are an unknown name and a table.
  EXPECT_EQ(Eval(fields + "return f(o:GetNearestBoneToArrowInList({'spine', 4, 'tail', {}}, CVector(0, 1, 0), "
                          "Quaternion(0, 0, 0, 1), 3, 0.5))"),
            "2 hand 123 0100");
  EXPECT_EQ(node.calls, std::vector<std::string>{"list 1"});
  node.answer = false;
  EXPECT_EQ(Eval("return next(o:GetNearestBoneToArrow(CVector(0, 1, 0), Quaternion(0, 0, 0, 1), 3, 0.5)), "
                 "next(o:GetNearestBoneToArrowInList({}, CVector(0, 1, 0), Quaternion(0, 0, 0, 1), 3, 0.5))"),
            "nil,nil");
}

TEST_F(ObjModelQueriesTest, WhatTheObjectMadeOnItsNodeLeavesItsSetsWithTheNode) {
  const struct Case {
    const char* what;
    bool deleted;  // DeleteNode, else the object takes another loaded node
  } cases[] = {{"deleted", true}, {"let go", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!obj.GetNode()) {
      AnsweringModel* again = new AnsweringModel;
      again->SetParam(SgModelNode::kParamModel, &handle);
      Scene().MapNodeId(8, again);
      obj.FindLoadedNodeByPtr(8);
    }
    SgModelNode* model = dynamic_cast<SgModelNode*>(obj.GetNode());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Eval("return tostring(o:CreateBlendNode('n') ~= nil), tostring(o:CreateBlendMask('m') ~= nil)"),
              "true,true");
    EXPECT_EQ(obj.OwnBlendNodes().size(), 1u);
    EXPECT_EQ(obj.OwnBlendMasks().size(), 1u);
    if (c.deleted) {
      obj.DeleteNode();
    } else {
      // The node the object lets go of keeps what was made on it.
      obj.FindLoadedNodeByPtr(9);
      EXPECT_EQ(obj.GetNode(), nullptr);
    }
    EXPECT_TRUE(obj.OwnBlendNodes().empty());
    EXPECT_TRUE(obj.OwnBlendMasks().empty());
    if (!c.deleted) {
      tln::SgNode* left = model;
      Scene().DeleteNode(left, true);
    }
  }
}

TEST_F(ObjModelQueriesTest, AnEffectOnABoneIsTheModelNodesBoneEffect) {
  const CStr name = obj.AddEffect(CStr("spark"), CStr("hand"));
  ASSERT_FALSE(name.IsEmpty());
  EXPECT_EQ(Spawned(), std::vector<int>{tln::kBoxModelId});
  tln::SgNode* effect = tln::SgNode::FromObject(node.FindChildByName(name));
  ASSERT_NE(effect, nullptr);
  // Linked to the hand bone, at its place, in its own size.
  ASSERT_EQ(node.GetMeshLinks().size(), 1u);
  EXPECT_EQ(node.GetMeshLinks()[0].node, effect);
  EXPECT_EQ(node.GetMeshLinks()[0].bone, 2);
  EXPECT_NEAR((effect->GetOrigin() - node.CalcCurBoneOriginRel(2)).Length(), 0.0f, 1e-5f);
  EXPECT_NEAR((effect->GetScale() - CVector(1, 1, 1)).Length(), 0.0f, 1e-6f);
  // An unknown bone leaves the effect at the node's origin, unlinked.
  EXPECT_FALSE(obj.AddEffect(CStr("spark"), CStr("tail")).IsEmpty());
  EXPECT_EQ(node.GetMeshLinks().size(), 1u);
  EXPECT_EQ(Spawned().size(), 2u);
}

}  // namespace
}  // namespace tln_test
