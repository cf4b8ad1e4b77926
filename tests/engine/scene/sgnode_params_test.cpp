// A scene node's numbered parameters and its save block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"

namespace {

using namespace tln_test;
using tln::SgNode;

using NodeParamTest = SceneTest;

// Exercises a scene node's numbered parameters and its save block, mostly by writing a node into a
// byte buffer, reading it back and comparing accessors or raw bytes. The three readers pick fields
// out of such a buffer; they copy with memcpy because a field can sit at an unaligned address,
// such as 14 + 144. The node's own block follows an object block whose size depends on the name,
// so the offsets for node fields are taken from a base "o". Damaged blocks are made by patching or
// cutting a good one.
int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32(const std::vector<uint8_t>& b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double F64(const std::vector<uint8_t>& b, size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

TEST_F(NodeParamTest, TheBaseNodesParameterTable) {
  Node* n = Placed();
  // What an answer leaves in the word when the id is refused.
  const int none = -99;
  // "before" and "after" are the word GetParam leaves, and the two results are what SetParam and
  // GetParam return. The id 4359 shows why these are separate: setting 4 returns 0, yet reading
  // returns 1 and writes 0.
  const struct {
    unsigned id;
    int before, set, setResult, getResult, after;
  } cases[] = {
      {0, 0, 7, 1, 1, 7},
      {4, 0, -3, 1, 1, -3},
      {4352, 0, 1, 1, 1, 1},
      {4353, -1, 5, 1, 1, 5},
      {4354, 1000, 6, 1, 1, 6},
      {4355, 0, 8, 1, 1, 8},
      {4356, 0, 1, 1, 1, 1},
      {4358, none, 4, 0, 0, none},  // reserved for derived nodes
      {4359, 0, 4, 0, 1, 0},        // answers 0
      {5, none, 4, 0, 0, none},     // nobody's
      {8960, none, 4, 0, 0, none},
  };
  for (const auto& c : cases) {
    int32_t out = none;
    n->GetParam(c.id, &out);
    EXPECT_EQ(out, c.before) << c.id;
    const int32_t value = c.set;
    EXPECT_EQ(n->SetParam(c.id, &value), c.setResult) << c.id;
    // The word is refilled with -99, so an id that is refused must be seen to leave it alone
    // rather than keep the first answer.
    out = none;
    EXPECT_EQ(n->GetParam(c.id, &out), c.getResult) << c.id;
    EXPECT_EQ(out, c.after) << c.id;
  }
  // A null pointer gives 0 in both directions, even for id 0, which has just accepted 7.
  EXPECT_EQ(n->SetParam(0, nullptr), 0);
  EXPECT_EQ(n->GetParam(0, nullptr), 0);

  // The AI object is a whole pointer in memory.
  ai::Obj* obj = reinterpret_cast<ai::Obj*>(static_cast<uintptr_t>(0x123456789AB0ull));
  // Both calls take the address of a pointer. The made-up address needs more than 32 bits, so
  // passing it through an int32_t word would lose its top; it is only compared, as no object lives
  // there.
  EXPECT_EQ(n->SetParam(SgNode::kParamAiObject, &obj), 1);
  ai::Obj* back = nullptr;
  EXPECT_EQ(n->GetParam(SgNode::kParamAiObject, &back), 1);
  EXPECT_EQ(back, obj);
  EXPECT_EQ(n->Kill(), 1);  // drops it
  EXPECT_EQ(n->GetAiObject(), nullptr);

  // The text goes into a CStr, whatever its length.
  CStr text("stale");
  // Starting from "stale" proves that an empty text overwrites the destination instead of leaving
  // it.
  EXPECT_EQ(n->GetParam(SgNode::kParamText, &text), 1);
  EXPECT_STREQ(text.c_str(), "");
  const std::string longText(100000, 'q');
  // The two directions use different types for this id: setting takes a plain character pointer,
  // getting fills a CStr.
  EXPECT_EQ(n->SetParam(SgNode::kParamText, longText.c_str()), 1);
  EXPECT_EQ(n->GetParam(SgNode::kParamText, &text), 1);
  EXPECT_EQ(text.Length(), 100000);

  std::set<unsigned> ids;
  EXPECT_TRUE(n->EnumParams(ids));
  // The listed ids are not the same as the readable ones: 4352, 4355, 4356 and 4359 answer
  // GetParam above but are not enumerated.
  EXPECT_EQ(ids, (std::set<unsigned>{0, 1, 2, 3, 4, 4353, 4354}));
}

TEST_F(NodeParamTest, BroadcastAndKillReachTheChildren) {
  Node* n = Placed();
  Node* a = new Node();
  Node* b = new Node();
  Node* grandchild = new Node();
  n->AddChild(a);
  n->AddChild(new tln::Object());  // not a node: skipped
  n->AddChild(b);
  a->AddChild(grandchild);
  const int32_t nine = 9;
  // A broadcast sets the node itself and its direct children; the grandchild still reads 0 below.
  EXPECT_EQ(n->BroadcastParam(1, &nine), 1);
  for (Node* x : {n, a, b}) {
    int32_t out = 0;
    x->GetParam(1, &out);
    EXPECT_EQ(out, 9);
  }
  int32_t out = 0;
  grandchild->GetParam(1, &out);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(n->BroadcastParam(4358, &nine), 0);  // the last child's answer

  ai::Obj* obj = reinterpret_cast<ai::Obj*>(static_cast<uintptr_t>(0x40));
  // Unlike the broadcast, Kill goes down the whole branch: the grandchild loses its AI object too
  // and is killed exactly once.
  for (Node* x : {n, a, grandchild}) x->SetParam(SgNode::kParamAiObject, &obj);
  n->Kill();
  for (Node* x : {n, a, grandchild}) EXPECT_EQ(x->GetAiObject(), nullptr);
  EXPECT_EQ(grandchild->kills, 1);
}

TEST_F(NodeParamTest, TheManipulatorTableComesFromTheScriptsOrIsTheStoredOne) {
  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  // The stack height is compared again at the end, so a parameter call that leaves a value behind
  // fails the test.
  const int top = lua_gettop(L);
  Node* n = Placed(nullptr, "handle");
  lua_newtable(L);
  lua_pushstring(L, "tag");
  lua_pushstring(L, "stored");
  // Key and value lie above the table, which puts the table at -3; the call pops both and leaves
  // the table on top.
  lua_settable(L, -3);
  // Index -1 is the table just filled, so this has to come before the pop. The reads further down
  // show that the Table object does not need the stack slot.
  tln::Table stored(-1);
  lua_pop(L, 1);
  EXPECT_EQ(n->SetParam(SgNode::kParamManipulators, &stored), 1);

  // With no manager in the scripts, the node falls back to the table stored in it. The chunk
  // returns 1 so that the check also shows it ran to its end.
  ASSERT_EQ(tln_test::EvalOn(L, "ManipulatorsManager = nil return 1"), "1");
  tln::Table out;
  EXPECT_EQ(n->GetParam(SgNode::kParamManipulators, &out), 1);
  EXPECT_STREQ(out.GetByName(CStr("tag")).GetString(), "stored");

  // The stored table is still set, so getting "from handle" proves that the script's answer wins.
  // It also proves that the node is passed as the first argument, with no manager table before it.
  ASSERT_EQ(tln_test::EvalOn(L,
                             "ManipulatorsManager = { GetManipulator = function(node)"
                             " return { tag = 'from ' .. node:GetName() } end } return 1"),
            "1");
  tln::Table fromScript;
  EXPECT_EQ(n->GetParam(SgNode::kParamManipulators, &fromScript), 1);
  EXPECT_STREQ(fromScript.GetByName(CStr("tag")).GetString(), "from handle");
  // The global belongs to the Lua state rather than to the node, so it is removed here.
  tln_test::EvalOn(L, "ManipulatorsManager = nil return 1");
  EXPECT_EQ(lua_gettop(L), top);
}

// A node with every field of its block set to a value of its own.
Node* Furnished(tln::SceneGraph* sg, Node* n) {
  n->SetOriginAbs(CVector(1, 2, 3));
  n->SetScale(CVector(4, 5, 6));
  n->SetRotation(Quaternion(0.1f, 0.2f, 0.3f, 0.9f));
  n->SetLatencyTargetScale(7, 8, 9);
  n->SetLatencyTargetOrigin(10, 11, 12);
  n->SetLatencyTargetRotation(0, 1, 0, 0);
  // The layout test expects the start snapshot to hold the origin, scale and rotation given above,
  // so those setters come first.
  n->StartLatency(2.5f);
  n->SetTtl(500);
  sg->AddToTtlList(n);
  n->SetTtlStopRequest(true);
  sg->AddToThinkList(n);
  n->SetNextThinkTime(7.0);
  // Not a sum of a few powers of two: both halves of its eight bytes are written.
  n->SetLastThinkTime(3.3);
  // Neither test that uses this node runs a frame afterwards, so it still exists when it is read.
  sg->AddToRemoveList(n);
  return n;
}

// A copy takes the source's transform, times and latency, but joins none of its sets and gets
// a save id of its own.
TEST_F(NodeParamTest, ACopyTakesTheTimesOfItsSourceButNotItsSets) {
  Node* n = Furnished(sg, Placed(nullptr, "source"));
  // The qualified call picks SgNode's own Clone, not an override in the test's node type. The copy
  // has no parent, so the unique_ptr owns it.
  std::unique_ptr<SgNode> copy(static_cast<SgNode*>(n->SgNode::Clone()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTtl(), 500.0);
  EXPECT_EQ(copy->GetExpiryTime(), n->GetExpiryTime());
  EXPECT_EQ(copy->GetLatencyTime(), 2.5f);
  EXPECT_EQ(copy->GetOrigin().y, 2.0f);
  EXPECT_FALSE(copy->IsInTtlSet());
  EXPECT_FALSE(copy->IsInThinkSet());
  EXPECT_NE(copy->GetSaveId(), n->GetSaveId());
}

TEST_F(NodeParamTest, APlainNodesBlockIs192BytesAfterItsObjectBlockLaidOutByOffset) {
  Node* n = Furnished(sg, Placed(nullptr, "plain"));
  // Two 4-byte integers, the five letters of "plain" and the closing zero: 14 bytes.
  const int objectSize = 8 + 5 + 1;
  ASSERT_EQ(n->GetSaveSize(), objectSize + 192);
  // The 0xAB fill exposes both kinds of mistake: a gap that is never written keeps 0xAB instead of
  // zero, and an overrun changes the eight spare bytes at the end.
  std::vector<uint8_t> b(static_cast<size_t>(objectSize + 192 + 8), 0xAB);
  n->SaveToMemory(b.data());
  const size_t o = objectSize;
  EXPECT_EQ(I32(b, 0), 8);
  EXPECT_EQ(I32(b, 4), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 8)), "plain");
  EXPECT_EQ(I32(b, o + 0), 192);
  // Both text lengths are 0, and the total of exactly 192 shows that an empty text adds no bytes,
  // not even a closing zero.
  EXPECT_EQ(I32(b, o + 4), 0);
  EXPECT_EQ(I32(b, o + 8), 0);
  // Pairs of offset and expected value. The live transform is stored as origin, scale, rotation,
  // but the snapshots as scale, origin, rotation, ten floats each: 60 to 99 and 100 to 139.
  const float floats[][2] = {{12, 1},  {16, 2},   {20, 3},   {24, 4},   {28, 5},   {32, 6},   {36, 0.1f},
                             {40, 0.2f}, {44, 0.3f}, {48, 0.9f}, {52, 2.5f}, {56, 2.5f},
                             // start snapshot: scale, origin, rotation
                             {60, 4}, {68, 6}, {72, 1}, {80, 3}, {84, 0.1f}, {96, 0.9f},
                             // target snapshot
                             {100, 7}, {108, 9}, {112, 10}, {120, 12}, {124, 0}, {128, 1}, {136, 0}};
  for (const auto& f : floats) EXPECT_EQ(F32(b, o + static_cast<size_t>(f[0])), f[1]) << f[0];
  EXPECT_EQ(b[o + 140], 1);  // in the TTL set
  EXPECT_EQ(b[o + 141], 1);  // stop request
  EXPECT_EQ(F64(b, o + 144), 500.0);
  EXPECT_EQ(b[o + 152], 1);  // in the think set
  EXPECT_EQ(F64(b, o + 160), 7.0);
  EXPECT_EQ(F64(b, o + 168), 3.3);
  EXPECT_EQ(b[o + 176], 1);  // in the remove set
  EXPECT_EQ(b[o + 177], 0);  // not in the grid
  EXPECT_EQ(I32(b, o + 180), sg->GetRoot().GetSaveId());
  EXPECT_EQ(I32(b, o + 184), 0);
  // The bytes no field takes are zeros; the block ends where its size says.
  for (size_t at : {142u, 143u, 153u, 154u, 155u, 156u, 157u, 158u, 159u, 178u, 179u, 188u, 189u, 190u, 191u}) {
    // The gaps come from alignment: the flag at 152 is followed by a double at 160, and the child
    // count ends at 188 while the block is padded to 192.
    EXPECT_EQ(b[o + at], 0) << at;
  }
  EXPECT_EQ(b[o + 192], 0xAB);
}

TEST_F(NodeParamTest, TextsModelAndSceneNodeChildrenFollowTheBlock) {
  tln_test::RecordingDataServer server;
  server.SetItems({"box.xml"});
  Node* n = Placed(nullptr, "p");
  n->server = &server;
  // Handle 0 is the server's first item, "box.xml"; the block stores that name, not the handle.
  n->SetModelHandle(0);
  n->SetParam(SgNode::kParamText, "param");
  Node* first = new Node();
  Node* second = new Node();
  n->AddChild(first);
  n->AddChild(new tln::Object());  // neither counted nor listed
  n->AddChild(second);
  const int size = n->GetSaveSize();
  // Object block 8 + 1 + 1, fixed part 192, "param" with its zero 6, "box.xml" with its zero 8,
  // and two child ids of 4 bytes: 224.
  ASSERT_EQ(size, 10 + 192 + 6 + 8 + 8);
  std::vector<uint8_t> b(static_cast<size_t>(size));
  n->SaveToMemory(b.data());
  const size_t o = 10;
  // The stored lengths leave out the closing zero: 5 for "param", which takes 6 bytes. The model
  // name therefore starts at 192 + 6 = 198 and the ids at 198 + 8 = 206.
  EXPECT_EQ(I32(b, o + 4), 5);
  EXPECT_EQ(I32(b, o + 8), 7);
  EXPECT_EQ(I32(b, o + 184), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + o + 192)), "param");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + o + 198)), "box.xml");
  EXPECT_EQ(I32(b, o + 206), first->GetSaveId());
  EXPECT_EQ(I32(b, o + 210), second->GetSaveId());

  // Read back: the texts, the model through the server, the child ids, and all it used.
  Node* copy = new Node();
  copy->server = &server;
  EXPECT_EQ(Load(*copy, b), size);
  EXPECT_STREQ(copy->GetName().c_str(), "p");
  EXPECT_STREQ(copy->GetParamText().c_str(), "param");
  EXPECT_EQ(copy->GetModelHandle(), 0);
  EXPECT_EQ(copy->GetChildIds(), (std::vector<int>{first->GetSaveId(), second->GetSaveId()}));
  // The copy was never added to the scene, so the parent is only a remembered id here, like the
  // children.
  EXPECT_EQ(copy->GetParentId(), sg->GetRoot().GetSaveId());
  delete copy;
}

TEST_F(NodeParamTest, LoadingTakesTheTransformAndTheSetsButNotTheThinkTimes) {
  BlockFields s;
  s.origin = CVector(3, 4, 5);
  s.scale = CVector(2, 2, 2);
  s.rotation = Quaternion(0, 0, 1, 0);
  s.latencyTime = 1.5f;
  s.latencyRemaining = 0.5f;
  s.inThink = true;
  s.nextThink = 999.0;
  s.lastThink = 888.0;
  s.inRemove = true;
  s.inGrid = true;
  s.ttlStop = true;
  s.parentId = 77;
  s.childIds = {5, 6, 7};
  const std::vector<uint8_t> block = NodeBlock(s);
  Node* n = Placed();
  // A value unlike the saved 999 shows that loading leaves the node's own next think time in
  // place.
  n->SetNextThinkTime(42.0);
  EXPECT_EQ(Load(*n, block), static_cast<int>(block.size()));
  EXPECT_EQ(n->GetOrigin().z, 5.0f);
  EXPECT_EQ(n->GetScale().x, 2.0f);
  EXPECT_EQ(n->GetRotation().z, 1.0f);
  EXPECT_EQ(n->GetLatencyTime(), 1.5f);
  EXPECT_EQ(n->GetLatencyRemaining(), 0.5f);
  EXPECT_TRUE(n->IsInThinkSet());
  EXPECT_TRUE(sg->GetThinkSet().Contains(n));
  // The registration bit and membership in the graph's think set have to agree after a load.
  EXPECT_EQ(n->GetRegistration() & SgNode::kRegThink, SgNode::kRegThink);
  EXPECT_EQ(n->GetNextThinkTime(), 42.0);
  EXPECT_EQ(n->GetLastThinkTime(), 1.0);
  EXPECT_TRUE(sg->GetRemoveSet().Contains(n));
  EXPECT_FALSE(n->IsAlive());
  EXPECT_TRUE(n->GetInsertIntoGrid());
  EXPECT_TRUE(n->GetTtlStopRequest());
  EXPECT_EQ(n->GetTtl(), -1.0);  // none saved: the node's own
  EXPECT_FALSE(n->IsInTtlSet());
  EXPECT_EQ(n->GetParentId(), 77);
  EXPECT_EQ(n->GetChildIds(), (std::vector<int>{5, 6, 7}));
  // Loading marks all of the transform, the bounds and the child list as changed, so nothing
  // computed before the load counts as current.
  EXPECT_EQ(n->GetDirtyBits(), SgNode::kDirtyAll);
  EXPECT_TRUE(n->GetBoundsDirty());
  EXPECT_TRUE(n->GetChildrenChanged());
}

TEST_F(NodeParamTest, AnotherHeaderRestoresOnlyTheObjectPart) {
  BlockFields s;
  s.name = "other";
  // The header must equal the block size, 192. With 191 the load stops after the object block and
  // returns 8 + 5 + 1 = 14, keeping the name but no node field.
  s.header = 191;
  s.origin = CVector(9, 9, 9);
  s.inThink = true;
  Node* n = Placed();
  EXPECT_EQ(Load(*n, NodeBlock(s)), 8 + 5 + 1);
  EXPECT_STREQ(n->GetName().c_str(), "other");
  EXPECT_EQ(n->GetOrigin().x, 0.0f);
  EXPECT_FALSE(n->IsInThinkSet());
}

TEST_F(NodeParamTest, AnUnknownModelIsLoggedAndTheRestApplied) {
  tln_test::LogTail logTail;
  tln_test::RecordingDataServer server;
  server.SetItems({"known.xml"});
  BlockFields s;
  s.name = "tree";
  s.model = "missing.xml";
  s.origin = CVector(1, 0, 0);
  Node* n = Placed();
  n->server = &server;
  // A handle set beforehand shows that a failed lookup resets it to -1 rather than keeping the old
  // model.
  n->SetModelHandle(3);
  const std::vector<uint8_t> block = NodeBlock(s);
  EXPECT_EQ(Load(*n, block), static_cast<int>(block.size()));
  EXPECT_EQ(n->GetModelHandle(), -1);
  EXPECT_EQ(n->GetOrigin().x, 1.0f);
  EXPECT_TRUE(logTail.Has("I "));
  EXPECT_TRUE(logTail.Has("Error in SgNode::LoadFromMemory: can't load model 'missing.xml' for node 'tree'"));
  s.model = "known.xml";
  Load(*n, NodeBlock(s));
  EXPECT_EQ(n->GetModelHandle(), 0);
}

TEST_F(NodeParamTest, ARestoredTimeToLiveCountsFromTheRestoringFrame) {
  Node* saved = Placed(nullptr, "ttl");
  saved->SetTtl(500);
  sg->AddToTtlList(saved);
  std::vector<uint8_t> block(static_cast<size_t>(saved->GetSaveSize()));
  saved->SaveToMemory(block.data());
  delete saved;
  // Ten seconds over 200 frames makes 50 ms a frame. An expiry saved as an absolute time would be
  // long past by now.
  for (int i = 0; i < 200; ++i) NextFrame();  // ten seconds later

  Node* n = Placed();
  bool gone = false;
  n->onDestroy = [&gone](Node*) { gone = true; };
  Load(*n, block);
  EXPECT_EQ(n->GetExpiryTime(), Now() + 500);
  EXPECT_TRUE(sg->GetTtlSet().Contains(n));
  // Ten frames of 50 reach exactly 500. The node goes only once the time is beyond its expiry, in
  // the eleventh frame.
  for (int i = 0; i < 10; ++i) Frame();  // expiry == now: still there
  EXPECT_FALSE(gone);
  Frame();
  EXPECT_TRUE(gone);
}

TEST_F(NodeParamTest, ABadBlockStopsWithALogLine) {
  BlockFields s;
  s.name = "bad";
  s.origin = CVector(5, 5, 5);
  s.text = "abc";
  s.childIds = {1, 2};
  const std::vector<uint8_t> good = NodeBlock(s);
  // Header, "bad" and its zero make 12 bytes. The edits below hit the text length at o + 4 and the
  // child count at o + 184.
  const size_t o = 8 + 3 + 1;
  auto with = [&](size_t at, int32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  // A text length of 2 puts the closing zero where "abc" has its "c". Three children need 12 bytes
  // where 8 remain, and 0x7FFFFFFF ids of 4 bytes would overflow a 32-bit product. Only a bad
  // object block uses 0 bytes; the others stop after it.
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    int used;
  } cases[] = {
      {"object block", with(0, 9), 0},
      {"only the object block", cut(o), static_cast<int>(o)},
      {"header cut", cut(o + 100), static_cast<int>(o)},
      {"text longer than the block", with(o + 4, 1000), static_cast<int>(o)},
      {"text without its zero", with(o + 4, 2), static_cast<int>(o)},
      {"negative text", with(o + 4, -1), static_cast<int>(o)},
      {"negative child count", with(o + 184, -2), static_cast<int>(o)},
      {"child count beyond the block", with(o + 184, 3), static_cast<int>(o)},
      {"huge child count", with(o + 184, 0x7FFFFFFF), static_cast<int>(o)},
      {"children cut", cut(good.size() - 1), static_cast<int>(o)},
  };
  for (const auto& c : cases) {
    // A new log reader for each case keeps an earlier case's line from satisfying this one.
    tln_test::LogTail logTail;
    Node* n = Placed();
    EXPECT_EQ(Load(*n, c.block), c.used) << c.what;
    // The origin stays at 0 even when the fault is in the last child id, so the whole block has to
    // be checked before any node field is applied.
    EXPECT_EQ(n->GetOrigin().x, 0.0f) << c.what;
    EXPECT_TRUE(n->GetChildIds().empty()) << c.what;
    EXPECT_TRUE(logTail.Has("Error in SgNode::LoadFromMemory: ")) << c.what;
    delete n;
  }
  Node* n = Placed();
  // The unedited block loads in full, which ties the failures above to the edits.
  EXPECT_EQ(Load(*n, good), static_cast<int>(good.size()));
}

}  // namespace
