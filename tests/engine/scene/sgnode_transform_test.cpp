// The scene node's transform: when a setter registers the node, how UpdateXForms composes
// the matrices and bounds, the ray test on the shape box and the debug box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"

namespace {

using tln::SgNode;
using tln_test::Node;
using tln_test::SceneTest;
using tln_test::TestNode;

Quaternion TurnY(float angle) {
  Quaternion q;
  q.SetAxisAngle(CVector(0, 1, 0), angle);
  return q;
}

void ExpectNear(const CVector& a, const CVector& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

using SetterTest = SceneTest;

TEST_F(SetterTest, ASetterRegistersTheNodeOnlyOnceAComponentHasChanged) {
  const struct {
    const char* what;
    std::function<void(SgNode&)> calls;
    bool registered;
  } cases[] = {
      {"same origin", [](SgNode& n) { n.SetOriginAbs(CVector(0.0009f, -0.0009f, 0)); }, false},
      {"same scale", [](SgNode& n) { n.SetScale(CVector(1.0009f, 1, 1)); }, false},
      {"same rotation", [](SgNode& n) { n.SetRotation(Quaternion(0, 0.0009f, 0, 1)); }, false},
      {"relative form", [](SgNode& n) { n.SetOriginRel(CVector(0, 0, 0)); }, true},
      {"back to absolute", [](SgNode& n) {
         n.SetOriginRel(CVector(0, 0, 0));
         n.SetOriginAbs(CVector(0, 0, 0));
       }, true},
      {"origin by exactly 0.001", [](SgNode& n) { n.SetOriginAbs(CVector(0, 0, 0.001f)); }, true},
      {"rotation x by exactly 0.001", [](SgNode& n) { n.SetRotation(Quaternion(0.001f, 0, 0, 1)); }, true},
      {"scale by 0.5", [](SgNode& n) { n.SetScale(CVector(1, 1.5f, 1)); }, true},
  };
  for (const auto& c : cases) {
    Node* n = Placed();
    c.calls(*n);
    EXPECT_EQ(sg->GetXFormSet().Contains(n), c.registered) << c.what;
    delete n;
  }

  // Once changed, the same value registers the node again in every later frame.
  Node* moved = Placed();
  moved->SetOriginAbs(CVector(0, 0, 0.001f));
  Frame();
  ASSERT_TRUE(sg->GetXFormSet().Empty());
  moved->SetOriginAbs(CVector(0, 0, 0.001f));
  EXPECT_TRUE(sg->GetXFormSet().Contains(moved));
  Frame();
  moved->SetOriginAbs(CVector(0, 0, 0.001f));
  EXPECT_TRUE(sg->GetXFormSet().Contains(moved));

  // A copy registers on every setter call, changed or not; only the copy.
  Node* fresh = Placed();
  SgNode* copy = static_cast<SgNode*>(fresh->SgNode::Clone());
  sg->GetRoot().AddChild(copy);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(copy->GetChangeFlag(i)) << i;
  copy->SetScale(CVector(1, 1, 1));
  fresh->SetScale(CVector(1, 1, 1));
  EXPECT_TRUE(sg->GetXFormSet().Contains(copy));
  EXPECT_FALSE(sg->GetXFormSet().Contains(fresh));

  // Every setter marks its ancestors' children as changed, up to the first already marked.
  Node* parent = Placed();
  Node* child = new Node();
  Node* grandchild = new Node();
  parent->AddChild(child);
  child->AddChild(grandchild);
  parent->SetChildrenChanged(false);
  child->SetChildrenChanged(false);
  grandchild->SetOriginAbs(CVector(0, 0, 0));
  EXPECT_TRUE(child->GetChildrenChanged());
  EXPECT_TRUE(parent->GetChildrenChanged());
  EXPECT_EQ(grandchild->GetDirtyBits(), SgNode::kDirtyOrigin);
}

TEST_F(SetterTest, UpdateXFormsComposesTheLocalAndWorldMatrices) {
  Node* parent = Placed();
  parent->SetOriginAbs(CVector(1, 2, 3));
  parent->SetScale(CVector(2, 1, 1));
  parent->SetRotation(TurnY(1.5707963f));
  Node* child = new Node();
  parent->AddChild(child);
  child->SetOriginAbs(CVector(1, 0, 0));
  parent->UpdateXForms(false, true);

  Matrix44 r;
  D3DXMatrixRotationQuaternion(&r, &parent->GetRotation());
  const Matrix44& local = parent->GetLocalMatrix();
  const float scale[3] = {2, 1, 1};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(local.m[i][j], r.m[i][j] * scale[i]) << i << j;
    EXPECT_EQ(local.m[i][3], 0.0f);
  }
  ExpectNear(CVector(local._41, local._42, local._43), CVector(1, 2, 3), "origin row");
  EXPECT_EQ(local._44, 1.0f);
  // No parent of its own (the root does not count here: its world is the identity).
  ExpectNear(parent->GetWorldOrigin(), CVector(1, 2, 3), "parent world origin");

  // The child's world is its local matrix times the parent's: (1, 0, 0) scaled by 2 on x and
  // turned a quarter about y lands on -z.
  Matrix44 expected;
  D3DXMatrixMultiply(&expected, &child->GetLocalMatrix(), &parent->GetWorldMatrix());
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(child->GetWorldMatrix().m[i][j], expected.m[i][j]);
  }
  ExpectNear(child->GetWorldOrigin(), CVector(1, 2, 1), "child world origin");
  // The world rotation is the normalised rotation of the world matrix.
  Node* turned = Placed();
  turned->SetRotation(TurnY(1.5707963f));
  turned->UpdateXForms(false, true);
  EXPECT_NEAR(turned->GetWorldRotation().y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(turned->GetWorldRotation().w, std::sqrt(0.5f), 1e-5f);

  // Without inheriting, the world matrix is the local one.
  child->SetInheritParent(false);
  child->SetOriginAbs(CVector(1, 0, 0.5f));
  child->UpdateXForms(true, false);
  ExpectNear(child->GetWorldOrigin(), CVector(1, 0, 0.5f), "not inherited");
}

TEST_F(SetterTest, BoundsTakeTheChildrenSoundsAndSpritesAside) {
  // A group node's shape box is its children's boxes in its own space.
  Node* group = Placed();
  auto* model = new TestNode<tln::SgModelNode>();
  model->hasShape = true;
  model->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
  model->SetOriginAbs(CVector(5, 0, 0));
  group->AddChild(model);
  auto* sound = new TestNode<tln::SgSoundSourceNode>();
  auto* sprite = new TestNode<tln::SgSpriteNode>();
  group->AddChild(sound);
  group->AddChild(sprite);
  sound->hasShape = sprite->hasShape = true;
  sound->shape = sprite->shape = Aabb(CVector(-50, -50, -50), CVector(50, 50, 50));
  group->UpdateXForms(false, true);
  ExpectNear(group->GetShapeBox().min, CVector(0, -1, -1), "group min");  // its own zero box counts
  ExpectNear(group->GetShapeBox().max, CVector(6, 1, 1), "group max");
  ExpectNear(group->GetBounds().max, CVector(6, 1, 1), "group bounds");

  // A derived node keeps the box its kind computes; its children widen only its bounds.
  auto* wide = new TestNode<tln::SgModelNode>();
  wide->hasShape = true;
  wide->shape = Aabb(CVector(-10, -10, -10), CVector(10, 10, 10));
  model->AddChild(wide);
  model->SetBoundsDirty(true);
  model->UpdateXForms(false, true);
  ExpectNear(model->GetShapeBox().max, CVector(1, 1, 1), "model keeps its box");
  ExpectNear(model->GetBounds().max, CVector(10, 10, 10), "model bounds");

  // Scale (2, 1, 1) on bounds spanning 2 units: radius |max - min| x 2 x 0.5.
  auto* rod = new TestNode<tln::SgModelNode>();
  sg->GetRoot().AddChild(rod);
  rod->hasShape = true;
  rod->shape = Aabb(CVector(-1, 0, 0), CVector(1, 0, 0));
  rod->SetScale(CVector(2, 1, 1));
  rod->SetOriginAbs(CVector(0, 3, 0));
  rod->UpdateXForms(false, true);
  EXPECT_FLOAT_EQ(rod->GetBoundSphereRadius(), 2.0f);
  ExpectNear(rod->GetBoundSphereCentre(), CVector(0, 3, 0), "sphere centre");
}

TEST_F(SetterTest, TraceRayFromInsideTheShapeBoxIsMinusOneAndLeavesTheHit) {
  auto* box = new TestNode<tln::SgModelNode>();
  sg->GetRoot().AddChild(box);
  box->hasShape = true;
  box->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
  box->SetOriginAbs(CVector(10, 0, 0));
  box->UpdateXForms(false, true);
  SgNode* const untouched = reinterpret_cast<SgNode*>(0x10);
  SgNode* hit = untouched;
  EXPECT_EQ(box->TraceRay(CVector(10.5f, 0, 0), CVector(1, 0, 0), &hit, 0, 1.0f), -1.0f);
  EXPECT_EQ(hit, untouched);
  EXPECT_NEAR(box->TraceRay(CVector(0, 0, 0), CVector(1, 0, 0), &hit, 0, 1.0f), 9.0f, 1e-3f);
  EXPECT_EQ(hit, box);
  // Scaled by 2 the box reaches x = 8, and the point 10.5 + 1.2 is inside it.
  EXPECT_NEAR(box->TraceRay(CVector(0, 0, 0), CVector(1, 0, 0), &hit, 0, 2.0f), 8.0f, 1e-3f);
  hit = untouched;
  EXPECT_EQ(box->TraceRay(CVector(11.7f, 0, 0), CVector(1, 0, 0), &hit, 0, 2.0f), -1.0f);
  EXPECT_EQ(hit, untouched);
}

TEST_F(SetterTest, TheRootReportsItsTransformStatistics) {
  Node* a = Placed();
  a->AddChild(new Node());
  Placed();
  registry.ResetTextLines();
  sg->GetRoot().UpdateXForms(true, true);
  ASSERT_EQ(registry.GetTextLineCount(), 2);
  // The root, two children and a grandchild; a check for each child visited.
  EXPECT_STREQ(registry.GetTextLine(0), "UpdateXForm checks = 3");
  EXPECT_STREQ(registry.GetTextLine(1), "UpdateXForms = 4");
  EXPECT_EQ(SgNode::GetXFormUpdateCount(), 4);
}

// The draws of the debug box as the renderer sees them.
class LineRenderer : public tln_test::TextureTableRenderer {
 public:
  std::vector<std::string> calls;
  unsigned char vertices[64] = {};
  Matrix44 pushed;
  int depth = 0;

  void PushWorldMatrix(const Matrix44* world) override {
    calls.push_back("push");
    if (world) pushed = *world;
    ++depth;
  }
  void PopWorldMatrix() override {
    calls.push_back("pop");
    --depth;
  }
  void SetTexture(int stage, const int* handle, double value) override {
    calls.push_back("texture " + std::to_string(stage) + " " + std::to_string(handle ? *handle : -2) + " " +
                    std::to_string(static_cast<int>(value)));
  }
  int GetDynamicVertexBuffer(int format) override {
    ++buffers;
    return format == 2 ? 7 : -1;
  }
  int ReleaseVertexBuffer(int buffer) override {
    if (buffer == 7) --buffers;
    return 0;
  }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* first) override {
    if (buffer != 7 || count != 2) return nullptr;
    *first = 0;
    return vertices;
  }
  void DrawPrimitive(int kind, int first, int primitives) override {
    uint32_t colour;
    std::memcpy(&colour, vertices + 12, 4);
    char text[64];
    std::snprintf(text, sizeof text, "line %d %d %d %08X", kind, first, primitives, colour);
    calls.emplace_back(text);
  }
  int buffers = 0;
};

TEST_F(SetterTest, DebugDrawDrawsTheShapeBoxInTheWorldMatrixInTheColourOfItsKind) {
  LineRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  const struct {
    SgNode* node;
    const char* colour;
  } cases[] = {
      {new Node(), "FFFFFFFF"},
      {new TestNode<tln::SgSoundSourceNode>(), "FFFFFF00"},
      {new TestNode<tln::SgLightNode>(), "FF00FFFF"},
      {new TestNode<tln::SgSpriteNode>(), "FF0000FF"},
      {new TestNode<tln::SgModelNode>(), "FFFFFFFF"},
  };
  for (const auto& c : cases) {
    sg->GetRoot().AddChild(c.node);
    c.node->SetOriginAbs(CVector(4, 5, 6));
    c.node->UpdateXForms(false, true);
    renderer.calls.clear();
    // The base node's drawing (the sound node adds its own after it).
    EXPECT_EQ(c.node->SgNode::DebugDraw(), 1);
    ASSERT_EQ(renderer.calls.size(), 16u) << c.colour;
    EXPECT_EQ(renderer.calls[0], "push");
    EXPECT_EQ(renderer.calls[1], "texture 0 -1 -1");
    EXPECT_EQ(renderer.calls[2], "texture 1 -1 -1");
    for (int i = 3; i < 15; ++i) EXPECT_EQ(renderer.calls[i], std::string("line 1 0 1 ") + c.colour) << i;
    EXPECT_EQ(renderer.calls[15], "pop");
    EXPECT_EQ(renderer.pushed._42, 5.0f);
    EXPECT_EQ(renderer.depth, 0);
    EXPECT_EQ(renderer.buffers, 0);  // every transient buffer given back
  }
}

TEST_F(SetterTest, TheSoundNodeDrawsItsBoxThenItsBoundsAndAxesInItsWorldMatrix) {
  LineRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  auto* node = new TestNode<tln::SgSoundSourceNode>();
  sg->GetRoot().AddChild(node);
  node->SetOriginAbs(CVector(4, 5, 6));
  node->UpdateXForms(false, true);
  renderer.calls.clear();
  EXPECT_EQ(node->DebugDraw(), 1);
  ASSERT_EQ(renderer.calls.size(), 35u);
  EXPECT_EQ(renderer.calls[3], "line 1 0 1 FFFFFF00");
  EXPECT_EQ(renderer.calls[15], "pop");
  EXPECT_EQ(renderer.calls[16], "push");
  for (int i = 19; i < 31; ++i) EXPECT_EQ(renderer.calls[i], "line 1 0 1 FF00FF00") << i;
  EXPECT_EQ(renderer.calls[31], "line 1 0 1 FFFFAAAA");
  EXPECT_EQ(renderer.calls[32], "line 1 0 1 FFAAFFAA");
  EXPECT_EQ(renderer.calls[33], "line 1 0 1 FFAAAAFF");
  EXPECT_EQ(renderer.calls[34], "pop");
  EXPECT_EQ(renderer.pushed._42, 5.0f);
  // The last axis runs from the node's own zero 0.4 along z.
  float ends[2][3];
  std::memcpy(ends[0], renderer.vertices, sizeof ends[0]);
  std::memcpy(ends[1], renderer.vertices + 16, sizeof ends[1]);
  EXPECT_EQ((std::vector<float>{ends[0][0], ends[0][1], ends[0][2], ends[1][0], ends[1][1], ends[1][2]}),
            (std::vector<float>{0, 0, 0, 0, 0, 0.4f}));
  EXPECT_EQ(renderer.depth, 0);
  EXPECT_EQ(renderer.buffers, 0);
}

}  // namespace

namespace {

TEST_F(SetterTest, TheNodeClassIsCreatedByNameAndItsKindsKeepTheirRecords) {
  tln::IScriptable* made = g_Kernel->New("SgNode");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetClass(), &SgNode::StaticClass());
  EXPECT_EQ(SgNode::StaticClass().m_index, 0);
  EXPECT_EQ(SgNode::StaticClass().m_size, static_cast<int>(sizeof(SgNode)));
  delete made;
  const struct {
    SgNode* node;
    int kind;
  } kinds[] = {{new tln::SgSpriteNode(), 1},     {new tln::SgParticlesNode(), 2}, {new tln::SgSoundSourceNode(), 3},
               {new tln::SgLightNode(), 4},      {new tln::SgCubeMapNode(), 5},   {new tln::SgModelNode(), 6}};
  for (const auto& k : kinds) {
    EXPECT_EQ(k.node->GetClass()->m_index, k.kind);
    EXPECT_TRUE(k.node->IsKindOf(&SgNode::StaticClass()));
    tln::Object* copy = k.node->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetClass(), k.node->GetClass());
    delete copy;
    delete k.node;
  }
}

TEST_F(SetterTest, TheCachedBoxTheCombinedMatrixAndTheTerrainRect) {
  // A light's cached box stands at its world place, any other node's at its local one.
  Node* parent = Placed();
  parent->SetOriginAbs(CVector(100, 0, 0));
  auto* light = new TestNode<tln::SgLightNode>();
  auto* model = new TestNode<tln::SgModelNode>();
  for (SgNode* n : {static_cast<SgNode*>(light), static_cast<SgNode*>(model)}) {
    parent->AddChild(n);
    n->SetOriginAbs(CVector(0, 2, 0));
  }
  light->hasShape = model->hasShape = true;
  light->shape = model->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
  parent->UpdateXForms(false, true);
  tln::Obb box;
  light->GetObb(box, false);
  ExpectNear(box.m_position, CVector(100, 2, 0), "light");
  model->GetObb(box, false);
  ExpectNear(box.m_position, CVector(0, 2, 0), "model");
  model->GetObb(box, true);  // made now from the bounds on the local matrix
  ExpectNear(box.m_max, CVector(1, 1, 1), "rebuilt");

  Matrix44 other;
  other._41 = 5.0f;
  Matrix44 out;
  EXPECT_EQ(model->GetCombinedMatrix(out, 2, other)._41, 105.0f);  // world x other
  Matrix44 turn;
  turn.SetRotationY(1.5707963f);
  EXPECT_NEAR(model->GetCombinedMatrix(out, 4, turn)._43, 0.0f, 1e-4f);  // other x world
  EXPECT_NEAR(model->GetCombinedMatrix(out, 2, turn)._43, -100.0f, 1e-3f);
  EXPECT_EQ(model->GetCombinedMatrix(out, 1, turn)._41, 100.0f);  // the world matrix

  // The terrain rectangle is kept relative to the world origin.
  const float min[2] = {95, -3}, max[2] = {110, 4};
  model->SetTerrainRect(min, max);
  model->SetOriginAbs(CVector(10, 2, 1));
  model->UpdateXForms(true, false);
  float gotMin[2], gotMax[2];
  model->GetTerrainRect(gotMin, gotMax);
  EXPECT_FLOAT_EQ(gotMin[0], 105.0f);
  EXPECT_FLOAT_EQ(gotMin[1], -2.0f);
  EXPECT_FLOAT_EQ(gotMax[1], 5.0f);
  EXPECT_TRUE(model->TerrainRectChanged());  // no grid record
  EXPECT_TRUE(model->CellRangeChanged());

  // The model's item parameters come from its data server, only with a model.
  tln_test::RecordingDataServer server;
  model->server = &server;
  int word = 0;
  EXPECT_EQ(model->GetModelItemParam(20480, &word), 0);
  model->SetModelHandle(0);
  EXPECT_EQ(model->GetModelItemParam(20480, &word), 7);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"param 0 20480"}));
  model->server = nullptr;
  EXPECT_EQ(model->GetModelItemParam(20480, &word), 0);
}

}  // namespace
