#pragma once
// The one client of a fuzz run, made at the first input and installed as the process's client
// (its world and scene graph are what the inputs are fed to); it lives as long as the run.
#include <cstdlib>

#include "engine/client/Client.h"
#include "engine/scene/SceneGraph.h"
#include "engine/world/World.h"

namespace fuzz_support {

inline tln::CClient* RunClient() {
  static tln::CClient* client = [] {
    auto* c = new tln::CClient();
    c->CreateWorld();
    tln::g_Client = c;
    return c;
  }();
  return client;
}

// The run client's scene graph; the run stops without one.
inline tln::SceneGraph& RunSceneGraph() {
  tln::SceneGraph* sg = RunClient()->GetWorld()->GetSceneGraph();
  if (!sg) std::abort();
  return *sg;
}

// The end of an input whose node hangs under the root: an update of the scene (which deletes
// a node the input put into the remove set), then the node's deletion; the root must be empty.
inline void UpdateAndDelete(tln::SceneGraph& sg, tln::SgNode* node) {
  sg.Update();
  if (sg.GetRoot().GetFirstChild() == node) {
    tln::SgNode* doomed = node;
    sg.DeleteNode(doomed, true);
  }
  if (sg.GetRoot().GetFirstChild()) std::abort();
}

}  // namespace fuzz_support
