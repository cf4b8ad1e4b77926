// Any bytes as a scene file: its first element "Node" read as a child of a live scene's root
// with every scene class registered, never a crash, a hang (nesting and inclusions are cut)
// or a leak. What was read is written back, and the input ends with the root empty again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/scene/SceneClasses.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Scriptable.h"
#include "file/Xml.h"
#include "fuzz/support/client.h"
#include "tests/support/memory_stream.h"

namespace {

// Deletes whatever the input left under the root (a child that failed its post-load stays).
void EmptyRoot(tln::SceneGraph& sg) {
  tln::SgNode& root = sg.GetRoot();
  while (tln::Object* first = root.GetFirstChild()) {
    if (tln::SgNode* node = tln::SgNode::FromObject(first)) {
      sg.DeleteNode(node, true);
      if (root.GetFirstChild() != first) continue;
    }
    root.RemoveChild(first);
    delete first;
  }
  sg.Update();
  if (root.GetFirstChild()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  tln::SceneGraph& sg = fuzz_support::RunSceneGraph();
  static const bool registered = [] {
    tln::Class* const* classes = tln::KernelSceneClasses();
    for (int i = 0; i < tln::kKernelSceneClassCount; ++i) {
      if (classes[i]->m_index == -1) g_Kernel->m_classManager->RegisterClass(classes[i]);
    }
    return true;
  }();
  (void)registered;

  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  tln_test::MemoryStream in(data, size);
  if (!xml || !xml->Load(&in, true)) return 0;
  ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(0, nullptr));
  if (!element || !xml->FirstChild(element.get(), "Node")) return 0;
  if (tln::Object* object = tln::ChildNodeFromXmlNode(&sg.GetRoot(), xml.get(), element.get())) {
    if (object->GetParent() != &sg.GetRoot()) std::abort();
    ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
    ref_ptr<tln::cmn::XmlNode> node(out ? out->CreateNode(2, "Node") : nullptr);
    if (node && !object->SaveToXml(out.get(), node.get())) std::abort();
  }
  EmptyRoot(sg);
  return 0;
}
