#pragma once
// The sample level loaded into the world of a client of its own, which is the process's client
// until the level is unloaded (at the latest when the object goes).
#include <memory>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"

namespace tln_test {

class SampleLevel {
 public:
  SampleLevel() : m_client(std::make_unique<tln::CClient>()) {
    m_client->CreateWorld();
    tln::g_Client = m_client.get();
    m_world = m_client->GetWorld();
    m_loaded = m_world && m_world->Load(CStr("data/maps/sample.ssl"), &m_camera, true) == 1;
  }
  ~SampleLevel() { Unload(); }
  SampleLevel(const SampleLevel&) = delete;
  SampleLevel& operator=(const SampleLevel&) = delete;

  // Load gave 1.
  bool loaded() const { return m_loaded; }
  tln::CClient& client() { return *m_client; }
  tln::World& world() { return *m_world; }
  // The node of the model or effect file placed at `at` in the level's scene, as a script's
  // CreateNodeWithoutObj places it (living on); null when none is made.
  tln::SgNode* Place(const char* file, const CVector& at) {
    tln::SceneGraph* sg = m_world ? m_world->GetSceneGraph() : nullptr;
    tln::SgNode* node = sg ? m_client->CreateNode(g_Kernel->GetEngineCfg().GetModelId(file)) : nullptr;
    if (!node) return nullptr;
    node->SetTtl(-1.0);
    sg->GetRoot().AddChild(node);
    node->SetOriginAbs(at);
    node->UpdateXForms(false, true);
    node->OnPlaced();
    sg->InsertNode(node);
    return node;
  }
  // Before the application shuts down.
  void Unload() {
    if (m_world && m_loaded) m_world->Unload(true);
    m_loaded = false;
    if (tln::g_Client == m_client.get()) tln::g_Client = nullptr;
  }

 private:
  std::unique_ptr<tln::CClient> m_client;
  tln::World* m_world = nullptr;
  tln::LevelCamera m_camera;
  bool m_loaded = false;
};

}  // namespace tln_test
