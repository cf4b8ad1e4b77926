#pragma once
// What the scene reaches of the layers above it (the application, the game logic), through
// functions those layers install when they are built. Nothing installed: no application to
// tell, no counters, screen lines or profilers, and the game objects hear nothing. The
// application's wiring (engine/compose/) installs it while an application exists.
namespace ai {
class Obj;
}
namespace snd {
class ISound;
}

namespace tln {

class DataServer;
class IScriptable;
class IPhysicEngine;
class NameRegistry;
class ProfilerStack;
class SgNode;
class Table;

struct SceneHost {
  // Application::ForgetNode: the application drops its reference to a node being destroyed.
  void (*forgetNode)(SgNode* node) = nullptr;
  // The application's named counters and on-screen text lines.
  NameRegistry* (*nameRegistry)() = nullptr;
  // The application's profiler stack.
  ProfilerStack* (*profilers)() = nullptr;
  // The game object's side of ai::Obj::DetachNode: the object forgets the node.
  void (*aiObjForgetNode)(ai::Obj* obj, SgNode* node) = nullptr;
  // Stand-in resource servers by position (1: models), or null: asked only while the scene has
  // none of its own (ResourceServers.h), as in programs that make no application.
  DataServer* (*dataServer)(int position) = nullptr;
  // The application's sound interface, or null.
  snd::ISound* (*sound)() = nullptr;
  // The application's physics engine, or null.
  IPhysicEngine* (*physics)() = nullptr;
  // The application's class name ("CTalon3d" for the game): the terrain reads the game's static
  // collisions only under it.
  const char* (*applicationClassName)() = nullptr;
  // The game object's id (-1 none).
  int (*aiObjId)(ai::Obj* obj) = nullptr;
  // The game logic's global property "DisapearTimeout": the seconds a killed model node stays.
  float (*disapearTimeout)() = nullptr;
  // Application::IsRenderStatsOn: the model renderers then note the meshes they are given.
  bool (*renderStatsOn)() = nullptr;
  // ai::Obj::IsOfScriptClass: whether the object's script class is name or derives from it.
  bool (*aiObjIsOfScriptClass)(ai::Obj* obj, const char* name) = nullptr;
  // Application::StepLoadingProgress: every scene node read from XML is one step.
  void (*stepLoadingProgress)() = nullptr;
  // The scene node of a game object (a script's engine object), or null.
  SgNode* (*gameObjectNode)(IScriptable* object) = nullptr;
  // The game objects' gizmos (ObjContainer::RenderGizmos), after the main view.
  void (*renderGizmos)() = nullptr;
  // The client's new node of a model id at the origin, unturned and not in the scene, or null.
  SgNode* (*spawnNode)(int modelId) = nullptr;
  // ai::PostObjEvent: an event for the game object of the id, with a value and a table.
  void (*postObjEvent)(int objId, const char* event, int value, const Table& data) = nullptr;
  // The scene node of the game object of the id (ObjContainer::GetObjById), or null.
  SgNode* (*aiObjNodeById)(int objId) = nullptr;
  // ai::PostPlayerCommand with three undefined parameters.
  void (*postPlayerCommand)(int playerId, int commandType, int recipientObjId) = nullptr;
};

// The host is not copied: it must outlive its installation. Null uninstalls.
void SetSceneHost(const SceneHost* host);
const SceneHost* GetSceneHost();

void ForgetNodeInApplication(SgNode* node);
// The node of a script's engine object: the object itself when it is a node, else the game
// object's node; null without one.
SgNode* GetGameObjectNode(IScriptable* object);
void RenderGameObjectGizmos();
// Null without a host or a registry.
NameRegistry* GetSceneNameRegistry();
ProfilerStack* GetSceneProfilers();
// The scene's own resource server at the position once it has any, else the host's stand-in.
DataServer* GetSceneDataServer(int position);
snd::ISound* GetSceneSound();
IPhysicEngine* GetScenePhysics();
// "" without a host or a name.
const char* GetSceneApplicationClassName();
// -1 for null, without a host or without its answer.
int GetAiObjId(ai::Obj* obj);
// Nothing without a host hook.
void PostSceneObjEvent(int objId, const char* event, int value, const Table& data);
// Null without a host hook, an object of the id or its node.
SgNode* GetAiObjNodeById(int objId);
// Nothing without a host hook.
void PostScenePlayerCommand(int playerId, int commandType, int recipientObjId);
// False for null, without a host or without its answer.
bool IsAiObjOfScriptClass(ai::Obj* obj, const char* name);
// 0 without a host or its answer.
float GetSceneDisapearTimeout();
// False without a host.
bool IsSceneRenderStatsOn();
// Nothing without a host.
void StepSceneLoadingProgress();
// The host's spawnNode; null without a host or its answer.
SgNode* SpawnSceneNode(int modelId);

// ai::Obj::DetachNode (obj, node): the node's AI-object link (parameter 4357) is cleared,
// then the object forgets the node (the host's aiObjForgetNode).
void DetachNodeFromAiObj(ai::Obj* obj, SgNode* node);

}  // namespace tln
