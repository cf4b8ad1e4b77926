/*
 * Owns a cube texture and has the scene world render the surroundings into it. Changes of size or
 * view distance set renderForced; Render acts on that flag and clears it, while a node that is not
 * static renders on each call. The texture handle is -1 while there is no cube, and creation and
 * release both go through the current renderer.
 */
#include "engine/scene/nodes/sgNodeCubeMap.h"

#include <cmath>

#include "engine/core/RendererReach.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/script/Binder.h"
#include "render/IRenderer.h"

namespace tln {

SgCubeMapNode::SgCubeMapNode() {
  CreateCube(size);
  SetRegistration(kRegDataServer);
}

SgCubeMapNode::SgCubeMapNode(const SgCubeMapNode& other)
    : ThinServerNode(other), size(other.size), viewDistance(other.viewDistance), staticCube(other.staticCube) {
  // The copy gets a cube of its own, since each node releases its handle when destroyed. Contents
  // are not copied: renderForced starts true in the new node, so it renders its own.
  if (other.cubeTexture >= 0) {
    int w = size, h = size;
    // The size is asked from the source's texture; without a renderer w keeps the node's size.
    if (IRenderer* renderer = CurrentRenderer()) renderer->GetTextureSize(&other.cubeTexture, &w, &h);
    CreateCube(w);
  }
  SetRegistration(kRegDataServer);
}

SgCubeMapNode::~SgCubeMapNode() {
  StopThinking();
  ReleaseCube();
}

IScriptable* SgCubeMapNode::Create() { return KeptIfMade(new SgCubeMapNode()); }

Object* SgCubeMapNode::Clone() const { return KeptIfMade(new SgCubeMapNode(*this)); }

void SgCubeMapNode::CreateCube(int edge) {
  IRenderer* renderer = CurrentRenderer();
  int texture = -1;
  // On failure the handle is left as it was, which is -1 for both a new node and one that has just
  // released its cube.
  if (renderer && renderer->CreateTexture(&texture, CStr(), edge, edge, kCubeFormat, 0) && texture >= 0)
    cubeTexture = texture;
}

void SgCubeMapNode::ReleaseCube() {
  if (cubeTexture >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&cubeTexture);
  }
  // Reset even without a renderer, so a second release does nothing.
  cubeTexture = -1;
}

void SgCubeMapNode::SetCubeMapSize(int edge) {
  // Compared after rounding: 100 becomes 128, and asking for 120 next changes nothing and keeps
  // the rendered cube.
  const int s = PowerOfTwoIn(edge, kMinSize, kMaxSize);
  if (s == size) return;
  size = s;
  renderForced = true;
  // The old cube goes first, as CreateCube overwrites the handle and would lose it.
  ReleaseCube();
  CreateCube(size);
}

void SgCubeMapNode::SetViewDistance(float distance) {
  if (distance == viewDistance) return;
  viewDistance = distance;
  // The shape box is built from the view distance, so the bounds have to be worked out again.
  SetBoundsDirty(true);
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
  renderForced = true;
}

void SgCubeMapNode::UpdateShapeBox() {
  const CVector r(viewDistance, viewDistance, viewDistance);
  SetShapeBox(Aabb(-r, r));
}

int SgCubeMapNode::Render(const NodeRenderParams* /*params*/) {
  // A static node gets past this once after construction, because renderForced starts true.
  if (!renderForced && staticCube) return 0;
  if (SceneWorld* world = GetSceneWorld()) world->RenderCubeMap(cubeTexture, &GetBoundSphereCentre(), viewDistance, 2);
  ResetModelRenderCounters();
  renderForced = false;
  return 1;
}

namespace {

struct CubeMapBindings {
  // Far numbers saturate, NaN gives the smallest size.
  static void SetCubeMapSize(SgCubeMapNode& n, double edge) {
    // Fractions round up before the power of two is chosen: 64.5 becomes 65 and then 128. The
    // limit is tested first because casting a double beyond int's range is undefined.
    n.SetCubeMapSize(edge >= SgCubeMapNode::kMaxSize ? SgCubeMapNode::kMaxSize
                                                     : (edge > 0.0 ? static_cast<int>(std::ceil(edge)) : 0));
  }
};

using N = SgCubeMapNode;

// The row of null pointers ends the table and must stay last.
constinit const ScriptEntry kCubeMapEntries[] = {
    {"SetCubeMapSize", 0, bind::Method<&CubeMapBindings::SetCubeMapSize>, nullptr, "void", "int size", ""},
    {"GetCubeMapSize", 0, bind::Method<&N::GetCubeMapSize>, nullptr, "int", "void", ""},
    {"SetViewDistance", 0, bind::Method<&N::SetViewDistance>, nullptr, "void", "float distance", ""},
    {"GetViewDistance", 0, bind::Method<&N::GetViewDistance>, nullptr, "float", "void", ""},
    {"SetIsStatic", 0, bind::Method<&N::SetIsStatic>, nullptr, "void", "bool isStatic", ""},
    {"GetIsStatic", 0, bind::Method<&N::GetIsStatic>, nullptr, "bool", "void", ""},
    {"SetRenderForced", 0, bind::Method<&N::SetRenderForced>, nullptr, "void", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

constinit Class g_classSgCubeMapNode = MakeClass("SgCubeMapNode", sizeof(SgCubeMapNode), &SgCubeMapNode::Create,
                                                 &SgNodeKindParentClass, kCubeMapEntries);

}  // namespace tln
