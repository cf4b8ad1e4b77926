#pragma once
// The cube-map node: renders an environment cube of the scene from its place, which shiny
// models near it sample (the cube-map server finds the nearest node). A static node renders its
// cube once, then only when forced. Main thread only.
#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"

namespace tln {

class SgCubeMapNode : public ThinServerNode<kCubeMapsServerPosition> {
 public:
  // Cube faces are powers of two between these.
  static constexpr int kMinSize = 32;
  static constexpr int kMaxSize = 512;
  // The renderer's format of the colour cube.
  static constexpr int kCubeFormat = 13;

  // A static cube of 64 that renders at the next render call; registered with the cube-map
  // server.
  SgCubeMapNode();
  // The size, view distance and static flag; a cube of its own of the source cube's size.
  SgCubeMapNode(const SgCubeMapNode& other);
  SgCubeMapNode& operator=(const SgCubeMapNode&) = delete;
  // Releases the cube and leaves the server.
  ~SgCubeMapNode() override;
  static IScriptable* Create();

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The cube from the bound sphere's centre to the view distance, when forced or not static.
  int Render(const NodeRenderParams* params) override;
  // ±view distance on every axis.
  void UpdateShapeBox() override;

  // Rounded up to a power of two in 32 .. 512; a changed size makes the cube anew and forces a
  // render.
  void SetCubeMapSize(int size);
  int GetCubeMapSize() const { return size; }
  // A changed distance moves the bounds and forces a render.
  void SetViewDistance(float distance);
  float GetViewDistance() const { return viewDistance; }
  void SetIsStatic(bool on) { staticCube = on; }
  bool GetIsStatic() const { return staticCube; }
  void SetRenderForced() { renderForced = true; }
  bool IsRenderForced() const { return renderForced; }
  int* GetTexture(int* out) const {
    if (out) *out = cubeTexture;
    return out;
  }

  // The members, in the order of the node's data model; defaults of a new node.
  int size = 64;
  float viewDistance = 20.0f;
  bool staticCube = true;
  bool renderForced = true;
  int cubeTexture = -1;

 private:
  void CreateCube(int edge);
  void ReleaseCube();
};

// The class record with the script functions; the kernel registers it with the scene kinds.
extern Class g_classSgCubeMapNode;
inline Class& SgCubeMapNode::StaticClass() { return g_classSgCubeMapNode; }

}  // namespace tln
