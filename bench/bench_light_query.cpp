// The lights of every node of a scene (the lights server's parameter 12293) for 2,000 nodes
// and 200 lights, beside a flat SpheresOverlap loop over two arrays of centres and radii.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/maths.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/scene/servers/serverLights.h"

namespace {

// Times the search for the lights of each node in two ways: a request to the lights server, and a
// double loop that tests each node against each light. Both benchmarks build the same Scene, whose
// lights are registered with the server while its nodes are only kept in a list. The flat loop
// reads spheres copied out of those same nodes before timing starts, so both work on one layout.
constexpr int kNodes = 2000;
constexpr int kLights = 200;

// A node of a box of the given half size.
template <class Base>
class Boxed : public Base {
 public:
  explicit Boxed(float half) : m_half(half) {}
  void UpdateShapeBox() override { this->SetShapeBox(Aabb(CVector(-m_half, -m_half, -m_half), CVector(m_half, m_half, m_half))); }

 private:
  float m_half;
};

// Scatters points without a random generator, so each run gets the same layout: Place(11, 400) is
// (407 % 400, 11 % 7, 583 % 400) = (7, 4, 183). Nodes pass i * 3 + 1, so node 0 stands exactly on
// light 1, at (37, 1, 53).
CVector Place(int i, int spread) {
  return CVector(static_cast<float>((i * 37) % spread), static_cast<float>(i % 7),
                 static_cast<float>((i * 53) % spread));
}

struct Scene {
  std::unique_ptr<tln::CClient> client = std::make_unique<tln::CClient>();
  tln::LightsServer lights;
  std::vector<tln::SgNode*> nodes;
  std::vector<tln::SgNode*> lightNodes;
  Scene() {
    client->CreateWorld();
    tln::g_Client = client.get();
    for (int i = 0; i < kLights; ++i) {
      auto* light = new Boxed<tln::SgLightNode>(3.0f);
      // A light's sphere is its reach: that of the box of half size 3.
      light->SetOuterRadius(5.196f);
      light->SetOriginAbs(Place(i, 400));
      light->UpdateXForms(false, true);
      lights.RegisterNode(light);
      lightNodes.push_back(light);
    }
    for (int i = 0; i < kNodes; ++i) {
      auto* node = new Boxed<tln::SgNode>(1.0f);
      node->SetOriginAbs(Place(i * 3 + 1, 400));
      node->UpdateXForms(false, true);
      nodes.push_back(node);
    }
  }
  // The server is a member and outlives this body, so each light is unregistered before it is
  // deleted. The client goes after all nodes, and g_Client is cleared last.
  ~Scene() {
    for (tln::SgNode* n : lightNodes) {
      lights.UnregisterNode(n);
      delete n;
    }
    for (tln::SgNode* n : nodes) delete n;
    client.reset();
    tln::g_Client = nullptr;
  }
};

void BM_LightsOfEveryNode(benchmark::State& state) {
  Scene scene;
  tln::LightQuery query;
  // Space for all 200 lights is taken before timing, and clearing the list between nodes keeps it.
  query.lights.reserve(kLights);
  size_t found = 0;
  for (auto _ : state) {
    for (tln::SgNode* node : scene.nodes) {
      query.node = node;
      query.lights.clear();
      scene.lights.GetItemParam(0, tln::LightsServer::kParamLightsOfNode, &query);
      found += query.lights.size();
    }
  }
  benchmark::DoNotOptimize(found);
  // One iteration counts as 2000 * 200 = 400,000 node and light pairs, however the server finds
  // its answer, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kNodes * kLights);
}
BENCHMARK(BM_LightsOfEveryNode);

void BM_FlatSpheresOverlap(benchmark::State& state) {
  Scene scene;
  std::vector<CVector> nodeCentres, lightCentres;
  std::vector<float> nodeRadii, lightRadii;
  for (tln::SgNode* n : scene.nodes) {
    nodeCentres.push_back(n->GetBoundSphereCentre());
    nodeRadii.push_back(n->GetBoundSphereRadius());
  }
  for (tln::SgNode* n : scene.lightNodes) {
    lightCentres.push_back(n->GetBoundSphereCentre());
    lightRadii.push_back(n->GetBoundSphereRadius());
  }
  std::vector<int> hits;
  hits.reserve(kLights);
  size_t found = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < nodeCentres.size(); ++i) {
      hits.clear();
      for (size_t j = 0; j < lightCentres.size(); ++j) {
        if (tln::SpheresOverlap(&lightCentres[j], lightRadii[j], &nodeCentres[i], nodeRadii[i]))
          hits.push_back(static_cast<int>(j));
      }
      found += hits.size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kNodes * kLights);
}
BENCHMARK(BM_FlatSpheresOverlap);

}  // namespace

BENCHMARK_MAIN();
