#pragma once
// The models that tools/model-writer writes: the sample's box model (the one shown in place of
// a model that fails) and the seeds of the model fuzz targets, each a file name and its bytes,
// made with the tests' model file writer.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/model_file.h"

namespace model_writer {

using File = std::pair<std::string, std::string>;  // {path under its root, bytes}

inline tln_test::Bytes BoxImage() {
  tln_test::ModelFileSpec s;
  s.meshes = {tln_test::WriteMeshBlock(tln_test::FacedBoxMesh("error", {-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}))};
  s.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("error", {-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}))};
  return tln_test::WriteModelFile(s);
}

inline std::string BoxXml() {
  return "<?xml version=\"1.0\" ?>\n"
         "<Model>\n"
         "  <Meshes>\n"
         "    <Mesh index=\"0\" name=\"error\" mass=\"1\">\n"
         "      <Skins><Skin name=\"default\" materialName=\"data/materials/_crv_dummy.mat\" default=\"1\"/></Skins>\n"
         "    </Mesh>\n"
         "  </Meshes>\n"
         "  <Physics type=\"decoration\">\n"
         "    <Geometries><Geometry index=\"0\" materialFromMeshIndex=\"0\"/></Geometries>\n"
         "    <RigidBodies>\n"
         "      <RigidBody name=\"error\">\n"
         "        <Geometries><Geometry name=\"error\"/></Geometries>\n"
         "        <Meshes><Mesh name=\"error\"/></Meshes>\n"
         "      </RigidBody>\n"
         "    </RigidBodies>\n"
         "  </Physics>\n"
         "</Model>\n";
}

// The sample's walker: five bones (root at the hip, spine, arm, hand, leg), a bar from the
// spine to the end of the arm skinned over those two, "idle" in keyed tracks and "walk" in raw
// tracks, 31 frames (1 s) each. The run test compares the hand with these keyframes.
inline tln_test::SkeletonBlockSpec WalkerSkeleton() {
  using tln_test::BoneKey;
  tln_test::SkeletonBlockSpec s;
  s.bones = {{"root", -1, 2, 4, {}}, {"spine", 0, 1, 2, {}}, {"arm", 1, 1, 1, {}}, {"hand", 2, 0, 0, {}}, {"leg", 0, 0, 0, {}}};
  const auto turn = [](float x, float y, float z, float angle) {
    const float n = std::sqrt(x * x + y * y + z * z), h = angle * 0.5f, k = std::sin(h) / n;
    return Quaternion(x * k, y * k, z * k, std::cos(h));
  };
  const std::vector<BoneKey> rest = {{CVector(0, 1.0f, 0), Quaternion()},
                                     {CVector(0, 0.5f, 0), Quaternion()},
                                     {CVector(0.2f, 0.3f, 0), Quaternion()},
                                     {CVector(0.6f, 0, 0), Quaternion()},
                                     {CVector(0.1f, -0.5f, 0), Quaternion()}};
  s.SetRestPose(rest);
  // idle: the arm sways a little; walk: the arm swings (raised at the first frame, so that no
  // frame of the walk is the bind pose), the spine turns, the hip bobs.
  const float kTwoPi = 6.2831853f;
  s.animations = {{"idle", 31, true, {}}, {"walk", 31, false, {}}};
  for (auto& a : s.animations) a.keys.assign(5, {});
  for (int f = 0; f < 31; ++f) {
    const float phase = kTwoPi * float(f) / 30.0f;
    auto& idle = s.animations[0].keys;
    for (size_t b = 0; b < 5; ++b) idle[b].push_back(rest[b]);
    idle[2].back().rotation = turn(0, 0, 1, 0.1f * std::sin(phase));
    auto& walk = s.animations[1].keys;
    for (size_t b = 0; b < 5; ++b) walk[b].push_back(rest[b]);
    walk[0].back().origin = CVector(0, 1.0f + 0.05f * std::sin(2 * phase), 0);
    walk[1].back().rotation = turn(0, 1, 0, 0.3f * std::sin(phase));
    walk[2].back().rotation = turn(0, 0, 1, 0.8f * std::cos(phase));
    walk[4].back().rotation = turn(0, 0, 1, -0.5f * std::sin(phase));
  }
  return s;
}

inline tln_test::Bytes WalkerImage() {
  tln_test::ModelFileSpec s;
  s.skeleton = tln_test::WriteSkeletonBlock(WalkerSkeleton());
  tln_test::MeshBlockSpec bar = tln_test::FacedBoxMesh("bar", {0.0f, 1.7f, -0.1f}, {1.4f, 1.9f, 0.1f});
  bar.type = 1;
  bar.boneRemap = {1, 2};
  // The spine's end of the bar follows the spine, the far end the arm.
  for (size_t i = 0; i < bar.vertices.size(); ++i) {
    const bool far = bar.vertices[i].position.x > 0.5f;
    bar.weights[i] = {1, {far ? 1 : 0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}};
  }
  // One bone group over every triangle and both bones: the draw goes group by group, with
  // the group's bone matrices, so a skinned mesh without a group draws nothing.
  for (int t = 0; t < static_cast<int>(bar.triangles.size()); ++t) bar.groupTriangles.push_back(t);
  bar.groupBones = {1, 2};
  bar.palette = {0, 1};
  bar.groups = {{0, static_cast<int32_t>(bar.triangles.size()), 0, 2, 0}};
  s.meshes = {tln_test::WriteMeshBlock(bar)};
  return tln_test::WriteModelFile(s);
}

inline std::string WalkerXml() {
  return "<?xml version=\"1.0\" ?>\n"
         "<Model>\n"
         "  <Skeleton>\n"
         "    <Animations>\n"
         "      <Animation index=\"0\" name=\"idle\"/>\n"
         "      <Animation index=\"1\" name=\"walk\"/>\n"
         "    </Animations>\n"
         "  </Skeleton>\n"
         "  <Meshes>\n"
         "    <Mesh index=\"0\" name=\"bar\" mass=\"1\">\n"
         "      <Skins><Skin name=\"default\" materialName=\"data/materials/_crv_dummy.mat\" default=\"1\"/></Skins>\n"
         "    </Mesh>\n"
         "  </Meshes>\n"
         "</Model>\n";
}

// The sample's files, under the sample folder.
inline std::vector<File> SampleFiles() {
  return {{"data/models/crvdGizmo/error/model.xml", BoxXml()},
          {"data/models/crvdGizmo/error/model.bin", tln_test::AsText(BoxImage())},
          {"data/models/sample/walker/model.xml", WalkerXml()},
          {"data/models/sample/walker/model.bin", tln_test::AsText(WalkerImage())}};
}

// Images of each kind the loader reads: both versions, a skeleton with animations, bone-bound
// and skinned meshes, empty entries, geometries of formats 1 and 5 and cloth.
inline std::vector<File> BinSeeds() {
  using namespace tln_test;
  std::vector<File> out;
  out.push_back({"box.bin", AsText(BoxImage())});

  SkeletonBlockSpec skeleton = SkeletonBlockSpec::Chain({"root", "spine", "hip"});
  skeleton.animations = {{"idle", 2}, {"walk", 31}};
  MeshBlockSpec bound = BoxMesh("arm", {0, 0, 0}, {1, 1, 1});
  bound.type = 2;
  bound.skeletonBone = 1;
  MeshBlockSpec skinned = BoxMesh("body", {0, 0, 0}, {1, 2, 1});
  skinned.type = 1;
  skinned.boneRemap = {0, 2};
  for (SkinWeightSpec& w : skinned.weights) w = {2, {0, 1, 0, 0}, {0.5f, 0.5f, 0.0f, 0.0f}};
  MeshBlockSpec cloth = BoxMesh("cape", {0, 0, 0}, {1, 1, 0.1f});
  cloth.type = 4;
  GeometryBlockSpec ragdoll = BoxGeometry("hip", {0, 0, 0}, {1, 1, 1});
  ragdoll.bone = 2;
  ragdoll.attachments = {{0, 1}};
  GeometryBlockSpec old = BoxGeometry("old", {0, 0, 0}, {1, 1, 1});
  old.format = 1;
  GeometryBlockSpec capeShape = BoxGeometry("cape", {0, 0, 0}, {1, 1, 0.1f});
  capeShape.shapeType = 3;
  capeShape.masses.assign(8, 1.0f);

  ModelFileSpec full;
  full.skeleton = WriteSkeletonBlock(skeleton);
  full.meshes = {WriteMeshBlock(bound), {}, WriteMeshBlock(skinned), WriteMeshBlock(cloth)};
  full.geometries = {WriteGeometryBlock(ragdoll), WriteGeometryBlock(old), {}, WriteGeometryBlock(capeShape)};
  full.animations = {{"open", 1.0f}, {"shut", 2.0f}};
  out.push_back({"full.bin", AsText(WriteModelFile(full))});

  ModelFileSpec v1;
  v1.version = 1;
  v1.skeleton = full.skeleton;
  v1.meshes = {WriteMeshBlock(BoxMesh("box", {0, 0, 0}, {1, 1, 1})), {}};
  v1.animations = {{"open", 1.0f}};
  out.push_back({"version1.bin", AsText(WriteModelFile(v1))});

  // The walker's raw and keyed tracks, and its skeleton in the old format.
  out.push_back({"walker.bin", AsText(WalkerImage())});
  SkeletonBlockSpec oldSkeleton = WalkerSkeleton();
  oldSkeleton.format = 1;
  ModelFileSpec oldWalker;
  oldWalker.skeleton = WriteSkeletonBlock(oldSkeleton);
  out.push_back({"walker_old_skeleton.bin", AsText(WriteModelFile(oldWalker))});
  return out;
}

// Descriptions naming the meshes and geometries of "full.bin", for the XML target: masses,
// each physics type and the view elements.
inline std::vector<File> XmlSeeds() {
  const std::string skin = "><Skins><Skin name=\"s\" materialName=\"data/materials/_crv_dummy.mat\"/></Skins></Mesh>";
  const std::string meshes = "<Meshes><Mesh index=\"0\" name=\"arm\" mass=\"2\"" + skin +
                             "<Mesh index=\"2\" name=\"body\" mass=\"10\"" + skin +
                             "<Mesh index=\"3\" name=\"cape\" visible=\"0\"" + skin + "</Meshes>";
  const std::string geometries =
      "<Geometries><Geometry index=\"0\" materialFromMeshIndex=\"2\" collisionGroup=\"g\"/>"
      "<Geometry index=\"1\" materialFromMeshIndex=\"0\"><InternalWind local=\"1\"/></Geometry></Geometries>"
      "<Triggers><Trigger name=\"t\" type=\"box\" origin=\"1 2 3\" size1=\"1\" size2=\"2\" size3=\"3\">"
      "<Geometries><Geometry name=\"old\"/></Geometries></Trigger></Triggers>";
  const auto model = [&](const std::string& physics, const std::string& view = "") {
    return "<?xml version=\"1.0\" ?>\n<Model><Skeleton><Animations><Animation name=\"walk\" index=\"1\"/>"
           "</Animations></Skeleton>" + meshes + physics + view + "</Model>\n";
  };
  return {
      {"decoration.xml",
       model("<Physics type=\"decoration\">" + geometries +
             "<RigidBodies><RigidBody name=\"r\"><Geometries><Geometry name=\"hip\"/></Geometries>"
             "<Triggers><Trigger name=\"t\"/></Triggers><Meshes><Mesh name=\"arm\"/></Meshes></RigidBody></RigidBodies>"
             "</Physics>")},
      {"ragdoll.xml",
       model("<Physics type=\"ragdoll\">" + geometries +
             "<Joints><Joint name=\"hip\" ageo=\"hip\" type=\"hip\"/><Joint name=\"spine\" ageo=\"hip\" type=\"hinge\" "
             "geo1=\"hip\" geo2=\"old\"><Limits limit1=\"30\" limit2=\"60\" rotation=\"0 0 0 1\"/></Joint></Joints>"
             "</Physics>")},
      {"convexization.xml", model("<Physics type=\"convexization\">" + geometries + "</Physics>")},
      {"trianglemeshing.xml", model("<Physics type=\"trianglemeshing\">" + geometries + "</Physics>")},
      {"view.xml",
       model("<Physics>" + geometries + "</Physics>",
             "<View base=\"b\" alphaTime=\"0.5\"><Upgrades><Upgrade name=\"u\" type=\"absolute\" offType=\"alpha\">"
           "<On mesh=\"arm\" type=\"alpha\"/><Off mesh=\"body\"/><Skin mesh=\"cape\" skin=\"s\" type=\"blend\"/>"
           "</Upgrade></Upgrades><Themes><Theme name=\"t\" preUpgrade=\"u\" postUpgrade=\"v\"/></Themes></View>"
           "<MeshGroups><MeshGroup name=\"aim\" aimEnanled=\"1\"><Mesh name=\"arm\"/></MeshGroup></MeshGroups>"
           "<Sounds><Sound action=\"walk\" id=\"step\" looped=\"true\" soundGroup=\"fx\"/></Sounds>"
           "<Effects><Effect action=\"walk\" id=\"dust\" bone=\"hip\" origin=\"0 1 0\" rotation=\"0 0 0 1\"/></Effects>")},
  };
}

}  // namespace model_writer
