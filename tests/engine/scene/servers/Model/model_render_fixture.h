#pragma once
// The model renderers' and per-object blocks' world: the material tests' renderer and data
// folder, node lights the case chooses (and that note what the renderers ask of them), and
// every process-wide state the blocks read put back before and after each case: the block pools,
// the light view-projection, the sun diffuse colour, the fixed-function flag, the lighting
// variables, the scene host and the client.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/world/World.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"
#include "tests/support/block_chain.h"
#include "tests/support/model_blocks.h"

namespace tln_test {

// Light blocks and light lists per node, as the case sets them; the refreshes are noted.
class CaseLights final : public tln::NodeLights {
 public:
  const tln::NodeLightSet& GetLightSet(tln::SgNode* node) override { return sets[node]; }
  const std::vector<tln::SgLightNode*>& GetLights(tln::SgNode* node) override { return lists[node]; }
  int CollectNodeLights(tln::SgNode* node, int maxCount) override {
    calls.push_back("Collect(" + Name(node) + ", " + std::to_string(maxCount) + ")");
    return 0;
  }
  void UpdateLightBlock(tln::SgNode* node, int maxLights, bool dynamic, bool withStatic, bool approximate) override {
    calls.push_back("Update(" + Name(node) + ", " + std::to_string(maxLights) + ", " + std::to_string(dynamic) + ", " +
                    std::to_string(withStatic) + ", " + std::to_string(approximate) + ")");
  }
  std::string Name(tln::SgNode* node) { return names.count(node) ? names[node] : "?"; }

  std::map<tln::SgNode*, tln::NodeLightSet> sets;
  std::map<tln::SgNode*, std::vector<tln::SgLightNode*>> lists;
  std::map<tln::SgNode*, std::string> names;
  std::vector<std::string> calls;
};

// A leaf that is its own prototype: it keeps what is filed and runs the case's probe at each
// render, so a case sees the state its blocks set at the moment the draws would happen.
class ProbeLeaf final : public tln::IRenderBlock {
 public:
  bool Insert(tln::ModelDrawRecord* record, tln::IModelsRender*, int) override {
    records.push_back(record);
    return true;
  }
  void Render() override {
    ++renders;
    if (probe) probe();
  }
  tln::IRenderBlock* AllocNode() override { return this; }
  void Reset() override { records.clear(); }

  std::vector<tln::ModelDrawRecord*> records;
  int renders = 0;
  std::function<void()> probe;
};

class ModelRenderTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    Fresh();
    tln::SetNodeLights(&lights);
  }
  void TearDown() override {
    tln::SetNodeLights(nullptr);
    // The nodes leave the client's scene graph before it goes.
    nodes.clear();
    client.reset();
    Fresh();
    MaterialTest::TearDown();
  }
  static void Fresh() {
    tln::ResetModelRenderCounters();
    for (int i = 0; i < 4; ++i) tln::g_modelSunDiffuse[i] = tln::kDefaultModelSunDiffuse[i];
    tln::SetFixedFunctionFrame(false);
    for (tln::CVar* v : {&Cfg()->g_dynamicLightHighQuality}) Set(*v, false);
    for (tln::CVar* v : {&Cfg()->g_staticLight, &Cfg()->g_dynamicLight, &Cfg()->g_hardwareSkinning, &Cfg()->g_lightMaps})
      Set(*v, true);
    Cfg()->dsShadows.SetFromText("2", true);
    tln::SetSceneHost(nullptr);
    tln::g_Client = nullptr;
  }
  // A client whose world the case can set to render a cube map; nodes made from now on join
  // its scene graph.
  tln::World& World() {
    if (!client) {
      client = std::make_unique<tln::CClient>();
      client->CreateWorld();
      tln::g_Client = client.get();
    }
    return *client->GetWorld();
  }
  // A model node the lights know by name.
  tln::SgModelNode& Node(const std::string& name) {
    nodes.push_back(std::make_unique<tln::SgModelNode>());
    lights.names[nodes.back().get()] = name;
    return *nodes.back();
  }
  static void SetWord(tln::SgModelNode& node, unsigned id, int value) { node.SetParam(id, &value); }
  // A record of the node drawn with the technique of the effect.
  static tln::ModelDrawRecord RecordOf(tln::SgModelNode& node, tln::IEffect* effect, int technique) {
    tln::ModelDrawRecord r;
    r.node = &node;
    r.instance = &node.GetModelState();
    r.effect = effect;
    r.technique = technique;
    return r;
  }
  tln::IEffect* Effect(const std::string& name, const std::string& techniques) {
    PutEffect(name, techniques);
    tln::IEffect* e = renderer->CreateEffect(name.c_str(), 0);
    EXPECT_NE(e, nullptr) << name;
    if (e) effects.emplace_back(e, [](tln::IEffect* x) { x->Release(); });
    return e;
  }
  std::vector<float> Vector(tln::IEffect* effect, int number) {
    const tln::EffectParameter* p = Control(effect)->Parameter(number);
    return std::vector<float>(p->value, p->value + 4);
  }
  int Calls(const std::string& prefix) {
    int n = 0;
    for (const std::string& c : plugin.Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  CaseLights lights;
  // The scene host a case installs: it stays while the nodes go.
  tln::SceneHost host;
  std::unique_ptr<tln::CClient> client;
  std::vector<std::unique_ptr<tln::SgModelNode>> nodes;
  std::vector<std::unique_ptr<tln::IEffect, void (*)(tln::IEffect*)>> effects;
};

}  // namespace tln_test
