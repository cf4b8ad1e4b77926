// The boxes a model answers for one placed copy: each mesh's oriented box under the copy's bone
// matrices, and the box around every mesh and geometry under the copy's own matrices.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/engine/scene/servers/Model/model_meshes.h"
#include "tests/support/model_file.h"

namespace {

using tln_test::ModelFileSpec;
using tln_test::Moved;

void ExpectBox(const Aabb& box, const CVector& lo, const CVector& hi) {
  EXPECT_NEAR(box.min.x, lo.x, 1e-4f);
  EXPECT_NEAR(box.min.y, lo.y, 1e-4f);
  EXPECT_NEAR(box.min.z, lo.z, 1e-4f);
  EXPECT_NEAR(box.max.x, hi.x, 1e-4f);
  EXPECT_NEAR(box.max.y, hi.y, 1e-4f);
  EXPECT_NEAR(box.max.z, hi.z, 1e-4f);
}

class ModelInstanceTest : public tln_test::GameModelTest {};

TEST_F(ModelInstanceTest, TheModelBoxFollowsTheMeshAndGeometryMatrices) {
  ModelFileSpec bin;
  bin.meshes = {tln_test::WriteMeshBlock(tln_test::BoxMesh("a", {-1, -1, -1}, {1, 1, 1})),
                tln_test::WriteMeshBlock(tln_test::BoxMesh("b", {-1, -1, -1}, {1, 1, 1}))};
  bin.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("g", {-1, -1, -1}, {1, 1, 1}))};
  PutModel("boxes", Xml(""), tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("boxes"));
  tln::ModelInstance instance;
  instance.Init(&model);
  ASSERT_EQ(instance.meshMatrices.size(), 2u);
  ASSERT_EQ(instance.geometryMatrices.size(), 1u);
  instance.meshMatrices[1] = Moved(10, 0, 0);
  instance.geometryMatrices[0] = Moved(0, 0, -20);
  Aabb box;
  model.GetBoundingBox(box, &instance);
  ExpectBox(box, {-1, -1, -21}, {11, 1, 1});
  // Without a copy every part stays where the model has it.
  model.GetBoundingBox(box, nullptr);
  ExpectBox(box, {-1, -1, -1}, {1, 1, 1});
  // A mesh's own box ignores the mesh matrix.
  tln::Obb obb;
  model.GetMeshObb(obb, 1, &instance);
  obb.GetAabb(box);
  ExpectBox(box, {-1, -1, -1}, {1, 1, 1});
  obb.Set({5, 5, 5}, {6, 6, 6}, nullptr, true);
  model.GetMeshObb(obb, 2, &instance);
  obb.GetAabb(box);
  ExpectBox(box, {0, 0, 0}, {0, 0, 0});
}

TEST_F(ModelInstanceTest, ASkinnedMeshBoxFollowsTheBones) {
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"a", "b"}));
  bin.meshes = {tln_test::Skinned("skin")};
  PutModel("skin", Xml(""), tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("skin"));
  tln::ModelInstance instance;
  instance.Init(&model);
  ASSERT_EQ(instance.boneMatrices.size(), 2u);
  instance.boneMatrices[0] = Moved(4, 0, 0);
  instance.boneMatrices[1] = Moved(6, 0, 0);
  tln::Obb obb;
  Aabb box;
  model.GetMeshObb(obb, 0, &instance);
  obb.GetAabb(box);
  // The bones' span, grown by a fifth, at least 0.3 across on every axis.
  ExpectBox(box, {3.8f, -0.15f, -0.15f}, {6.2f, 0.15f, 0.15f});
  model.GetBoundingBox(box, &instance);
  ExpectBox(box, {3.8f, -0.15f, -0.15f}, {6.2f, 0.15f, 0.15f});
}

TEST_F(ModelInstanceTest, AModelWithoutPartsHasAZeroBox) {
  PutModel("empty", Xml(""), std::nullopt);
  ASSERT_TRUE(Load("empty"));
  tln::ModelInstance instance;
  instance.Init(&model);
  Aabb box(CVector(1, 2, 3), CVector(4, 5, 6));
  model.GetBoundingBox(box, &instance);
  ExpectBox(box, {0, 0, 0}, {0, 0, 0});
  EXPECT_TRUE(instance.boneMatrices.empty());
}

}  // namespace
