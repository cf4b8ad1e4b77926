// The ragdoll over the Bullet layer: parts centred from the skeleton's bind pose, hinge limits,
// parts made dynamic falling jointed with the bone matrices following, and the saved record
// with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/IPhysicCloth.h"
#include "physics/IPhysicJoint.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/objects/RagdollNovodex.h"
#include "physics/primitives/ClothNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using namespace tln;

// A chain of three bones straight down: 0 at (0, 2, 0), 1 at (0, 1, 0), 2 at the origin.
struct FakeSkeleton {
  std::vector<int32_t> parents{-1, 0, 1};
  std::vector<Matrix44> bind, inverseBind;
  // The bind height is 2 - b, so the bones stand at y = 2, 1 and 0. Negating the translation gives
  // the true inverse only while the bind matrices carry no rotation or scale.
  FakeSkeleton() {
    for (int b = 0; b < 3; ++b) {
      Matrix44 m;
      m._42 = 2.0f - static_cast<float>(b);
      bind.push_back(m);
      m._42 = -m._42;
      inverseBind.push_back(m);
    }
  }
};

class DynamicUser final : public IPhysicUser {
 public:
  bool NeedsRefreshOnActivate() override { return false; }
  PhysicState GetPhysicState() override { return PHYSIC_STATE_DYNAMIC; }
  PhysicState GetActivatedState() override { return PHYSIC_STATE_DYNAMIC; }
  PhysicState GetDeactivatedState() override { return PHYSIC_STATE_NO; }
  int GetReserveState() override { return 0; }
  void OnContact(const PhysicContact&) override {}
  void OnContactsDone() override {}
};

// The pointer in the binding is a FakeSkeleton under another type, so it may be read only through
// the reader functions set in SetUp, which cast it back here.
const FakeSkeleton* Of(const cSkeleton* skeleton) { return reinterpret_cast<const FakeSkeleton*>(skeleton); }

class Ragdolls : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    SkeletonReader reader;
    reader.boneCount = [](const cSkeleton* s) { return static_cast<int32_t>(Of(s)->parents.size()); };
    reader.boneParent = [](const cSkeleton* s, int32_t b) {
      return b >= 0 && b < 3 ? Of(s)->parents[static_cast<size_t>(b)] : -1;
    };
    // Unlike boneParent, which answers -1 outside 0..2, the two matrix readers index unchecked, so
    // b must be a real bone. The pointers they return go into the skeleton's own vectors.
    reader.bindMatrix = [](const cSkeleton* s, int32_t b) { return &Of(s)->bind[static_cast<size_t>(b)]; };
    reader.inverseBindMatrix = [](const cSkeleton* s, int32_t b) { return &Of(s)->inverseBind[static_cast<size_t>(b)]; };
    SetSkeletonReader(reader);
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    ragdollTemplate = static_cast<cRagdollTemplate*>(engine.CreateRagdollTemplate(3, 2));
    std::vector<CVector> cube;
    // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z, so i = 5 gives (0.2,
    // -0.4, 0.2). The box is 0.8 tall while the part centres lie 1 apart, which leaves a gap of
    // 0.2 between the parts in the bind pose.
    for (int i = 0; i < 8; ++i) cube.emplace_back(i & 1 ? 0.2f : -0.2f, i & 2 ? 0.4f : -0.4f, i & 4 ? 0.2f : -0.2f);
    ragdollTemplate->AddPartConvex(0, "upper", nullptr, nullptr, 8, cube.data(), false);
    ragdollTemplate->AddPartConvex(1, "lower", nullptr, nullptr, 8, cube.data(), false);
    ragdollTemplate->SetRootPart(0, "upper");
    ragdollTemplate->AddHingeJoint(1, "lower", "upper", "lower", -45.0f, 30.0f, 0, 0, 0, 1);
    for (Matrix44& m : boneMatrices) m = Matrix44();
    binding.skeleton = reinterpret_cast<cSkeleton*>(&skeleton);
    binding.boneMatrices = boneMatrices;
  }
  void TearDown() override {
    // The tests release their ragdolls before this point, so nothing uses the template any longer.
    // The empty reader then replaces the one whose functions expect a FakeSkeleton.
    engine.ReleaseRagdollTemplate(ragdollTemplate);
    SetSkeletonReader(SkeletonReader());
  }
  std::vector<uint8_t> Saved(IPhysicRagdoll* ragdoll) {
    std::vector<uint8_t> bytes(static_cast<size_t>(ragdoll->GetSavedStateSize()));
    ragdoll->SaveState(bytes.data());
    return bytes;
  }

  FakeSkeleton skeleton;
  Matrix44 boneMatrices[3];
  RagdollSkeletonBinding binding;
  cRagdollTemplate* ragdollTemplate = nullptr;
};

TEST_F(Ragdolls, PartsMadeDynamicFallJointedAndTheBonesFollowTheirBodies) {
  auto* ragdoll = static_cast<cRagdoll*>(engine.CreateRagdoll(ragdollTemplate));
  ragdoll->AttachSkeleton(binding);
  // The object's height adds to the bind pose: part centres at y = 1 and 0 become bodies at 11 and
  // 10.
  ragdoll->SetPosition(0, 10, 0);
  ASSERT_TRUE(ragdoll->CreateParts());
  // What a locked part's switch to dynamic does (without the subtree flag: every part).
  std::set<int32_t> touched;
  // Mode 3 is the dynamic one. The set collects the parts that were switched, which shows that a
  // start at part 0 reaches part 1 too.
  ASSERT_TRUE(ragdoll->SetPartMode(0, 3, &touched, 0));
  EXPECT_EQ(touched, (std::set<int32_t>{0, 1}));
  // Each part sits on its bone's only child: upper at bone 1, lower at bone 2.
  EXPECT_NEAR(ragdoll->GetBindPartCentre(0).y, 1.0f, 1e-6f);
  EXPECT_NEAR(ragdoll->GetBindPartCentre(1).y, 0.0f, 1e-6f);
  IPhysicRigidBody* upper = ragdoll->GetPartBody(0);
  IPhysicRigidBody* lower = ragdoll->GetPartBody(1);
  ASSERT_TRUE(upper && lower);
  CVector at;
  upper->GetPosition(at);
  EXPECT_NEAR(at.y, 11.0f, 1e-4f);
  lower->GetPosition(at);
  EXPECT_NEAR(at.y, 10.0f, 1e-4f);
  EXPECT_EQ(ragdoll->GetRootPart(), 0);
  EXPECT_TRUE(ragdoll->IsRootDynamic());

  // The hinge: twist limited in degrees x 3.1415 / 180.
  IPhysicJoint* hinge = ragdoll->GetJoint(1);
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(ragdoll->GetJoint(0), nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(hinge->GetSaveSize()));
  hinge->Save(record.data());
  RecordReader joint(record.data(), record.size());
  // The factor is 3.1415 and not a closer pi: -45 degrees come out as -0.785375, where full pi
  // gives -0.785398. EXPECT_FLOAT_EQ allows only 4 units in the last place, so a conversion with
  // full pi would fail here.
  EXPECT_FLOAT_EQ(joint.F32(156), -45.0f * 3.1415f / 180.0f);
  EXPECT_FLOAT_EQ(joint.F32(160), 30.0f * 3.1415f / 180.0f);

  // Half a second in 30 steps. OnUpdate follows Simulate so that the bone matrices take the poses
  // of the step just done; the other way round they would lag one step behind the positions read
  // after the loop.
  for (int frame = 0; frame < 30; ++frame) {
    engine.Simulate(1.0f / 60.0f, false);
    ragdoll->OnUpdate(1.0f / 60.0f);
  }
  // A worked case for the last height check: with the upper body at y = 10, bone 0 would stand at
  // 11 in the world and at 1 in the object's frame; bound at 2, it needs an entry of -1. Adding
  // the two heights is exact only without tilt, so the tolerance of 0.02 also asks that the upper
  // part stays nearly upright.
  CVector top, bottom;
  upper->GetPosition(top);
  lower->GetPosition(bottom);
  EXPECT_LT(top.y, 10.9f);
  // Jointed: the two parts stay about a part's length apart.
  EXPECT_NEAR((top - bottom).Length(), 1.0f, 0.1f);
  // Bone 0 is the upper part's, 1 above its centre: bind x the bone's entry puts it there, in
  // the object's frame.
  EXPECT_NEAR(skeleton.bind[0]._42 + boneMatrices[0]._42, top.y + 1.0f - 10.0f, 0.02f);
  engine.ReleaseRagdoll(ragdoll);
  EXPECT_EQ(engine.GetRigidBodyCount(), 0);
  EXPECT_EQ(engine.GetJointCount(), 0);
}

// A cloth of the model as its readers see it: a 3 x 3 grid in y = 0, spacing 0.2, whose first
// vertex hangs on bone 1.
struct ClothGrid {
  std::vector<CVector> vertices;
  std::vector<int32_t> triangles;
  ClothGrid() {
    for (int z = 0; z < 3; ++z) {
      for (int x = 0; x < 3; ++x) vertices.emplace_back(0.2f * x, 0.0f, 0.2f * z);
    }
    for (int z = 0; z < 2; ++z) {
      for (int x = 0; x < 2; ++x) {
        // For x = 0, z = 0 the corners are a = 0, b = 1, c = 3, d = 4, split along a-d into
        // triangles 0 1 4 and 0 4 3, both wound the same way. Four cells give 8 triangles.
        const int a = z * 3 + x, b = a + 1, c = a + 3, d = c + 1;
        triangles.insert(triangles.end(), {a, b, d, a, d, c});
      }
    }
  }
};
// A global, because the cloth readers are functions without captures. Its address doubles as the
// Mesh and the Geometry pointer of the test.
ClothGrid g_grid;
const ClothGrid& GridOf(const void*) { return g_grid; }

// The ragdoll's cloths: made at the first switch to an animated or dynamic mode by the
// activator, from the attachment set's mesh, geometry and the bone matrices, stored in the
// binding's slot of the set's mesh and activated; a later switch makes none anew, the user's
// switch to mode 0 deactivates them, and a switch not by the activator makes none.
TEST_F(Ragdolls, ClothsAreMadeAtTheFirstAnimatedOrDynamicModeAndStoredByTheirMesh) {
  ClothSourceReader source;
  source.vertexCount = [](const Mesh* m) { return int(GridOf(m).vertices.size()); };
  source.position = [](const Mesh* m, void*, int v, CVector& out) { out = GridOf(m).vertices[size_t(v)]; };
  source.normal = [](const Mesh*, void*, int, CVector& out) { out = CVector(0, 1, 0); };
  source.triangleCount = [](const Mesh* m) { return int(GridOf(m).triangles.size() / 3); };
  source.triangles = [](const Mesh* m) { return GridOf(m).triangles.data(); };
  source.settings = [](const Geometry*, ClothSettings& out) {
    out.values[0] = 0.01f;
    out.values[1] = 1.0f;
    out.values[3] = 1.0f;
  };
  source.vertexAttachment = [](const Geometry*, int v) { return v == 0 ? 1 : -1; };
  SetClothSourceReader(source);
  ClothAttachmentReader attachments;
  attachments.count = [](const Geometry*) { return 1; };
  attachments.vertex = [](const Geometry*, int) { return 0; };
  attachments.bone = [](const Geometry*, int) { return 1; };
  SetClothAttachmentReader(attachments);
  ModelInstanceReader model;
  // Only mesh 1 resolves, which is why the cloth is expected in slots[1] while slots[0] stays
  // null.
  model.mesh = [](ModelInstance*, int32_t mesh) { return mesh == 1 ? reinterpret_cast<Mesh*>(&g_grid) : nullptr; };
  SetModelInstanceReader(model);
  auto* geometry = reinterpret_cast<Geometry*>(&g_grid);
  ragdollTemplate->AddClothAttachments(1, 1, geometry);
  ASSERT_EQ(ragdollTemplate->GetAttachmentCount(0), 1);

  auto* ragdoll = static_cast<cRagdoll*>(engine.CreateRagdoll(ragdollTemplate));
  IPhysicCloth* slots[2] = {nullptr, nullptr};
  binding.clothSlots = slots;
  binding.clothSlotCount = 2;
  ragdoll->AttachSkeleton(binding);
  int owner = 0;
  ragdoll->SetOwner(reinterpret_cast<ModelInstance*>(&owner), 0, nullptr, nullptr);
  ragdoll->SetPosition(0, 10, 0);
  ASSERT_TRUE(ragdoll->CreateParts());
  ASSERT_TRUE(ragdoll->SetPartMode(0, 3, nullptr, 0));

  ragdoll->OnModeChanged(3, false, false);
  EXPECT_EQ(slots[1], nullptr) << "not by the activator";
  // The mode is the same as in the call before; the second argument alone decides between no cloth
  // and a cloth.
  ragdoll->OnModeChanged(3, true, false);
  IPhysicCloth* cloth = slots[1];
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(slots[0], nullptr);
  Mesh* mesh = nullptr;
  Geometry* from = nullptr;
  void* skinning = nullptr;
  cloth->GetSource(&mesh, &from, &skinning);
  EXPECT_EQ(mesh, reinterpret_cast<Mesh*>(&g_grid));
  EXPECT_EQ(from, geometry);
  EXPECT_EQ(skinning, static_cast<void*>(boneMatrices));
  EXPECT_TRUE(cloth->IsCreated());
  // The cloth starts at the ragdoll's own position, y = 10, and not at bone 1, which stands at 11.
  EXPECT_NEAR(cloth->GetPosition().y, 10.0f, 1e-5f);
  ragdoll->OnModeChanged(2, true, false);
  EXPECT_EQ(slots[1], cloth) << "made once";
  // The third argument marks the user's switch. The cloth object outlives it and can still be
  // asked; it just no longer counts as created.
  ragdoll->OnModeChanged(0, false, true);
  EXPECT_FALSE(cloth->IsCreated());
  engine.ReleaseRagdoll(ragdoll);
  // TearDown resets only the skeleton reader, so the three readers set here are put back by the
  // test itself.
  SetModelInstanceReader(ModelInstanceReader());
  SetClothAttachmentReader(ClothAttachmentReader());
  SetClothSourceReader(ClothSourceReader());
}

TEST_F(Ragdolls, SavingRestoringAndSavingAgainKeepsTheRecordAndTheBodies) {
  auto* ragdoll = static_cast<cRagdoll*>(engine.CreateRagdoll(ragdollTemplate));
  ragdoll->AttachSkeleton(binding);
  ragdoll->SetPartValues(1, 0.5f, 0, 0);
  // Before the parts are built: label "ragdoll", tables at 110, empty blocks for two parts and
  // two joint records (the root's and the hinge).
  std::vector<uint8_t> bytes = Saved(ragdoll);
  // In numbers: the tables run from 110 to 278, and four empty blocks of 4 bytes bring the record
  // to 294.
  EXPECT_EQ(bytes.size(), 110u + 36 * 2 + 32 * 3 + 4 * (2 + 2));
  RecordReader in(bytes.data(), bytes.size());
  EXPECT_EQ(in.U32(0), 102u);
  EXPECT_EQ(in.U32(4), 7u);
  EXPECT_FLOAT_EQ(in.F32(110 + 4), 0.5f);

  ragdoll->CreateParts();
  ragdoll->OnStaticMode(3);
  bytes = Saved(ragdoll);
  const int bodies = engine.GetRigidBodyCount();
  int read = -1;
  auto* restored =
      static_cast<cRagdoll*>(engine.CreateRagdollFromRecord(ragdollTemplate, bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, static_cast<int>(bytes.size()));
  ASSERT_NE(restored->GetPartBody(0), nullptr);
  EXPECT_EQ(engine.GetRigidBodyCount(), 2 * bodies);
  const std::vector<uint8_t> again = Saved(restored);
  ASSERT_EQ(again.size(), bytes.size());
  // Header, mappings and part values byte for byte (the body blocks carry new names).
  const size_t tables = 110 + 36 * 2 + 32 * 3;
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tables), again.begin()));

  // Activated, the restored parts stay: no body is built anew.
  IPhysicRigidBody* kept = restored->GetPartBody(0);
  restored->AttachSkeleton(binding);
  DynamicUser user;
  restored->SetUser(&user);
  // The user asks for the dynamic state. The same pointer and an unchanged count together show
  // that the restored bodies were taken over and none added.
  engine.ActivateRagdoll(restored);
  EXPECT_EQ(restored->GetPartBody(0), kept);
  EXPECT_EQ(engine.GetRigidBodyCount(), 2 * bodies);
  engine.ReleaseRagdoll(ragdoll);
  engine.ReleaseRagdoll(restored);
}

TEST_F(Ragdolls, ARecordThatDoesNotFitItsTemplateIsRefusedAndTheRagdollBuiltAsNew) {
  IPhysicRagdoll* ragdoll = engine.CreateRagdoll(ragdollTemplate);
  // Saved without bodies, the record ends in four size words of zero. The one at good.size() - 12
  // is the second of them: set to 64, it claims far more than the 8 bytes that follow it.
  const std::vector<uint8_t> good = Saved(ragdoll);
  engine.ReleaseRagdoll(ragdoll);
  // cut is the length the record is shortened to, at the offset of the word to overwrite. Zero
  // switches either of them off, so a case cannot aim at offset 0.
  struct Case {
    const char* what;
    size_t cut;
    size_t at;
    uint32_t word;
    const char* reason;
  };
  // The label ragdoll has length 7. A length of 3 would end it after rag, where the next byte is a
  // d and not the zero that has to follow.
  const Case cases[] = {
      {"cut in the header", 90, 0, 0, "the header runs past the record's end"},
      {"a label longer than its field", 0, 4, 256, "its label length is out of range"},
      {"a label without its zero", 0, 4, 3, "its label has no terminating zero"},
      {"cut in the tables", 200, 0, 0, "its tables do not fit the template's parts and bones"},
      {"cut before the last block", good.size() - 2, 0, 0,
       "its blocks do not fit the template's parts, joints and triggers"},
      {"a block past the end", 0, good.size() - 12, 64, "a block size runs past the record's end"},
      {"a mapping to a bone out of range", 0, 110 + 8, 9, "a mapping names a bone or part out of range"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // The word is written before the cut, while the copy still has its full length, so the offset
    // lies inside the buffer.
    if (c.at) RecordWriter(bytes.data()).U32(c.at, c.word);
    if (c.cut) bytes.resize(c.cut);
    int read = -1;
    auto* refused =
        static_cast<cRagdoll*>(engine.CreateRagdollFromRecord(ragdollTemplate, bytes.data(), bytes.size(), &read));
    // A refusal still returns a ragdoll, built from the template, which has to be released like a
    // restored one; read = 0 tells the two apart.
    EXPECT_EQ(read, 0) << c.what;
    EXPECT_STREQ(refused->GetKindLabel(), "ragdoll") << c.what;
    engine.ReleaseRagdoll(refused);
    // back() finds the reason only if it is the last line written, so neither building the ragdoll
    // nor releasing it may log after it.
    EXPECT_EQ(Lines("physics.log").back(), std::string("Error - bad ragdoll: ") + c.reason) << c.what;
  }
}

}  // namespace

namespace {

// The seeds of the objects' fuzz target are whole records of its templates.
TEST_F(Ragdolls, TheObjectFuzzSeedsAreReadWhole) {
  std::vector<CVector> cube;
  for (int i = 0; i < 8; ++i) cube.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
  IPhysicDecorationTemplate* decorationTemplate = engine.CreateDecorationTemplate();
  const int32_t body = decorationTemplate->AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
  decorationTemplate->AddBodyConvex(body, 0, "shape", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 8, cube.data());
  decorationTemplate->AddBoxTrigger("lid", 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
  IPhysicCarTemplate* carTemplate = engine.CreateCarTemplate();
  const char* seeds[] = {"decoration_rest.bin", "decoration_unnamed.bin", "decoration_broken_trigger.bin",
                         "decoration_with_body.bin", "ragdoll_empty.bin", "ragdoll_with_body.bin",
                         "car_mode3.bin", "car_unnamed.bin"};
  for (const char* seed : seeds) {
    const std::string bytes = tln_test::ReadFile(tln_test::DataPath(std::string("fuzz/fuzz_physics_objects/") + seed));
    ASSERT_GT(bytes.size(), 1u) << seed;
    const auto* record = reinterpret_cast<const uint8_t*>(bytes.data()) + 1;
    const size_t size = bytes.size() - 1;
    int read = -1;
    switch (bytes[0]) {
      case 0:
        engine.ReleaseDecoration(engine.CreateDecorationFromRecord(decorationTemplate, record, size, &read));
        break;
      case 1:
        engine.ReleaseRagdoll(engine.CreateRagdollFromRecord(ragdollTemplate, record, size, &read));
        break;
      default:
        engine.ReleaseCar(engine.CreateCarFromRecord(carTemplate, record, size, &read));
        break;
    }
    // read starts at -1, and a refused ragdoll record gives 0, so a value equal to size means that
    // the record was taken to its last byte. The selector byte is not part of it.
    EXPECT_EQ(read, static_cast<int>(size)) << seed;
  }
  engine.ReleaseDecorationTemplate(decorationTemplate);
  engine.ReleaseCarTemplate(carTemplate);
}

}  // namespace
