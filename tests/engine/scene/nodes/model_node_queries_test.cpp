// The model node's rays, segments, nearest points, mesh distances, bone arrows and bone poses
// over the last animation step, on box geometries placed by their model-state matrices.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/GameModel.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"

namespace tln_test {
namespace {

using tln::SgModelNode;

// The tests here build a node with Boxes, put one query to it and compare the answer with
// distances worked out by hand from the box placements. Boxes gives the geometries the same local
// shape and moves them only through their matrices, so a wrong transform shows up as a wrong
// distance or a wrong part.
class ModelNodeQueriesTest : public ModelNodeTest {
 protected:
  // One box mesh and `geometries` boxes (-1 .. 1, bounding sphere radius 2 about the centre),
  // each geometry then moved to its place.
  std::unique_ptr<SgModelNode> Boxes(const std::string& folder, const std::vector<CVector>& places, int meshes = 1,
                                     const std::string& xml = "") {
    ModelFileSpec bin;
    // The meshes stay at the origin; only the geometries are moved below. A query answered from a
    // mesh therefore gives other numbers than one answered from a placed geometry.
    for (int i = 0; i < meshes; ++i)
      bin.meshes.push_back(WriteMeshBlock(BoxMesh("m" + std::to_string(i), {-1, -1, -1}, {1, 1, 1})));
    for (size_t i = 0; i < places.size(); ++i) {
      GeometryBlockSpec g = BoxGeometry("g" + std::to_string(i), {-1, -1, -1}, {1, 1, 1});
      g.sphereRadius = 2.0f;
      bin.geometries.push_back(WriteGeometryBlock(g));
    }
    auto node = NodeOf(AddModel(folder, bin, xml));
    node->UpdateXForms(false, true);
    for (size_t i = 0; i < places.size(); ++i) {
      // The fourth row holds the translation: a place of {5, 0, 0} puts the x faces at 4 and 6.
      // The at() call throws if the model state holds fewer geometry matrices than there are
      // places.
      Matrix44& m = node->GetModelState().geometryMatrices.at(i);
      m._41 = places[i].x;
      m._42 = places[i].y;
      m._43 = places[i].z;
    }
    // The node's bounds take the placed geometries.
    node->UpdateShapeBox();
    node->UpdateXForms(false, true);
    return node;
  }
  // Hits report packed part ids rather than plain indices, so an expected geometry index has to be
  // packed with the node's own model before it is compared. Kind 1 is the one used for geometries.
  static int Geo(SgModelNode& node, int g) { return node.GetModel()->MakePartId(1, g); }
};

// A later geometry replaces the hit only when it is strictly nearer, so of two boxes at the same
// place the first one stays. The expected x is the far face: a box at 5 gives 5 + 1 = 6, one at 10
// gives 11. The box at y = 5 spans y 4 to 6 and is missed by the ray along y = 0.
TEST_F(ModelNodeQueriesTest, ARayTakesTheNearerGeometryAndTheFirstOfEqualOnes) {
  const struct Case {
    const char* what;
    std::vector<CVector> places;
    int part;  // geometry hit
    float x;   // world x of the hit (the box's faces are hit from inside: its far side)
  } cases[] = {
      {"nearer second", {{10, 0, 0}, {5, 0, 0}}, 1, 6.0f},
      {"nearer first", {{5, 0, 0}, {10, 0, 0}}, 0, 6.0f},
      {"equal", {{5, 0, 0}, {5, 0, 0}}, 0, 6.0f},
      {"moved off the ray", {{5, 5, 0}, {10, 0, 0}}, 1, 11.0f},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = Boxes("ray" + std::to_string(n++), c.places);
    SgModelNode::ModelHit hit;
    ASSERT_TRUE(node->RayIntersectNode(CVector(0, 0, 0), CVector(1, 0, 0), 0.0f, 0.0f, false, &hit));
    EXPECT_EQ(hit.part, Geo(*node, c.part));
    EXPECT_NEAR(hit.worldPoint.x, c.x, 1e-4);
    // The part point is in the geometry's own space, so the far face is at x = 1 wherever the box
    // was placed: 6 - 5 = 1 and 11 - 10 = 1.
    EXPECT_NEAR(hit.partPoint.x, 1.0f, 1e-4);
  }
  auto node = Boxes("raymiss", {{5, 5, 0}});
  SgModelNode::ModelHit hit;
  EXPECT_FALSE(node->RayIntersectNode(CVector(0, 0, 0), CVector(1, 0, 0), 0.0f, 0.0f, false, &hit));
}

// The segment runs along y = 5, and a box reaches 1 above its centre. Centres at y = 0 give 5 - 1
// = 4, the one at y = 2 gives 2 and the one at y = -2 gives 6. With a tolerance of 0.01, two boxes
// at 4 are both kept, a box at 2 discards them, and one at 6 does not join.
TEST_F(ModelNodeQueriesTest, SegmentHitsWithinTheToleranceJoinAndANearerGeometryReplacesThem) {
  const CVector a(0, 5, 0), b(20, 5, 0);
  const struct Case {
    const char* what;
    std::vector<CVector> places;
    std::set<int> geometries;  // of the hits
    float distance;
  } cases[] = {
      {"tie", {{5, 0, 0}, {10, 0, 0}}, {0, 1}, 4.0f},
      {"a third nearer", {{5, 0, 0}, {10, 0, 0}, {15, 2, 0}}, {2}, 2.0f},
      {"a third farther", {{5, 0, 0}, {10, 0, 0}, {15, -2, 0}}, {0, 1}, 4.0f},
      {"nearer first", {{15, 2, 0}, {5, 0, 0}}, {0}, 2.0f},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = Boxes("seg" + std::to_string(n++), c.places);
    SgModelNode::SegmentHits hits;
    float distance = -1.0f;
    ASSERT_TRUE(node->GetNearestPointOnGeometryToSegment(a, b, hits, &distance, 0.01f));
    EXPECT_NEAR(distance, c.distance, 1e-4);
    // Part ids are turned back into geometry indices and collected in a set, so the comparison
    // does not depend on the order of the hits.
    std::set<int> got;
    for (int part : hits.parts) got.insert(node->GetModel()->GetGeometryIndexFromPartId(part));
    EXPECT_EQ(got, c.geometries);
    // The three vectors run in parallel: entry i of each belongs to the same hit, so their lengths
    // must agree before the loop below indexes them together.
    ASSERT_EQ(hits.worldPoints.size(), hits.parts.size());
    ASSERT_EQ(hits.segmentPoints.size(), hits.parts.size());
    for (size_t i = 0; i < hits.parts.size(); ++i) {
      // The nearest point is on the top face, at y = 5 - 4 = 1 or 5 - 2 = 3, while its partner on
      // the segment keeps y = 5.
      EXPECT_NEAR(hits.worldPoints[i].y, 5.0f - c.distance, 1e-4);
      EXPECT_NEAR(hits.segmentPoints[i].y, 5.0f, 1e-4);
    }
    // Within a radius below the distance nothing counts; above it the same answer.
    SgModelNode::SegmentHits near;
    // For a distance of 4 the radii tried are 3.5 and 4.5, so the limit is checked from both
    // sides.
    EXPECT_FALSE(node->GetNearestPointOnGeometryToSegmentWithinRadius(a, b, near, &distance, 0.01f, c.distance - 0.5f, {}));
    EXPECT_TRUE(node->GetNearestPointOnGeometryToSegmentWithinRadius(a, b, near, &distance, 0.01f, c.distance + 0.5f, {}));
    EXPECT_EQ(near.parts.size(), hits.parts.size());
  }
}

// A node with a mesh but no geometry must answer false even where the query crosses the mesh: both
// the segment and the ray pass through the box mesh at the origin.
TEST_F(ModelNodeQueriesTest, WithoutGeometriesTheModelFormsAndTheSweptRayAnswerFalse) {
  auto bare = Boxes("bare", {});
  SgModelNode::SegmentHits hits;
  float distance = 0.0f;
  EXPECT_FALSE(bare->GetNearestPointOnModelToSegment(CVector(-5, 0, 0), CVector(5, 0, 0), hits, &distance, 0.01f));
  SgModelNode::ModelHit hit;
  EXPECT_FALSE(bare->RayIntersectNode(CVector(-5, 0, 0), CVector(1, 0, 0), 0.5f, 0.0f, true, &hit));

  // With geometries a swept ray asking for meshes still hits a geometry.
  auto node = Boxes("swept", {{5, 0, 0}});
  ASSERT_TRUE(node->RayIntersectNode(CVector(-5, 0, 0), CVector(1, 0, 0), 0.5f, 0.0f, true, &hit));
  EXPECT_EQ(hit.part, Geo(*node, 0));
  EXPECT_TRUE(node->GetNearestPointOnModelToSegment(CVector(-5, 3, 0), CVector(15, 3, 0), hits, &distance, 0.01f));
  // The box's top is at y = 1 and the segment runs at y = 3, hence 2.
  EXPECT_NEAR(distance, 2.0f, 1e-4);
}

TEST_F(ModelNodeQueriesTest, NearestGeometryPointAndMeshDistance) {
  // Geometry 1 belongs to mesh 0; mesh 1 has none.
  auto node = Boxes("nearest", {{5, 0, 0}, {10, 0, 0}}, 2,
                    "<Physics><Geometries><Geometry index=\"1\" materialFromMeshIndex=\"0\"/></Geometries></Physics>");
  int part = -1;
  CVector world, normal, local, localNormal;
  float distance = 0.0f;
  ASSERT_TRUE(node->FindNearestGeometryPoint(CVector(10, 5, 0), &part, &world, &normal, &local, &localNormal, &distance,
                                             false));
  // Geometry 1 has its top right under the point, 5 - 1 = 4 away. The nearest spot of geometry 0
  // is its edge at (6, 1), about 5.66 away.
  EXPECT_EQ(part, 1);
  EXPECT_NEAR(distance, 4.0f, 1e-4);
  EXPECT_NEAR(world.x, 10.0f, 1e-4);
  EXPECT_NEAR(world.y, 1.0f, 1e-4);
  EXPECT_TRUE(node->GetNearestPointToPoint(CVector(10, 5, 0), &part, &world, &normal, &local, &localNormal, &distance,
                                           true));
  // The distance to a mesh is measured to the geometry assigned to it. Mesh 0 itself stands at the
  // origin, about 9.85 from the point, so 4 can only come from geometry 1.
  EXPECT_NEAR(node->GetDistToMesh(CVector(10, 5, 0), 0), 4.0f, 1e-4);
  // -1 stands for no distance, both for a mesh without geometries and for an index past the last
  // mesh. Callers must test for it before comparing distances.
  EXPECT_FLOAT_EQ(node->GetDistToMesh(CVector(10, 5, 0), 1), -1.0f);
  EXPECT_FLOAT_EQ(node->GetDistToMesh(CVector(10, 5, 0), 7), -1.0f);
  auto none = NodeOf(-1);
  EXPECT_FALSE(none->FindNearestGeometryPoint(CVector(), &part, &world, &normal, &local, &localNormal, &distance, true));
}

class ModelNodeBoneQueriesTest : public ModelNodeQueriesTest {
 protected:
  // Bones root (0, 0, 0), spine (0, 2, 0) and hand (0, 3, 0).
  std::unique_ptr<SgModelNode> Chain() {
    SkeletonBlockSpec spec = SkeletonBlockSpec::Chain({"root", "spine", "hand"});
    // Rest positions are relative to the parent bone: the hand's (0, 1, 0) on top of the spine's
    // (0, 2, 0) puts it at y = 3.
    spec.SetRestPose({{CVector(0, 0, 0), Quaternion()}, {CVector(0, 2, 0), Quaternion()}, {CVector(0, 1, 0), Quaternion()}});
    spec.animations = {{"idle", 2}};
    ModelFileSpec bin;
    bin.skeleton = WriteSkeletonBlock(spec);
    bin.meshes.push_back(WriteMeshBlock(BoxMesh("m0", {-1, -1, -1}, {1, 1, 1})));
    auto node = NodeOf(AddModel("chain", bin));
    node->UpdateXForms(false, true);
    return node;
  }
};

// A bone segment runs from a parent to its child and is reported under the parent's index. The
// joint at y = 2 ends the segment root to spine (0) and starts spine to hand (1), so a point there
// returns both; at y = 1 only the first is near enough.
TEST_F(ModelNodeBoneQueriesTest, AnArrowNearTwoBoneSegmentsReturnsBothParents) {
  auto node = Chain();
  const struct Case {
    const char* what;
    CVector point;
    float maxDistance;
    std::vector<int> bones;
  } cases[] = {
      {"at the joint", CVector(0.1f, 2.0f, 0.5f), 0.5f, {0, 1}},
      {"low on the spine", CVector(0.1f, 1.0f, 0.5f), 0.5f, {0}},
      {"too far", CVector(0.1f, 2.0f, 0.5f), 0.05f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SgModelNode::BoneArrowHits hits;
    // The stale entry 9 shows that the call replaces earlier results, also when it finds nothing
    // and returns false.
    hits.bones = {9};
    EXPECT_EQ(node->GetNearestBoneToArrow(c.point, Quaternion(), 1.0f, c.maxDistance, hits), !c.bones.empty());
    EXPECT_EQ(hits.bones, c.bones);
    ASSERT_EQ(hits.offsets.size(), c.bones.size());
    if (!c.bones.empty()) {
      // Offsets are relative to the reported bone: at the joint the last bone is the spine at y =
      // 2, giving 2 - 2 = 0; low on the spine it is the root at y = 0, giving 1.
      EXPECT_NEAR(hits.offsets.back().y, c.point.y - (c.bones.back() == 1 ? 2.0f : 0.0f), 1e-4);
    }
    SgModelNode::BoneArrowHits listed;
    // An empty list puts no limit on the walk, so the answer must equal that of the unrestricted
    // call.
    node->GetNearestBoneToArrowInList({}, c.point, Quaternion(), 1.0f, c.maxDistance, listed);
    EXPECT_EQ(listed.bones, c.bones);
  }
  // The spine stops the walk: the hand's segment is not visited.
  SgModelNode::BoneArrowHits stopped;
  node->GetNearestBoneToArrowInList({1}, CVector(0.1f, 2.0f, 0.5f), Quaternion(), 1.0f, 0.5f, stopped);
  EXPECT_EQ(stopped.bones, std::vector<int>{0});
}

TEST_F(ModelNodeBoneQueriesTest, BonePosesOverTheLastStepTakeTheOffsetInSeconds) {
  auto node = Chain();
  node->SetOriginAbs(CVector(10, 0, 0));
  node->UpdateXForms(false, true);
  // The step is set in milliseconds while the offsets below are in seconds. An offset of -0.5 is
  // 500 ms back, beyond the 20 ms step, and gives no pose; -0.01 is half the step and lands midway
  // between x = 0 and x = 10.
  node->SetLastAnimationStepMs(20);
  const struct Case {
    const char* what;
    float offset;
    size_t poses;
    float x;  // the pose's world x
  } cases[] = {
      {"positive", 0.001f, 0, 0},
      {"past the step", -0.5f, 0, 0},
      {"half the step back", -0.01f, 1, 5.0f},
      {"now", 0.0f, 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto poses = node->GetBoneOSRGlobalWithTimeOffset(0, c.offset);
    ASSERT_EQ(poses.size(), c.poses);
    if (c.poses) {
      EXPECT_NEAR(poses[0].origin.x, c.x, 1e-3);
    }
  }
}

// At 100 samples a second a 25 ms step spans 2.5 samples: 2 whole ones, 3 intervals, 4 entries.
// Rates of zero or below give none. The huge rates must stop at 1000 entries; 1e30 would give a
// count far outside the range of an int.
TEST_F(ModelNodeBoneQueriesTest, SampleRatesAreBounded) {
  auto node = Chain();
  node->SetLastAnimationStepMs(25);
  const struct Case {
    float rate;
    size_t samples;
  } cases[] = {{0.0f, 0}, {-5.0f, 0}, {100.0f, 4}, {1e9f, 1000}, {1e30f, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto samples = node->GetBoneOSRSamplesWhileSampleRateIs(0, c.rate);
    EXPECT_EQ(samples.size(), c.samples);
    if (c.samples == 4) {
      // f = 2 whole samples, n = 3 intervals of 25 / 3 ms.
      EXPECT_NEAR(samples[0].time, 0.025f - 2.0f * 0.025f / 3.0f, 1e-6);
      EXPECT_NEAR(samples[2].time, 0.025f, 1e-6);
    }
  }
  // A node without a model has no bones to sample, so even a usable rate gives an empty list.
  EXPECT_TRUE(NodeOf(-1)->GetBoneOSRSamplesWhileSampleRateIs(0, 100.0f).empty());
}

}  // namespace
}  // namespace tln_test
