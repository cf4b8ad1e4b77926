/*
 * Stateless helpers through which the resource servers reach the log, the profiler stack, the
 * renderer and the scene's ground. The lookups run afresh on each call and can give null, so
 * callers test the result. The terrain overlay works as a pair: what the begin call pushes, the
 * end call pops.
 */
#include "engine/scene/servers/ServerCommon.h"

#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {

void ServerLog(const char* source, unsigned line, const CStr& text) {
  KernelLog(source, line, text.c_str(), kLogInfo);
}

Profiler* AddServerProfiler(const char* name, int frames, double value) {
  ProfilerStack* stack = GetSceneProfilers();
  if (!stack) return nullptr;
  const unsigned index = stack->AddProfiler(name, frames, value, 0);
  // An index outside the stack's count means nothing was added, so it is never used for a lookup.
  return index < stack->GetCount() ? stack->GetProfiler(index) : nullptr;
}

IRenderer* ServerRenderer() { return CurrentRenderer(); }

SceneGround* ServerTerrain() {
  SceneWorld* world = GetSceneWorld();
  return world ? world->GetGround() : nullptr;
}

void BeginTerrainOverlay(IRenderer* renderer) {
  renderer->PushDepthMode(2);
  renderer->PushOverlayMode(3);
  renderer->PushCullMode(1);
}

void EndTerrainOverlay(IRenderer* renderer) {
  renderer->PopOverlayMode();
  renderer->PopDepthMode();
  renderer->PopCullMode();
}

bool SpheresOverlap(const CVector* a, float ra, const CVector* b, float rb) {
  const float dx = a->x - b->x;
  const float dy = a->y - b->y;
  const float dz = a->z - b->z;
  const float sum = dx * dx + dy * dy + dz * dz;
  // Touching spheres do not overlap: radii 2 and 3 at distance 5 give false.
  return ra + rb > std::sqrt(sum);
}

SgNode* NewSceneNode(const char* className) {
  IScriptable* made = g_Kernel ? g_Kernel->New(className) : nullptr;
  if (!made) return nullptr;
  SgNode* node = dynamic_cast<SgNode*>(made);
  // The object is already made when the cast fails, so it must be deleted here or it would leak.
  if (!node) delete made;
  return node;
}

CStr NameExtension(const CStr& name) {
  // "a.b.dds" gives "dds"; a name ending in '.' gives an empty text, as does one without a dot.
  const char* dot = std::strrchr(name.c_str(), '.');
  return dot ? CStr(dot + 1) : CStr();
}

}  // namespace tln
