// A node's primitive shape: its debug meshes in renderer buffers, the buffers' release, the
// physics object of the static geometry (absent without a physics scene), the placement that
// follows the node, the bounds it widens, the overlap tests and the debug draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/scene/NodeShape.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SgNode.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/recording_physics.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/null_renderer.h"

namespace tln_test {
namespace {

using tln::NodeShape;
using tln::SgNode;

// Keeps what is written into its buffers and records buffer life and the draw calls.
class ShapeRenderer : public tln_test::NullRenderer {
 public:
  // The fixture owns the renderer as a plain member, so the reference count is a constant and
  // Release deletes nothing.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }

  // One text line per noted call, in order. Creating and locking buffers leave no line, so a case
  // can expect an empty list after a build whose buffers were refused.
  std::vector<std::string> calls;
  // Contents by handle. A release erases the entry, so count(handle) tells whether a buffer is
  // still alive.
  std::map<int, std::vector<unsigned char>> vertexBuffers;
  std::map<int, std::vector<uint16_t>> indexBuffers;
  // Entries stay after a release; only the format given at creation is read from here.
  std::map<int, int> vertexFormats;
  // Buffer creation gives -1.
  bool refuseBuffers = false;
  // A copy of the last matrix pushed, so it can still be checked after DrawShape has returned.
  Matrix44 pushedWorld;

  // A vertex takes 16 bytes whatever the format says. The 0xCD fill makes a vertex that was left
  // unwritten fail the colour check, as 0xCDCDCDCD is not 0x88ffffff.
  int CreateVertexBuffer(int format, int count, unsigned) override {
    if (refuseBuffers) return -1;
    const int h = next++;
    vertexBuffers[h].assign(static_cast<size_t>(count) * 16, 0xCD);
    vertexFormats[h] = format;
    return h;
  }
  // 0xEEEE is 61166, far above the largest mesh's 242 vertices, so an index left unwritten fails
  // the range check.
  int CreateIndexBuffer(int count, unsigned) override {
    if (refuseBuffers) return -1;
    const int h = next++;
    indexBuffers[h].assign(static_cast<size_t>(count), 0xEEEE);
    return h;
  }
  // Grants only a lock of the whole buffer: a box's 8 vertices must match 128 bytes. An unknown
  // handle such as -1, a partial range or a wrong count gives null. The pointer stays good until
  // that buffer is released, since map entries don't move when others are added.
  void* LockVertexBuffer(int buffer, int first, int count, unsigned) override {
    auto it = vertexBuffers.find(buffer);
    if (it == vertexBuffers.end() || first != 0 || count * 16 != static_cast<int>(it->second.size())) return nullptr;
    return it->second.data();
  }
  void* LockIndexBuffer(int buffer, int first, int count, unsigned) override {
    auto it = indexBuffers.find(buffer);
    if (it == indexBuffers.end() || first != 0 || count != static_cast<int>(it->second.size())) return nullptr;
    return it->second.data();
  }
  // The call is noted before the erase, whether or not the handle exists, so a release of -1 would
  // show up in the list too.
  int ReleaseVertexBuffer(int buffer) override {
    Note("ReleaseVertexBuffer(" + std::to_string(buffer) + ")");
    vertexBuffers.erase(buffer);
    return 0;
  }
  int ReleaseIndexBuffer(int buffer) override {
    Note("ReleaseIndexBuffer(" + std::to_string(buffer) + ")");
    indexBuffers.erase(buffer);
    return 0;
  }
  void SetTextureStageOp(int stage, int channel, int op) override {
    Note("SetTextureStageOp(" + std::to_string(stage) + ", " + std::to_string(channel) + ", " + std::to_string(op) + ")");
  }
  void SetBlendMode(int mode) override { Note("SetBlendMode(" + std::to_string(mode) + ")"); }
  void SaveBlendMode() override { Note("SaveBlendMode()"); }
  void RestoreBlendMode() override { Note("RestoreBlendMode()"); }
  void SetStateA(int value) override { Note("SetStateA(" + std::to_string(value) + ")"); }
  void SaveStateA() override { Note("SaveStateA()"); }
  void RestoreStateA() override { Note("RestoreStateA()"); }
  // A null matrix is noted like the others but leaves the former copy in place.
  void PushWorldMatrix(const CMatrix* world) override {
    Note("PushWorldMatrix()");
    if (world) pushedWorld = *world;
  }
  void PopWorldMatrix() override { Note("PopWorldMatrix()"); }
  void SetStreamSource(int buffer) override { Note("SetStreamSource(" + std::to_string(buffer) + ")"); }
  void SetIndices(int buffer, int base) override {
    Note("SetIndices(" + std::to_string(buffer) + ", " + std::to_string(base) + ")");
  }
  // The numbers are written in argument order: kind, first vertex, vertex count, start index,
  // primitive count. A box gives "(3, 0, 8, 0, 12)".
  void DrawIndexedPrimitive(int kind, int minVertex, int vertices, int start, int primitives) override {
    Note("DrawIndexedPrimitive(" + std::to_string(kind) + ", " + std::to_string(minVertex) + ", " +
         std::to_string(vertices) + ", " + std::to_string(start) + ", " + std::to_string(primitives) + ")");
  }

 private:
  void Note(const std::string& line) { calls.push_back(line); }
  // Shared by vertex and index buffers and only counted up. No handle is given twice, so a rebuilt
  // mesh can't hide a leaked or wrongly kept old buffer behind the same number.
  int next = 1;
};

// Mirrors the 16-byte vertex the shapes write: three floats, then a 32-bit colour. The size must
// stay equal to the stride used in CreateVertexBuffer and VertexAt.
struct Vertex {
  float x, y, z;
  uint32_t colour;
};

// Copies the bytes out, as a byte array must not be read through a Vertex pointer. The index isn't
// checked: the caller keeps i below the vertex count.
Vertex VertexAt(const std::vector<unsigned char>& bytes, int i) {
  Vertex v{};
  std::memcpy(&v, bytes.data() + 16 * static_cast<size_t>(i), 16);
  return v;
}

// Each case starts with a recording renderer and no physics engine; UsePhysics brings the
// recording one in. The members are built before SetUp runs, so the buffers of the scene's own
// world also land in this renderer.
class NodeShapeTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The lambda looks the pointer up at each call, so UsePhysics takes effect although it runs
    // after SetUp.
    host.physics = [] { return Physics(); };
  }
  void TearDown() override {
    // The pointer is static and outlives the fixture, whose engine it may point to. It is cleared
    // first, so that the base teardown and the next case find no engine.
    Physics() = nullptr;
    SceneTest::TearDown();
  }
  // Static, so that the host's lambda reaches it without capturing the fixture.
  static tln::IPhysicEngine*& Physics() {
    static tln::IPhysicEngine* physics = nullptr;
    return physics;
  }
  // The static geometry's calls from the n-th on.
  std::vector<std::string> StaticCallsFrom(size_t n) const {
    // n must not exceed the number of calls; the cases take it from calls.size() before the step
    // they watch.
    return std::vector<std::string>(physics.calls.begin() + static_cast<std::ptrdiff_t>(n), physics.calls.end());
  }
  // Call it before creating a shape: the cases that build one without it expect the handle to stay
  // -1.
  void UsePhysics() { Physics() = &physics; }

  // Declared before the scope, so it is destroyed after it and outlives the scope that refers to
  // it.
  ShapeRenderer renderer;
  RendererScope scope{&renderer};
  RecordingPhysics physics;
};

using Create = void (SgNode::*)();

// ---- Debug meshes --------------------------------------------------------------------------

TEST_F(NodeShapeTest, EachKindBuildsItsMeshOfColouredVerticesAndTriangles) {
  struct Case {
    const char* name;
    Create create;
    int vertices;
    int triangles;
    // A vertex the layout fixes.
    int index;
    float x, y, z;
  };
  // A box has 6 faces of 2 triangles. The sphere has 15 rings of 16 vertices and 2 poles, 242 in
  // all; 14 bands of 32 triangles and two caps of 16 make 480. The cone has 16 rim vertices and an
  // apex, with 16 side and 14 base triangles.
  const Case cases[] = {
      {"box", &SgNode::CreateShapeBox, 8, 12, 7, 0.5f, 0.5f, 0.5f},
      {"sphere", &SgNode::CreateShapeSphere, 242, 480, 0, 0.195f, -0.981f, 0.0f},
      {"cone", &SgNode::CreateShapeCone, 17, 30, 0, 0.924f, -0.5f, -0.383f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SgNode node;
    (node.*c.create)();
    const NodeShape* shape = node.GetNodeShape();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->vertexCount, c.vertices);
    EXPECT_EQ(shape->triangleCount, c.triangles);
    // Checked before the lookups below, because operator[] on a map would quietly add an empty
    // buffer for an unknown handle.
    ASSERT_EQ(renderer.vertexBuffers.count(shape->vertexBuffer), 1u);
    ASSERT_EQ(renderer.indexBuffers.count(shape->indexBuffer), 1u);
    EXPECT_EQ(renderer.vertexFormats[shape->vertexBuffer], NodeShape::kVertexFormat);
    const std::vector<unsigned char>& bytes = renderer.vertexBuffers[shape->vertexBuffer];
    const std::vector<uint16_t>& indices = renderer.indexBuffers[shape->indexBuffer];
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.vertices) * 16);
    ASSERT_EQ(indices.size(), static_cast<size_t>(c.triangles) * 3);

    // The expected values are given to three decimals, hence the tolerance of half a unit in the
    // third.
    const Vertex fixed = VertexAt(bytes, c.index);
    EXPECT_NEAR(fixed.x, c.x, 5e-4f);
    EXPECT_NEAR(fixed.y, c.y, 5e-4f);
    EXPECT_NEAR(fixed.z, c.z, 5e-4f);
    std::vector<int> uses(static_cast<size_t>(c.vertices), 0);
    for (int i = 0; i < c.vertices; ++i) EXPECT_EQ(VertexAt(bytes, i).colour, 0x88ffffffu) << i;
    for (int t = 0; t < c.triangles; ++t) {
      const uint16_t a = indices[3 * t], b = indices[3 * t + 1], d = indices[3 * t + 2];
      // These stop the case on a bad index, which would otherwise write outside uses further down.
      ASSERT_LT(a, c.vertices);
      ASSERT_LT(b, c.vertices);
      ASSERT_LT(d, c.vertices);
      EXPECT_TRUE(a != b && b != d && a != d) << "triangle " << t;
      ++uses[a], ++uses[b], ++uses[d];
    }
    for (int i = 0; i < c.vertices; ++i) EXPECT_GT(uses[i], 0) << "vertex " << i << " in no triangle";
  }
}

TEST_F(NodeShapeTest, MeshVerticesLieOnTheirShape) {
  SgNode sphere, cone, box;
  sphere.CreateShapeSphere();
  cone.CreateShapeCone();
  box.CreateShapeBox();
  const auto& s = renderer.vertexBuffers[sphere.GetNodeShape()->vertexBuffer];
  for (int i = 0; i < 242; ++i) {
    const Vertex v = VertexAt(s, i);
    // Rounding moves each coordinate by up to 0.0005, which shifts the squared length by at most
    // about 0.0017; the tolerance leaves room for that.
    EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 3e-3f) << i;
    // Coordinates come rounded to three decimals.
    EXPECT_NEAR(v.y * 1000.0f, std::round(v.y * 1000.0f), 1e-3f) << i;
  }
  // The rings climb from the bottom; the poles close the list.
  EXPECT_LT(VertexAt(s, 0).y, VertexAt(s, 16).y);
  EXPECT_EQ(VertexAt(s, 240).y, -1.0f);
  EXPECT_EQ(VertexAt(s, 241).y, 1.0f);
  const auto& k = renderer.vertexBuffers[cone.GetNodeShape()->vertexBuffer];
  for (int i = 0; i < 16; ++i) {
    const Vertex v = VertexAt(k, i);
    EXPECT_EQ(v.y, -0.5f) << i;
    // Tighter than the sphere's check: a rim rounded to three decimals would fail, as 0.924 and
    // 0.383 give 1.00047.
    EXPECT_NEAR(v.x * v.x + v.z * v.z, 1.0f, 1e-4f) << i;
  }
  const Vertex apex = VertexAt(k, 16);
  EXPECT_EQ(apex.x, 0.0f);
  EXPECT_EQ(apex.y, 0.5f);
  EXPECT_EQ(apex.z, 0.0f);
  // The box's eight vertices are its eight corners.
  const auto& b = renderer.vertexBuffers[box.GetNodeShape()->vertexBuffer];
  std::vector<int> seen(8, 0);
  for (int i = 0; i < 8; ++i) {
    const Vertex v = VertexAt(b, i);
    ASSERT_TRUE(std::fabs(v.x) == 0.5f && std::fabs(v.y) == 0.5f && std::fabs(v.z) == 0.5f) << i;
    // The signs of x, y and z form a number from 0 to 7: (0.5, -0.5, 0.5) gives 4 + 0 + 1 = 5.
    // Eight ones at the end mean no corner is missing or doubled.
    ++seen[(v.x > 0 ? 4 : 0) | (v.y > 0 ? 2 : 0) | (v.z > 0 ? 1 : 0)];
  }
  EXPECT_EQ(seen, std::vector<int>(8, 1));
}

TEST_F(NodeShapeTest, MeshBuffersAreReleasedByDeleteRebuildAndTheNodesEnd) {
  // The world's own buffers, made before the case, stay.
  const size_t worldVertexBuffers = renderer.vertexBuffers.size();
  const size_t worldIndexBuffers = renderer.indexBuffers.size();
  // On the heap, so that the case itself decides when the node ends.
  auto* node = new SgNode;
  node->CreateShapeBox();
  // The handles are copied, as the rebuild below puts new ones into the shape.
  const int vb = node->GetNodeShape()->vertexBuffer;
  const int ib = node->GetNodeShape()->indexBuffer;
  // A new mesh replaces the old one's buffers.
  node->CreateShapeCone();
  EXPECT_EQ(renderer.vertexBuffers.count(vb), 0u);
  EXPECT_EQ(renderer.indexBuffers.count(ib), 0u);
  EXPECT_EQ(renderer.vertexBuffers.size(), worldVertexBuffers + 1);
  // Deleting keeps the kind.
  node->DeleteShape();
  EXPECT_EQ(renderer.vertexBuffers.size(), worldVertexBuffers);
  EXPECT_EQ(renderer.indexBuffers.size(), worldIndexBuffers);
  EXPECT_EQ(node->GetNodeShape()->kind, NodeShape::kCone);
  EXPECT_EQ(node->GetNodeShape()->vertexBuffer, -1);
  // A node destroyed with its mesh takes the buffers with it.
  node->CreateShapeSphere();
  EXPECT_EQ(renderer.vertexBuffers.size(), worldVertexBuffers + 1);
  delete node;
  EXPECT_EQ(renderer.vertexBuffers.size(), worldVertexBuffers);
  EXPECT_EQ(renderer.indexBuffers.size(), worldIndexBuffers);

  // Deleting a shape never made, or buffers the renderer refused, releases nothing.
  renderer.calls.clear();
  SgNode none;
  none.DeleteShape();
  // Creation now gives -1 for both buffers. Passing that on to a release would leave a line in
  // calls and fail the check at the end.
  renderer.refuseBuffers = true;
  SgNode refused;
  refused.CreateShapeBox();
  refused.DeleteShape();
  EXPECT_TRUE(renderer.calls.empty());
}

// ---- Without a physics scene ---------------------------------------------------------------

TEST_F(NodeShapeTest, WithoutPhysicsNoObjectNoBoundsAndNoDraw) {
  const Create creates[] = {&SgNode::CreateShapeBox, &SgNode::CreateShapeSphere, &SgNode::CreateShapeCone};
  for (Create create : creates) {
    SgNode node;
    (node.*create)();
    // A box here would reach x = 3.5 and y = -0.5 if it widened the bounds, so the zeros below
    // show that a shape without a physics object adds nothing.
    node.SetShapeOrigin(CVector(3.0f, 0.0f, 0.0f));
    node.UpdateXForms(false, true);
    EXPECT_EQ(node.GetNodeShape()->handle, -1);
    EXPECT_EQ(node.GetBounds().max.x, 0.0f);
    EXPECT_EQ(node.GetBounds().min.y, 0.0f);
    // Drops the releases noted when the previous loop's node was destroyed.
    renderer.calls.clear();
    EXPECT_EQ(node.DrawShape(), 0);
    EXPECT_TRUE(renderer.calls.empty());
  }
}

// ---- With a static geometry ----------------------------------------------------------------

TEST_F(NodeShapeTest, CreatingAddsTheKindsPrimitiveAndReplacesTheFormerObject) {
  UsePhysics();
  // One node serves all three cases, so their order matters: each creation must first remove the
  // object the case before it left.
  SgNode node;
  node.SetOriginRel(CVector(1.0f, 2.0f, 3.0f));
  node.SetScale(CVector(2.0f, 2.0f, 2.0f));
  struct Case {
    const char* name;
    Create create;
    std::vector<std::string> calls;
  };
  // Written for object 0; the loop below puts the real id in. The numbers are the node's own
  // origin and scale, as the shape's are left at their defaults.
  const std::vector<std::string> placed0 = {"Static.SetObjectPosition(0, 1, 2, 3)", "Static.SetObjectScale(0, 2, 2, 2)",
                                            "Static.SetObjectRotation(0, 0, 0, 0, 1)", "Static.CookObject(0)"};
  const Case cases[] = {
      {"box", &SgNode::CreateShapeBox, {"Static.CreateObject() = 0", "Static.AddBox(0, 0 0 0, 0 0 0 1, 0.5 0.5 0.5)"}},
      {"sphere", &SgNode::CreateShapeSphere, {"Static.RemoveObject(0)", "Static.CreateObject() = 1",
                                              "Static.AddSphere(1, 0 0 0, 0 0 0 1, 1)"}},
      {"cone", &SgNode::CreateShapeCone, {"Static.RemoveObject(1)", "Static.CreateObject() = 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = physics.calls.size();
    (node.*c.create)();
    const int id = node.GetNodeShape()->handle;
    std::vector<std::string> expected = c.calls;
    for (std::string line : placed0) {
      // Replaces the single character after the bracket: for object 1, "SetObjectPosition(0, 1, 2,
      // 3)" becomes "SetObjectPosition(1, 1, 2, 3)".
      line.replace(line.find("(0") + 1, 1, std::to_string(id));
      expected.push_back(line);
    }
    EXPECT_EQ(StaticCallsFrom(before), expected);
  }
  // The object goes with the shape, once.
  size_t before = physics.calls.size();
  node.DeleteShape();
  node.DeleteShape();
  // Two deletions, one removal: the second finds no object left to remove.
  EXPECT_EQ(StaticCallsFrom(before), std::vector<std::string>{"Static.RemoveObject(2)"});
  // and with the node.
  auto* other = new SgNode;
  other->CreateShapeBox();
  before = physics.calls.size();
  delete other;
  EXPECT_EQ(StaticCallsFrom(before), std::vector<std::string>{"Static.RemoveObject(3)"});
}

TEST_F(NodeShapeTest, PlacementFollowsTheNodeAndSwapsRolesWhenInLocalChanges) {
  UsePhysics();
  SgNode node;
  node.SetOriginRel(CVector(10.0f, 0.0f, 0.0f));
  // A quarter turn about y: x goes to -z.
  node.SetRotation(Quaternion(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)));
  node.CreateShapeBox();
  node.SetShapeOrigin(CVector(1.0f, 0.0f, 0.0f));
  auto expectNear = [](const CVector& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
  };

  size_t before = physics.calls.size();
  node.UpdateXForms(false, false);
  // Held by reference, so the checks after each later update read the current placement.
  const NodeShape& s = *node.GetNodeShape();
  expectNear(s.relativeOrigin, 1.0f, 0.0f, 0.0f);
  // The shape origin (1, 0, 0) turns to (0, 0, -1), and the node's (10, 0, 0) is added.
  expectNear(s.absoluteOrigin, 10.0f, 0.0f, -1.0f);
  EXPECT_NEAR(s.absoluteRotation.y, std::sqrt(0.5f), 1e-6f);
  expectNear(CVector(s.world._41, s.world._42, s.world._43), 10.0f, 0.0f, -1.0f);
  ASSERT_FALSE(StaticCallsFrom(before).empty());
  // Only the start of the line is compared, since the remaining coordinates come out of a rotation
  // and may not print as round numbers.
  EXPECT_EQ(StaticCallsFrom(before).front().rfind("Static.SetObjectPosition(0, 10, ", 0), 0u);
  EXPECT_EQ(StaticCallsFrom(before).back(), "Static.CookObject(0)");
  // The box at the relative origin widens the node's bounds.
  EXPECT_NEAR(node.GetBounds().max.x, 1.5f, 1e-5f);
  EXPECT_NEAR(node.GetBounds().min.y, -0.5f, 1e-5f);
  // Nothing changed: the placement is not redone.
  before = physics.calls.size();
  node.UpdateXForms(false, false);
  EXPECT_EQ(physics.calls.size(), before);

  // In parent space the shape origin is the absolute one, and the relative one is derived.
  node.SetShapeInLocal(false);
  node.UpdateXForms(false, false);
  expectNear(s.absoluteOrigin, 1.0f, 0.0f, 0.0f);
  // The way back: (1, 0, 0) less the node's (10, 0, 0) is (-9, 0, 0), and the inverse quarter turn
  // takes x to z, giving (0, 0, -9).
  expectNear(s.relativeOrigin, 0.0f, 0.0f, -9.0f);
  EXPECT_NEAR(s.relativeRotation.y, -std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(physics.calls.back(), "Static.CookObject(0)");

  // A node that moves takes its in-local shape along.
  node.SetShapeInLocal(true);
  node.UpdateXForms(false, false);
  node.SetOriginRel(CVector(20.0f, 0.0f, 0.0f));
  node.UpdateXForms(false, false);
  // No shape setter ran since the last update; the node's move alone must redo the placement.
  expectNear(s.absoluteOrigin, 20.0f, 0.0f, -1.0f);
}

TEST_F(NodeShapeTest, OverlapWithABoxFollowsTheKind) {
  UsePhysics();
  struct Case {
    const char* name;
    Create create;
    // The probe box's centre relative to the node (half extents 0.1, unrotated).
    CVector at;
    // The probe reaches 0.1 past its centre. At y = 1.05 it starts at 0.95, inside the box's half
    // height of 1; at x = 0.65 it starts at 0.55, outside the half width of 0.5. One unit below
    // the apex the cone's radius is 0.5, so 0.4 hits and 0.9 misses.
    bool hit;
  };
  // Shape scale (1, 2, 1) on a node at (5, 0, 0): a box of half extents (0.5, 1, 0.5), a
  // sphere of radius 2, a cone from the node down 2 with base radius 1.
  const Case cases[] = {
      {"box reached along y", &SgNode::CreateShapeBox, CVector(0.0f, 1.05f, 0.0f), true},
      {"box missed along x", &SgNode::CreateShapeBox, CVector(0.65f, 0.0f, 0.0f), false},
      {"sphere within the largest scale", &SgNode::CreateShapeSphere, CVector(2.05f, 0.0f, 0.0f), true},
      {"sphere beyond it", &SgNode::CreateShapeSphere, CVector(2.2f, 0.0f, 0.0f), false},
      {"cone apex", &SgNode::CreateShapeCone, CVector(0.0f, 0.0f, 0.0f), true},
      {"cone at height", &SgNode::CreateShapeCone, CVector(0.0f, -2.0f, 0.0f), true},
      {"cone beyond height", &SgNode::CreateShapeCone, CVector(0.0f, -2.1f, 0.0f), false},
      {"cone behind the apex", &SgNode::CreateShapeCone, CVector(0.0f, 1.0f, 0.0f), false},
      {"cone inside the half-angle", &SgNode::CreateShapeCone, CVector(0.4f, -1.0f, 0.0f), true},
      {"cone outside the half-angle", &SgNode::CreateShapeCone, CVector(0.9f, -1.0f, 0.0f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SgNode node;
    node.SetOriginRel(CVector(5.0f, 0.0f, 0.0f));
    (node.*c.create)();
    node.SetShapeScale(CVector(1.0f, 2.0f, 1.0f));
    // Brings the new scale and the node's origin into the shape's placement before the overlap is
    // asked for.
    node.UpdateXForms(false, false);
    Matrix44 place;
    // The probe is placed in world space, so the node's x of 5 is added to the relative centre.
    place._41 = 5.0f + c.at.x;
    place._42 = c.at.y;
    place._43 = c.at.z;
    tln::Obb probe;
    probe.Set(CVector(-0.1f, -0.1f, -0.1f), CVector(0.1f, 0.1f, 0.1f), &place, true);
    EXPECT_EQ(node.ShapeIntersectsObb(probe), c.hit);
  }
  // Without a shape even a box of 1000 units each way around the origin must report no overlap.
  SgNode none;
  tln::Obb anywhere;
  anywhere.Set(CVector(-1e3f, -1e3f, -1e3f), CVector(1e3f, 1e3f, 1e3f), nullptr, true);
  EXPECT_FALSE(none.ShapeIntersectsObb(anywhere));
}

TEST_F(NodeShapeTest, DrawingSetsTheStatesDrawsTheMeshOnTheShapeMatrixAndRestores) {
  UsePhysics();
  SgNode node;
  node.CreateShapeBox();
  node.SetShapeOrigin(CVector(0.0f, 4.0f, 0.0f));
  node.SetShapeScale(CVector(3.0f, 1.0f, 1.0f));
  node.UpdateXForms(false, false);
  const NodeShape& s = *node.GetNodeShape();
  renderer.calls.clear();
  EXPECT_EQ(node.DrawShape(), 1);
  // Saves come before the sets they protect, and restores run in reverse: the matrix, then state
  // A, then the blend mode. The draw names the box's 8 vertices and 12 triangles.
  const std::vector<std::string> expected = {
      "SetTextureStageOp(0, 1, 2)", "SetTextureStageOp(0, 2, 2)", "SetTextureStageOp(1, 1, 0)",
      "SetTextureStageOp(1, 2, 0)", "SaveBlendMode()", "SetBlendMode(2)", "SaveStateA()", "SetStateA(0)",
      "PushWorldMatrix()", "SetStreamSource(" + std::to_string(s.vertexBuffer) + ")",
      "SetIndices(" + std::to_string(s.indexBuffer) + ", 0)", "DrawIndexedPrimitive(3, 0, 8, 0, 12)",
      "PopWorldMatrix()", "RestoreStateA()", "RestoreBlendMode()"};
  EXPECT_EQ(renderer.calls, expected);
  // The shape's scale on the rows, its absolute origin as the translation.
  EXPECT_FLOAT_EQ(renderer.pushedWorld._11, 3.0f);
  // The scale is 3 on x alone, so a uniform scale or swapped axes would show here.
  EXPECT_FLOAT_EQ(renderer.pushedWorld._22, 1.0f);
  EXPECT_FLOAT_EQ(renderer.pushedWorld._42, 4.0f);
}

}  // namespace
}  // namespace tln_test
