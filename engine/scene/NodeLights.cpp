// Node lights: the scene graph's collection of the lights that reach a node, the node's light
// lists and light block, and the fixed-function sun light.
#include "engine/scene/nodes/sgNodeLight.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>

#include "core/prefetch.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneWorld.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Whatever a caller asks for, a collection keeps no more.
constexpr int kMaxCollectedLights = 200;
// What the light getters refresh with.
constexpr int kGetterLightCount = 16;

bool Overlap(const SgNode& a, const SgNode& b) {
  const float reach = a.GetBoundSphereRadius() + b.GetBoundSphereRadius();
  // A NaN centre or radius fails the test: such a sphere reaches nothing.
  return (a.GetBoundSphereCentre() - b.GetBoundSphereCentre()).Length() < reach;
}

bool IsHidden(SgNode& node) {
  int hidden = 0;
  node.GetParam(SgNode::kParamHidden, &hidden);
  return hidden != 0;
}

bool Finite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void ColourOf(uint32_t argb, float out[4]) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>((argb >> 24) & 0xFF) / 255.0f;
}

// The three horizontal sample directions of the virtual lights, at 0, 120 and 240 degrees.
const CVector* SampleDirections() {
  constexpr float kPi = std::numbers::pi_v<float>;
  static const CVector directions[3] = {
      CVector(1.0f, 0.0f, 0.0f),
      CVector(std::cos(2.0f * kPi / 3.0f), 0.0f, std::sin(2.0f * kPi / 3.0f)),
      CVector(std::cos(4.0f * kPi / 3.0f), 0.0f, std::sin(4.0f * kPi / 3.0f)),
  };
  return directions;
}

// The first `most` lights of the list after the block's entries, with their constants for the
// node; how many.
int AppendLights(NodeLightBlock& block, SgNode* node, const std::vector<SgLightNode*>& lights, int most) {
  const int n = std::min({most, static_cast<int>(lights.size()), NodeLightSet::kMax - block.count});
  for (int i = 0; i < n; ++i) {
    const SgLightNode* light = lights[static_cast<size_t>(i)];
    const int at = block.count++;
    float* position = block.positions[at];
    float* colour = block.colours[at];
    float* direction = block.directions[at];
    std::fill(position, position + 4, 0.0f);
    std::fill(colour, colour + 4, 0.0f);
    std::fill(direction, direction + 3, 0.0f);
    direction[3] = -1.0f;
    light->GetShaderConstants(node, position, colour, direction);
    int shadow = -1;
    light->GetShadowTexture(&shadow);
    block.shadowTextures[at] = shadow;
  }
  return n;
}

}  // namespace

int SceneGraph::CollectNodeLights(SgNode* node, int maxCount) {
  if (!node || !node->GetLightsDirty()) return 1;
  node->SetLightsDirty(false);
  NodeLightLists& lists = node->m_cold->m_lights;
  lists.dynamicLights.clear();
  lists.staticLights.clear();
  // A node living in the shared spare block keeps no lights: the lists would be every such
  // node's.
  if (!node->HasOwnCold()) {
    node->NoteLights();
    return 0;
  }

  int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
  if (const NodeGridRecord* record = node->GetGridRecord(); record && record->IsValid()) {
    x0 = record->x0, z0 = record->z0, x1 = record->x1, z1 = record->z1;
  } else {
    node->GetCellRange(x0, z0, x1, z1);
  }
  const int lightKind = SceneClassIndex(&SgLightNode::StaticClass());
  m_lightCandidates.clear();
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      const std::vector<SgNode*>& cell = GetCellNodes(x, z, lightKind);
      m_lightCandidates.insert(m_lightCandidates.end(), cell.begin(), cell.end());
    }
  }
  // The candidate set goes in address order, each light once.
  std::sort(m_lightCandidates.begin(), m_lightCandidates.end(), std::less<SgNode*>());
  m_lightCandidates.erase(std::unique(m_lightCandidates.begin(), m_lightCandidates.end()), m_lightCandidates.end());

  const int n = std::clamp(maxCount, 0, kMaxCollectedLights);
  const CVector& centre = node->GetBoundSphereCentre();
  m_lightSlots.clear();
  for (SgNode* candidate : m_lightCandidates) {
    if (IsHidden(*candidate) || !Overlap(*candidate, *node)) continue;
    const float d = (candidate->GetWorldOrigin() - centre).LengthSq();
    // Before every placed light of the same distance: on a tie the later candidate leads.
    size_t at = 0;
    while (at < m_lightSlots.size() && m_lightSlots[at].first < d) ++at;
    if (at >= static_cast<size_t>(n)) continue;
    if (m_lightSlots.size() == static_cast<size_t>(n)) m_lightSlots.pop_back();
    m_lightSlots.insert(m_lightSlots.begin() + static_cast<std::ptrdiff_t>(at),
                        {d, static_cast<SgLightNode*>(candidate)});
  }
  for (const auto& [distance, light] : m_lightSlots)
    (light->IsStaticLight() ? lists.staticLights : lists.dynamicLights).push_back(light);
  node->NoteLights();
  return static_cast<int>(m_lightSlots.size());
}

const std::vector<SgLightNode*>& SgNode::GetDynamicLights() {
  if (m_lightsDirty) {
    if (SceneGraph* sg = GetSceneGraph()) sg->CollectNodeLights(this, kGetterLightCount);
  }
  return m_cold->m_lights.dynamicLights;
}

const std::vector<SgLightNode*>& SgNode::GetStaticLights() {
  if (m_lightsDirty) {
    if (SceneGraph* sg = GetSceneGraph()) sg->CollectNodeLights(this, kGetterLightCount);
  }
  return m_cold->m_lights.staticLights;
}

bool NodeLightBlock::Reserve(int n) {
  count = 0;
  n = std::clamp(n, 0, NodeLightSet::kMax);
  if (n <= m_capacity) return true;
  // Positions, colours and directions of four floats each, then the shadow textures.
  constexpr size_t kEntryBytes = 3 * sizeof(float[4]) + sizeof(int);
  auto* storage = new (std::nothrow) unsigned char[kEntryBytes * static_cast<size_t>(n)];
  if (!storage) return false;
  delete[] m_storage;
  m_storage = storage;
  m_capacity = n;
  const size_t rows = static_cast<size_t>(n) * sizeof(float[4]);
  positions = reinterpret_cast<float(*)[4]>(storage);
  colours = reinterpret_cast<float(*)[4]>(storage + rows);
  directions = reinterpret_cast<float(*)[4]>(storage + 2 * rows);
  shadowTextures = reinterpret_cast<int*>(storage + 3 * rows);
  return true;
}

void SgNode::NoteLights() {
  // The shared spare block's lists and block are every such node's: never taken as empty.
  const NodeLightLists& lists = m_cold->m_lights;
  m_noLights = HasOwnCold() && lists.dynamicLights.empty() && lists.staticLights.empty() && lists.block.count == 0;
}

void SgNode::FillLightBlock(int maxCount, bool dynamicLights, bool staticLights, bool virtualLights) {
  // From empty lists the block is empty, as it is: most nodes are lit by no light, and their
  // blocks lie apart from the pass's other reads.
  if (!virtualLights && m_noLights) return;
  FillLightBlockFrom(maxCount, dynamicLights, staticLights, virtualLights);
  NoteLights();
}

void SgNode::FillLightBlockFrom(int maxCount, bool dynamicLights, bool staticLights, bool virtualLights) {
  NodeLightLists& lists = m_cold->m_lights;
  NodeLightBlock& block = lists.block;
  if (!virtualLights) {
    block.Clear();
    const int most = std::max(maxCount, 0);
    const size_t listed = (dynamicLights ? lists.dynamicLights.size() : 0) + (staticLights ? lists.staticLights.size() : 0);
    // A node that never had a light makes no block.
    if (most == 0 || listed == 0 || !block.Reserve(static_cast<int>(std::min(listed, static_cast<size_t>(most)))))
      return;
    const int dynamicCount = dynamicLights ? AppendLights(block, this, lists.dynamicLights, most) : 0;
    if (staticLights) AppendLights(block, this, lists.staticLights, most - dynamicCount);
    return;
  }
  const CVector& c = m_sphereCentre;
  const float r = m_sphereRadius;
  // The sampled lights' radii are 1 / (2 r): a node without a real sphere gets none.
  if (!(r > 0.0f) || !std::isfinite(r) || !Finite(c)) {
    block.Clear();
    return;
  }
  if (!block.Reserve(3)) return;
  block.count = 3;
  SceneGraph* sg = GetSceneGraph();
  static const int lightKind = SceneClassIndex(&SgLightNode::StaticClass());
  const int lastCell = sg ? sg->GetLevelSize() - 1 : 0;
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  const CVector* directions = SampleDirections();
  const float inverseDiameter = 1.0f / (2.0f * r);
  for (int i = 0; i < 3; ++i) {
    const CVector& d = directions[i];
    CVector s = c + d * r;
    CVector colour;
    // The point takes the lights of its cell whose sphere holds it, in the cell's order (the
    // lights at the point). Most cells hold none: the point then keeps its place and no colour.
    const std::vector<SgNode*>* around =
        sg ? &sg->GetCellNodes(SceneGraph::PointCell(s.x, perUnit, lastCell), SceneGraph::PointCell(s.z, perUnit, lastCell),
                               lightKind)
           : nullptr;
    if (around && !around->empty()) {
      float height = 0.0f;
      float weight = 0.0f;
      for (const SgNode* node : *around) {
        if (!SceneGraph::SphereHolds(*node, s)) continue;
        const auto* light = static_cast<const SgLightNode*>(node);
        if (!(light->IsStaticLight() ? staticLights : dynamicLights)) continue;
        const CVector v = light->GetBoundSphereCentre() - c;
        CVector n;
        v.GetNormalized(n);
        const float k = d.x * n.x + d.y * n.y + d.z * n.z;
        if (!(k > 0.0f)) continue;
        const float w = light->GetIntensityAt(s, false);
        colour += light->GetColour() * (w * k);
        height += v.y * w;
        weight += w;
      }
      if (weight != 0.0f) s.y += std::clamp(height / weight, -r * 0.5f, r * 0.5f);
    }
    float* position = block.positions[i];
    position[0] = s.x, position[1] = s.y, position[2] = s.z, position[3] = inverseDiameter;
    float* tint = block.colours[i];
    tint[0] = colour.x, tint[1] = colour.y, tint[2] = colour.z, tint[3] = 0.1f * inverseDiameter;
    float* spot = block.directions[i];
    spot[0] = spot[1] = spot[2] = 0.0f, spot[3] = -1.0f;
    block.shadowTextures[i] = -1;
  }
}

void SgNode::PrefetchLights() const {
  // Every line of the model handle, which the pass reads first, and the lists and the block
  // after it.
  const char* first = reinterpret_cast<const char*>(&m_cold->m_model);
  const char* last = reinterpret_cast<const char*>(&m_cold->m_lights + 1);
  PrefetchBytes(first, static_cast<size_t>(last - first));
}

void SgNode::PrefetchLightArrays() const {
  // Where each array starts: a node is lit by few lights, so that is all of it. Arrays not made
  // yet (null) are skipped; the rest as straight code, without a list to walk. A node without
  // lights reads none of them.
  if (m_noLights) return;
  const NodeLightLists& lists = m_cold->m_lights;
  const auto ask = [](const void* p) {
    if (p) __builtin_prefetch(p);
  };
  ask(lists.dynamicLights.data());
  ask(lists.staticLights.data());
  const NodeLightBlock& block = lists.block;
  if (block.positions) {
    __builtin_prefetch(block.positions);
    __builtin_prefetch(block.colours);
    __builtin_prefetch(block.directions);
    __builtin_prefetch(block.shadowTextures);
  }
}

void SceneGraph::ApplySunLight() {
  IRenderer* renderer = CurrentRenderer();
  if (!m_world || !renderer) return;
  RendererFixedLight light;
  light.type = 2;
  ColourOf(m_world->GetDiffuseColor(), light.diffuse);
  ColourOf(m_world->GetAmbientColor(), light.ambient);
  const CVector& sun = m_world->GetSunVector();
  const float toward[3] = {-sun.x, -sun.y, -sun.z};
  std::copy(toward, toward + 3, light.position);
  std::copy(toward, toward + 3, light.direction);
  light.range = 1000.0f;
  renderer->SetFixedLight(0, light);
  renderer->EnableFixedLight(0, true);
  RendererMaterial material;
  std::fill(material.diffuse, material.diffuse + 4, 0.5f);
  std::fill(material.ambient, material.ambient + 4, 0.5f);
  renderer->SetMaterial(material);
}

}  // namespace tln
