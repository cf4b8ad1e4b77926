// The saved scene state "scenegraph.sav": which nodes are written and how their records are
// sized, the restore of a tree with its names, transforms, parents and child order, the id
// map's life (the saved root, missing files, orphans), damaged files refused at their first bad
// record with a line naming the file, and the file names scripts may give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/SceneStates.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/scene/servers/serverParticles.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::SgNode;

int32_t I32(const std::string& bytes, size_t at) {
  int32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

struct Record {
  int32_t size, id, kind;
};
// The records of a file as the writer laid them out (no checks: the writer's own files).
std::vector<Record> Records(const std::string& file) {
  std::vector<Record> out;
  size_t at = 8;
  for (int32_t i = 0; i < I32(file, 4) && at + 12 <= file.size(); ++i) {
    out.push_back(Record{I32(file, at), I32(file, at + 4), I32(file, at + 8)});
    at += 12 + static_cast<size_t>(out.back().size);
  }
  return out;
}

// A file's bytes, written field by field.
struct FileBytes {
  std::vector<uint8_t> b;
  FileBytes& Int(int32_t v) {
    Put(b, b.size(), v);
    return *this;
  }
  FileBytes& Block(const std::vector<uint8_t>& block) {
    b.insert(b.end(), block.begin(), block.end());
    return *this;
  }
  // A record around the block: its size, the id and the kind.
  FileBytes& Rec(int32_t id, int32_t kind, const std::vector<uint8_t>& block) {
    return Int(int32_t(block.size())).Int(id).Int(kind).Block(block);
  }
  std::string Str() const { return std::string(b.begin(), b.end()); }
};

BlockFields Named(const std::string& name, int parentId, std::vector<int> childIds = {}) {
  BlockFields f;
  f.name = name;
  f.parentId = parentId;
  f.childIds = std::move(childIds);
  return f;
}

std::string Vec(const CVector& v) {
  return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
}

// The subtree as text: name, class, transform, then the children in order.
std::string Describe(tln::Object* o) {
  std::string s = std::string(o->GetName().c_str()) + ":" + o->GetClass()->m_name;
  if (SgNode* n = SgNode::FromObject(o)) {
    const Quaternion& r = n->GetRotation();
    s += " o(" + Vec(n->GetOrigin()) + ") s(" + Vec(n->GetScale()) + ") r(" + std::to_string(r.x) + "," +
         std::to_string(r.y) + "," + std::to_string(r.z) + "," + std::to_string(r.w) + ")";
  }
  s += " [";
  for (tln::Object* c = o->GetFirstChild(); c; c = c->GetNextSibling()) s += Describe(c) + " ";
  return s + "]";
}

std::vector<std::string> TopLevel(tln::SceneGraph* sg) {
  std::vector<std::string> out;
  for (tln::Object* c = sg->GetRoot().GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(Describe(c));
  return out;
}

// A plain node whose block is padded with bytes its own save leaves unwritten.
class PaddedNode : public Node {
 public:
  using Node::Node;
  int GetSaveSize() const override { return Node::GetSaveSize() + 16; }
};

class SceneStatesTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Servers()[0] = &models;
    Servers()[1] = &particles;
    host.dataServer = [](int position) -> tln::DataServer* {
      return position == 1 ? Servers()[0] : position == 2 ? Servers()[1] : nullptr;
    };
  }
  void TearDown() override {
    SceneTest::TearDown();
    Servers()[0] = Servers()[1] = nullptr;
  }
  static tln::DataServer** Servers() {
    static tln::DataServer* servers[2] = {nullptr, nullptr};
    return servers;
  }

  std::string Path(const std::string& name) const { return ":" + folder / name; }
  std::string Save(const std::string& name = "scenegraph.sav") {
    EXPECT_TRUE(sg->SaveNodeStates(Path(name).c_str()));
    return ReadFile(folder / name);
  }
  void Restore(const std::string& name = "scenegraph.sav") { sg->RestoreNodeStates(Path(name).c_str()); }
  void Restore(const FileBytes& file, const std::string& name = "made.sav") {
    WriteFile(folder / name, file.Str());
    Restore(name);
  }
  // Copies the writer's file into the fuzz target's seeds when TLN_SCENE_STATE_SEEDS names
  // their folder (how tests/data/fuzz/fuzz_scene_states/ was made).
  void KeepAsSeed(const std::string& file, const std::string& seed) const {
    if (const char* seeds = std::getenv("TLN_SCENE_STATE_SEEDS")) WriteFile(std::string(seeds) + "/" + seed, file);
  }

  template <class N>
  N* Under(SgNode* parent, const char* name) {
    N* n = new N();
    n->SetName(CStr(name));
    parent->AddChild(n);
    return n;
  }

  tln::ModelsServer models;
  tln::ParticlesServer particles;
  TempFolder folder{"tln_states_"};
};

TEST_F(SceneStatesTest, LightsOnlySceneWritesRootIdAndNoRecord) {
  auto* light = Under<tln::SgLightNode>(&sg->GetRoot(), "light");
  Under<tln::SgLightNode>(light, "inner");
  const std::string file = Save();
  ASSERT_EQ(file.size(), 8u);
  EXPECT_EQ(I32(file, 0), sg->GetRoot().GetSaveId());
  EXPECT_EQ(I32(file, 4), 0);
  KeepAsSeed(file, "lights_only");
}

TEST_F(SceneStatesTest, WritesTheSavedClassesOfThreeLevelsInWalkOrder) {
  SgNode& root = sg->GetRoot();
  // Level 1 .. 4 below the root, through nodes that are not saved but still walked.
  auto* light = Under<tln::SgLightNode>(&root, "light");
  auto* underLight = Under<tln::SgModelNode>(light, "underLight");
  auto* a = Under<Node>(&root, "a");
  auto* cube = Under<tln::SgCubeMapNode>(a, "cube");
  auto* c = Under<tln::SgParticlesNode>(cube, "c");
  auto* deep = Under<tln::SgModelNode>(c, "deep");
  auto* b = Under<Node>(a, "b");
  // Nodes of classes of their own are not saved.
  Under<tln::SgSoundSourceNode>(&root, "sound");
  Under<tln::SgSpriteNode>(&root, "sprite");
  const std::string file = Save();
  const std::vector<Record> records = Records(file);
  ASSERT_EQ(I32(file, 4), 4);
  ASSERT_EQ(records.size(), 4u);
  const SgNode* want[] = {underLight, a, c, b};
  const int kinds[] = {tln::kStateModelNode, tln::kStatePlainNode, tln::kStateParticlesNode, tln::kStatePlainNode};
  size_t total = 8;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].id, want[i]->GetSaveId()) << i;
    EXPECT_EQ(records[i].kind, kinds[i]) << i;
    EXPECT_EQ(records[i].size, want[i]->GetSaveSize()) << i;
    total += 12 + static_cast<size_t>(records[i].size);
  }
  EXPECT_EQ(file.size(), total);
  EXPECT_NE(deep->GetSaveId(), 0);
  KeepAsSeed(file, "kinds_and_levels");
}

TEST_F(SceneStatesTest, ABlockOf200BytesTakes212) {
  // An unnamed plain node: the object block's 8 bytes and the node's 192.
  auto* n = Placed();
  n->SetName(CStr(""));
  ASSERT_EQ(n->GetSaveSize(), 200);
  const std::string file = Save();
  EXPECT_EQ(file.size(), 8u + 212u);
  EXPECT_EQ(I32(file, 8), 200);
}

TEST_F(SceneStatesTest, UnwrittenBytesOfTheFileAreZero) {
  auto* n = Placed<PaddedNode>();
  const size_t size = static_cast<size_t>(n->GetSaveSize());
  // A freed block of the file's size, full of ones, for the writer's buffer to come from.
  {
    std::unique_ptr<uint8_t[]> dirty(new uint8_t[8 + 12 + size]);
    std::memset(dirty.get(), 0xFF, 8 + 12 + size);
  }
  const std::string file = Save();
  ASSERT_EQ(file.size(), 8 + 12 + size);
  EXPECT_EQ(file.substr(file.size() - 16), std::string(16, '\0'));
}

TEST_F(SceneStatesTest, RestoreRebuildsTheTreeAndTwoRestoresGiveTwoCopies) {
  SgNode& root = sg->GetRoot();
  auto* a = Under<Node>(&root, "a");
  a->SetOriginRel(CVector(1, 2, 3));
  auto* m = Under<tln::SgModelNode>(a, "m");
  m->SetScale(CVector(2, 3, 4));
  auto* b = Under<Node>(a, "b");
  b->SetRotation(Quaternion(0.0f, 0.6f, 0.0f, 0.8f));
  Under<Node>(m, "c")->SetOriginRel(CVector(-1, 0, 5));
  Under<tln::SgParticlesNode>(&root, "p");
  auto* z = Under<Node>(&root, "z");
  Under<tln::SgModelNode>(z, "zm");
  // A parameter text, a thinking node and one with a time to live, for the blocks' texts and
  // flags.
  a->SetParam(SgNode::kParamText, "hello");
  sg->AddToThinkList(b);
  z->SetTtl(5000.0);
  sg->AddToTtlList(z);
  const std::vector<std::string> before = TopLevel(sg);
  const std::string file = Save();
  KeepAsSeed(file, "tree");

  Restore();
  Restore();
  std::vector<std::string> want = before;
  for (int copy = 0; copy < 2; ++copy) want.insert(want.end(), before.begin(), before.end());
  EXPECT_EQ(TopLevel(sg), want);
  // The map holds the second copy.
  SgNode* second = sg->FindNodeById(a->GetSaveId());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, a);
  EXPECT_EQ(Describe(second), before[0]);
  EXPECT_STREQ(second->GetParamText().c_str(), "hello");
}

TEST_F(SceneStatesTest, TheSavedRootIdFindsTheLiveRootOfAnotherScene) {
  Under<Node>(&sg->GetRoot(), "top");
  const int savedRoot = sg->GetRoot().GetSaveId();
  const std::string file = Save();
  // A new world: a root of another identity.
  client.reset();
  client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  sg = tln::GetSceneGraph();
  ASSERT_NE(sg->GetRoot().GetSaveId(), savedRoot);
  Restore();
  EXPECT_EQ(sg->FindNodeById(savedRoot), &sg->GetRoot());
  ASSERT_NE(sg->GetRoot().GetFirstChild(), nullptr);
  EXPECT_STREQ(sg->GetRoot().GetFirstChild()->GetName().c_str(), "top");
}

TEST_F(SceneStatesTest, AMissingOrEmptyFileOnlyEmptiesTheMapAndRebasesTimes) {
  LogTail logTail;
  for (const char* name : {"missing.sav", "empty.sav"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "empty.sav") WriteFile(folder / name, "");
    Node* kept = Placed();
    sg->SetSavedRootId(77);
    sg->MapNodeId(5, kept);
    sg->SetTtlRebase(false);
    Restore(name);
    EXPECT_EQ(sg->FindNodeById(5), nullptr);
    EXPECT_EQ(sg->FindNodeById(77), &sg->GetRoot());
    EXPECT_TRUE(sg->GetTtlRebase());
    EXPECT_EQ(kept->GetParent(), &sg->GetRoot());
  }
  EXPECT_EQ(logTail.Count(), 0);
}

TEST_F(SceneStatesTest, ARecordOfAnotherKindIsPassedOverBySize) {
  constexpr int kRoot = 900;
  FileBytes file;
  file.Int(kRoot).Int(3);
  file.Rec(1, 7, NodeBlock(Named("seven", kRoot)));
  file.Rec(2, 0, NodeBlock(Named("after", kRoot)));
  file.Rec(3, -1, std::vector<uint8_t>(5, 0xEE));
  Restore(file);
  EXPECT_EQ(sg->FindNodeById(1), nullptr);
  EXPECT_EQ(sg->FindNodeById(3), nullptr);
  SgNode* after = sg->FindNodeById(2);
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(after->GetName().c_str(), "after");
  EXPECT_EQ(after->GetParent(), &sg->GetRoot());
  EXPECT_EQ(sg->GetRoot().GetNumChildren(), 1);
}

TEST_F(SceneStatesTest, ADamagedFileGivesItsNodesUpToTheFirstBadRecord) {
  constexpr int kRoot = 900;
  const std::vector<uint8_t> first = NodeBlock(Named("first", kRoot));
  const std::vector<uint8_t> second = NodeBlock(Named("second", kRoot));
  struct Case {
    const char* what;
    FileBytes file;
    std::vector<std::string> nodes;  // top-level names after the restore
    std::string line;                // what the line says beside the file's name
  };
  const auto withFirst = [&](int32_t count) {
    FileBytes f;
    f.Int(kRoot).Int(count).Rec(1, 0, first);
    return f;
  };
  const std::vector<Case> cases = {
      {"header cut off", FileBytes().Int(kRoot), {}, "its header is cut off"},
      {"negative count", FileBytes().Int(kRoot).Int(-1), {}, "a record count of -1"},
      {"count beyond the records", withFirst(3), {"first"}, "record 1 of 3 is cut off after 0 bytes"},
      {"head cut off",
       withFirst(2).Int(int32_t(second.size())).Int(2),
       {"first"},
       "record 1 of 2 is cut off after 8 bytes"},
      {"size past the end",
       withFirst(2).Int(int32_t(second.size()) + 1).Int(2).Int(0).Block(second),
       {"first"},
       "record 1 of 2 claims " + std::to_string(second.size() + 1) + " bytes, " + std::to_string(second.size()) +
           " are left"},
      {"negative size",
       withFirst(3).Int(-12).Int(2).Int(0).Rec(3, 0, second),
       {"first"},
       "record 1 of 3 claims -12 bytes"},
      {"repeated id", withFirst(3).Rec(1, 0, second).Rec(3, 0, second), {"first"}, "record 1 of 3 repeats the id 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sg->Clear();
    sg->SetSavedRootId(0);
    LogTail logTail;
    Restore(c.file, "bad.sav");
    std::vector<std::string> names;
    for (tln::Object* o = sg->GetRoot().GetFirstChild(); o; o = o->GetNextSibling())
      names.emplace_back(o->GetName().c_str());
    EXPECT_EQ(names, c.nodes);
    const std::string line =
        logTail.LineWith("Error in SceneGraph::RestoreNodeStates: bad file '" + Path("bad.sav") + "'");
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_EQ(logTail.Count(), 1);
    // The header was read: the root id holds.
    EXPECT_EQ(sg->FindNodeById(kRoot) == &sg->GetRoot(), c.file.b.size() >= 8);
  }
}

TEST_F(SceneStatesTest, OrphansGoWhenTheMapIsEmptied) {
  constexpr int kRoot = 900;
  BlockFields thinking = Named("orphan", 4242);
  thinking.inThink = true;
  FileBytes file;
  file.Int(kRoot).Int(4);
  file.Rec(1, 0, NodeBlock(thinking));
  file.Rec(2, 0, NodeBlock(Named("adopted", 4242)));
  file.Rec(3, 0, NodeBlock(Named("placed", kRoot)));
  file.Rec(4, 0, NodeBlock(Named("held", kRoot)));
  for (const bool byRestore : {true, false}) {
    SCOPED_TRACE(byRestore ? "next restore" : "ClearIdMap");
    Forgotten().clear();
    Restore(file);
    SgNode* orphan = sg->FindNodeById(1);
    SgNode* adopted = sg->FindNodeById(2);
    SgNode* placed = sg->FindNodeById(3);
    SgNode* held = sg->FindNodeById(4);
    ASSERT_TRUE(orphan && adopted && placed && held);
    EXPECT_EQ(orphan->GetParent(), nullptr);
    EXPECT_TRUE(sg->GetThinkSet().Contains(orphan));
    const size_t thinking = sg->GetThinkSet().Size();
    // Linked by the game since, or taken out of the tree by its holder: not the map's to end.
    placed->AddChild(adopted);
    held->AddRef();
    sg->GetRoot().RemoveChild(held);
    if (byRestore)
      Restore("missing.sav");
    else
      sg->ClearIdMap();
    EXPECT_EQ(Forgotten(), std::vector<SgNode*>{orphan});
    EXPECT_EQ(sg->GetThinkSet().Size(), thinking - 1);
    EXPECT_EQ(adopted->GetParent(), placed);
    delete held;
    sg->Clear();
  }
}

TEST_F(SceneStatesTest, AFailedSaveSaysSoAndKeepsTheOldFile) {
  LogTail logTail;
  Placed();
  WriteFile(folder / "kept.sav", "old");
  // The temporary file cannot be made where a folder of its name stands.
  std::filesystem::create_directory(folder / "kept.sav.tmp");
  EXPECT_FALSE(sg->SaveNodeStates(Path("kept.sav").c_str()));
  EXPECT_EQ(ReadFile(folder / "kept.sav"), "old");
  EXPECT_TRUE(logTail.Has("Error in SceneGraph::SaveNodeStates: nothing written to '" + Path("kept.sav") + "'"));
}

TEST_F(SceneStatesTest, ANodeWhoseBoxCannotBePlacedLeavesTheGridWhole) {
  // A rotation too large to make a matrix of: the box's bounds are not numbers.
  auto* a = Under<Node>(&sg->GetRoot(), "a");
  a->SetOriginRel(CVector(1, 2, 3));
  auto* m = Under<tln::SgModelNode>(a, "m");
  m->SetRotation(Quaternion(0.0f, 0.0f, -1e37f, 1.0f));
  Under<Node>(m, "c")->SetOriginRel(CVector(-1, 0, 5));
  Save();
  Restore();
  SgNode* restored = sg->FindNodeById(m->GetSaveId());
  ASSERT_NE(restored, nullptr);
  ASSERT_NE(restored->GetGridRecord(), nullptr);
  EXPECT_FALSE(sg->IsNodeInGrid(restored));
  // Taken out all the same, its record freed: nothing stays behind when it goes.
  sg->RemoveNodeFromGrid(restored);
  EXPECT_EQ(restored->GetGridRecord(), nullptr);
}

TEST(SceneStateFileFromScript, DefaultsAndRefusals) {
  struct Case {
    const char* given;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {nullptr, "scenegraph.sav"},
      {"", "scenegraph.sav"},
      {"saves/slot1.sav", "saves/slot1.sav"},
      {"..a/b..", "..a/b.."},
      {"%data%/x.sav", "%data%/x.sav"},
      {"/etc/x", nullptr},
      {"\\x", nullptr},
      {"c:\\x", nullptr},
      {":/tmp/x", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a\\..\\x", nullptr},
      {"a/..", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "(null)");
    LogTail logTail;
    CStr out("before");
    EXPECT_EQ(tln::SceneStateFileFromScript(c.given, out), c.want != nullptr);
    if (c.want) {
      EXPECT_STREQ(out.c_str(), c.want);
      EXPECT_EQ(logTail.Count(), 0);
    } else {
      EXPECT_TRUE(logTail.Has(std::string("saved scene state file name refused"))) << logTail.Text();
      EXPECT_TRUE(logTail.Has(c.given));
    }
  }
}

}  // namespace
}  // namespace tln_test
