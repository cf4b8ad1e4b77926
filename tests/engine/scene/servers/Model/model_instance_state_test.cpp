// A placed copy's state: how Init sizes and fills it, how Clear gives back what it holds, the
// saved block it writes and reads, and the physics objects a recording engine makes for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/SgNode.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/engine/scene/servers/Model/model_meshes.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/recording_templates.h"

namespace {

using tln_test::Bytes;
using tln_test::ModelFileSpec;
using tln_test::Moved;
using Lines = std::vector<std::string>;

// Gives the n distinct names b0, b1 and so on; for n = 0 the list is empty.
std::vector<std::string> BoneNames(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("b" + std::to_string(i));
  return names;
}

// The copy through memcpy is needed because sections do not start on multiples of four. With one
// mesh and four bones the overrides begin at byte 244 + 79 + 256 = 579, where reading through an
// int32_t pointer would be misaligned.
int32_t Word(const std::vector<uint8_t>& block, size_t at) {
  int32_t v;
  std::memcpy(&v, block.data() + at, 4);
  return v;
}
void PutWord(std::vector<uint8_t>& block, size_t at, int32_t v) { std::memcpy(block.data() + at, &v, 4); }

// Sizes the buffer by GetSavedStateSize and requires SaveState to report the same length, so the
// two can't drift apart unnoticed. The 0xee fill makes a byte that SaveState skips differ from a
// written zero, which the reserved-byte check depends on. EXPECT is used because ASSERT can't
// appear in a function that returns a value.
std::vector<uint8_t> Saved(const tln::ModelInstance& instance) {
  std::vector<uint8_t> block(static_cast<size_t>(instance.GetSavedStateSize()), 0xee);
  EXPECT_EQ(instance.SaveState(block.data()), static_cast<int>(block.size()));
  return block;
}

// Each case runs with the recording engine installed, so the physics objects that Init, LoadState
// and Clear make or release can be read back as log lines. A case first loads the fixture's shared
// model, then builds its instances as locals, which are destroyed before TearDown compares the
// counts.
class ModelInstanceStateTest : public tln_test::GameModelTest {
 protected:
  void TearDown() override {
    // The base teardown comes first so that whatever it releases is already counted by the
    // comparison below.
    GameModelTest::TearDown();
    EXPECT_EQ(engine.released, engine.made);
  }
  // A model of meshes strips, bones in a chain, and the given "model.xml" body.
  void LoadModel(const std::string& folder, int meshes, int bones, const std::string& body = "") {
    ModelFileSpec bin;
    for (int i = 0; i < meshes; ++i) bin.meshes.push_back(tln_test::Strip("m" + std::to_string(i), 3));
    // With bones at 0 the file gets no skeleton block at all, which is how a case asks for a
    // boneless model.
    if (bones > 0) bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain(BoneNames(bones)));
    PutModel(folder, Xml(body), tln_test::WriteModelFile(bin));
    // A failed ASSERT leaves only this helper, not the calling case, which goes on with whatever
    // the model holds; the failure is still recorded.
    ASSERT_TRUE(Load(folder));
  }
  // Three meshes whose first has three skins of their own materials.
  void LoadSkinnedModel() {
    // The material files are put in place before the load because the skins in the model's XML
    // refer to them by path.
    for (const char* name : {"s0", "s1", "s2"})
      PutMaterial(std::string(name) + ".mat", "<Material shader=\"diffuse\"><General/></Material>");
    LoadModel("skins", 3, 20,
              "<Meshes><Mesh index=\"0\" name=\"m0\"><Skins>"
              "<Skin name=\"a\" materialName=\"data/materials/s0.mat\" default=\"1\"/>"
              "<Skin name=\"b\" materialName=\"data/materials/s1.mat\"/>"
              "<Skin name=\"c\" materialName=\"data/materials/s2.mat\"/></Skins></Mesh></Meshes>");
  }
  Lines Calls(const std::string& prefix) const { return engine.log.With(prefix); }

  tln::test::RecordingTemplateEngine engine;
  // Declared after the engine because members are destroyed in reverse order: the scope ends while
  // the engine it points at still exists.
  tln::test::TemplateEngineScope scope{&engine};
};

// Four bones and two meshes give the arrays different lengths, so one sized by the wrong count
// would fail. The root blends n1 at full weight with n2 at zero, so n1 alone counts at the start.
TEST_F(ModelInstanceStateTest, InitBuildsTheDefaultBlendTreeAndTheFirstValues) {
  LoadModel("bones", 2, 4);
  tln::ModelInstance instance;
  instance.Init(&model);
  ASSERT_NE(instance.blendRoot, nullptr);
  EXPECT_STREQ(instance.blendRoot->GetName().c_str(), "root");
  EXPECT_EQ(instance.blendRoot->GetBlendKind(), 2);
  EXPECT_EQ(instance.blendRoot->GetWeight(), 1.0f);
  ASSERT_EQ(instance.blendRoot->GetChildCount(), 2);
  EXPECT_EQ(instance.blendRoot->GetChild(0), instance.blendN1);
  EXPECT_EQ(instance.blendRoot->GetChild(1), instance.blendN2);
  EXPECT_STREQ(instance.blendN1->GetName().c_str(), "n1");
  EXPECT_EQ(instance.blendN1->GetWeight(), 1.0f);
  EXPECT_STREQ(instance.blendN2->GetName().c_str(), "n2");
  EXPECT_EQ(instance.blendN2->GetWeight(), 0.0f);
  EXPECT_NE(instance.evalList, nullptr);
  // The list has one slot for each bone, not for each override in use, and -1 marks a free slot.
  EXPECT_EQ(instance.overrideList, (std::vector<int32_t>(4, -1)));
  EXPECT_EQ(instance.meshFadeValues, (std::vector<float>(2, -1.0f)));
  EXPECT_EQ(instance.meshVariantA, (std::vector<int32_t>(2, -1)));
  EXPECT_EQ(instance.meshEnabled, (std::vector<uint8_t>(2, 1)));
  EXPECT_EQ(instance.falloffStartTime, 0u);

  // A model without bones has no tree and no list.
  tln::cGameModel flat;
  PutModel("flat", Xml(""), tln_test::WriteModelFile(ModelFileSpec{2, {}, {tln_test::Strip("m", 3)}, {}, {}}));
  ASSERT_TRUE(flat.LoadFromXml(CStr(Path("flat").c_str()), false));
  tln::ModelInstance plain;
  plain.Init(&flat);
  EXPECT_EQ(plain.blendRoot, nullptr);
  EXPECT_EQ(plain.evalList, nullptr);
}

// The source is changed after its own Init, so the copied values can't be mistaken for defaults.
// The second half runs Init without a model on an instance that is already filled, which must
// leave it empty.
TEST_F(ModelInstanceStateTest, InitOfNoModelClearsAndASourceGivesItsStateButNotItsCloth) {
  LoadModel("copy", 2, 3);
  tln::ModelInstance source;
  source.Init(&model);
  source.meshViews[1] = 5;
  source.boneMatrices[2] = Moved(1, 2, 3);
  source.overrideCount = 1;
  source.falloffMax = 7.0f;
  // Only a non-null value matters here: it shows that the null slots in the copy come from Init
  // leaving cloth out.
  source.meshCloth[0] = reinterpret_cast<tln::IPhysicCloth*>(&source);
  tln::ModelInstance copy;
  copy.Init(&model, &source);
  EXPECT_EQ(copy.meshViews[1], 5);
  EXPECT_EQ(copy.boneMatrices[2]._42, 2.0f);
  EXPECT_EQ(copy.overrideCount, 1);
  EXPECT_EQ(copy.falloffMax, 7.0f);
  EXPECT_EQ(copy.meshCloth, (std::vector<tln::IPhysicCloth*>(2, nullptr)));

  copy.Init(nullptr);
  EXPECT_EQ(copy.model, nullptr);
  EXPECT_TRUE(copy.meshViews.empty());
  EXPECT_TRUE(copy.boneMatrices.empty());
  EXPECT_EQ(copy.blendRoot, nullptr);
  EXPECT_EQ(copy.blendN1, nullptr);
  EXPECT_EQ(copy.evalList, nullptr);
  EXPECT_EQ(copy.overrideCount, 0);
  // With no model, no sections follow, so the size is the header's alone.
  EXPECT_EQ(copy.GetSavedStateSize(), tln::ModelInstance::kHeaderSize);
}

// Checks the size arithmetic, then a round trip. A mesh takes 79 bytes and a bone 64, so 3 meshes
// and 20 bones add 237 + 1280 to the 244-byte header, 1761 in all.
TEST_F(ModelInstanceStateTest, TheBlockHoldsItsSectionsAndReadsBackWhole) {
  LoadModel("sized", 3, 20);
  tln::ModelInstance instance;
  instance.Init(&model);
  EXPECT_EQ(instance.GetSavedStateSize(), 244 + 237 + 1280);
  instance.scale = CVector(2, 3, 4);
  instance.meshViews[2] = 4;
  instance.boneMatrices[19] = Moved(9, 8, 7);
  instance.savedValues[1] = 0.5f;
  instance.physicsFlag = true;
  const std::vector<uint8_t> block = Saved(instance);
  ASSERT_EQ(block.size(), 1761u);
  // The first word holds the header's own size, and LoadState refuses a block in which it differs.
  EXPECT_EQ(Word(block, 0), 244);
  EXPECT_EQ(Word(block, 156), 3);
  EXPECT_EQ(Word(block, 160), 20);
  // The reserved bytes are written as zeros.
  for (size_t at : {172u, 200u, 220u, 223u, 231u}) EXPECT_EQ(block[at], 0) << at;

  tln::ModelInstance back;
  int consumed = -1;
  EXPECT_EQ(back.LoadState(&model, block.data(), block.size(), &consumed), 1761);
  EXPECT_EQ(consumed, 1761);
  EXPECT_EQ(back.model, &model);
  EXPECT_EQ(back.scale.z, 4.0f);
  EXPECT_EQ(back.meshViews[2], 4);
  EXPECT_EQ(back.boneMatrices[19]._43, 7.0f);
  EXPECT_EQ(back.savedValues[1], 0.5f);
  EXPECT_TRUE(back.physicsFlag);
  // Saving the loaded copy again compares every byte of the block, including fields that the
  // checks above don't name.
  EXPECT_EQ(Saved(back), block);

  // No model: the header alone, every count 0.
  tln::ModelInstance empty;
  const std::vector<uint8_t> header = Saved(empty);
  ASSERT_EQ(header.size(), 244u);
  for (size_t at : {4u, 8u, 12u, 156u, 160u, 164u, 168u}) EXPECT_EQ(Word(header, at), 0) << at;
  // A model whose arrays were never sized writes no sections either.
  empty.model = &model;
  // A count alone must not add sections: five overrides would claim 5 * 196 bytes while the arrays
  // behind them are empty.
  empty.overrideCount = 5;
  EXPECT_EQ(Saved(empty).size(), 244u);
}

// A material is saved as its position among the mesh's skins, not as its id. An id that belongs to
// no skin, such as 12345 here, is saved as -1 and comes back as -1, so it does not survive the
// trip.
TEST_F(ModelInstanceStateTest, MaterialsTravelAsSkinIndices) {
  LoadSkinnedModel();
  const tln::Mesh* mesh = model.GetMesh(0);
  ASSERT_EQ(mesh->GetSkinCount(), 3);
  tln::ModelInstance instance;
  instance.Init(&model);
  instance.meshMaterials[0] = mesh->GetSkinMaterial(2);
  instance.meshMaterials[1] = 12345;
  std::vector<uint8_t> block = Saved(instance);
  // The skin indices follow two per-mesh sections of 4 and 64 bytes: 244 + 12 + 192 = 448 for
  // three meshes.
  const size_t skins = 244 + 3 * 4 + 3 * 64;
  EXPECT_EQ(Word(block, skins), 2);
  EXPECT_EQ(Word(block, skins + 4), -1);

  tln::ModelInstance back;
  back.LoadState(&model, block.data(), block.size(), nullptr);
  EXPECT_EQ(back.meshMaterials[0], mesh->GetSkinMaterial(2));
  EXPECT_EQ(back.meshMaterials[1], -1);

  // A skin index past the mesh's skins gives its default material.
  PutWord(block, skins, 3);
  // The load goes into an instance that already holds state, so it also shows that the earlier
  // material is replaced.
  back.LoadState(&model, block.data(), block.size(), nullptr);
  EXPECT_EQ(back.meshMaterials[0], mesh->GetDefaultMaterial());
}

// In memory the override matrices are indexed by bone, but in the block they are packed by list
// entry. Entry 0 names bone 2, so the matrices of bone 2 are stored first, and loading must put
// them back at index 2.
TEST_F(ModelInstanceStateTest, OverridesComeBackActiveAndBonesOutsideTheSkeletonAreDropped) {
  LoadModel("overrides", 1, 4);
  tln::ModelInstance instance;
  instance.Init(&model);
  instance.overrideCount = 3;
  instance.overrideList = {2, -1, 0, -1};
  instance.boneOverrideCurrent[2] = Moved(1, 0, 0);
  instance.boneOverrideStart[2] = Moved(2, 0, 0);
  instance.boneOverrideTarget[0] = Moved(3, 0, 0);
  std::vector<uint8_t> block = Saved(instance);
  // Each override takes 196 bytes: three matrices and an index. They are stored array by array, so
  // with three overrides the current matrices start at 0, the start ones at 192, the target ones
  // at 384 and the indices at 576, which is 9 * 64.
  const size_t overrides = 244 + 79 + 4 * 64;
  ASSERT_EQ(block.size(), overrides + 3 * 196u);
  // The empty entry: zeros in the first array, identities in the other two.
  for (size_t k = 0; k < 64; ++k) EXPECT_EQ(block[overrides + 64 + k], 0) << k;
  EXPECT_EQ(block[overrides + 3 * 64 + 64 + 60], 0x00);
  float one;
  std::memcpy(&one, block.data() + overrides + 3 * 64, 4);
  EXPECT_EQ(one, 1.0f);
  EXPECT_EQ(Word(block, overrides + 9 * 64), 2);
  EXPECT_EQ(Word(block, overrides + 9 * 64 + 4), -1);

  // The third entry names a bone the skeleton lacks.
  PutWord(block, overrides + 9 * 64 + 8, 9);
  tln::ModelInstance back;
  back.LoadState(&model, block.data(), block.size(), nullptr);
  EXPECT_EQ(back.overrideCount, 3);
  // The count stays 3 although the third entry was dropped: its slot turns to -1 in place, so the
  // other entries keep their positions.
  EXPECT_EQ(back.overrideList, (std::vector<int32_t>{2, -1, -1, -1}));
  EXPECT_EQ(back.boneOverrideActive, (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(back.boneOverrideCurrent[2]._41, 1.0f);
  EXPECT_EQ(back.boneOverrideStart[2]._41, 2.0f);
  // Bone 0 was the third entry before the index was changed to 9, so its target must not arrive
  // here.
  EXPECT_EQ(back.boneOverrideTarget[0]._41, 0.0f);
}

// Every case breaks one header word or the length of a good block. The refusals come in two kinds:
// a block whose extent can't be relied on consumes 0 bytes, while one that is well formed but
// doesn't fit the model consumes its full claimed length, so a reader can step over it.
TEST_F(ModelInstanceStateTest, ABadBlockLeavesTheInstanceAsItWas) {
  LoadModel("bad", 2, 3);
  tln::ModelInstance source;
  source.Init(&model);
  const std::vector<uint8_t> good = Saved(source);
  const struct {
    const char* what;
    size_t at;
    int32_t value;
    size_t size;  // 0: the whole block
    // Here -1 stands for the length worked out from the counts in the changed block.
    int consumed;
    const char* log;
  } cases[] = {
      {"not the mark", 0, 243, 0, 0, nullptr},
      {"cut short", 0, 244, 300, 0, "runs past its record"},
      {"shorter than the header", 0, 244, 100, 0, "shorter than its header"},
      {"a mesh count over the record", 156, 1000000, 0, 0, "runs past its record"},
      {"a negative bone count", 160, -1, 0, 0, "negative count"},
      {"a decoration state past the end", 4, 0x7fffffff, 0, 0, "runs past its record"},
      {"more overrides than bones", 164, 4, 0, -1, "does not fit the model"},
      {"one mesh fewer", 156, 1, 0, -1, "does not fit the model"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block = good;
    PutWord(block, c.at, c.value);
    // Without the extra room, four overrides would run past the record and be refused for that
    // reason before the fit with the model is tested. The good block of 594 bytes grows by 784 to
    // 1378, just what the changed counts claim.
    if (c.at == 164 || c.at == 156) block.resize(block.size() + 4 * 196);  // room for what the counts claim
    const size_t size = c.size ? c.size : block.size();
    // What the counts claim, when the record holds it.
    const int claimed = 244 + 79 * Word(block, 156) + 64 * Word(block, 160) + 196 * Word(block, 164);
    tln::ModelInstance instance;
    instance.Init(&model);
    // A value that neither Init nor the block holds, so a load that wrote anything before refusing
    // would show.
    instance.meshViews[0] = 9;
    tln_test::LogTail tail;
    // Starts at a value LoadState is not expected to give, so a path that forgets to set it fails
    // the comparison with the result.
    int consumed = -2;
    const int result = instance.LoadState(&model, block.data(), size, &consumed);
    EXPECT_EQ(result, consumed) << c.what;
    // For one mesh fewer the claim is 244 + 79 + 192 = 515 bytes, shorter than the record; the
    // bytes after it are not consumed.
    EXPECT_EQ(consumed, c.consumed < 0 ? claimed : c.consumed) << c.what;
    EXPECT_EQ(instance.meshViews[0], 9) << c.what;
    EXPECT_EQ(instance.meshViews.size(), 2u) << c.what;
    if (c.log) {
      EXPECT_TRUE(tail.Has(c.log)) << c.what << ": " << tail.Text();
    }
  }
  tln::ModelInstance instance;
  EXPECT_EQ(instance.LoadState(&model, nullptr, 1000, nullptr), 0);
}

// Follows the physics objects through Init, save, load and Clear by comparing the whole log, so an
// extra call or a changed order fails as well.
TEST_F(ModelInstanceStateTest, ADecorationIsNamedBoundAndToldItsShownMeshes) {
  ModelFileSpec bin;
  bin.meshes = {tln_test::Strip("a", 3), tln_test::Strip("b", 3), tln_test::Strip("c", 3)};
  tln_test::GeometryBlockSpec shape = tln_test::BoxGeometry("g", {-1, -1, -1}, {1, 1, 1});
  shape.shapeType = 1;
  shape.cooked = {1, 2, 3};
  bin.geometries = {tln_test::WriteGeometryBlock(shape)};
  PutModel("crate", Xml("<Physics type=\"decoration\"><RigidBodies><RigidBody name=\"r\"><Geometries>"
                        "<Geometry name=\"g\"/></Geometries><Meshes><Mesh name=\"a\"/></Meshes></RigidBody>"
                        "</RigidBodies></Physics>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("crate"));
  ASSERT_NE(model.GetDecorationTemplate(), nullptr);
  engine.objectStateSize = 12;
  // Empties the log so that only the calls made by Init are compared.
  engine.log.lines.clear();
  tln::ModelInstance instance;
  instance.Init(&model);
  ASSERT_NE(engine.decoration, nullptr);
  EXPECT_EQ(instance.decoration, engine.decoration);
  Lines expected = {"engine.CreateDecoration(template)", "decoration.SetName(\"" + std::string(model.GetName().c_str()) + "\")",
                    "decoration.SetModelBinding(3, 1)", "decoration.SetOwner(instance, 0, null, null)"};
  // The expected locks are worked out from the instance's own views: a mesh is locked exactly when
  // its view is 1.
  for (int i = 0; i < 3; ++i) {
    if (instance.meshViews[static_cast<size_t>(i)] == 1) expected.push_back("decoration.LockMesh(" + std::to_string(i) + ")");
  }
  // Every model has a car template: the car is made and named too.
  expected.push_back("engine.CreateCar(template)");
  expected.push_back("car.SetName(\"" + std::string(model.GetName().c_str()) + "\")");
  EXPECT_EQ(engine.log.lines, expected);
  // The decoration is handed pointers into the instance's own vectors, not copies. Resizing those
  // vectors while the object is bound would leave the pointers dangling.
  EXPECT_EQ(engine.decoration->binding.meshMatrices, instance.meshMatrices.data());
  EXPECT_EQ(engine.decoration->binding.geometryMatrices, instance.geometryMatrices.data());
  EXPECT_EQ(engine.decoration->owner, &instance);
  ASSERT_EQ(instance.car, engine.car);

  // The objects' states close the block, each as long as its header word, and recreate the
  // objects from their own bytes on load.
  engine.car->mark = 0x6b;
  // 244 + 237 + 24 = 505: each of the two objects adds the 12 bytes set as objectStateSize above.
  EXPECT_EQ(instance.GetSavedStateSize(), 244 + 3 * 79 + 12 + 12);
  const std::vector<uint8_t> block = Saved(instance);
  EXPECT_EQ(Word(block, 4), 12);
  EXPECT_EQ(Word(block, 8), 0);
  EXPECT_EQ(Word(block, 12), 12);
  engine.log.lines.clear();
  int consumed = 0;
  instance.LoadState(&model, block.data(), block.size(), &consumed);
  EXPECT_EQ(consumed, static_cast<int>(block.size()));
  // The different marks, 5a and 6b, show that each object gets its own part of the block. The old
  // object is released before its replacement is made, and the decoration is finished before the
  // car.
  EXPECT_EQ(engine.log.lines, (Lines{"engine.ReleaseDecoration(object)", "engine.CreateDecorationFromState(template, 5a)",
                                     "engine.ReleaseCar(object)", "engine.CreateCarFromState(template, 6b)"}));

  engine.log.lines.clear();
  instance.Clear();
  EXPECT_EQ(engine.log.lines, (Lines{"engine.ReleaseDecoration(object)", "engine.ReleaseCar(object)"}));
  EXPECT_EQ(instance.decoration, nullptr);
}

// The ragdoll must be named, attached and given its owner in that order, and it works on the
// instance's own bone matrices and cloth slots through pointers.
TEST_F(ModelInstanceStateTest, ARagdollGetsTheSkeletonBonesAndClothTable) {
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"a", "b"}));
  bin.meshes = {tln_test::Skinned("skin")};
  bin.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("g", {-1, -1, -1}, {1, 1, 1}))};
  PutModel("doll", Xml("<Physics type=\"ragdoll\"><Joints><Joint bone1=\"a\" bone2=\"b\"/></Joints></Physics>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("doll"));
  if (!model.GetRagdollTemplate()) GTEST_SKIP() << "the model builds no ragdoll template";
  engine.log.lines.clear();
  tln::ModelInstance instance;
  instance.Init(&model);
  ASSERT_NE(engine.ragdoll, nullptr);
  // The filter leaves only calls made on the ragdoll; later ones may follow, so just the first
  // three are fixed.
  const Lines made = engine.log.With("ragdoll.");
  ASSERT_GE(made.size(), 3u);
  EXPECT_EQ(made[0], "ragdoll.SetName(\"" + std::string(model.GetName().c_str()) + "\")");
  EXPECT_EQ(made[1], "ragdoll.AttachSkeleton(skeleton, bones, cloth)");
  EXPECT_EQ(made[2], "ragdoll.SetOwner(instance, 0, null, null)");
  EXPECT_EQ(engine.ragdoll->binding.boneMatrices, instance.boneMatrices.data());
  EXPECT_EQ(engine.ragdoll->binding.clothSlots, instance.meshCloth.data());
}

// Covers what an instance holds outside its arrays: the registered static object, then light-map
// buffers and textures. Clear runs twice, the second time on resources added after the first.
TEST_F(ModelInstanceStateTest, ClearGivesBackTheStaticObjectAndLightMapResources) {
  LoadModel("lit", 2, 0);
  tln::ModelInstance instance;
  instance.Init(&model);
  tln::SgNode* node = nullptr;
  engine.log.lines.clear();
  EXPECT_EQ(instance.CreateStaticGeometry(&model, node), 1);
  EXPECT_EQ(instance.staticGeometryId, 7);
  const Lines added = engine.log.With("statics.AddTriangleMesh");
  // Both meshes are added under the one object id 7, so a single removal takes them back together.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], "statics.AddTriangleMesh(7, 0 0 0, 0 0 0 1, 3, " + std::to_string(model.GetMesh(0)->GetVertexStride()) +
                          ", vertices, 1, " + std::to_string(model.GetMesh(0)->GetTriangleStride()) +
                          ", triangles, null)");
  EXPECT_EQ(engine.log.With("engine.FindMaterial"), (Lines{"engine.FindMaterial(\"Default\")", "engine.FindMaterial(\"Default\")"}));

  engine.log.lines.clear();
  instance.Clear();
  EXPECT_EQ(engine.log.lines, (Lines{"statics.RemoveObject(7)"}));
  EXPECT_EQ(instance.staticGeometryId, -1);

  // Light-map streams (those with a buffer) and both texture lists go back to the renderer.
  const int textures = control->LiveTextures();
  // The loaded model may hold buffers and textures of its own, so the checks compare against these
  // starting counts instead of zero.
  const int buffers = control->LiveVertexBuffers();
  for (std::vector<int>* list : {&instance.lightMapTexturesA, &instance.lightMapTexturesB}) {
    list->push_back(-1);
    ASSERT_TRUE(renderer->CreateTexture(&list->back(), CStr(), 16, 16, tln::IRenderer::kFormatArgb32, 0));
  }
  // Two streams but only the first gets a buffer, so Clear also meets an entry with nothing to
  // give back.
  instance.lightMapStreams.resize(2);
  // The light-map coordinates format.
  ASSERT_TRUE(renderer->CreateVertexBuffer(&instance.lightMapStreams[0], 22, 3));
  ASSERT_EQ(control->LiveTextures(), textures + 2);
  ASSERT_EQ(control->LiveVertexBuffers(), buffers + 1);
  instance.Clear();
  EXPECT_EQ(control->LiveTextures(), textures);
  EXPECT_EQ(control->LiveVertexBuffers(), buffers);
  EXPECT_TRUE(instance.lightMapStreams.empty());
  EXPECT_TRUE(instance.lightMapTexturesA.empty());
  EXPECT_TRUE(instance.lightMapTexturesB.empty());

  // No meshes: nothing registered.
  tln::ModelInstance none;
  engine.log.lines.clear();
  EXPECT_EQ(none.CreateStaticGeometry(nullptr, nullptr), 0);
  EXPECT_TRUE(engine.log.lines.empty());
}

}  // namespace
