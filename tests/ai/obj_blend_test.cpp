// The object's blend-tree rows where there is no tree to build: without a model node, or with a
// model that has no skeleton, each gives nil or the zero vector and changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "ai/ObjContainer.h"
#include "ai/ObjModel.h"
#include "ai/ObjScript.h"
#include "tests/ai/obj_fixture.h"

namespace {

TEST(BoneDirRotation, PointsTheBonesZAxisAlongTheDirection) {
  const struct {
    CVector dir, axis;
    Quaternion q;
  } cases[] = {
      {CVector(0, 0, 5), CVector(1, 0, 0), Quaternion(0, 0, 0, 1)},
      {CVector(0, 0, -1), CVector(1, 0, 0), Quaternion(1, 0, 0, 0)},
      {CVector(0, 0, -1), CVector(0, 2, 0), Quaternion(0, 1, 0, 0)},
      {CVector(1, 0, 0), CVector(1, 0, 0), Quaternion(0, 0.70710677f, 0, 0.70710677f)},
      {CVector(0, -3, 0), CVector(1, 0, 0), Quaternion(0.70710677f, 0, 0, 0.70710677f)},
  };
  for (const auto& c : cases) {
    const Quaternion q = ai::BoneDirRotation(c.dir, c.axis);
    EXPECT_NEAR(q.x, c.q.x, 1e-6f) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    EXPECT_NEAR(q.y, c.q.y, 1e-6f) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    EXPECT_NEAR(q.z, c.q.z, 1e-6f) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    EXPECT_NEAR(q.w, c.q.w, 1e-6f) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    // The turned z axis lies along the direction.
    CVector z;
    q.RotateVector(z, CVector(0, 0, 1));
    CVector n = c.dir;
    n.Normalize();
    EXPECT_NEAR(DotProduct(z, n), 1.0f, 1e-5f);
  }
}

class ObjBlendTest : public tln_test::ObjWorldTest {
 protected:
  void SetUp() override {
    ObjWorldTest::SetUp();
    tln_test::SetGlobalObject(State(), "c", &container);
    models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  }
  void TearDown() override {
    Eval("if o then o:Release() end o = nil c = nil");
    ObjWorldTest::TearDown();
  }
  ai::ObjContainer container;
};

TEST_F(ObjBlendTest, WithoutATreeTheRowsGiveTheirNeutralResults) {
  const char* calls =
      "local v = o:CalculateRootMove() "
      "return o:CreateBlendNode('n'), o:CreateBlendMask('m'), o:GetCurrentRootBlendNode(), v.x + v.y + v.z, "
      "o:DeleteBlendNode(o), o:DeleteBlendMask(nil), o:DeleteBlendNodeAndChildren(5), "
      "o:SetCurrentRootBlendNode(o), o:UpdateRootBlendNode(0.1)";
  for (const char* setup : {"o = c:CreateKernelObj()", "o = c:CreateKernelObj() o:SetModelNode('crate')"}) {
    // Rows that give nothing read nil inside the list, and nothing at its end.
    EXPECT_EQ(EvalAll(std::string(setup) + " " + calls), "nil,nil,nil,0,nil,nil,nil,nil") << setup;
    Eval("o:Release() o = nil");
  }
  // Another receiver: nothing at all.
  EXPECT_EQ(EvalAll("o = c:CreateKernelObj() return o.CalculateRootMove(c).x, o.CreateBlendNode(5, 'n')"), "0,nil");
}

}  // namespace
