/*
 * Forwards the scene's calls to the layers above it through one installed table of function
 * pointers. SetSceneHost stores the table's address and the other functions read it afresh on each
 * call, so a newly installed host answers from the next call on. A host may fill only some of its
 * hooks, so both the host and the hook are tested before a call; without them the caller gets
 * null, 0, -1, false or an empty string, or nothing happens.
 */
#include "engine/scene/SceneHost.h"

#include "engine/scene/ResourceServers.h"
#include "engine/scene/SgNode.h"

namespace tln {
namespace {

// Borrowed, not owned. Nothing guards it against concurrent use, so installing a host must not
// overlap with calls from another thread.
const SceneHost* g_host = nullptr;

}  // namespace

void SetSceneHost(const SceneHost* host) { g_host = host; }
const SceneHost* GetSceneHost() { return g_host; }

void ForgetNodeInApplication(SgNode* node) {
  if (g_host && g_host->forgetNode) g_host->forgetNode(node);
}

NameRegistry* GetSceneNameRegistry() { return g_host && g_host->nameRegistry ? g_host->nameRegistry() : nullptr; }
ProfilerStack* GetSceneProfilers() { return g_host && g_host->profilers ? g_host->profilers() : nullptr; }

void DetachNodeFromAiObj(ai::Obj* obj, SgNode* node) {
  if (!obj || !node) return;
  // SetParam takes the address of the value, so clearing the link means passing the address of a
  // null pointer. The link is cleared before the hook runs, so the hook sees a node that no longer
  // names the object.
  ai::Obj* none = nullptr;
  node->SetParam(SgNode::kParamAiObject, &none);
  if (g_host && g_host->aiObjForgetNode) g_host->aiObjForgetNode(obj, node);
}

DataServer* GetSceneDataServer(int position) {
  const ResourceServers& own = SceneResourceServers();
  // One server of the scene's own is enough to shut the host out: from then on a position goes to
  // At and is not retried with the host.
  if (!own.List().empty()) return own.At(position);
  const SceneHost* host = GetSceneHost();
  return host && host->dataServer ? host->dataServer(position) : nullptr;
}

snd::ISound* GetSceneSound() {
  const SceneHost* host = GetSceneHost();
  return host && host->sound ? host->sound() : nullptr;
}

SgNode* SpawnSceneNode(int modelId) {
  const SceneHost* host = GetSceneHost();
  return host && host->spawnNode ? host->spawnNode(modelId) : nullptr;
}

IPhysicEngine* GetScenePhysics() {
  const SceneHost* host = GetSceneHost();
  return host && host->physics ? host->physics() : nullptr;
}

const char* GetSceneApplicationClassName() {
  const SceneHost* host = GetSceneHost();
  // A missing hook and a hook that answers null both end as an empty string, so callers can
  // compare the result without a null test.
  const char* name = host && host->applicationClassName ? host->applicationClassName() : nullptr;
  return name ? name : "";
}

void PostSceneObjEvent(int objId, const char* event, int value, const Table& data) {
  const SceneHost* host = GetSceneHost();
  if (host && host->postObjEvent) host->postObjEvent(objId, event, value, data);
}

SgNode* GetAiObjNodeById(int objId) {
  const SceneHost* host = GetSceneHost();
  return host && host->aiObjNodeById ? host->aiObjNodeById(objId) : nullptr;
}

void PostScenePlayerCommand(int playerId, int commandType, int recipientObjId) {
  const SceneHost* host = GetSceneHost();
  if (host && host->postPlayerCommand) host->postPlayerCommand(playerId, commandType, recipientObjId);
}

int GetAiObjId(ai::Obj* obj) {
  const SceneHost* host = GetSceneHost();
  return obj && host && host->aiObjId ? host->aiObjId(obj) : -1;
}

bool IsAiObjOfScriptClass(ai::Obj* obj, const char* name) {
  const SceneHost* host = GetSceneHost();
  return obj && host && host->aiObjIsOfScriptClass && host->aiObjIsOfScriptClass(obj, name);
}

float GetSceneDisapearTimeout() {
  const SceneHost* host = GetSceneHost();
  return host && host->disapearTimeout ? host->disapearTimeout() : 0.0f;
}

bool IsSceneRenderStatsOn() {
  const SceneHost* host = GetSceneHost();
  return host && host->renderStatsOn && host->renderStatsOn();
}

SgNode* GetGameObjectNode(IScriptable* object) {
  if (!object) return nullptr;
  // The class test is what makes the downcast valid. A node is answered here, so this case works
  // without a host too.
  if (object->IsKindOf(&SgNode::StaticClass())) return static_cast<SgNode*>(object);
  const SceneHost* host = GetSceneHost();
  return host && host->gameObjectNode ? host->gameObjectNode(object) : nullptr;
}

void RenderGameObjectGizmos() {
  const SceneHost* host = GetSceneHost();
  if (host && host->renderGizmos) host->renderGizmos();
}

void StepSceneLoadingProgress() {
  const SceneHost* host = GetSceneHost();
  if (host && host->stepLoadingProgress) host->stepLoadingProgress();
}

}  // namespace tln
