// Any bytes as a model node's record of "scenegraph.sav", loaded into a model node without a
// model that hangs in a live scene: loading must neither crash nor read past the record, and
// uses at most the record. The node's own save of what it read, loaded into a second node and
// saved again, gives the same model-node part (the lists that fitted come back as they were).
// The node then resolves its links and goes through an update of the scene and its deletion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/world/World.h"
#include "fuzz/support/client.h"

namespace {

std::vector<uint8_t> Saved(const tln::SgModelNode& node) {
  const int size = node.GetSaveSize();
  if (size < 0) std::abort();
  std::vector<uint8_t> out(static_cast<size_t>(size));
  node.SaveToMemory(out.data());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::SceneGraph* sg = &fuzz_support::RunSceneGraph();

  // An exact-size copy, so the address sanitizer sees any read past the end.
  const std::vector<uint8_t> record(data, data + size);
  const void* bytes = record.empty() ? nullptr : record.data();

  auto* node = new tln::SgModelNode();
  sg->GetRoot().AddChild(node);
  int used = -1;
  node->LoadFromMemory(bytes, record.size(), &used);
  if (used < 0 || static_cast<size_t>(used) > size) std::abort();

  const std::vector<uint8_t> first = Saved(*node);
  // Off the tree, and gone before the update: the block may put it into the scene's sets.
  auto* again = new tln::SgModelNode();
  int againUsed = -1;
  again->LoadFromMemory(first.empty() ? nullptr : first.data(), first.size(), &againUsed);
  const std::vector<uint8_t> second = Saved(*again);
  const size_t part = static_cast<size_t>(node->tln::SgNode::GetSaveSize());
  const size_t againPart = static_cast<size_t>(again->tln::SgNode::GetSaveSize());
  delete again;
  // The scene-node blocks may differ (a name the object block could not give, say); the
  // model-node parts after them may not.
  if (first.size() < part || second.size() < againPart || first.size() - part != second.size() - againPart ||
      std::memcmp(first.data() + part, second.data() + againPart, first.size() - part) != 0)
    std::abort();

  node->ResolveLinks();
  fuzz_support::UpdateAndDelete(*sg, node);
  return 0;
}
