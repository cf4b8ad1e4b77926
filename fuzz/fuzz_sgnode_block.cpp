// Any bytes as a scene node's block of "scenegraph.sav", loaded into a node that hangs in a
// live scene: loading must neither crash nor read past the bytes given, and it uses nothing
// (a bad object block), the object block alone, or the object block and a node part that
// starts with the header word 192 and fits the rest. A node part read whole gives the node
// the child count and at most the text it holds. The node then resolves its links and goes
// through an update of the scene and its deletion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"
#include "engine/script/Scriptable.h"
#include "fuzz/support/client.h"

namespace {

int32_t Word(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::CClient* client = fuzz_support::RunClient();
  tln::SceneGraph* sg = client->GetWorld()->GetSceneGraph();
  if (!sg) std::abort();

  // An exact-size copy, so the address sanitizer sees any read past the end.
  const std::vector<uint8_t> block(data, data + size);
  const void* bytes = block.empty() ? nullptr : block.data();
  tln::Object probe;
  int objectUsed = -1;
  probe.LoadFromMemory(bytes, block.size(), &objectUsed);

  auto* node = new tln::SgNode();
  sg->GetRoot().AddChild(node);
  int used = -1;
  node->LoadFromMemory(bytes, block.size(), &used);
  if (used < 0 || static_cast<size_t>(used) > size) std::abort();
  if (objectUsed == 0 && used != 0) std::abort();
  if (used != objectUsed) {
    const size_t o = static_cast<size_t>(objectUsed);
    if (used < objectUsed + 192 || Word(block, o) != 192) std::abort();
    if (node->GetChildIds().size() != static_cast<size_t>(Word(block, o + 184))) std::abort();
    if (node->GetParamText().Length() > Word(block, o + 4)) std::abort();
  }

  node->ResolveLinks();
  sg->Update();
  // The update deletes a node the block put into the remove set.
  if (sg->GetRoot().GetFirstChild() == node) {
    tln::SgNode* doomed = node;
    sg->DeleteNode(doomed, true);
  }
  if (sg->GetRoot().GetFirstChild()) std::abort();
  return 0;
}
