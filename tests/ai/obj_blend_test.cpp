// The object's blend-tree rows where there is no tree to build: without a model node, or with a
// model that has no skeleton, each gives nil or the zero vector and changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "tests/ai/obj_fixture.h"

namespace {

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
