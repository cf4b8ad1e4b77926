#pragma once
// What the scene graph, its nodes and its resource servers ask of the world that holds them
// and of the terrain under them. The world and its terrain sit in a layer above the scene and
// implement these; the composition answers which world is the running game's.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class DecalList;
class SceneGraph;
class SgNode;

// The terrain's queries and the overlays the resource servers draw onto it.
class SceneGround {
 public:
  // The terrain as a node of the scene: what a trace of the terrain's class hits.
  virtual SgNode* GetGroundNode() = 0;
  virtual float GetCellSize() const = 0;
  // While set, the visibility pass keeps the view it last took.
  virtual bool GetLockVis() const = 0;
  // Tiles tx, tz in 0..L - 1; outside, the outputs stay as they are.
  virtual void GetTileHeightRange(float& min, float& max, int tx, int tz) const = 0;
  // box = {min x, min y, min z, max x, max y, max z}: y from the tile records under the box.
  virtual void GetBoxHeightRange(float box[6], float margin) const = 0;
  virtual bool IntersectTile(float& t, int tx, int tz, const CVector& origin, const CVector& direction) const = 0;
  virtual CVector GetInterpolatedNormal(float x, float z) const = 0;
  // The terrain holds a level's heights (a terrain never loaded answers false).
  virtual bool IsGroundLoaded() const { return true; }
  // The terrain's light maps are loaded: static lights are baked into them.
  virtual bool HasLightMaps() const = 0;
  virtual float GetGroundHeight(float x, float z, int ignored, bool deep) const = 0;
  virtual void SetShaderPass(int pass) = 0;
  virtual void DrawTerrainSprite(const float colour[4], const CVector& centre, const float inverseSize[2],
                                 float angle) = 0;
  // place: position and inverse outer radius; colour: r, g, b, radius ratio; spot: direction
  // and cone cosine.
  virtual void DrawTerrainLight(const float place[4], const float colour[4], const float spot[4], float radius,
                                bool shadow) = 0;

 protected:
  ~SceneGround() = default;
};

// The world of a level as its scene sees it.
class SceneWorld {
 public:
  // Null only when it could not be made.
  virtual SceneGraph* GetSceneGraph() const = 0;
  // The terrain, or null.
  virtual SceneGround* GetGround() const = 0;
  // The current level's side in grid cells ("LevelSize") as the level gives it, unclamped;
  // kSceneCellsPerSide without a level.
  virtual int GetLevelSize() const = 0;
  // The current level's name; empty without a level.
  virtual CStr GetLevelName() const = 0;
  virtual const CVector& GetSunVector() const = 0;
  // The weather's colours, 0xFFRRGGBB.
  virtual uint32_t GetFogColor() const = 0;
  virtual uint32_t GetAmbientColor() const = 0;
  virtual uint32_t GetDiffuseColor() const = 0;
  virtual uint32_t GetPlantColor() const = 0;
  virtual uint32_t GetShadowColor() const = 0;
  // The weather states the lighting blends between.
  virtual int GetWeatherStateCount() const = 0;
  // The fog constants of the terrain, grass and model passes.
  virtual float* GetFogTerm(float out[4]) const = 0;
  virtual bool IsRenderingCubeMap() const = 0;
  virtual void SetRenderingCubeMap(bool on) = 0;
  // The scene from position into the six faces of the cube texture, to farDistance: mode 0
  // the light-map baker's depth cube, 1 a light's shadow cube, 2 a colour environment cube.
  virtual bool RenderCubeMap(int cube, const CVector* position, float farDistance, int mode) = 0;
  virtual int* GetRenderHandle16(int* out) const = 0;
  virtual DecalList& GetDecals() = 0;
  // The sun shadow map's current split: the light's view-projection the casters draw with and
  // the texture matrix the receivers read it through.
  virtual Matrix44 GetShadowLightViewProj() const = 0;
  virtual Matrix44 GetShadowTexMatrix() const = 0;
  // The light-map bake's terrain step: the terrain's static-light maps from the static lights
  // among nodes, drawn with the five textures of one render size (two half-float targets, their
  // two lockable copies, a third target). A world without a terrain does nothing.
  virtual void BakeTerrainStaticLightMaps(const std::vector<SgNode*>& nodes, const int targets[5], int size) {
    (void)nodes;
    (void)targets;
    (void)size;
  }
  // A file of the level's folder by its name there; the name itself without a level.
  virtual CStr GetLevelFilePath(const CStr& name) const { return name; }
  // The light-map bake's sun shadow: the shadow map fitted along the sun to the eight corners,
  // its casters (render pass 3) drawn into target. textureMatrix gets the matrix the bake reads
  // the target through. False, target untouched, when the target cannot be started; a world
  // without a shadow map answers false.
  virtual bool RenderBakeShadowMap(int target, const CVector corners[8], Matrix44* textureMatrix) {
    (void)target;
    (void)corners;
    (void)textureMatrix;
    return false;
  }

 protected:
  ~SceneWorld() = default;
};

// The running game's world (the client's), as the composition answers it. Nothing installed:
// no world, and so no current scene graph.
void SetSceneWorldQuery(SceneWorld* (*query)());
// Null while there is none.
SceneWorld* GetSceneWorld();

}  // namespace tln
