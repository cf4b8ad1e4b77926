#include "engine/world/World.h"

#include <cmath>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneGraph.h"

namespace tln {

World::World() {
  m_sceneGraph = new SceneGraph();
  if (m_sceneGraph) m_sceneGraph->SetWorld(this);
  m_weather.SetWorld(this);
  m_idSlots.SetWorld(this);
}

World::~World() {
  // The nodes the scene graph deletes still find it while it clears.
  delete m_sceneGraph;
  m_sceneGraph = nullptr;
}

void World::Update() {
  m_weather.Update();
  UpdateSunDirection();
  m_idSlots.Update();
  if (m_sceneGraph) m_sceneGraph->Update();
}

void World::Unload(bool full) {
  if (m_sceneGraph) m_sceneGraph->Clear();
  m_idSlots.Clear();
  if (full) {
    m_weather.Clear();
    m_lensFlare.ReleaseTextures();
  }
  m_roads.Clear();
}

void World::UpdateSunDirection() {
  if (m_level) {
    m_sunAzimuth = m_level->GetSunAzimuth();
    m_sunAscension = m_level->GetSunAscension();
  }
  constexpr float kDegToRad = 0.017453292f;
  const float up = m_sunAscension * kDegToRad;
  const float a = std::cos(up);
  const float z = m_sunAzimuth * kDegToRad;
  CVector sun(a * std::cos(z) * 20000.0f, std::sin(up) * 20000.0f, a * std::sin(z) * 20000.0f);
  const float length = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
  if (length > 0.0f) m_sunVector = CVector(sun.x / length, sun.y / length, sun.z / length);
}

float* World::GetFogTerm(float out[4]) const {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  const float view = cfg ? cfg->worldViewDistance.GetFloat() : 100.0f;
  const float minFog = cfg ? cfg->worldMinFogDistance.GetFloat() : 0.1f;
  const bool fog = cfg ? cfg->r_enableFog.GetBool() : true;
  // A NaN minimum fails both tests and would reach the passes: it counts as none.
  const float s = minFog > 0.0f ? (minFog < 0.999f ? minFog : 0.999f) : 0.0f;
  if (fog) {
    const float t = view * (1.0f - s);
    out[0] = t != 0.0f ? 1.0f / t : 0.0f;
    out[1] = t != 0.0f ? s * view * out[0] : 0.0f;
  } else {
    out[0] = -1.0f;
    out[1] = 0.0f;
  }
  const float d = view * m_weather.GetReduceDistFactor();
  out[2] = d;
  // No view distance leaves no fog range: 0 rather than an infinity in the shader constant.
  const float range = d - s * d;
  out[3] = range != 0.0f ? 1.0f / range : 0.0f;
  return out;
}

SceneGraph* GetSceneGraph() { return g_Client ? g_Client->GetWorld().GetSceneGraph() : nullptr; }

}  // namespace tln
