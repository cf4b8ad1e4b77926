// The model's physics templates, read as the call sequences a recording engine's templates
// receive while models from the model writer load through the file server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/servers/Model/GameModel.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/model_file.h"
#include "tests/support/recording_templates.h"

namespace {

using tln_test::Bytes;
using tln_test::ModelFileSpec;
using Lines = std::vector<std::string>;

Bytes Box(const std::string& name, const CVector& lo = {-1, -1, -1}, const CVector& hi = {1, 1, 1}, int type = 3) {
  tln_test::MeshBlockSpec spec = tln_test::BoxMesh(name, lo, hi);
  spec.type = type;
  return tln_test::WriteMeshBlock(spec);
}

// A box geometry of that shape type (1 convex, 2 triangle mesh), bone and origin.
Bytes Shape(const std::string& name, int shapeType, int bone = -1, const CVector& origin = {}) {
  tln_test::GeometryBlockSpec spec = tln_test::BoxGeometry(name, {-1, -1, -1}, {1, 1, 1});
  spec.shapeType = shapeType;
  spec.bone = bone;
  spec.origin = origin;
  spec.cooked = {1, 2, 3};
  return tln_test::WriteGeometryBlock(spec);
}

class ModelTemplatesTest : public tln_test::GameModelTest {
 protected:
  void TearDown() override {
    GameModelTest::TearDown();
    // Every template the engine made came back once, and nothing else did.
    EXPECT_EQ(engine.released, engine.made);
    EXPECT_EQ(engine.strayReleases, 0);
  }

  bool LoadModel(const ModelFileSpec& bin, const std::string& body) {
    PutModel("physics", Xml(body), tln_test::WriteModelFile(bin));
    return Load("physics");
  }
  Lines Calls(const std::string& prefix) const { return engine.log.With(prefix); }

  tln::test::RecordingTemplateEngine engine;
  tln::test::TemplateEngineScope scope{&engine};
};

TEST_F(ModelTemplatesTest, TheCarTemplateStandsOnTheCornersOfTheMeshes) {
  ModelFileSpec bin;
  bin.meshes = {Box("front", {-1, 0, -3}, {0, 1, 0}), Box("back", {1, 5, 1}, {2, 6, 4})};
  bin.geometries = {Shape("g", 1)};
  ASSERT_TRUE(LoadModel(bin, "<Physics type=\"none of them\"/>"));
  EXPECT_EQ(Calls("car."), (Lines{"car.AddWheel(-1, 1, -3, 1)", "car.AddWheel(-1, 1, 4, 1)",
                                  "car.AddWheel(2, 1, -3, 1)", "car.AddWheel(2, 1, 4, 1)"}));
  // An unknown type builds the car alone.
  EXPECT_EQ(Calls("engine.Create"), Lines{"engine.CreateCarTemplate()"});
  EXPECT_NE(model.GetCarTemplate(), nullptr);
  EXPECT_EQ(model.GetDecorationTemplate(), nullptr);
}

TEST_F(ModelTemplatesTest, WithoutGeometriesOrPhysicsThereIsNoTemplateAtAll) {
  ModelFileSpec noGeometry;
  noGeometry.meshes = {Box("a")};
  ASSERT_TRUE(LoadModel(noGeometry, "<Physics type=\"decoration\"><RigidBodies><RigidBody name=\"r\"/></RigidBodies>"
                                    "</Physics>"));
  ModelFileSpec noPhysics = noGeometry;
  noPhysics.geometries = {Shape("a", 1)};
  tln::cGameModel other;
  PutModel("plain", Xml(""), tln_test::WriteModelFile(noPhysics));
  ASSERT_TRUE(other.LoadFromXml(CStr(Path("plain").c_str()), false));
  EXPECT_TRUE(engine.log.lines.empty());
  EXPECT_EQ(other.GetCarTemplate(), nullptr);
  CStr material = other.GetGeometry(0)->GetMaterialName();
  EXPECT_STREQ(material.c_str(), "Default");
}

TEST_F(ModelTemplatesTest, TheEngineMakingNothingLeavesTheModelLoading) {
  engine.makeCars = engine.makeDecorations = engine.makeRagdolls = false;
  ModelFileSpec bin;
  bin.meshes = {Box("a")};
  bin.geometries = {Shape("a", 1)};
  for (const char* type : {"decoration", "convexization", "trianglemeshing", "ragdoll"}) {
    tln::cGameModel other;
    PutModel(type, Xml(std::string("<Physics type=\"") + type + "\"><RigidBodies><RigidBody name=\"r\">"
                       "<Meshes><Mesh name=\"a\"/></Meshes></RigidBody></RigidBodies></Physics>"),
             tln_test::WriteModelFile(bin));
    EXPECT_TRUE(other.LoadFromXml(CStr(Path(type).c_str()), false)) << type;
    EXPECT_EQ(other.GetCarTemplate(), nullptr);
    EXPECT_EQ(other.GetDecorationTemplate(), nullptr);
    EXPECT_EQ(other.GetRagdollTemplate(), nullptr);
    EXPECT_EQ(other.GetMeshPart(0), -1) << type;
  }
  // Each load asked for its car and its type's template, and each builder stopped there.
  EXPECT_EQ(Calls("engine.Create").size(), 8u);
  EXPECT_TRUE(Calls("decoration.").empty());
  EXPECT_TRUE(Calls("ragdoll.").empty());
  EXPECT_TRUE(Calls("car.").empty());
}

TEST_F(ModelTemplatesTest, ADecorationGetsTriggersAndRigidBodies) {
  PutMaterial("wood.mat", "<Material shader=\"diffuse\" aiMaterial=\"wood\"><General/></Material>");
  ModelFileSpec bin;
  bin.meshes = {Box("body"), Box("base_fundament"), Box("lid")};
  bin.geometries = {Shape("g_body", 1, -1, {1, 2, 3}), Shape("g_lid", 2, -1, {0, 4, 0}), Shape("g_other", 3)};
  const std::string xml =
      "<Meshes><Mesh index=\"0\" name=\"body\"><Skins><Skin name=\"s\" materialName=\"data/materials/wood.mat\" "
      "default=\"1\"/></Skins></Mesh></Meshes>"
      "<Physics type=\"decoration\"><Geometries><Geometry index=\"1\" collisionGroup=\"\"/></Geometries><Triggers>"
      "<Trigger name=\"door\" type=\"box\" origin=\"1 2 3\" rotation=\"0 0 1 0\" size1=\"1\" size2=\"2\" size3=\"3\">"
      "<Geometries><Geometry name=\"g_lid\"/><Geometry name=\"nowhere\"/></Geometries></Trigger>"
      "<Trigger name=\"odd\" type=\"cone\" size1=\"9\"><Geometries><Geometry name=\"g_body\"/></Geometries></Trigger>"
      "<Trigger type=\"sphere\" size1=\"5\"/>"
      "<Trigger name=\"pipe\" type=\"capsule\" size1=\"0.5\" size2=\"4\"/></Triggers>"
      "<RigidBodies>"
      "<RigidBody name=\"rb_main\" origin=\"0 1 0\"><Geometries><Geometry name=\"g_body\"/><Geometry name=\"g_other\"/>"
      "<Geometry name=\"nothing\"/></Geometries><Triggers><Trigger name=\"door\"/><Trigger name=\"odd\"/>"
      "<Trigger/></Triggers><Meshes><Mesh name=\"body\"/></Meshes></RigidBody>"
      "<RigidBody name=\"rb_base\"><Geometries><Geometry name=\"g_lid\"/></Geometries>"
      "<Meshes><Mesh name=\"base_fundament\"/><Mesh name=\"lid\"/><Mesh name=\"lost_fundament\"/></Meshes>"
      "</RigidBody></RigidBodies></Physics>";
  ASSERT_TRUE(LoadModel(bin, xml));
  EXPECT_EQ(Calls("engine.Create"), (Lines{"engine.CreateCarTemplate()", "engine.CreateDecorationTemplate()"}));
  // Shapes carry the geometry's own material and group names, "Default" for an empty one
  // ("Defaulf" is a geometry's group until its element names one).
  EXPECT_EQ(Calls("decoration."),
            (Lines{
                "decoration.AddBoxTrigger(\"door\", 1, 2, 3, 0, 0, 1, 0, 1, 2, 3)",
                "decoration.AddTriggerCookedConvex(0, 0, 4, 0, 0, 0, 0, 1, 8, 3)",
                // The unknown type is skipped with its shapes; an unnamed trigger is named by the
                // template.
                "decoration.AddSphereTrigger(\"(null)\", 0, 0, 0, 0, 0, 0, 1, 5)",
                "decoration.AddCapsuleTrigger(\"pipe\", 0, 0, 0, 0, 0, 0, 1, 0.5, 4)",
                "decoration.AddBody(\"rb_main\", 0, 1, 0, 0, 0, 0, 1, 1, 2)",
                "decoration.AddBodyCookedConvex(0, 0, \"g_body\", \"Default\", \"Defaulf\", 1, 2, 3, 0, 0, 0, 1, 8, 3)",
                "decoration.FindTrigger(\"door\")",
                "decoration.LinkBodyTrigger(0, 0)",
                "decoration.FindTrigger(\"odd\")",
                "decoration.AddBody(\"rb_base\", 0, 0, 0, 0, 0, 0, 1, 1, 2)",
                "decoration.AddBodyCookedMesh(1, 1, \"g_lid\", \"Default\", \"Default\", 0, 4, 0, 0, 0, 0, 1, 8, 12, 3)",
                // Fundament names mark the part, found as meshes or not.
                "decoration.SetBodyKind(1, 1)",
                "decoration.SetBodyKind(1, 1)",
            }));
  EXPECT_EQ(model.GetMeshPart(0), 0);
  EXPECT_EQ(model.GetMeshPart(1), 1);
  EXPECT_EQ(model.GetMeshPart(2), 1);
  EXPECT_EQ(model.GetGeometryPart(0), 0);
  EXPECT_EQ(model.GetGeometryPart(1), 1);
  // A shape type of neither kind adds no shape but belongs to the part all the same.
  EXPECT_EQ(model.GetGeometryPart(2), 0);
  // The body of one mesh gives its geometries that mesh's material; the body of two does not.
  EXPECT_STREQ(model.GetGeometry(0)->GetMaterialName().c_str(), "wood");
  EXPECT_EQ(model.GetGeometry(0)->GetMaterialMeshIndex(), 0);
  EXPECT_EQ(model.GetGeometry(2)->GetMaterialMeshIndex(), 0);
  EXPECT_STREQ(model.GetGeometry(1)->GetMaterialName().c_str(), "Default");
  EXPECT_EQ(model.GetGeometry(1)->GetMaterialMeshIndex(), -1);
}

TEST_F(ModelTemplatesTest, ConvexizationAndTriangleMeshingMakeTheirBodies) {
  struct Case {
    const char* type;
    std::vector<Bytes> meshes;
    std::vector<Bytes> geometries;
    Lines bodies;                     // the decoration's calls after its creation
    std::vector<int> meshParts, geometryParts;
  };
  const std::string bodies =
      "<RigidBodies><RigidBody name=\"listed\"><Meshes><Mesh name=\"crate\"/></Meshes></RigidBody></RigidBodies>";
  const Case cases[] = {
      // Meshes without a body get one each, but not "hide" meshes nor those without a geometry
      // of their name; an unnamed mesh's body is "rb" and its index.
      {"convexization",
       {Box("crate"), Box("hide_me"), Box(""), Box("lonely"), Box("base_fundament")},
       {Shape("hide_me", 1), Shape("", 2, -1, {0, 0, 7}), Shape("base_fundament", 1, -1, {5, 0, 0})},
       {"decoration.AddBody(\"listed\", 0, 0, 0, 0, 0, 0, 1, 1, 2)",
        "decoration.AddBody(\"rb2\", 0, 0, 7, 0, 0, 0, 1, 1, 2)",
        "decoration.AddBodyCookedConvex(1, 1, \"geo0\", \"Default\", \"Defaulf\", 0, 0, 7, 0, 0, 0, 1, 8, 3)",
        "decoration.AddBody(\"base_fundament\", 5, 0, 0, 0, 0, 0, 1, 1, 1)",
        "decoration.AddBodyCookedConvex(2, 2, \"geo0\", \"Default\", \"Defaulf\", 5, 0, 0, 0, 0, 0, 1, 8, 3)"},
       {0, -1, 1, -1, 2},
       {-1, 1, 2}},
      // One body of the first geometry when it is a triangle mesh; rigid bodies are not read.
      {"trianglemeshing",
       {Box("crate")},
       {Shape("ground", 2, -1, {0, -1, 0}), Shape("rock", 1)},
       {"decoration.AddBody(\"trianglemeshing_rigidBody\", 0, 0, 0, 0, 0, 0, 1, 1, 1)",
        "decoration.AddBodyCookedMesh(0, 0, \"ground\", \"Default\", \"Defaulf\", 0, -1, 0, 0, 0, 0, 1, 8, 12, 3)"},
       {-1},
       {0, -1}},
      {"trianglemeshing", {Box("crate")}, {Shape("rock", 1), Shape("ground", 2)}, {}, {-1}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    engine.log.lines.clear();
    ModelFileSpec bin;
    bin.meshes = c.meshes;
    bin.geometries = c.geometries;
    tln::cGameModel other;
    PutModel("bodies", Xml(std::string("<Physics type=\"") + c.type + "\">" + bodies + "</Physics>"),
             tln_test::WriteModelFile(bin));
    ASSERT_TRUE(other.LoadFromXml(CStr(Path("bodies").c_str()), false));
    EXPECT_EQ(Calls("decoration."), c.bodies);
    for (size_t i = 0; i < c.meshParts.size(); ++i) EXPECT_EQ(other.GetMeshPart(int(i)), c.meshParts[i]) << i;
    for (size_t i = 0; i < c.geometryParts.size(); ++i) {
      EXPECT_EQ(other.GetGeometryPart(int(i)), c.geometryParts[i]) << i;
    }
  }
}

TEST_F(ModelTemplatesTest, ARagdollBindsShapesJointsAndClothToBones) {
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root", "hip", "knee"}));
  bin.meshes = {Box("skin"), Box("cape", {-1, -1, -1}, {1, 1, 1}, 4)};
  bin.geometries = {Shape("pelvis", 1, 1, {1, 2, 3}), Shape("thigh_fundament", 2, 2), Shape("shin", 1),
                    Shape("spare", 1), Shape("cape", 1)};
  const std::string xml =
      "<Physics type=\"ragdoll\"><Triggers><Trigger name=\"t\" type=\"sphere\" size1=\"2\"/></Triggers><Joints>"
      "<Joint name=\"knee\" ageo=\"thigh_fundament\" type=\"hinge\" geo1=\"pelvis\" geo2=\"shin\">"
      "<Limits limit1=\"30\" limit2=\"60\" rotation=\"0.70710678 0 0 0.70710678\"/></Joint>"
      "<Joint name=\"hip\" ageo=\"pelvis\" type=\"universal\" geo1=\"thigh_fundament\" geo2=\"shin\">"
      "<Limits limit1=\"30\" limit2=\"60\" rotation=\"0.1 0.2 0.3 0.9\"/></Joint>"
      // No limits: no joint and no bone for the geometry.
      "<Joint name=\"root\" ageo=\"spare\" type=\"hinge\" geo1=\"pelvis\" geo2=\"shin\"/>"
      // Missing names or an unknown bone: skipped.
      "<Joint name=\"knee\" ageo=\"spare\" type=\"hinge\" geo2=\"shin\"><Limits/></Joint>"
      "<Joint name=\"tail\" ageo=\"spare\" type=\"universal\" geo1=\"a\" geo2=\"b\"><Limits/></Joint>"
      "<Joint name=\"tail\" ageo=\"spare\" type=\"hip\"/>"
      "<Joint name=\"root\" ageo=\"shin\" type=\"hip\"/>"
      "</Joints></Physics>";
  ASSERT_TRUE(LoadModel(bin, xml));
  EXPECT_EQ(Calls("engine.Create"), (Lines{"engine.CreateCarTemplate()", "engine.CreateRagdollTemplate(3, 5)"}));
  EXPECT_EQ(Calls("ragdoll."),
            (Lines{
                "ragdoll.AddSphereTrigger(\"t\", 0, 0, 0, 0, 0, 0, 1, 2)",
                "ragdoll.AddPartCookedConvex(0, \"pelvis\", \"Default\", \"Defaulf\", 3, 8, 1, 2, 3, 0)",
                "ragdoll.AddPartCookedMesh(1, \"thigh_fundament\", \"Default\", \"Defaulf\", 3, 8, 12, 0, 0, 0, 1)",
                // The hinge's limits as 90 - limit2 and 90 - limit1, its frame a quarter turn about y
                // before the joint's quarter turn about x; the universal joint's as read.
                "ragdoll.AddHingeJoint(2, \"thigh_fundament\", \"pelvis\", \"shin\", 30, 60, 0.5, 0.5, 0.5, 0.5)",
                "ragdoll.AddUniversalJoint(1, \"pelvis\", \"thigh_fundament\", \"shin\", 30, 60, 0.1, 0.2, 0.3, 0.9)",
                "ragdoll.SetRootPart(0, \"shin\")",
                "ragdoll.AddClothAttachments(1, 1, geometry)",
            }));
  EXPECT_EQ(model.GetGeometryBone(0), 1);
  EXPECT_EQ(model.GetGeometryBone(1), 2);
  EXPECT_EQ(model.GetGeometryBone(2), 0);
  EXPECT_EQ(model.GetGeometryBone(3), -1);
  EXPECT_NE(model.GetRagdollTemplate(), nullptr);
}

TEST_F(ModelTemplatesTest, EachTemplateGoesBackToItsEngineOnce) {
  ModelFileSpec bin;
  bin.meshes = {Box("a")};
  bin.geometries = {Shape("a", 1)};
  ASSERT_TRUE(LoadModel(bin, "<Physics type=\"convexization\"/>"));
  EXPECT_EQ(engine.made, 2);
  // The engine that made them takes them back even when the scene's engine is gone by then.
  {
    tln::test::TemplateEngineScope none(nullptr);
    owned.reset();
  }
  EXPECT_EQ(engine.released, 2);
  EXPECT_EQ(Calls("engine.Release"),
            (Lines{"engine.ReleaseDecorationTemplate(template)", "engine.ReleaseCarTemplate(template)"}));
}

}  // namespace
