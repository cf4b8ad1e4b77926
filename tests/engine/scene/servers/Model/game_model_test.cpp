// The model description's load: "model.xml" and the binary image "model.bin" beside it, read
// through the file server from folders the model writer made.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/model_samples.h"
#include "tests/support/refused_alloc.h"

namespace {

using tln_test::Bytes;
using tln_test::GameModelTest;
using tln_test::ModelFileSpec;

// The block of a box from -1 to 1 on each axis. The name tells the blocks apart, and the box's 8
// vertices and 12 triangles are the counts by which the tests see that a block really reached its
// mesh.
Bytes Mesh(const std::string& name) { return tln_test::WriteMeshBlock(tln_test::BoxMesh(name, {-1, -1, -1}, {1, 1, 1})); }
// The physics counterpart of Mesh, over the same box. A refused block leaves its geometry with 0
// vertices, so the 8 of this box mark one that was taken.
Bytes Geometry(const std::string& name) {
  return tln_test::WriteGeometryBlock(tln_test::BoxGeometry(name, {-1, -1, -1}, {1, 1, 1}));
}

// Restarts the search one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa". An empty what matches at each position and gives the text's length plus
// one.
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A folder without "model.bin" still loads, as a model with no parts, even though its description
// has an element for mesh 0. A folder without "model.xml" fails and names the path it tried.
TEST_F(GameModelTest, FoldersWithoutOneOfTheFiles) {
  PutModel("nobin", Xml("<Meshes><Mesh index=\"0\" name=\"a\" mass=\"3\"/></Meshes>"), std::nullopt);
  {
    tln_test::LogTail log;
    EXPECT_TRUE(Load("nobin"));
    // The prefix stops before the severity word, so it finds a warning as well as an error: an
    // absent image is not worth a line of either kind.
    EXPECT_FALSE(log.Has("[Model"));
  }
  EXPECT_EQ(model.GetMeshCount(), 0);
  EXPECT_EQ(model.GetGeometryCount(), 0);
  EXPECT_EQ(model.GetBoneCount(), 0);
  EXPECT_EQ(model.GetAnimationCount(), 0);
  EXPECT_EQ(model.GetBinData(), nullptr);

  // A second object, because the fixture's model has already loaded and would bring its state into
  // the load that must fail.
  tln::cGameModel missing;
  tln_test::LogTail log;
  EXPECT_FALSE(missing.LoadFromXml(CStr(Path("none").c_str()), false));
  // The substring drops whatever the log puts before the tag, so the comparison is exact from the
  // tag to the end of the line. If no such line were logged, find would give npos and substr would
  // throw, which also fails the test.
  EXPECT_EQ(log.LineWith("[Model error]").substr(log.LineWith("[Model error]").find("[Model")),
            "[Model error] LoadFromXml cannot open file " + Path("none"));
}

// A quiet load keeps the path as the model's name and stops there. The folder holds a good image
// with one mesh, so the mesh count of 0 shows that the image was left unread and not that it was
// empty.
TEST_F(GameModelTest, QuietLoadStoresTheNameAndReadsNothing) {
  ModelFileSpec bin;
  bin.meshes = {Mesh("a")};
  PutModel("quiet", Xml(""), tln_test::WriteModelFile(bin));
  tln_test::LogTail log;
  // False is the normal result of a quiet load. The missing folder below gives the same, so a
  // caller cannot learn from the result whether the model exists.
  EXPECT_FALSE(Load("quiet", true));
  EXPECT_STREQ(model.GetName().c_str(), Path("quiet").c_str());
  EXPECT_EQ(model.GetMeshCount(), 0);
  tln::cGameModel missing;
  EXPECT_FALSE(missing.LoadFromXml(CStr(Path("none").c_str()), true));
  EXPECT_FALSE(log.Has("[Model"));
}

TEST_F(GameModelTest, VersionsOtherThanOneAndTwoFailWithALineNamingTheVersion) {
  // 0 and 3 lie just outside the accepted versions 1 and 2. The negative one must also come out
  // with its sign in the message.
  for (int version : {0, 3, -2}) {
    ModelFileSpec bin;
    bin.meshes = {Mesh("a")};
    Bytes image = tln_test::WriteModelFile(bin);
    // The writer makes a good image and then its first word alone is replaced, so nothing but the
    // version can be the reason for the refusal.
    tln_test::PutI32(image, 0, version);
    PutModel("v", Xml(""), image);
    tln::cGameModel other;
    tln_test::LogTail log;
    EXPECT_FALSE(other.LoadFromXml(CStr(Path("v").c_str()), false)) << version;
    EXPECT_TRUE(log.Has("[Model error] " + Path("v") + ": model.bin has version " + std::to_string(version) +
                        ", which this engine does not read"))
        << log.Text();
    // One line in all: the refusal is not followed by a second, more general message about the
    // same load.
    EXPECT_EQ(log.Count(), 1) << log.Text();
    EXPECT_EQ(other.GetMeshCount(), 0);
  }
}

// A description that opens but does not parse says why in the parser's words; one holding no
// element at all is refused too. Neither claims the file could not be opened.
TEST_F(GameModelTest, DescriptionsThatDoNotParseOrHoldNothingAreRefusedWithALine) {
  // The same good image lies beside each description, so the refusal can come from the XML alone,
  // and a mesh count above 0 would mean that the image was taken in spite of it.
  ModelFileSpec bin;
  bin.meshes = {Mesh("a")};
  // "cut" ends while Model and Meshes are still open, which is a parse error. "empty" has no bytes
  // and "blank" just a declaration and white space: these get the other message, as there is no
  // root element to read.
  const struct {
    const char* folder;
    std::string xml;
    std::string line;
  } cases[] = {
      {"cut", "<?xml version=\"1.0\" ?>\n<Model><Meshes>", "[Model error] LoadFromXml cannot parse file " + Path("cut") + ": "},
      {"empty", "", "[Model error] LoadFromXml: the file holds no element: " + Path("empty")},
      {"blank", "<?xml version=\"1.0\" ?>\n  \n", "[Model error] LoadFromXml: the file holds no element: " + Path("blank")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    PutModel(c.folder, c.xml, tln_test::WriteModelFile(bin));
    tln::cGameModel other;
    tln_test::LogTail log;
    EXPECT_FALSE(other.LoadFromXml(CStr(Path(c.folder).c_str()), false));
    // An empty string stands for no matching line. The assertion ends the test here, before the
    // next check searches within a line that does not exist.
    const std::string line = log.LineWith(c.line);
    ASSERT_NE(line, "") << log.Text();
    // The parser's own reason follows the file's name.
    if (std::string(c.folder) == "cut") {
      // The position of the expected text plus its length is the place right behind it. A line
      // that is longer than this has something after the path, which is the parser's reason.
      EXPECT_GT(line.size(), line.find(c.line) + c.line.size()) << line;
    }
    EXPECT_FALSE(log.Has("cannot open")) << log.Text();
    EXPECT_EQ(other.GetMeshCount(), 0);
  }
}

// The older image is converted in memory while it loads. Finding the bone, the mesh and the
// animation by name afterwards shows that the blocks are still reached correctly in the converted
// image.
TEST_F(GameModelTest, VersionOneIsConvertedWithOneWarning) {
  ModelFileSpec bin;
  bin.version = 1;
  // Two bones and two animations, so the names looked up below sit at index 1. An index of 0 could
  // also come from a field that was just cleared.
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root", "hip"}));
  bin.meshes = {Mesh("box")};
  bin.animations = {{"open", 1.5f}, {"shut", 2.5f}};
  const Bytes image = tln_test::WriteModelFile(bin);
  PutModel("old", Xml(""), image);
  tln_test::LogTail log;
  ASSERT_TRUE(Load("old"));
  // Occurrences is used instead of a plain search because the warning must come once for the
  // model, not once for each converted block.
  EXPECT_EQ(Occurrences(log.Text(), "[Model warning] the model '" + Path("old") +
                                        "' has old format (you can reexport it, to avoid convertion at load time)"),
            1);
  // The size reported is that of the converted image, 12 bytes more than the file has. Offsets in
  // the loaded image must therefore not be applied to the bytes on disk.
  EXPECT_EQ(model.GetBinSize(), static_cast<int>(image.size()) + 12);
  EXPECT_EQ(model.GetGeometryCount(), 0);
  ASSERT_EQ(model.GetMeshCount(), 1);
  CStr name;
  model.GetMesh(0)->GetName(name);
  EXPECT_STREQ(name.c_str(), "box");
  EXPECT_EQ(model.GetMesh(0)->GetVertexCount(), 8);
  EXPECT_EQ(model.GetMesh(0)->GetTriangleCount(), 12);
  EXPECT_EQ(model.GetSkeleton().FindBone(CStr("hip")), 1);
  EXPECT_EQ(model.FindFileAnimation(CStr("shut")), 1);
  EXPECT_FLOAT_EQ(model.GetFileAnimationLength(1), 2.5f);
}

// An entry of no length keeps its place in the list. If it were dropped, "third" would move to
// index 1, and the description's elements, which go by index, would reach the wrong mesh.
TEST_F(GameModelTest, AnEmptyMeshEntryIsFollowedByTheNextOne) {
  ModelFileSpec bin;
  bin.meshes = {Mesh("first"), {}, Mesh("third")};
  PutModel("gap", Xml(""), tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("gap"));
  ASSERT_EQ(model.GetMeshCount(), 3);
  EXPECT_TRUE(model.GetMesh(0)->IsAttached());
  // The empty entry still has a mesh object, which is merely not attached to a block. Null is the
  // answer for indices outside 0 to 2, so code that walks the meshes has to check both.
  EXPECT_FALSE(model.GetMesh(1)->IsAttached());
  EXPECT_EQ(model.FindMeshByName(CStr("third")), 2);
  EXPECT_EQ(model.GetMesh(2)->GetVertexCount(), 8);
  EXPECT_EQ(model.GetMesh(3), nullptr);
  EXPECT_EQ(model.GetMesh(-1), nullptr);
}

// Skeleton animations come first in the common range and file animations after them. With two in
// the skeleton, "third" has file index 2 and common index 2 + 2 = 4.
TEST_F(GameModelTest, FileAnimationsFollowTheSkeletonsInOneRange) {
  tln_test::SkeletonBlockSpec skeleton = tln_test::SkeletonBlockSpec::Chain({"root"});
  // The 61 frames of "run" have 60 steps between them, which at 30 a second gives the length of
  // 2.0 expected below.
  skeleton.animations = {{"idle", 31}, {"run", 61}};
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(skeleton);
  bin.animations = {{"first", 0.25f}, {"second", 0.5f}, {"third", 0.75f}};
  PutModel("anims", Xml(""), tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("anims"));
  EXPECT_EQ(model.GetAnimationCount(), 5);
  EXPECT_EQ(model.GetFileAnimationCount(), 3);
  EXPECT_FLOAT_EQ(model.GetFileAnimationLength(2), 0.75f);
  // Index 3 is one past the last file animation. The answer is a length of 0, with no failure to
  // tell it from an animation that really lasts no time.
  EXPECT_FLOAT_EQ(model.GetFileAnimationLength(3), 0.0f);
  EXPECT_EQ(model.FindAnimation(CStr("third")), 4);
  EXPECT_EQ(model.FindAnimation(CStr("run")), 1);
  // An empty name finds nothing, and the next line shows that upper and lower case are told apart.
  EXPECT_EQ(model.FindAnimation(CStr("")), -1);
  EXPECT_EQ(model.FindAnimation(CStr("Third")), -1);
  EXPECT_FLOAT_EQ(model.GetAnimationLength(4), 0.75f);
  EXPECT_FLOAT_EQ(model.GetAnimationLength(1), 2.0f);
  EXPECT_FLOAT_EQ(model.GetAnimationLength(5), 0.0f);
  EXPECT_EQ(model.GetAnimationFrameCount(0), 31);
  // Common index 3 is a file animation. Such an animation has a length but reports 0 frames, so
  // code must not work out its duration from the frame count.
  EXPECT_EQ(model.GetAnimationFrameCount(3), 0);
  CStr name;
  // Common index 3 less the two skeleton animations is file index 1, the one called "second".
  model.GetAnimationName(name, 3);
  EXPECT_STREQ(name.c_str(), "second");
  // The string still holds "second" from the call above, so the empty result shows that an index
  // out of range clears the output and does not leave the old name in it.
  model.GetAnimationName(name, 5);
  EXPECT_STREQ(name.c_str(), "");
}

// Every size, count and offset of the image is checked against its length.
TEST_F(GameModelTest, ImagesThatLeaveTheFileFailWithTheirReason) {
  // One part of each kind and two animations, so that each area has something in it. The image is
  // good as it stands, and each case then damages a single thing.
  ModelFileSpec spec;
  spec.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root"}));
  spec.meshes = {Mesh("a")};
  spec.geometries = {Geometry("g")};
  spec.animations = {{"one", 1.0f}, {"two", 2.0f}};
  const Bytes good = tln_test::WriteModelFile(spec);
  const auto field = [&good](size_t at) { return tln_test::GetI32(good, at); };
  // The header gives the offset of an area, and the int32 found there is the length of the area's
  // first entry. Patching at this offset therefore changes an entry's length, while patching the
  // header moves or resizes the whole area.
  const size_t meshEntry = static_cast<size_t>(field(tln_test::kModelMeshArea));
  const size_t geometryEntry = static_cast<size_t>(field(tln_test::kModelGeometryArea));
  const size_t records = static_cast<size_t>(field(tln_test::kModelAnimationRecords));
  struct Case {
    const char* what;
    size_t at;  // patched int32, or the length to cut to when patch is absent
    int32_t value;
    // True shortens the image to at bytes and leaves value unused; false writes value at offset
    // at.
    bool cut;
    const char* reason;
  };
  // Two bytes cannot hold the int32 version, while 30 hold it but not the rest of the header,
  // hence two messages. The large values lie near the int32 limit: 0x7ffffff0 plus 16 already
  // exceeds it, so a check that added in 32 bits could wrap and accept the area.
  const Case cases[] = {
      {"cut header", 30, 0, true, "model.bin's header does not fit the file"},
      {"only a version", 2, 0, true, "model.bin has no version word"},
      {"negative meshes", tln_test::kModelMeshCount, -1, false, "model.bin has a negative count"},
      {"negative geometries", tln_test::kModelGeometryCount, -5, false, "model.bin has a negative count"},
      {"negative animations", tln_test::kModelAnimationCount, -1, false, "model.bin has a negative count"},
      {"meshes without room", tln_test::kModelMeshCount, 0x20000000, false, "the mesh area does not fit model.bin"},
      {"mesh area outside", tln_test::kModelMeshArea, 0x7ffffff0, false, "the mesh area does not fit model.bin"},
      {"mesh area negative", tln_test::kModelMeshArea, -8, false, "the mesh area does not fit model.bin"},
      {"mesh entry too long", meshEntry, 0x7fffffff, false, "the mesh area does not fit model.bin"},
      {"mesh entry negative", meshEntry, -4, false, "the mesh area does not fit model.bin"},
      {"geometry entry too long", geometryEntry, 1 << 20, false, "the geometry area does not fit model.bin"},
      {"geometry area outside", tln_test::kModelGeometryArea, static_cast<int32_t>(good.size()) - 2, false,
       "the geometry area does not fit model.bin"},
      {"skeleton outside", tln_test::kModelSkeletonOffset, static_cast<int32_t>(good.size()) - 8, false,
       "the skeleton block does not fit model.bin"},
      {"skeleton size negative", tln_test::kModelSkeletonSize, -1, false, "the skeleton block does not fit model.bin"},
      {"records outside", tln_test::kModelAnimationRecords, static_cast<int32_t>(good.size()) - 100, false,
       "the animation records do not fit model.bin"},
      {"records cut", good.size() - 10, 0, true, "the animation records do not fit model.bin"},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good image, so the damage of one does not reach the next.
    Bytes image = good;
    if (c.cut) {
      image.resize(c.at);
    } else {
      tln_test::PutI32(image, c.at, c.value);
    }
    PutModel("bad", Xml("<Meshes><Mesh index=\"0\" name=\"a\" mass=\"1\"/></Meshes>"), image);
    tln::cGameModel bad;
    tln_test::LogTail log;
    EXPECT_FALSE(bad.LoadFromXml(CStr(Path("bad").c_str()), false)) << c.what;
    EXPECT_TRUE(log.Has("[Model error] " + Path("bad") + ": " + c.reason)) << c.what << "\n" << log.Text();
    EXPECT_EQ(bad.GetMeshCount(), 0) << c.what;
    // A refused image leaves no part of itself behind: counts and data go together. A count that
    // outlived the data would let the getters reach into an image that is no longer there.
    EXPECT_EQ(bad.GetBinData(), nullptr) << c.what;
    EXPECT_EQ(bad.GetBoneCount(), 0) << c.what;
  }

  // A name that fills its 72 bytes without an end.
  Bytes image = good;
  // The second record is filled, one record size after the first, so a check that looked at the
  // first name alone would miss it. With no zero byte in its 72, reading the name as a string
  // would run on into the fields behind it.
  std::memset(image.data() + records + tln_test::kModelAnimationRecordSize, 'x', 72);
  PutModel("bad", Xml(""), image);
  tln_test::LogTail log;
  EXPECT_FALSE(Load("bad"));
  EXPECT_TRUE(log.Has("[Model error] " + Path("bad") + ": an animation name is not ended within its record"));
}

// A mesh or geometry naming a bone the skeleton does not have is refused like a bad block; the
// rest of the model loads.
TEST_F(GameModelTest, BonesBeyondTheSkeletonRefuseTheirBlock) {
  // The skeleton below has the bones 0 and 1, so 1 is the last valid index and 2 the first that is
  // refused. The two meshes bound and beyond differ in just that and their names.
  tln_test::MeshBlockSpec bound = tln_test::BoxMesh("bound", {0, 0, 0}, {1, 1, 1});
  bound.type = 2;
  bound.skeletonBone = 1;
  tln_test::MeshBlockSpec beyond = bound;
  beyond.name = "beyond";
  beyond.skeletonBone = 2;
  tln_test::MeshBlockSpec remapped = bound;
  remapped.name = "remapped";
  remapped.type = 1;
  remapped.skeletonBone = -1;
  // The mesh's own bone is -1 here, so the refusal has to come from the table. Its first entry is
  // valid and its second is not, which means that the whole table must be checked.
  remapped.boneRemap = {0, 5};
  tln_test::GeometryBlockSpec boneGeometry = tln_test::BoxGeometry("far", {0, 0, 0}, {1, 1, 1});
  boneGeometry.bone = 3;
  tln_test::GeometryBlockSpec attached = tln_test::BoxGeometry("held", {0, 0, 0}, {1, 1, 1});
  attached.bone = 1;
  tln_test::GeometryBlockSpec farAttachment = attached;
  farAttachment.name = "reaching";
  // The geometry's own bone 1 is valid, but the attachment ties vertex 0 to bone 9. Attachment
  // bones are held to the same limit as the geometry's bone.
  farAttachment.attachments = {{0, 9}};

  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root", "arm"}));
  bin.meshes = {tln_test::WriteMeshBlock(bound), tln_test::WriteMeshBlock(beyond), tln_test::WriteMeshBlock(remapped)};
  bin.geometries = {tln_test::WriteGeometryBlock(boneGeometry), tln_test::WriteGeometryBlock(attached),
                    tln_test::WriteGeometryBlock(farAttachment)};
  PutModel("bones", Xml(""), tln_test::WriteModelFile(bin));
  tln_test::LogTail log;
  // A bad bone costs one block and the load still succeeds, unlike an offset or count that does
  // not fit the image, which fails the whole model.
  ASSERT_TRUE(Load("bones"));
  ASSERT_EQ(model.GetBoneCount(), 2);
  EXPECT_TRUE(model.GetMesh(0)->IsAttached());
  EXPECT_FALSE(model.GetMesh(1)->IsAttached());
  EXPECT_FALSE(model.GetMesh(2)->IsAttached());
  EXPECT_TRUE(log.Has("[Model error] " + Path("bones") + ": mesh 1 names a bone beyond the skeleton's 2"));
  EXPECT_TRUE(log.Has("[Model error] " + Path("bones") + ": mesh 2 names a bone beyond the skeleton's 2"));
  // A refused geometry keeps its index and has no vertices, so the good one after it is still
  // number 1.
  EXPECT_EQ(model.GetGeometry(0)->GetVertexCount(), 0);
  EXPECT_EQ(model.GetGeometry(1)->GetVertexCount(), 8);
  EXPECT_EQ(model.GetGeometry(2)->GetVertexCount(), 0);
  EXPECT_TRUE(log.Has("[Model error] " + Path("bones") + ": geometry 0 names a bone beyond the skeleton's 2"));
  EXPECT_TRUE(log.Has("[Model error] " + Path("bones") + ": geometry 2 names a bone beyond the skeleton's 2"));
  ASSERT_NE(model.GetBoneMeshes(1), nullptr);
  // Mesh 1 was refused and does not appear under a bone. A bone without meshes gives an empty set,
  // and an index outside the skeleton gives null, so callers must test the pointer first.
  EXPECT_EQ(*model.GetBoneMeshes(1), (std::set<int>{0}));
  EXPECT_TRUE(model.GetBoneMeshes(0)->empty());
  EXPECT_EQ(model.GetBoneMeshes(2), nullptr);
  EXPECT_EQ(model.GetBoneMeshes(-1), nullptr);
}

TEST_F(GameModelTest, RefusedMemoryFailsTheLoadCleanly) {
  // The test needs the hook that makes allocations fail. Without it both models would simply load.
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  ModelFileSpec big;
  big.meshes = {Mesh("a")};
  Bytes image = tln_test::WriteModelFile(big);
  // The bytes added behind the good image bring the file to 4 MiB, so the buffer for it is above
  // the 1 MiB limit set below and the read itself fails.
  image.resize(4u << 20);
  PutModel("big", Xml(""), image);
  ModelFileSpec many;
  // Many empty entries make a small file but a long mesh list. The image gets its memory, and a
  // later allocation is the one refused, with the shorter message.
  many.meshes.assign(60000, Bytes{});
  PutModel("many", Xml(""), tln_test::WriteModelFile(many));
  const struct {
    const char* folder;
    const char* line;
  } cases[] = {{"big", "out of memory for model.bin"}, {"many", "out of memory"}};
  for (const auto& c : cases) {
    tln::cGameModel refused;
    tln_test::LogTail log;
    bool loaded;
    {
      // The limit lasts for this inner block and ends before the checks, which build strings and
      // messages and need memory themselves.
      tln_test::RefusedAllocationsAbove refuse(1u << 20);
      loaded = refused.LoadFromXml(CStr(Path(c.folder).c_str()), false);
    }
    EXPECT_FALSE(loaded) << c.folder;
    EXPECT_TRUE(log.Has("[Model error] " + Path(c.folder) + ": " + c.line)) << c.folder;
    EXPECT_EQ(refused.GetMeshCount(), 0);
    EXPECT_EQ(refused.GetBinData(), nullptr);
  }
}

// The mass goes by the index alone, while settings such as visibility are taken just when the name
// matches the mesh as well. Element 2 has the wrong name, so its mass of 5 arrives and its
// visible="0" does not.
TEST_F(GameModelTest, MeshElementsGiveMassesAndTheirSettingsOnlyByName) {
  ModelFileSpec bin;
  bin.meshes = {Mesh("a"), Mesh("b"), Mesh("c")};
  PutModel("meshes", Xml("<Meshes>"
                         "<Mesh index=\"2\" name=\"other\" mass=\"5\" visible=\"0\"/>"
                         "<Mesh index=\"1\" name=\"b\" mass=\"abc\" visible=\"0\"/>"
                         "<Mesh index=\"7\" name=\"c\" mass=\"9\"/>"
                         "<Mesh name=\"a\" mass=\"4\" visible=\"0\"/>"
                         "<Mesh index=\" +0\" name=\"a\" mass=\" 1.5kg\"/>"
                         "</Meshes>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("meshes"));
  EXPECT_FLOAT_EQ(model.GetMeshMass(2), 5.0f);
  EXPECT_EQ(model.GetMesh(2)->IsVisible(), 1);
  // "abc" has no number in it and counts as 0. For mesh 0, " +0" is read as index 0 and " 1.5kg"
  // as 1.5: white space and a sign in front are accepted, and text after the number is ignored.
  EXPECT_FLOAT_EQ(model.GetMeshMass(1), 0.0f);
  EXPECT_EQ(model.GetMesh(1)->IsVisible(), 0);
  EXPECT_FLOAT_EQ(model.GetMeshMass(0), 1.5f);
  // The element without an index would hide this mesh if a missing index were taken as 0. It is
  // still visible, so that element was skipped.
  EXPECT_EQ(model.GetMesh(0)->IsVisible(), 1);
  EXPECT_FLOAT_EQ(model.GetMeshMass(3), 0.0f);
}

// The second element has no index and must reach neither geometry 0 nor, through a value kept from
// the element before it, geometry 3. The third names index 4, one past the last.
TEST_F(GameModelTest, AGeometryElementWithoutIndexTouchesNoGeometry) {
  ModelFileSpec bin;
  bin.meshes = {Mesh("a")};
  bin.geometries = {Geometry("g0"), Geometry("g1"), Geometry("g2"), Geometry("g3")};
  PutModel("geos", Xml("<Physics><Geometries>"
                       "<Geometry index=\"3\" collisionGroup=\"first\" materialFromMeshIndex=\"0\"/>"
                       "<Geometry collisionGroup=\"second\" materialFromMeshIndex=\"0\"/>"
                       "<Geometry index=\"4\" collisionGroup=\"third\"/>"
                       "</Geometries></Physics>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("geos"));
  // The group name of geometry 0 is the reference for the others, which keeps the default's text
  // out of this test. That geometry 0 itself was not touched shows in its mesh index of -1.
  CStr untouched = model.GetGeometry(0)->GetCollisionGroupName();
  for (int g = 0; g < 3; ++g) {
    EXPECT_STREQ(model.GetGeometry(g)->GetCollisionGroupName().c_str(), untouched.c_str()) << g;
    EXPECT_EQ(model.GetGeometry(g)->GetMaterialMeshIndex(), -1) << g;
  }
  EXPECT_STREQ(model.GetGeometry(3)->GetCollisionGroupName().c_str(), "first");
  EXPECT_EQ(model.GetGeometry(3)->GetMaterialMeshIndex(), 0);
  // The mesh's list is the reverse of the geometry's reference: geometry 3 names mesh 0 once, so
  // it is listed once.
  EXPECT_EQ(*model.GetMeshGeometries(0), (std::vector<int>{3}));
}

// Geometry elements count only under Physics. Here they stand directly under Model, so the
// reference to mesh 0 is not read, and the wood of its skin does not reach the geometry.
TEST_F(GameModelTest, WithoutPhysicsEveryGeometryKeepsTheDefaultMaterial) {
  PutMaterial("wood.mat", "<Material shader=\"diffuse\" aiMaterial=\"wood\"><General/></Material>");
  ModelFileSpec bin;
  bin.meshes = {Mesh("a")};
  bin.geometries = {Geometry("g0"), Geometry("g1")};
  const std::string skins =
      "<Meshes><Mesh index=\"0\" name=\"a\"><Skins><Skin name=\"s\" materialName=\"data/materials/wood.mat\" "
      "default=\"1\"/></Skins></Mesh></Meshes>";
  PutModel("nophysics", Xml(skins + "<Geometries><Geometry index=\"0\" materialFromMeshIndex=\"0\"/></Geometries>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("nophysics"));
  for (int g = 0; g < 2; ++g) {
    EXPECT_STREQ(model.GetGeometry(g)->GetMaterialName().c_str(), "Default") << g;
    EXPECT_EQ(model.GetGeometry(g)->GetMaterialMeshIndex(), -1) << g;
  }
  EXPECT_EQ(model.GetDecorationTemplate(), nullptr);
  EXPECT_EQ(model.GetRagdollTemplate(), nullptr);
  EXPECT_EQ(model.GetCarTemplate(), nullptr);

  // The same mesh named by a geometry under Physics gives its AI material.
  tln::cGameModel named;
  // Geometry 1 names mesh 0 and takes "wood" from the material of its default skin. Geometry 0
  // names mesh 1, which does not exist, and stays with "Default".
  PutModel("physics", Xml(skins + "<Physics><Geometries><Geometry index=\"1\" materialFromMeshIndex=\"0\"/>"
                                  "<Geometry index=\"0\" materialFromMeshIndex=\"1\"/></Geometries></Physics>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(named.LoadFromXml(CStr(Path("physics").c_str()), false));
  EXPECT_STREQ(named.GetGeometry(1)->GetMaterialName().c_str(), "wood");
  EXPECT_STREQ(named.GetGeometry(0)->GetMaterialName().c_str(), "Default");
  CStr material;
  named.GetMeshPhysicsMaterial(material, 0);
  EXPECT_STREQ(material.c_str(), "wood");
  // The string holds "wood" from the call before, so "Default" shows that an unknown mesh index
  // overwrites the output.
  named.GetMeshPhysicsMaterial(material, 1);
  EXPECT_STREQ(material.c_str(), "Default");
}

// A mesh's mass is divided by the number of geometries that name it: 10 over four gives 2.5 each.
// Geometry 4 gets 0 because its mesh's mass is no number, and geometry 5 because mesh 3 does not
// exist.
TEST_F(GameModelTest, AMeshMassIsSharedAmongTheGeometriesThatNameIt) {
  ModelFileSpec bin;
  bin.meshes = {Mesh("shared"), Mesh("alone"), Mesh("light")};
  for (int g = 0; g < 6; ++g) bin.geometries.push_back(Geometry("g" + std::to_string(g)));
  std::string geometries;
  for (int g = 0; g < 4; ++g) geometries += "<Geometry index=\"" + std::to_string(g) + "\" materialFromMeshIndex=\"0\"/>";
  geometries += "<Geometry index=\"4\" materialFromMeshIndex=\"2\"/><Geometry index=\"5\" materialFromMeshIndex=\"3\"/>";
  PutModel("mass", Xml("<Meshes><Mesh index=\"0\" name=\"shared\" mass=\"10\"/><Mesh index=\"1\" name=\"alone\" "
                       "mass=\"10\"/><Mesh index=\"2\" name=\"light\" mass=\"abc\"/></Meshes>"
                       "<Physics><Geometries>" + geometries + "</Geometries></Physics>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("mass"));
  for (int g = 0; g < 4; ++g) EXPECT_FLOAT_EQ(model.GetGeometryMass(g), 2.5f) << g;
  EXPECT_FLOAT_EQ(model.GetGeometryMass(4), 0.0f);
  EXPECT_FLOAT_EQ(model.GetGeometryMass(5), 0.0f);
  EXPECT_STREQ(model.GetGeometry(5)->GetMaterialName().c_str(), "Default");
  // A mesh that no geometry names keeps its own mass, and its list is empty rather than null.
  EXPECT_FLOAT_EQ(model.GetMeshMass(1), 10.0f);
  EXPECT_TRUE(model.GetMeshGeometries(1)->empty());
  EXPECT_EQ(*model.GetMeshGeometries(0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(*model.GetMeshGeometries(2), (std::vector<int>{4}));
}

TEST_F(GameModelTest, FurMeshesAreListedInElementOrder) {
  PutMaterial("fur.mat", "<Material shader=\"diffuse\"><General/><Fur fur=\"1\"/></Material>");
  ModelFileSpec bin;
  bin.meshes = {Mesh("a"), Mesh("b"), Mesh("c")};
  const auto skin = [](const char* index, const char* name, const char* material) {
    return std::string("<Mesh index=\"") + index + "\" name=\"" + name + "\"><Skins><Skin name=\"s\" materialName=\"" +
           material + "\"/></Skins></Mesh>";
  };
  PutModel("fur", Xml("<Meshes>" + skin("2", "c", "data/materials/fur.mat") + skin("1", "b", "data/materials/_crv_dummy.mat") +
                      skin("0", "a", "data/materials/fur.mat") + skin("1", "x", "data/materials/fur.mat") + "</Meshes>"),
           tln_test::WriteModelFile(bin));
  ASSERT_TRUE(Load("fur"));
  // The elements come as 2, 1, 0 and 1 again. The first mesh 1 has a plain material, and the
  // second has a name that does not match, so its fur skin is not read. The order 2, 0 is that of
  // the elements; a sorted list would be 0, 2.
  EXPECT_EQ(model.GetFurMeshes(), (std::vector<int32_t>{2, 0}));
}

// An identifier has the kind in its top byte, 0 for a mesh and 1 for a geometry, and the index
// below it: kind 1 and index 5 make 0x01000005.
TEST_F(GameModelTest, PartIdentifiersCarryTheKindAndAValidIndex) {
  ModelFileSpec three, six;
  three.meshes = {Mesh("m0"), Mesh("m1")};
  for (int g = 0; g < 3; ++g) three.geometries.push_back(Geometry("g"));
  six = three;
  for (int g = 0; g < 3; ++g) six.geometries.push_back(Geometry("g"));
  PutModel("three", Xml(""), tln_test::WriteModelFile(three));
  PutModel("six", Xml(""), tln_test::WriteModelFile(six));
  tln::cGameModel withSix;
  ASSERT_TRUE(Load("three"));
  ASSERT_TRUE(withSix.LoadFromXml(CStr(Path("six").c_str()), false));
  // The same pair is refused here and accepted by the model with six geometries, so an identifier
  // is valid for the model that made it and should not be carried over to another.
  EXPECT_EQ(model.MakePartId(1, 5), -1);
  EXPECT_EQ(withSix.MakePartId(1, 5), 0x01000005);
  const struct {
    int kind, index, id;
  } ids[] = {{0, 1, 1}, {0, 2, -1}, {0, -1, -1}, {1, 0, 0x01000000}, {2, 0, -1}, {-1, 0, -1}};
  for (const auto& c : ids) EXPECT_EQ(model.MakePartId(c.kind, c.index), c.id) << c.kind << " " << c.index;
  // The kind is just the top byte read without a sign, with no check that such a kind exists: -1
  // gives 255 and 0x7f000000 gives 0x7f. The index getters below do check both kind and range.
  EXPECT_EQ(tln::cGameModel::GetPartKind(-1), 255);
  EXPECT_EQ(tln::cGameModel::GetPartKind(0x01000005), 1);
  EXPECT_EQ(tln::cGameModel::GetPartKind(0x7f000000), 0x7f);
  EXPECT_EQ(model.GetMeshIndexFromPartId(1), 1);
  EXPECT_EQ(model.GetMeshIndexFromPartId(2), -1);
  // The low part, 1, would be a valid mesh index, but the top byte says geometry.
  EXPECT_EQ(model.GetMeshIndexFromPartId(0x01000001), -1);
  EXPECT_EQ(model.GetMeshIndexFromPartId(-1), -1);
  EXPECT_EQ(model.GetGeometryIndexFromPartId(0x01000002), 2);
  EXPECT_EQ(model.GetGeometryIndexFromPartId(0x01000003), -1);
  EXPECT_EQ(model.GetGeometryIndexFromPartId(2), -1);
}

// What the model writer makes for the sample and the fuzz seeds loads whole: no block refused,
// every description read.
TEST_F(GameModelTest, TheWritersModelsLoadWhole) {
  const std::vector<model_writer::File> sample = model_writer::SampleFiles();
  PutModel("box", sample[0].second, Bytes(sample[1].second.begin(), sample[1].second.end()));
  {
    tln_test::LogTail log;
    ASSERT_TRUE(Load("box"));
    // The text matches the end of an error tag from any part of the engine, so errors of the
    // meshes and geometries are caught along with those of the model.
    EXPECT_FALSE(log.Has("error]")) << log.Text();
  }
  EXPECT_EQ(model.GetMeshCount(), 1);
  EXPECT_EQ(model.GetGeometryCount(), 1);
  EXPECT_TRUE(model.GetMesh(0)->IsAttached());
  EXPECT_EQ(model.GetGeometry(0)->GetVertexCount(), 8);
  EXPECT_FLOAT_EQ(model.GetGeometryMass(0), 1.0f);

  const std::vector<model_writer::File> bins = model_writer::BinSeeds();
  const std::string full = bins[1].second;
  // Each description is paired with the same full image, which is why one set of counts holds for
  // them all.
  for (const auto& [name, xml] : model_writer::XmlSeeds()) {
    tln::cGameModel seeded;
    PutModel("seed", xml, Bytes(full.begin(), full.end()));
    tln_test::LogTail log;
    ASSERT_TRUE(seeded.LoadFromXml(CStr(Path("seed").c_str()), false)) << name;
    EXPECT_FALSE(log.Has("error]")) << name << "\n" << log.Text();
    EXPECT_EQ(seeded.GetBoneCount(), 3) << name;
    EXPECT_EQ(seeded.GetMeshCount(), 4) << name;
    EXPECT_EQ(seeded.GetGeometryCount(), 4) << name;
    // Mesh 1 is without a block although no error was logged: an empty entry is not a refused one.
    EXPECT_FALSE(seeded.GetMesh(1)->IsAttached()) << name;
    for (int m : {0, 2, 3}) EXPECT_TRUE(seeded.GetMesh(m)->IsAttached()) << name << " " << m;
    for (int g : {0, 1, 3}) EXPECT_GT(seeded.GetGeometry(g)->GetVertexCount(), 0) << name << " " << g;
    EXPECT_EQ(*seeded.GetBoneMeshes(1), (std::set<int>{0})) << name;
    EXPECT_FLOAT_EQ(seeded.GetGeometryMass(0), 10.0f) << name;
    EXPECT_FLOAT_EQ(seeded.GetGeometryMass(1), 2.0f) << name;
    EXPECT_EQ(seeded.FindAnimation(CStr("shut")), 3) << name;
  }
  tln::cGameModel old;
  PutModel("seed", model_writer::XmlSeeds()[0].second, Bytes(bins[2].second.begin(), bins[2].second.end()));
  EXPECT_TRUE(old.LoadFromXml(CStr(Path("seed").c_str()), false));
  EXPECT_EQ(old.GetMeshCount(), 2);
  EXPECT_TRUE(old.GetMesh(0)->IsAttached());
}

}  // namespace
